/*
 * Turns a scenario and its signals into a geometry, or throws a ScenarioError at the first value
 * that does not fit. The geometry is built first because the band check reads its truth; the list
 * lengths are compared next, since the later loops index one list by the other's positions. The
 * helpers throw by themselves, so reaching the return means that the checks passed.
 */
#include "generators/physical_checks.h"

#include <cmath>
#include <sstream>
#include <string>

namespace corvane {

namespace {

std::string key(const char* list, size_t i, const char* name) {
    return std::string(list) + "[" + std::to_string(i) + "]." + name;
}

// Twelve significant digits, as the stream's default of six would show 1234567 as 1.23457e+06.
std::string hz(double v) {
    std::ostringstream o;
    o.precision(12);
    o << v;
    return o.str();
}

void checkReceiverSignal(const ReceiverSignal& r, size_t k) {
    // Tested first: a NaN would pass the comparison with 0 below.
    if (!std::isfinite(r.levelDbfs)) throw ScenarioError(key("receivers", k, "level_dbfs"), "must be a finite number");
    if (r.levelDbfs > 0) throw ScenarioError(key("receivers", k, "level_dbfs"), "must be at most 0 dBFS");
    const char* noise = r.noise == ReceiverSignal::Noise::Cn0 ? "cn0_dbhz" : "snr_db";
    if (r.noise != ReceiverSignal::Noise::None && !std::isfinite(r.noiseDb))
        throw ScenarioError(key("receivers", k, noise), "must be a finite number");
}

// Each emitter's band inside every receiver's recording, within the share
// the delay line is accurate in.
void checkBands(const PhysicalScenario& s, const ScenarioTruth& t, const PhysicalSignals& signals) {
    // The allowed share is centred on 0 Hz, so half of it lies on each side: with the 0.4 the
    // message names, 1,000,000 samples/s allow -400,000 to 400,000 Hz, both ends included.
    const double fs = s.sampleRate, edge = kMaxBandShare / 2 * fs;
    for (size_t e = 0; e < signals.waveforms.size(); ++e)
        for (size_t k = 0; k < s.receivers.size(); ++k) {
            const BandEdges b = receivedBand(t, k, e, signals.waveforms[e]);
            if (b.lowerHz < -edge || b.upperHz > edge)
                throw ScenarioError(key("emitters", e, "symbol_rate"),
                                    "the band lands at " + hz(std::round(b.lowerHz)) + " to " + hz(std::round(b.upperHz)) +
                                        " Hz in receiver " + std::to_string(k) + "'s recording, beyond +-" + hz(edge) +
                                        " Hz (0.4 of the sample rate): move receivers[" + std::to_string(k) +
                                        "].centre_hz, the carrier or the symbol rate");
        }
}

}  // namespace

ScenarioGeometry checkedGeometry(const PhysicalScenario& s, const PhysicalSignals& signals) {
    ScenarioGeometry g(s);
    if (signals.waveforms.size() != s.emitters.size())
        throw ScenarioError("emitters", "one waveform per emitter");
    if (signals.receivers.size() != s.receivers.size())
        throw ScenarioError("receivers", "one signal setting per receiver");
    for (size_t k = 0; k < signals.receivers.size(); ++k) checkReceiverSignal(signals.receivers[k], k);
    for (size_t e = 0; e < signals.waveforms.size(); ++e) {
        const WaveformSpec& w = signals.waveforms[e];
        // Written as a negation so that NaN is refused too; a Cw waveform passes this test
        // whatever its rate.
        if (w.modulation != Modulation::Cw && !(w.symbolRate > 0))
            throw ScenarioError(key("emitters", e, "symbol_rate"), "must be above 0 symbols/s");
        if (const Status st = validateWaveform(w, s.sampleRate); !st)
            throw ScenarioError(key("emitters", e, "symbol_rate"), st.message());
        if (w.bursts)
            if (const Status st = checkBurstTimes(*w.bursts, s.sampleRate, s.duration); !st)
                throw ScenarioError(key("emitters", e, "bursts"), st.message());
    }
    // Comes last, as each band's width is taken from a waveform that has passed its own checks.
    checkBands(s, g.truth(), signals);
    return g;
}

}  // namespace corvane
