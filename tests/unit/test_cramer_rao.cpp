// The bounds from per-bin effective SNRs against their closed forms for a
// flat band: B_rms = B / sqrt(12) about the band's centre, wherever it sits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "verify/cramer_rao.h"

namespace corvane::verify {
namespace {

constexpr double kRate = 1e6;

// A flat band [lo, hi) Hz of effective SNR g in spectra of n bins over `samples`.
CafEstimate flatBand(int n, int64_t samples, double lo, double hi, double g) {
    CafEstimate e;
    e.samplesUsed = samples;
    e.binHz = kRate / n;
    e.binSnr.assign(static_cast<size_t>(n), 0.0);
    // As the estimate gives it: the edges of the band's whole bins.
    e.bandLowHz = INFINITY, e.bandHighHz = -INFINITY;
    for (int k = 0; k < n; ++k) {
        const double f = (k < n / 2 ? k : k - n) * e.binHz;
        if (f < lo || f >= hi) continue;
        e.binSnr[static_cast<size_t>(k)] = g;
        e.bandLowHz = std::min(e.bandLowHz, f), e.bandHighHz = std::max(e.bandHighHz, f + e.binHz);
    }
    return e;
}

struct Case {
    double lo, hi, g;
    int64_t samples;
};

class FlatBand : public ::testing::TestWithParam<Case> {};

TEST_P(FlatBand, MatchesTheClosedForm) {
    const Case c = GetParam();
    const int n = 1 << 15;
    const CafEstimate e = flatBand(n, c.samples, c.lo, c.hi, c.g);
    const auto crb = cramerRao(e, kRate);
    ASSERT_TRUE(crb);
    const double b = e.bandHighHz - e.bandLowHz, t = double(c.samples) / kRate;
    const double looks = b * t * c.g;  // B T SNR_eff
    const double twoPi = 2.0 * std::numbers::pi;
    // Discrete bins: B_rms^2 = (B^2 - df^2) / 12 for a band of whole bins.
    const double brms = std::sqrt((b * b - e.binHz * e.binHz) / 12.0);
    EXPECT_NEAR(crb->looks / looks, 1.0, 1e-9);
    EXPECT_NEAR(crb->rmsBandwidthHz / brms, 1.0, 1e-9);
    EXPECT_NEAR(crb->delaySeconds * twoPi * brms * std::sqrt(2.0 * looks), 1.0, 1e-9);
    EXPECT_NEAR(crb->frequencyHz * twoPi * (t / std::sqrt(12.0)) * std::sqrt(2.0 * looks), 1.0, 1e-9);
    EXPECT_NEAR(crb->snrEffDb, 10.0 * std::log10(c.g), 1e-9);
    // The bound is the same over a band given explicitly.
    const auto given = cramerRao(e, kRate, std::pair{c.lo, c.hi});
    ASSERT_TRUE(given);
    EXPECT_DOUBLE_EQ(given->delaySeconds, crb->delaySeconds);
}

// Bands at 0, off centre, negative; SNRs low and high; lengths.
INSTANTIATE_TEST_SUITE_P(Bands, FlatBand,
                         ::testing::Values(Case{-125e3, 125e3, 1.0, 200000}, Case{50e3, 175e3, 0.1, 65536},
                                           Case{-320e3, -195e3, 30.0, 1000000}, Case{-1e4, 3e4, 2.0, 4096}));

TEST(CramerRao, NoSpectraNoBound) {
    CafEstimate e;
    EXPECT_FALSE(cramerRao(e, kRate));
    CafEstimate silent = flatBand(1024, 4096, 0, 1e5, 0.0);
    EXPECT_FALSE(cramerRao(silent, kRate));
}

}  // namespace
}  // namespace corvane::verify
