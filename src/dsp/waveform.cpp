#include "dsp/waveform.h"

#include "dsp/symbols.h"

namespace corvane {

namespace {

Waveform makeQpsk() {
    Waveform w;
    w.samplesPerSymbol = kSamplesPerSymbol;
    // The impulses from the mapping itself: symbol v is the first sample
    // of its stretch of the train that mapSymbols makes of 0, 1, 2, 3.
    const int32_t values[4] = {0, 1, 2, 3};
    double2 train[4 * kSamplesPerSymbol];
    int32_t trainLength = 0;
    mapSymbols(values, 4, kPhaseOffset, train, trainLength);
    for (int v = 0; v < 4; ++v) w.constellation.push_back(train[v * kSamplesPerSymbol]);
    int32_t tapCount = 0;
    w.pulse = designPulse(kRollOff, tapCount);
    return w;
}

}  // namespace

double meanPower(const Waveform& w) {
    if (w.constellation.empty() || w.samplesPerSymbol <= 0) return 0.0;
    double symbols = 0.0, energy = 0.0;
    for (const double2& c : w.constellation) symbols += c.x * c.x + c.y * c.y;
    for (const double h : w.pulse) energy += h * h;
    return symbols / static_cast<double>(w.constellation.size()) * energy / w.samplesPerSymbol;
}

const Waveform& qpskWaveform() {
    static const Waveform w = makeQpsk();
    return w;
}

}  // namespace corvane
