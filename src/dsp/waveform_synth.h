// Waveform synthesis: a linearly modulated carrier (or a tone, or
// band-limited Gaussian noise) at any symbol rate and carrier offset inside
// a recording, unit average power, sample by sample at the recording's rate.
//
// Symbol m lies at exactly m / symbolRate seconds and sample n at n /
// sampleRate; each sample is the pulse sum over the symbols within half the
// pulse's span, the pulse read from a finely sampled table (PulseTable), so
// that no rate ratio needs to be rational. A sample depends only on its
// index and the seed: any block can be made on its own, on any thread, and
// blocks cut anywhere give the same bits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/status.h"
#include "dsp/bursts.h"
#include "dsp/rail_tables.h"
#include "dsp/seeded_symbols.h"
#include "dsp/shaping_pulse.h"
#include "dsp/waveform_modulations.h"
#include "core/sample_types.h"

namespace corvane {

inline constexpr int32_t kDefaultPulseSymbols = 16;
inline constexpr int32_t kMaxPulseSymbols = 256;
// The occupied band may fill this share of the sample rate: the share in
// which the continuous delay line that later delays the signal is accurate.
inline constexpr double kMaxBandShare = 0.8;

struct WaveformSpec {
    Modulation modulation = Modulation::Qpsk;
    double symbolRate = 0.0;  // symbols/s; for noise, the rate of its Gaussian values
    double rolloff = 0.25;    // 0 < beta <= 1
    PulseShape pulse = PulseShape::RootRaisedCosine;
    int32_t pulseSymbols = kDefaultPulseSymbols;  // span of the truncated pulse
    double carrierHz = 0.0;   // centre of the band relative to the recording's centre
    // gamma1 (and gamma2) of 16/32APSK; none: the DVB-S2 ratios of code rate 3/4.
    std::optional<ApskRings> rings;
    // When it is on; none: always. The synthesiser makes the waveform
    // always on: the job that places it in time gates it (scheduleOf).
    std::optional<BurstTimes> bursts;
};

// Band occupied: (1 + rolloff) * symbolRate, 0 for a tone.
double occupiedBandwidth(const WaveformSpec& spec);

// The band's edges relative to the recording's centre, Hz: carrier -+ half
// the occupied band (SigMF's core:freq_lower_edge and core:freq_upper_edge
// of an annotation, before the capture's centre frequency is added).
struct BandEdges {
    double lowerHz;
    double upperHz;
};
BandEdges bandEdges(const WaveformSpec& spec);

// Band-limited complex Gaussian noise filling `bandwidthHz` (its
// (1 + rolloff) * symbolRate) around `carrierHz`; unit power like the rest.
WaveformSpec bandLimitedNoise(double bandwidthHz, double carrierHz, double rolloff = 0.1);

// The rings given, or the modulation's defaults.
ApskRings ringsOf(const WaveformSpec& spec);

// Everything a synthesiser needs, with one sentence naming what is wrong:
// a band wider than 0.8 of the sample rate, a band reaching outside the
// recording, a roll-off outside (0, 1], a pulse span outside 1..256 symbols,
// APSK rings that do not grow outwards.
Status validateWaveform(const WaveformSpec& spec, double sampleRate);

class WaveformSynth {
public:
    // Throws std::invalid_argument with validateWaveform's message.
    WaveformSynth(const WaveformSpec& spec, double sampleRate, uint32_t seed);

    // Samples [first, first + count) of the recording, first >= 0, times
    // gain (the last step: the bits of multiplying them afterwards).
    void render(int64_t first, int64_t count, double2* out, double gain = 1.0);
    // The next count samples after the ones made so far by next().
    void next(int64_t count, double2* out) {
        render(position_, count, out);
        position_ += count;
    }

    // Symbols [first, first + count) as the pulse sum uses them (unit mean
    // power), to check a recording against.
    void drawSymbols(int64_t first, int64_t count, double2* out) { symbols_.draw(first, count, out); }
    // The factor on the pulse sum that makes the average power 1.
    double amplitude() const { return amplitude_; }
    const WaveformSpec& spec() const { return spec_; }

private:
    void planPhases();
    // Each times the amplitude, then times gain.
    void pulseSums(int64_t first, int64_t count, double2* out, double gain);
    void railSums(int64_t first, int64_t count, double2* out, double gain);
    void rotate(int64_t first, int64_t count, double2* out, double gain) const;
    template <bool kGain>
    void rotateTimes(int64_t first, int64_t count, double2* out, double gain) const;

    WaveformSpec spec_;
    double sampleRate_;
    std::shared_ptr<const PulseTable> table_;  // shared by copies made for threads
    SeededSymbols symbols_;
    double amplitude_ = 1.0;
    double cyclesPerSample_;           // carrierHz / sampleRate
    std::vector<double2> stepRotors_;  // [kAnchor] turns of 0 .. kAnchor-1 samples
    std::vector<double2> window_;      // symbols of the current block
    // Taps interpolated at recent fractions, in slots by a hash of the
    // fraction: a rational rate ratio brings the same few back. Within a
    // batch of samples the slots only are read; taps not held are made in
    // the batch's own room (`room`: its place there) and kept afterwards.
    const double* tapsFor(double f, size_t room);
    void keepNewTaps();
    std::vector<double> tapCache_;
    std::vector<double> cachedFraction_;
    std::vector<double> batchTaps_;
    struct NewTaps {
        size_t slot, room;
        double fraction;
    };
    std::vector<NewTaps> newTaps_;
    int64_t cacheHits_ = 0;  // in the current batch
    int skipCache_ = 0;      // batches left that make their taps without the slots
    // A whole number of samples per symbol (an even one for offset QPSK):
    // the taps of each phase of a symbol, made once, and no fraction is
    // computed per sample. 0 otherwise.
    int64_t samplesPerSymbol_ = 0;
    std::vector<double> phaseTaps_;  // [samplesPerSymbol_][taps]
    // Those sums by lookup where the rails allow (shared by copies), and
    // the current block's point indices, codes and patterns per rail.
    std::shared_ptr<const RailTables> rails_;
    std::vector<int32_t> indices_;
    std::vector<uint8_t> patterns_[2];
    int64_t position_ = 0;
};

}  // namespace corvane
