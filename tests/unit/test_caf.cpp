// The cross-ambiguity estimator on signals built here from first principles:
// a sum of random tones inside the band is band-limited noise whose delayed,
// shifted copy is exact for any real delay (each tone turned by its own
// phase), with no transform involved.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "support/iq_io.h"
#include "support/temp_dir.h"
#include "verify/caf.h"
#include "verify/sample_source.h"

namespace corvane::verify {
namespace {

constexpr int64_t kRate = 1'000'000;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

struct ToneSignal {
    std::vector<double> freq;  // cycles per sample, inside +-0.15 like the QPSK band
    std::vector<std::complex<double>> amp;

    explicit ToneSignal(uint32_t seed, int tones = 160) {
        std::mt19937 g(seed);
        std::uniform_real_distribution<double> band(-0.15, 0.15);
        std::normal_distribution<double> normal(0.0, 1.0);
        for (int i = 0; i < tones; ++i) {
            freq.push_back(band(g));
            amp.emplace_back(normal(g), normal(g));
        }
    }

    // s(t - delay) e^(2 pi i shiftHz t / rate) for t = 0 .. n-1, unit power.
    std::vector<std::complex<double>> render(int64_t n, double delay, double shiftHz) const {
        std::vector<std::complex<double>> out(static_cast<size_t>(n));
        double power = 0;
        for (const auto& a : amp) power += std::norm(a);
        const double scale = 1.0 / std::sqrt(power);
        const double shift = shiftHz / double(kRate);
        for (size_t i = 0; i < freq.size(); ++i) {
            const std::complex<double> step = std::polar(1.0, kTwoPi * (freq[i] + shift));
            std::complex<double> ph = amp[i] * scale * std::polar(1.0, -kTwoPi * freq[i] * delay);
            for (int64_t t = 0; t < n; ++t) {
                out[t] += ph;
                ph *= step;
                if ((t & 4095) == 4095)  // re-anchor so no rounding drift builds up
                    ph = amp[i] * scale * std::polar(1.0, kTwoPi * ((freq[i] + shift) * double(t + 1) - freq[i] * delay));
            }
        }
        return out;
    }
};

// Complex white noise snrDb below the realised power of x.
std::vector<double2> withNoise(const std::vector<std::complex<double>>& x, double snrDb, uint32_t seed) {
    double power = 0;
    for (auto v : x) power += std::norm(v);
    power /= double(x.size());
    const double sigma = std::sqrt(power / std::pow(10.0, snrDb / 10.0) / 2.0);
    std::mt19937 g(seed);
    std::normal_distribution<double> normal(0.0, sigma);
    std::vector<double2> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) out[i] = {x[i].real() + normal(g), x[i].imag() + normal(g)};
    return out;
}

CafOptions optionsAt(int64_t rate) {
    CafOptions o;
    o.sampleRate = rate;
    return o;
}

struct Case {
    double delay;  // samples
    double shiftHz;
    double snrDb;
};

class CafRecovers : public ::testing::TestWithParam<Case> {};

// Truth within 0.05 sample and a tenth of a bin across delays, offsets and
// SNRs; the SNR estimate within 1 dB where the correlation can resolve it.
TEST_P(CafRecovers, DelayFrequencyAndSnr) {
    const Case c = GetParam();
    const int64_t n = 1 << 16;
    const ToneSignal s(11);
    const auto a = withNoise(s.render(n, 0.0, 0.0), c.snrDb, 1);
    const auto b = withNoise(s.render(n, c.delay, c.shiftHz), c.snrDb, 2);
    CafEstimate e;
    ASSERT_TRUE(estimateCaf(a, b, optionsAt(kRate), e).isOk());
    ASSERT_TRUE(e.detected) << "peak/floor " << e.peakToFloorDb << " dB, psr " << e.psrDb;
    EXPECT_NEAR(e.delaySamples, c.delay, 0.05);
    EXPECT_NEAR(e.delaySeconds, c.delay / kRate, 0.05 / kRate);
    EXPECT_DOUBLE_EQ(e.frequencyBinHz, double(kRate) / double(n));
    EXPECT_NEAR(e.frequencyHz, c.shiftHz, 0.1 * e.frequencyBinHz);
    if (c.snrDb <= 20) {
        EXPECT_NEAR(e.snrDb, c.snrDb, 1.0);
    }
    EXPECT_GT(e.psrDb, kMinPsrDb);
    EXPECT_EQ(e.samplesUsed, n);
}

INSTANTIATE_TEST_SUITE_P(Table, CafRecovers,
                         ::testing::Values(Case{0.37, 0.0, 10}, Case{12.5, 120.0, 10}, Case{-7.81, -1000.0, 10},
                                           Case{0.0, 0.0, 30}, Case{0.37, -1000.0, 0}, Case{12.5, 0.0, 0},
                                           Case{-7.81, 120.0, 20}, Case{3000.25, 1500.0, 10}));

// Many segments: the refinements sum coherently only if the frequency's
// phase runs on from segment to segment; a broken phase would lose the SNR
// estimate and the delay.
TEST(Caf, CoherentOverManySegmentsAndLengths) {
    const int64_t n = 1 << 18;
    const ToneSignal s(5);
    const auto a = withNoise(s.render(n, 0.0, 0.0), 10, 3);
    const auto b = withNoise(s.render(n, -2.63, -987.0), 10, 4);
    for (int segment : {1 << 10, 1 << 12, 1 << 14}) {
        CafOptions o = optionsAt(kRate);
        o.segmentLength = segment;
        CafEstimate e;
        ASSERT_TRUE(estimateCaf(a, b, o, e).isOk());
        ASSERT_TRUE(e.detected) << segment;
        EXPECT_EQ(e.segmentLength, segment);
        EXPECT_NEAR(e.delaySamples, -2.63, 0.05) << segment;
        EXPECT_NEAR(e.frequencyHz, -987.0, 0.1 * e.frequencyBinHz) << segment;
        EXPECT_NEAR(e.snrDb, 10.0, 0.5) << segment;
    }
}

// Two recordings that share nothing: no detection, whatever the best cell.
TEST(Caf, UnrelatedRecordingsAreNotDetected) {
    const int64_t n = 1 << 16;
    for (uint32_t seed : {21u, 22u, 23u}) {
        const auto a = withNoise(ToneSignal(seed).render(n, 0.0, 0.0), 10, seed);
        const auto b = withNoise(ToneSignal(seed + 100).render(n, 0.0, 0.0), 10, seed + 1);
        CafEstimate e;
        ASSERT_TRUE(estimateCaf(a, b, optionsAt(kRate), e).isOk());
        EXPECT_FALSE(e.detected) << "peak/floor " << e.peakToFloorDb << " dB against " << e.thresholdDb;
        EXPECT_LT(e.peakToFloorDb, e.thresholdDb);
    }
}

// The windows bound the search: a delay or an offset outside is not found.
TEST(Caf, SearchWindowsBoundTheEstimate) {
    const int64_t n = 1 << 15;
    const ToneSignal s(8);
    const auto a = withNoise(s.render(n, 0.0, 0.0), 20, 5);
    const auto late = withNoise(s.render(n, 400.0, 0.0), 20, 6);
    CafOptions o = optionsAt(kRate);
    o.maxDelaySeconds = 100e-6;
    CafEstimate e;
    ASSERT_TRUE(estimateCaf(a, late, o, e).isOk());
    EXPECT_FALSE(e.detected);
    EXPECT_EQ(e.delayWindow, 100);
    o.maxDelaySeconds = 500e-6;
    ASSERT_TRUE(estimateCaf(a, late, o, e).isOk());
    EXPECT_TRUE(e.detected);
    EXPECT_NEAR(e.delaySamples, 400.0, 0.05);

    const auto shifted = withNoise(s.render(n, 0.0, 5000.0), 20, 7);
    o = optionsAt(kRate);
    ASSERT_TRUE(estimateCaf(a, shifted, o, e).isOk());
    EXPECT_FALSE(e.detected);
    o.maxFrequencyHz = 6000;
    ASSERT_TRUE(estimateCaf(a, shifted, o, e).isOk());
    EXPECT_TRUE(e.detected);
    EXPECT_NEAR(e.frequencyHz, 5000.0, 0.1 * e.frequencyBinHz);
}

// Files are streamed through the same estimate as arrays; unequal lengths
// compare over the overlap.
TEST(Caf, FilesGiveTheArrayEstimate) {
    test::TempDir dir;
    const int64_t n = 40000;
    const ToneSignal s(9);
    const auto a = withNoise(s.render(n, 0.0, 0.0), 10, 8);
    const auto b = withNoise(s.render(n + 777, 5.5, 250.0), 10, 9);
    auto store = [&](const std::vector<double2>& x, const std::string& name, std::vector<double2>& stored) {
        std::vector<short2> q(x.size());
        stored.resize(x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            q[i] = {int16_t(std::lround(x[i].x * 3000)), int16_t(std::lround(x[i].y * 3000))};
            stored[i] = {double(q[i].x), double(q[i].y)};
        }
        test::writeIq(dir.file(name), q);
    };
    std::vector<double2> qa, qb;
    store(a, "a.iq", qa);
    store(b, "b.iq", qb);
    CafEstimate fromFiles, fromArrays;
    ASSERT_TRUE(estimateCafFiles(dir.file("a.iq").c_str(), dir.file("b.iq").c_str(), optionsAt(kRate), fromFiles).isOk());
    ASSERT_TRUE(estimateCaf(qa, qb, optionsAt(kRate), fromArrays).isOk());
    EXPECT_TRUE(fromFiles.detected);
    EXPECT_EQ(fromFiles.samplesUsed, n);
    EXPECT_DOUBLE_EQ(fromFiles.delaySamples, fromArrays.delaySamples);
    EXPECT_DOUBLE_EQ(fromFiles.frequencyHz, fromArrays.frequencyHz);
    EXPECT_NEAR(fromFiles.delaySamples, 5.5, 0.05);
    EXPECT_NEAR(fromFiles.frequencyHz, 250.0, 0.1 * fromFiles.frequencyBinHz);
}

TEST(Caf, RejectsWhatItCannotEstimate) {
    const std::vector<double2> x(4096, double2{1.0, 0.0}), tiny(10, double2{1.0, 0.0});
    CafEstimate e;
    CafOptions o = optionsAt(0);
    EXPECT_EQ(estimateCaf(x, x, o, e).code(), Status::Code::InvalidArgument);
    o = optionsAt(kRate);
    EXPECT_EQ(estimateCaf(x, tiny, o, e).code(), Status::Code::InvalidArgument);
    o.segmentLength = 1000;
    EXPECT_EQ(estimateCaf(x, x, o, e).code(), Status::Code::InvalidArgument);
    o = optionsAt(kRate);
    o.maxFrequencyHz = kRate / 2.0;
    EXPECT_EQ(estimateCaf(x, x, o, e).code(), Status::Code::InvalidArgument);
    o = optionsAt(kRate);
    o.maxDelaySeconds = 10.0;  // ten million samples
    EXPECT_EQ(estimateCaf(x, x, o, e).code(), Status::Code::InvalidArgument);
    test::TempDir dir;
    EXPECT_EQ(estimateCafFiles(dir.file("missing.iq").c_str(), dir.file("missing.iq").c_str(), optionsAt(kRate), e)
                  .code(),
              Status::Code::FileError);
}

TEST(Caf, ProgressRunsToTheTotalAndCanStop) {
    const ToneSignal s(3);
    const auto a = withNoise(s.render(1 << 15, 0.0, 0.0), 10, 1);
    const auto b = withNoise(s.render(1 << 15, 1.0, 0.0), 10, 2);
    CafOptions o = optionsAt(kRate);
    int64_t last = -1, total = 0;
    bool monotonic = true;
    o.progress = [&](int64_t done, int64_t all) {
        monotonic = monotonic && done >= last;
        last = done, total = all;
        return true;
    };
    CafEstimate e;
    ASSERT_TRUE(estimateCaf(a, b, o, e).isOk());
    EXPECT_TRUE(monotonic);
    EXPECT_GT(total, 0);
    EXPECT_EQ(last, total);
    o.progress = [](int64_t, int64_t) { return false; };
    EXPECT_EQ(estimateCaf(a, b, o, e).code(), Status::Code::Interrupted);
}

// Windows at any non-decreasing start, before the start, across the end and
// skipping ahead, against plain indexing.
TEST(WindowReader, ServesWindowsWithZerosOutside) {
    std::vector<double2> x(1000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = {double(i), -double(i)};
    ArraySource src(x);
    WindowReader r(src, 300);
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(r.restart().isOk());
        for (int64_t start : {-450, -100, 0, 0, 150, 151, 600, 900, 2000}) {
            std::vector<double2> w(300);
            ASSERT_TRUE(r.window(start, w.data()).isOk());
            for (int64_t i = 0; i < 300; ++i) {
                const int64_t idx = start + i;
                const double want = idx >= 0 && idx < 1000 ? double(idx) : 0.0;
                ASSERT_EQ(w[i].x, want) << start << " " << i;
                ASSERT_EQ(w[i].y, -want) << start << " " << i;
            }
        }
    }
}

}  // namespace
}  // namespace corvane::verify
