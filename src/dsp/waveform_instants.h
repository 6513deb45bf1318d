// A waveform before its carrier, at any instants: each value is the pulse
// sum at its own instant, so a delayed copy of an emitter is made straight
// from its symbols at the instants the delay points to, with no waveform
// made first and resampled.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/sample_types.h"
#include "dsp/continuous_delay.h"
#include "dsp/seeded_symbols.h"
#include "dsp/waveform_synth.h"

namespace corvane {

class WaveformAtInstants {
public:
    // The symbols of WaveformSynth(spec, sampleRate, seed), at its times
    // and unit average power; throws std::invalid_argument as it does.
    WaveformAtInstants(const WaveformSpec& spec, double sampleRate, uint32_t seed);

    // A delayed copy: out[k] = the waveform before its carrier at the
    // instant first + k - D(first + k) samples of its own time (symbol m
    // is sent at m / symbolRate s), k < n <= 2^20, D the delay law. False when D
    // leaves [lo, hi] (out is then of no meaning). The sums are single
    // precision: within about -140 dB of the signal, below what a record
    // of a recording keeps.
    bool render(const DelayLaw& law, int64_t first, int32_t n, double lo, double hi, double2* out);

    // The carrier: turns per sample of the waveform's own time.
    double carrierCycles() const { return carrierCycles_; }

private:
    // One rail's sums at the instants less `lag` symbols.
    bool sums(const DelayLaw& law, int64_t first, int32_t n, double lo, double hi, double lag, double2* out);

    struct Shape {
        std::vector<float> rows;  // the pulse's blend rows (kernels::LineTable::shapeSums), at unit power
        int32_t width = 0;         // taps a row, a multiple of 8
        int32_t offset = 0;
    };
    std::shared_ptr<const Shape> shape_;  // null for a tone; shared by copies made for threads
    Modulation modulation_;
    double symbolsPerSample_;
    double carrierCycles_;
    SeededSymbols symbols_;
    // The current call's symbols, split as the kernel reads them, and points.
    std::vector<double2> window_;
    std::vector<float> re_, im_;
    std::vector<int32_t> start_;
    std::vector<int32_t> phase_;
    std::vector<float> blend_;
    std::vector<double2> rail_;
};

}  // namespace corvane
