// How a symbol stream of a given rate and duration is cut into blocks.
#pragma once

#include <cstdint>
#include <string>

#include "dsp/waveform.h"

namespace corvane {

struct StreamSizing {
    int64_t symbols = 0;           // N
    int64_t samples = 0;           // S = P N, per output file, P samples per symbol
    int32_t order = 0;             // k: blocks of 2^k samples, the delay stages' FFT order
    int32_t blockSymbols = 0;      // M = 2^k / P
    int32_t blockSamples = 0;      // L = 2^k
    int32_t samplesPerSymbol = 0;  // P
};

// N = trunc(double((rate / P) * durationMs) / 1000), formed in 128 bits so
// that no product overflows; 0 when the rate or the duration is not
// positive. k = ceil(log2 S), at least so large that the pulse's group delay
// fits one block (4 for the QPSK pulse's 12 samples), and `orderAbove22`
// when it exceeds 22. P must be a power of two no larger than that block.
StreamSizing sizeStream(int64_t sampleRate, int32_t durationMs, int32_t orderAbove22,
                        const Waveform& waveform = qpskWaveform());

// "" when a rate and duration give a signal (3 symbols, 12 samples, at
// least); else the reason, to follow the duration and rate in a message.
std::string signalLengthProblem(int64_t sampleRate, int32_t durationMs);

}  // namespace corvane
