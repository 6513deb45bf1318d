#include "generators/stream_sizing.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace corvane {

namespace {
constexpr int32_t kLargestOrder = 22;
constexpr int32_t kSmallestOrder = 4;
// Keeps 4 N within int64; no file system holds that much anyway.
constexpr int64_t kMostSymbols = std::numeric_limits<int64_t>::max() / 8;
}  // namespace

StreamSizing sizeStream(int64_t sampleRate, int32_t durationMs, int32_t orderAbove22) {
    StreamSizing s;
    if (sampleRate <= 0 || durationMs <= 0) return s;
    const __int128 product = static_cast<__int128>(sampleRate / 4) * durationMs;
    const double symbols = std::trunc(static_cast<double>(product) / 1000.0);
    s.symbols = symbols >= static_cast<double>(kMostSymbols) ? kMostSymbols : static_cast<int64_t>(symbols);
    if (s.symbols <= 0) return StreamSizing{};
    s.samples = 4 * s.symbols;
    // ceil(log2 S); equal to ceil(log10(S) / log10(2)) for every S up to 2^23,
    // beyond which only the cap matters.
    int32_t k = static_cast<int32_t>(std::bit_width(static_cast<uint64_t>(s.samples - 1)));
    if (k > kLargestOrder) k = orderAbove22;
    s.order = std::max(k, kSmallestOrder);
    s.blockSamples = int32_t{1} << s.order;
    s.blockSymbols = s.blockSamples / 4;
    return s;
}

std::string signalLengthProblem(int64_t sampleRate, int32_t durationMs) {
    if (sizeStream(sampleRate, durationMs, 22).symbols >= 3) return "";
    return "is shorter than the 12 samples a signal needs";
}

}  // namespace corvane
