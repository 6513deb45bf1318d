// How a symbol stream of a given rate and duration is cut into blocks.
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

struct StreamSizing {
    int64_t symbols = 0;       // N
    int64_t samples = 0;       // S = 4 N, per output file
    int32_t order = 0;         // k: blocks of 2^k samples, the delay stages' FFT order
    int32_t blockSymbols = 0;  // M = 2^(k-2)
    int32_t blockSamples = 0;  // L = 2^k
};

// N = trunc(double((rate / 4) * durationMs) / 1000), formed in 128 bits so
// that no product overflows; 0 when the rate or the duration is not
// positive. k = ceil(log2 S), at least 4 so that the filter's 12-sample
// group delay fits one block, and `orderAbove22` when it exceeds 22.
StreamSizing sizeStream(int64_t sampleRate, int32_t durationMs, int32_t orderAbove22);

// "" when a rate and duration give a signal (3 symbols, 12 samples, at
// least); else the reason, to follow the duration and rate in a message.
std::string signalLengthProblem(int64_t sampleRate, int32_t durationMs);

}  // namespace corvane
