#include "merge/merge_layout.h"

#include <limits>

namespace corvane {

namespace {

constexpr int32_t kFftWide = int32_t{1} << 23;
constexpr int32_t kDftBand = 100000;
constexpr int32_t kGridWide = 3062500;
// A last grid block that would yield fewer output samples is not written.
constexpr double kGridMinOutput = 100.0;

bool isPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

std::optional<MergeLayout> fftRates(int64_t inputRate, int64_t outputRate) {
    const int64_t ratio = outputRate / inputRate;
    // Above 2^23 no band transform is left; ratio * inputRate <= outputRate cannot overflow.
    if (!isPowerOfTwo(ratio) || ratio > kFftWide || ratio * inputRate != outputRate) return std::nullopt;
    return MergeLayout{MergeEngine::Fft, static_cast<int32_t>(kFftWide / ratio), kFftWide,
                       static_cast<double>(ratio), outputRate};
}

std::optional<MergeLayout> dftRates(int64_t inputRate, int64_t outputRate) {
    const int64_t ratio = outputRate / inputRate;
    if (ratio < 4 || ratio * inputRate != outputRate) return std::nullopt;
    if (ratio > std::numeric_limits<int32_t>::max() / kDftBand) return std::nullopt;  // W must be 32-bit
    return MergeLayout{MergeEngine::Dft, kDftBand, static_cast<int32_t>(ratio * kDftBand),
                       static_cast<double>(ratio), outputRate};
}

std::optional<MergeLayout> gridRates(int64_t inputRate, int64_t outputRate) {
    if (outputRate / inputRate < 4) return std::nullopt;
    const int64_t binSpacing = outputRate / kGridWide;
    // Tested before it divides the input rate.
    if (binSpacing < 1) return std::nullopt;
    if (inputRate % binSpacing != 0 || binSpacing * kGridWide != outputRate) return std::nullopt;
    // inputRate <= outputRate / 4 keeps N at or below 765625.
    return MergeLayout{MergeEngine::Grid, static_cast<int32_t>(inputRate / binSpacing), kGridWide,
                       static_cast<double>(binSpacing), outputRate};
}

}  // namespace

std::optional<MergeLayout> admitRates(MergeEngine engine, int64_t inputRate, int64_t outputRate) {
    if (inputRate <= 0 || outputRate <= 0) return std::nullopt;
    switch (engine) {
        case MergeEngine::Fft: return fftRates(inputRate, outputRate);
        case MergeEngine::Dft: return dftRates(inputRate, outputRate);
        case MergeEngine::Grid: return gridRates(inputRate, outputRate);
    }
    return std::nullopt;
}

const char* rateRuleText(MergeEngine engine) {
    switch (engine) {
        case MergeEngine::Fft: return "outputRate must be inputRate times a power of two from 1 to 2^23";
        case MergeEngine::Dft: return "outputRate must be inputRate times a whole number from 4 to 21474";
        case MergeEngine::Grid:
            return "outputRate must be a whole multiple q of 3062500 Hz, at least 4 x inputRate, with q "
                   "dividing inputRate";
    }
    return "";
}

int64_t MergeLayout::bandStart(int64_t centreFreq) const {
    // The centre in wide bins from the bottom of the output band, rounded
    // down, in exact integer arithmetic: the same bin as c / outputRate * W +
    // W/2 truncated, except where that double expression rounds a centre that
    // is an exact multiple of the spacing to one bin below it (1445 of the
    // 500001 such centres of 1 MHz into 5 MHz would land 10 Hz low).
    // |centreFreq| <= outputRate / 2 keeps the numerator non-negative.
    const __int128 numerator = static_cast<__int128>(centreFreq) * wideLength +
                               static_cast<__int128>(wideLength / 2) * outputRate;
    return static_cast<int64_t>(numerator / outputRate) - bandLength / 2;
}

double MergeLayout::landedCentreHz(int64_t centreFreq) const {
    const int64_t bin = bandStart(centreFreq) + bandLength / 2 - wideLength / 2;
    return static_cast<double>(bin) * static_cast<double>(outputRate) / static_cast<double>(wideLength);
}

bool MergeLayout::fits(int64_t centreFreq) const {
    const int64_t start = bandStart(centreFreq);
    return start >= 0 && start + bandLength <= wideLength;
}

int32_t MergeLayout::outputSamples(int32_t blockLen) const {
    if (engine != MergeEngine::Grid) return blockLen * (wideLength / bandLength);
    // Kept in double precision and in this order, so a short block can yield
    // one sample fewer than the exact quotient.
    const double g = static_cast<double>(blockLen) / static_cast<double>(bandLength) * kGridWide;
    return g < kGridMinOutput ? 0 : static_cast<int32_t>(g);
}

int64_t MergeLayout::samplesMerged(int64_t sampleCount) const {
    const int64_t tail = sampleCount % bandLength;
    return outputSamples(static_cast<int32_t>(tail)) > 0 ? sampleCount : sampleCount - tail;
}

}  // namespace corvane
