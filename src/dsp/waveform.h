// What a symbol stream is made of: the impulse each symbol value makes, how
// many samples each symbol spans, and the pulse that shapes the train. The
// sizing and the symbol stream take it; every export uses qpskWaveform().
#pragma once

#include <cstdint>
#include <vector>

#include "core/sample_types.h"

namespace corvane {

struct Waveform {
    // The impulse of symbol value v; values are drawn uniformly from
    // 0 .. constellation.size() - 1.
    std::vector<double2> constellation;
    int32_t samplesPerSymbol = 0;
    std::vector<double> pulse;  // taps, an odd number, symmetric

    // Samples the pulse filter holds back at the start of the stream.
    int32_t groupDelay() const { return static_cast<int32_t>(pulse.size()) / 2; }
};

// QPSK at 45, 135, 225 and 315 degrees (amplitude 500), 4 samples per
// symbol, the 25-tap raised-cosine pulse of roll-off 0.25.
const Waveform& qpskWaveform();

// The mean power |x|^2 of the shaped train of independent, uniformly drawn
// zero-mean symbols: the constellation's mean power times the pulse's
// energy, spread over the samples of a symbol.
double meanPower(const Waveform& w);

}  // namespace corvane
