#include "generators/stream_sizing.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/expect.h"

namespace corvane {

namespace {
constexpr int32_t kLargestOrder = 22;
}  // namespace

StreamSizing sizeStream(int64_t sampleRate, int32_t durationMs, int32_t orderAbove22, const Waveform& waveform) {
    StreamSizing s;
    const int32_t P = waveform.samplesPerSymbol;
    CORVANE_EXPECT(P > 0 && (P & (P - 1)) == 0 && waveform.pulse.size() % 2 == 1);
    if (sampleRate <= 0 || durationMs <= 0 || P <= 0) return s;
    // Keeps 2 P N within int64; no file system holds that much anyway.
    const int64_t mostSymbols = std::numeric_limits<int64_t>::max() / (2 * P);
    const __int128 product = static_cast<__int128>(sampleRate / P) * durationMs;
    const double symbols = std::trunc(static_cast<double>(product) / 1000.0);
    s.symbols = symbols >= static_cast<double>(mostSymbols) ? mostSymbols : static_cast<int64_t>(symbols);
    if (s.symbols <= 0) return StreamSizing{};
    s.samplesPerSymbol = P;
    s.samples = P * s.symbols;
    // ceil(log2 S); equal to ceil(log10(S) / log10(2)) for every S up to 2^23,
    // beyond which only the cap matters.
    int32_t k = static_cast<int32_t>(std::bit_width(static_cast<uint64_t>(s.samples - 1)));
    if (k > kLargestOrder) k = orderAbove22;
    // The smallest block holds more than the group delay.
    const auto smallestOrder = static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(waveform.groupDelay())));
    s.order = std::max(k, smallestOrder);
    s.blockSamples = int32_t{1} << s.order;
    s.blockSymbols = s.blockSamples / P;
    return s;
}

std::string signalLengthProblem(int64_t sampleRate, int32_t durationMs) {
    if (sizeStream(sampleRate, durationMs, 22).symbols >= 3) return "";
    return "is shorter than the 12 samples a signal needs";
}

}  // namespace corvane
