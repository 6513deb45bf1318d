// The estimator on recordings the generator writes: their ground truth is
// what it was asked for, so recovering it checks both sides at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "dsp/random.h"
#include "generators/generators.h"
#include "support/temp_dir.h"
#include "verify/caf.h"

namespace corvane::verify {
namespace {

// Holds paths only, so the TempDir behind them has to stay in scope for as long as a test reads
// the recordings.
struct Pair {
    std::string a, b;
};

// The seed names the files as well as driving the randomness, so calls with different seeds can
// share one folder: seed 7 writes a7.iq and b7.iq. Both recordings get the same SNR, and dt is in
// seconds.
Pair generate(const test::TempDir& dir, int64_t rate, int32_t ms, double dt, double df, int32_t snrDb,
              uint32_t seed) {
    const std::string tag = std::to_string(seed);
    Pair p{dir.file(std::string("a").append(tag).append(".iq")), dir.file(std::string("b").append(tag).append(".iq"))};
    SeededSource seeds(seed);
    JobOptions o;
    // The options keep a pointer to this local source, so it must outlive the generatePair call.
    o.seeds = &seeds;
    // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value; after
    // a failure the paths are still returned and the test goes on.
    EXPECT_TRUE(generatePair(p.a.c_str(), p.b.c_str(), rate, ms, dt, df, snrDb, snrDb, o).isOk());
    return p;
}

// Only the sample rate is passed on, so the estimator gets no hint of the delay or offset that the
// test expects.
CafEstimate estimate(const Pair& p, int64_t rate) {
    CafOptions o;
    o.sampleRate = rate;
    CafEstimate e;
    EXPECT_TRUE(estimateCafFiles(p.a.c_str(), p.b.c_str(), o, e).isOk());
    return e;
}

struct Case {
    int64_t rate;
    int32_t ms;
    double delaySamples;
    double df;
    int32_t snrDb;
};

class GeneratedPair : public ::testing::TestWithParam<Case> {};

TEST_P(GeneratedPair, GroundTruthRecovered) {
    const Case c = GetParam();
    test::TempDir dir;
    // The table gives delays in samples, the generator takes seconds: 0.37 samples at 1 Msps
    // becomes 0.37 microseconds.
    const double dt = c.delaySamples / double(c.rate);
    const Pair p = generate(dir, c.rate, c.ms, dt, c.df, c.snrDb, 7);
    const CafEstimate e = estimate(p, c.rate);
    ASSERT_TRUE(e.detected) << "peak/floor " << e.peakToFloorDb << " dB";
    EXPECT_NEAR(e.delaySamples, dt * double(c.rate), 0.05);
    // The tolerance follows the bin width that the estimate itself reports, so it scales from case
    // to case.
    EXPECT_NEAR(e.frequencyHz, c.df, 0.1 * e.frequencyBinHz);
    // A 20 dB case must still read between 19 and 21; the 30 dB cases need only read above 20.
    if (c.snrDb <= 20) {
        EXPECT_NEAR(e.snrDb, c.snrDb, 1.0);
    } else {
        EXPECT_GT(e.snrDb, 20.0);
    }
}

// The 1 Msps cases hold 100,000 samples each; the last holds 10,000,000 * 0.45 = 4,500,000, just
// past 2^22 = 4,194,304.
INSTANTIATE_TEST_SUITE_P(
    Table, GeneratedPair,
    ::testing::Values(Case{1'000'000, 100, 0.37, 0.0, 30}, Case{1'000'000, 100, 12.5, 120.0, 10},
                      Case{1'000'000, 100, -3.3, -1000.0, 0}, Case{1'000'000, 100, 0.37, -1000.0, 20},
                      Case{1'000'000, 100, 12.5, 0.0, 0}, Case{1'000'000, 100, -3.3, 120.0, 30},
                      Case{1'000'000, 100, -250.75, 120.0, 10},
                      // Above 2^22 samples: the copy is delayed circularly within blocks of 2^18.
                      Case{10'000'000, 450, 7.25, 500.0, 10}));

TEST(GeneratedPair, UnrelatedRecordingsAreNoDetection) {
    test::TempDir dir;
    const Pair one = generate(dir, 1'000'000, 100, 0.0, 0.0, 10, 1);
    const Pair two = generate(dir, 1'000'000, 100, 0.0, 0.0, 10, 2);
    // Each pair takes one file from seed 1 and the other from seed 2, so no two share a source
    // run.
    for (const Pair& p : {Pair{one.a, two.a}, Pair{one.a, two.b}, Pair{one.b, two.b}}) {
        const CafEstimate e = estimate(p, 1'000'000);
        EXPECT_FALSE(e.detected) << "peak/floor " << e.peakToFloorDb << " dB, psr " << e.psrDb << " dB";
    }
}

// Bias and spread over 20 seeds at 10 dB; the README quotes these numbers.
TEST(GeneratedPair, AccuracyOverSeeds) {
    constexpr int64_t kRate = 1'000'000;
    constexpr double kDelay = 0.37, kOffset = 120.0;
    test::TempDir dir;
    std::vector<double> delayErr, freqErrBins;
    double bin = 0;
    for (uint32_t seed = 100; seed < 120; ++seed) {
        const Pair p = generate(dir, kRate, 100, kDelay / kRate, kOffset, 10, seed);
        const CafEstimate e = estimate(p, kRate);
        ASSERT_TRUE(e.detected);
        // Dividing and multiplying by the rate repeats the rounding of the delay handed to the
        // generator, so it does not count as estimator error.
        delayErr.push_back(e.delaySamples - kDelay / kRate * kRate);
        freqErrBins.push_back((e.frequencyHz - kOffset) / e.frequencyBinHz);
        // Used only to print the bin results in Hz; the last run's value serves for all.
        bin = e.frequencyBinHz;
    }
    // Sample standard deviation with divisor n - 1, so it needs at least two values.
    auto stats = [](const std::vector<double>& v, double& mean, double& sd) {
        mean = 0;
        for (double x : v) mean += x;
        mean /= double(v.size());
        double ss = 0;
        for (double x : v) ss += (x - mean) * (x - mean);
        sd = std::sqrt(ss / double(v.size() - 1));
    };
    double dMean, dSd, fMean, fSd;
    stats(delayErr, dMean, dSd);
    stats(freqErrBins, fMean, fSd);
    std::printf("100 ms at 1 Msps, 10 dB, 20 seeds: delay bias %+.5f sd %.5f samples; "
                "frequency bias %+.5f sd %.5f bins (%+.4f, %.4f Hz; bin %.1f Hz)\n",
                dMean, dSd, fMean, fSd, fMean * bin, fSd * bin, bin);
    // Far inside the tolerance of 0.05 sample and 0.1 bin: bias within
    // three standard errors, spread well below the tolerance.
    EXPECT_LT(std::abs(dMean), 3 * dSd / std::sqrt(20.0) + 1e-3);
    EXPECT_LT(dSd, 0.01);
    // The added 1e-3 keeps the limit from vanishing when the spread is tiny. With a spread of 0.01
    // the bias may reach 3 * 0.01 / 4.47 + 0.001, about 0.0077 bins.
    EXPECT_LT(std::abs(fMean), 3 * fSd / std::sqrt(20.0) + 1e-3);
    EXPECT_LT(fSd, 0.01);
}

}  // namespace
}  // namespace corvane::verify
