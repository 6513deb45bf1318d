// What the merged recording holds, measured from the output file alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "merge/band_merger.h"
#include "merge_helpers.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// Sizes as the exports define them: N input samples become W output samples,
// both spectra spaced `spacing` hertz; `gain` is output over input amplitude.
struct EngineCase {
    Export fn;
    int64_t inputRate, outputRate;
    int bandLength, wideLength;
    int64_t spacing;
    double gain;
    int64_t centres[3];
};

const EngineCase kEngines[] = {
    {Export::Two, 2097152, 8388608, 1 << 21, 1 << 23, 1, 1.0, {-1500000, 1500000, 0}},
    {Export::Ex, 2097152, 8388608, 1 << 21, 1 << 23, 1, 1.0, {-2500000, 0, 2500000}},
    {Export::MN, 1000000, 5000000, 100000, 500000, 10, 1.0, {-1500000, 0, 1500000}},
    {Export::M, 3000000, 12250000, 750000, 3062500, 4, 3000000.0 / 3062500.0, {-4000000, 0, 4000000}},
};

struct Expected {
    int64_t hz;
    double amplitude;
};

// Exactly the expected peaks, each within `tolerance` of its amplitude, and
// no other bin above -60 dB of the strongest.
void expectPeaks(const std::vector<double>& mag, int64_t spacing, const std::vector<Expected>& peaks,
                 double tolerance) {
    const int len = static_cast<int>(mag.size());
    std::vector<char> isPeak(mag.size(), 0);
    double strongest = 0;
    for (const auto& p : peaks) {
        const size_t bin = binOf(p.hz, spacing, len);
        isPeak[bin] = 1;
        EXPECT_NEAR(mag[bin], p.amplitude, tolerance) << "tone at " << p.hz << " Hz";
        strongest = std::max(strongest, p.amplitude);
    }
    size_t worst = 0;
    double worstMag = -1;
    for (size_t i = 0; i < mag.size(); ++i)
        if (!isPeak[i] && mag[i] > worstMag) worstMag = mag[i], worst = i;
    const double worstHz = double(worst < mag.size() / 2 ? int64_t(worst) : int64_t(worst) - len) * double(spacing);
    EXPECT_LT(worstMag, 1e-3 * strongest) << "spurious bin at " << worstHz << " Hz";
}

}  // namespace

