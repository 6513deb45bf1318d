// The physical scenario job: per receiver k, every emitter's waveform at the
// instants its delay tau_k(t) points to, turned by phi_k(t) and scaled by
// A_k, summed, plus white noise over the full band, converted to records.
// Delay and phase come from the geometry's smooth fits, re-fitted as a cubic
// per law block of kLawBlock samples (the form the delay line and the phase
// law take), the cubic's error checked between its nodes.
//
// Every block of every receiver is a function of the seeds and its index
// alone (the waveform is made at any instant, the noise of each block drawn
// from its own generator), so the files are the same bytes for every thread
// count.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/job_options.h"
#include "core/status.h"
#include "dsp/continuous_delay.h"
#include "dsp/phase_law.h"
#include "dsp/waveform_synth.h"
#include "scenario/scenario_geometry.h"

namespace corvane {

inline constexpr int32_t kLawBlock = 4096;       // samples per cubic law
inline constexpr int32_t kPhysicalBlock = 1 << 16;  // samples per block of work and per write

struct ReceiverSignal {
    double levelDbfs = -20.0;  // RMS of the strongest emitter's signal, relative to 32767 (complex magnitude)
    enum class Noise { None, Snr, Cn0 } noise = Noise::Snr;
    double noiseDb = 20.0;     // SNR over the full band (dB) or C/N0 (dB-Hz) of the strongest emitter
};

struct PhysicalSignals {
    std::vector<WaveformSpec> waveforms;   // per emitter, at baseband (carrierHz 0: the geometry places it)
    std::vector<ReceiverSignal> receivers;  // per receiver
};

struct PhysicalReport {
    double maxDelayFitError = 0;  // s: the cubic laws against the smooth fits, between the nodes
    double maxPhaseFitError = 0;  // rad
    std::vector<int64_t> clipped;  // per receiver: samples with a part at full scale
    int64_t samples = 0;           // per receiver
};

// The laws of one (receiver, emitter) link, one per law block: D(n) =
// n - fs (t_n - tau(t_n)) input samples behind output n (t_n the true time
// of sample n), and phi(t_n) - phi(0) in turns; the cubics' largest errors
// between their nodes go into the report.
struct LinkLaws {
    std::vector<DelayLaw> delay;
    std::vector<PhaseLaw> phase;
    double minDelay = 0, maxDelay = 0;  // input samples
};
// The laws of the blocks of samples from .. to - 1 (from a multiple of
// kLawBlock; a last block shorter than kLawBlock ends at to).
LinkLaws lawsOf(const LinkModel& link, const LinkFits& fits, double fs, long long from, long long to,
                PhysicalReport& report);
// The phase law of a copy made from a waveform before its carrier of
// `cycles` turns a sample: the link's law plus the carrier's turns at the
// instant the delay law points to, cycles (n - D(n)) at output n. Both laws
// share their origin, as lawsOf gives them.
PhaseLaw withCarrier(const PhaseLaw& phase, const DelayLaw& delay, double cycles);
// D at output n (n fractional), from the smooth fits.
long double inputDelay(const LinkModel& link, const LinkFits& fits, double fs, long double n);
// The range D keeps to over samples outputs, widened by a margin: from a scan
// every 2^18 samples and the last (between those a delay bends by far less
// than a sample, the margin covers the rest).
std::pair<double, double> delayRange(const LinkModel& link, const LinkFits& fits, double fs, long long samples);

// Writes receiver k into files[k]. Draws one seed per emitter, then one per
// receiver, from the options' source. The scenario's levels (level_db) set
// the emitters' amplitudes relative to the strongest.
Status runPhysicalJob(const PhysicalScenario& s, const ScenarioGeometry& g, const PhysicalSignals& signals,
                      const std::vector<const char*>& files, PhysicalReport& report, const JobOptions& options);

// Where a waveform's band lands in a receiver's recording, Hz relative to its
// centre: the geometric frequency at the middle instant +- half the occupied band.
BandEdges receivedBand(const ScenarioTruth& truth, size_t receiver, size_t emitter, const WaveformSpec& w);

}  // namespace corvane
