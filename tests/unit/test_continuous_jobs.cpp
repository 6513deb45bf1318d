// The continuous delay line inside the jobs: a long delay carried whole (no
// copy of the block's own tail, no ghost), the same bytes on any number of
// threads, and the exports' long-delay mend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "corvane_ext.h"
#include "dsp/random.h"
#include "generators/generators.h"
#include "support/iq_io.h"
#include "support/temp_dir.h"

using namespace corvane;
using corvane::test::readBytes;
using corvane::test::readIq;
using corvane::test::TempDir;

namespace {

constexpr int32_t kNoNoiseDb = 200;  // noise far below the records' last bit

JobOptions continuous(SeededSource& seeds, int threads) {
    JobOptions o;
    o.seeds = &seeds;
    o.threads = threads;
    o.delayModel = DelayModel::Continuous;
    return o;
}

double rms(const std::vector<short2>& x, size_t from, size_t to) {
    double p = 0;
    for (size_t n = from; n < to; ++n) p += double(x[n].x) * x[n].x + double(x[n].y) * x[n].y;
    return std::sqrt(p / double(to - from));
}

// The largest |copy[n] - ref[n - d]| over n in [from, to), in stored units.
double largestMismatch(const std::vector<short2>& ref, const std::vector<short2>& copy, int64_t d, int64_t from,
                       int64_t to) {
    double worst = 0;
    for (int64_t n = from; n < to; ++n) {
        const short2 a = ref[size_t(n - d)], b = copy[size_t(n)];
        worst = std::max(worst, std::hypot(double(b.x) - a.x, double(b.y) - a.y));
    }
    return worst;
}

// The 30 ms pair at 10 Msps whose block-circular copy held the block's own
// tail and a ghost: with the continuous line and no noise, every sample of
// the copy past its first D + filter-length samples is the reference D
// samples earlier, to the records' rounding (both files are rounded, and
// the line's error is some 90 dB below the signal); the first D samples
// hold the pre-roll's signal, not zeros.
TEST(ContinuousJobs, ThirtyMillisecondsAtTenMspsHasNoGhost) {
    TempDir dir;
    const std::string a = dir.file("a.iq"), b = dir.file("b.iq");
    SeededSource seeds(5);
    ASSERT_TRUE(generatePair(a.c_str(), b.c_str(), 10000000, 1000, 30e-3, 0.0, kNoNoiseDb, kNoNoiseDb,
                             continuous(seeds, 0)));
    const std::vector<short2> ref = readIq(a), copy = readIq(b);
    ASSERT_EQ(ref.size(), 10000000u);
    ASSERT_EQ(copy.size(), ref.size());
    const int64_t D = 300000, filter = 32;
    const double level = rms(ref, 0, ref.size());
    ASSERT_GT(level, 100.0);
    EXPECT_LE(largestMismatch(ref, copy, D, D + filter, int64_t(copy.size())), 2.0);
    EXPECT_GT(rms(copy, 0, size_t(D)), 0.9 * level);
}

// Byte-identical files for 1, 2, 3 and all threads, for delays of either
// sign, fractional, with a fractional offset and a drift.
TEST(ContinuousJobs, SameBytesOnAnyNumberOfThreads) {
    struct Case {
        double dt, df, drift;
    };
    for (const Case c : {Case{-2.5000725e-3, 12.5, 0.0}, Case{70.00001e-3, -0.125, 3.0}}) {
        TempDir dir;
        std::string first1, first2;
        for (int threads : {1, 2, 3, 0}) {
            const std::string a = dir.file("a" + std::to_string(threads) + ".iq");
            const std::string b = dir.file("b" + std::to_string(threads) + ".iq");
            SeededSource seeds(77);
            JobOptions o = continuous(seeds, threads);
            o.freqDriftHzPerSecond = c.drift;
            ASSERT_TRUE(generatePair(a.c_str(), b.c_str(), 4000000, 300, c.dt, c.df, 6, 10, o));
            if (threads == 1) {
                first1 = readBytes(a);
                first2 = readBytes(b);
                ASSERT_EQ(first1.size(), 4u * 1200000u);
                continue;
            }
            EXPECT_TRUE(readBytes(a) == first1) << threads << " threads, dt " << c.dt;
            EXPECT_TRUE(readBytes(b) == first2) << threads << " threads, dt " << c.dt;
        }
    }
}

// The exports' mend: a delay of at least the block-circular stage's block
// (2^18 samples for this stream of 4.4 M) is carried whole by the
// continuous line, zeros where the stream has no sample; the reference is
// the plain stream.
TEST(ContinuousJobs, ExportsCarryADelayOfABlockOrMoreWhole) {
    const int64_t rate = 4000000, S = 4400000;
    for (const int64_t D : {int64_t{400000}, int64_t{-320000}, int64_t{262144}}) {
        TempDir dir;
        const std::string a = dir.file("a.iq"), b = dir.file("b.iq");
        genSignalsWithDtDfSeeded(a.c_str(), b.c_str(), rate, 1100, double(D) / double(rate), 0.0, kNoNoiseDb,
                                 kNoNoiseDb, 3);
        const std::vector<short2> ref = readIq(a), copy = readIq(b);
        ASSERT_EQ(int64_t(ref.size()), S);
        ASSERT_EQ(copy.size(), ref.size());
        const int64_t from = std::max<int64_t>(D, 0) + 32, to = std::min(S, S + D) - 32;
        EXPECT_LE(largestMismatch(ref, copy, D, from, to), 2.0) << D;
        // Where the delay reaches before or after the stream: zeros.
        const size_t z0 = D > 0 ? 0 : size_t(S + D + 16), z1 = D > 0 ? size_t(D - 16) : size_t(S);
        EXPECT_EQ(rms(copy, z0, z1), 0.0) << D;
    }
}

}  // namespace