// Rotations by floor(n/2): 0 Hz to the middle, negative frequencies below it.
TEST(MergeSpectrum, CentringRotatesByHalfTheLength) {
    // Natural order of n = 5: 0, 1, 2, -2, -1; of n = 4: 0, 1, -2, -1.
    std::vector<double2> odd{{0, 0}, {1, 0}, {2, 0}, {-2, 0}, {-1, 0}}, even{{0, 0}, {1, 0}, {-2, 0}, {-1, 0}};
    centreSpectrum(odd.data(), 5);
    centreSpectrum(even.data(), 4);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(odd[i].x, i - 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(even[i].x, i - 2);
    uncentreSpectrum(odd.data(), 5);
    uncentreSpectrum(even.data(), 4);
    const double natural5[] = {0, 1, 2, -2, -1}, natural4[] = {0, 1, -2, -1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(odd[i].x, natural5[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(even[i].x, natural4[i]);
}

// A constant at centre 0 with silent other inputs comes out as the same
// constant (times the grid engine's gain) in every sample, within one unit.
TEST(MergeSignal, ConstantAtCentreZeroStaysConstant) {
    // The constant goes to input 1, always at centre 0.
    const EngineCase cases[] = {
        {Export::Two, 2097152, 8388608, 1 << 21, 1 << 23, 1, 1.0, {0, 3000000, 0}},
        {Export::MN, 1000000, 5000000, 100000, 500000, 10, 1.0, {0, -1500000, 1500000}},
        {Export::M, 3000000, 12250000, 750000, 3062500, 4, 3000000.0 / 3062500.0, {0, -4000000, 4000000}},
        {Export::M, 3062500, 12250000, 765625, 3062500, 4, 1.0, {0, -4000000, 4000000}},
    };
    const short2 value{1234, -2345};
    for (const auto& e : cases) {
        SCOPED_TRACE(exportName(e.fn));
        TempDir dir;
        const std::string in[3] = {dir.file("a.iq"), dir.file("b.iq"), dir.file("c.iq")};
        // Several blocks where they are cheap: consecutive blocks must meet seamlessly.
        const int blocks = e.fn == Export::MN ? 3 : 1;
        const int64_t count = int64_t(blocks) * e.bandLength;
        writeIq(in[0], constant(count, value));
        writeIq(in[1], constant(count, {0, 0}));
        writeIq(in[2], constant(count, {0, 0}));
        const char* paths[3] = {in[0].c_str(), in[1].c_str(), in[2].c_str()};
        const std::string out = dir.file("out.iq");
        ASSERT_EQ(callExport(e.fn, e.inputRate, paths, e.centres, e.outputRate, out.c_str()), MergeOk);
        const auto s = readIq(out);
        ASSERT_EQ(int64_t(s.size()), int64_t(blocks) * e.wideLength);
        double worst = 0;
        for (const auto& v : s)
            worst = std::max({worst, std::abs(v.x - value.x * e.gain), std::abs(v.y - value.y * e.gain)});
        EXPECT_LE(worst, 1.0);
    }
}

// Each input's whole-bin tone f, placed at centre c, appears at c + f with its
// amplitude times the engine's gain; nothing else reaches -60 dBc.
TEST(MergeSignal, TonesLandAtCentrePlusOffset) {
    for (const auto& e : kEngines) {
        SCOPED_TRACE(exportName(e.fn));
        TempDir dir;
        // Tone offsets in input bins: above and below 0 Hz, far and near.
        const Tone tonesOf[3] = {{10000, e.bandLength / 8}, {8000, -e.bandLength / 7}, {6000, 3}};
        const std::string in[3] = {dir.file("a.iq"), dir.file("b.iq"), dir.file("c.iq")};
        std::vector<Expected> peaks;
        for (int k = 0; k < inputCount(e.fn); ++k) {
            writeIq(in[k], tones(e.bandLength, e.bandLength, {tonesOf[k]}));
            peaks.push_back({e.centres[k] + tonesOf[k].bin * e.spacing, tonesOf[k].amplitude * e.gain});
        }
        const char* paths[3] = {in[0].c_str(), in[1].c_str(), in[2].c_str()};
        const std::string out = dir.file("out.iq");
        ASSERT_EQ(callExport(e.fn, e.inputRate, paths, e.centres, e.outputRate, out.c_str()), MergeOk);
        const auto s = readIq(out);
        ASSERT_EQ(int64_t(s.size()), e.wideLength);
        expectPeaks(spectrumOf(s, 0, e.wideLength), e.spacing, peaks, 1.5);
    }
}

// An odd band length (3062500 samples/s onto the 4 Hz grid: N = 765625) keeps
// every input bin at its own offset from the band centre, down to the lowest
// and up to the highest bin of the band.
TEST(MergeSignal, GridOddLengthKeepsEveryBinInPlace) {
    TempDir dir;
    const int n = 765625;
    const int64_t centre = -3500000, spacing = 4;
    const std::vector<Tone> parts = {{3000, -250}, {2500, -1}, {2000, 0}, {1500, 250},
                                     {800, -(n / 2)}, {600, n / 2}};
    const std::string a = dir.file("a.iq"), b = dir.file("b.iq"), c = dir.file("c.iq"), out = dir.file("out.iq");
    writeIq(a, tones(n, n, parts));
    writeIq(b, constant(n, {0, 0}));
    writeIq(c, constant(n, {0, 0}));
    ASSERT_EQ(mergeSignalsEx_M(3062500, a.c_str(), centre, b.c_str(), 0, c.c_str(), 3500000, 12250000, out.c_str()),
              MergeOk);
    const auto s = readIq(out);
    ASSERT_EQ(s.size(), 3062500u);
    std::vector<Expected> peaks;
    for (const auto& t : parts) peaks.push_back({centre + t.bin * spacing, t.amplitude});
    expectPeaks(spectrumOf(s, 0, 3062500), spacing, peaks, 1.5);
}
