/*
 * Checks the noise generator from its sample count to the bytes on disk. Repeatable cases go
 * through one helper that fixes the seed, then read the file back as samples or raw bytes. Two
 * tests replay the generator's random streams beside the file, so they depend on the order in
 * which seeds are taken from the source. The others cover statistics, failed writes and a job
 * stopped by its progress callback.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "dsp/random.h"
#include "generators/noise.h"
#include "samples/conversion.h"
#include "support/iq_io.h"
#include "support/temp_dir.h"

using namespace corvane;
using corvane::test::TempDir;

namespace {
Status seededNoise(const std::string& path, int64_t rate, int32_t ms, int32_t sigma, uint32_t seed) {
    SeededSource s(seed);
    JobOptions o;
    o.seeds = &s;
    return generateNoise(path.c_str(), rate, ms, sigma, o);
}
}  // namespace

TEST(Noise, SampleCounts) {
    // The count is rate * ms / 1000 rounded down, so 999 samples/s for 1 ms gives 0. A negative
    // rate or duration gives 0 even when both are negative and their product is positive; a count
    // too large for int64_t stops at INT64_MAX.
    const struct {
        int64_t rate;
        int32_t ms;
        int64_t count;
    } cases[] = {
        {1000000, 1, 1000},   {44100, 10, 441},      {999, 1, 0},       {1000000, 0, 0},
        {1000000, -5, 0},     {-1000000, -5, 0},     {-4, 1000, 0},     {1048577000, 1, 1048577},
        {5000000, 1000000, 5000000000},  // beyond 32 bits
        {INT64_MAX, INT32_MAX, INT64_MAX},  // the product is formed without overflow
    };
    for (const auto& c : cases) EXPECT_EQ(noiseSampleCount(c.rate, c.ms), c.count) << c.rate << " " << c.ms;
}

TEST(Noise, FileLengthsAndChunking) {
    TempDir dir;
    const struct {
        int64_t rate;
        int32_t ms;
        int64_t bytes;
    } cases[] = {{1000000, 1, 4000}, {44100, 10, 1764}, {999, 1, 0}, {1000000, -1, 0}, {1048577, 1000, 4 * 1048577}};
    for (const auto& c : cases) {
        // The cases share one path, so a job must discard what the file held: the empty 999
        // samples/s case runs over 1764 bytes left by the case before.
        const std::string p = dir.file("n.iq");
        ASSERT_TRUE(seededNoise(p, c.rate, c.ms, 100, 1));
        EXPECT_EQ(test::sizeOf(p), c.bytes) << c.rate;
    }
}

// The file is the two sources' streams, one real, one imaginary, whatever the chunking.
TEST(Noise, SeededFileIsTheDocumentedStream) {
    TempDir dir;
    const std::string p = dir.file("n.iq");
    const int64_t n = 1048576 + 3;
    ASSERT_TRUE(seededNoise(p, n, 1000, 300, 42));
    auto s = test::readIq(p);
    ASSERT_EQ(int64_t(s.size()), n);
    SeededSource seeds(42);
    // The first seed drives the real stream and the second the imaginary one; swapping them would
    // break the comparison.
    Mt19937 gx(seeds.next()), gy(seeds.next());
    NormalSource nx(0, 300), ny(0, 300);
    int64_t mismatches = 0;
    for (int64_t i = 0; i < n; ++i) {
        mismatches += s[i].x != toStored(nx.draw(gx));
        mismatches += s[i].y != toStored(ny.draw(gy));
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Noise, Statistics) {
    TempDir dir;
    const std::string p = dir.file("n.iq");
    const int n = 400000;
    ASSERT_TRUE(seededNoise(p, n, 1000, 1000, 7));
    auto s = test::readIq(p);
    double mean = 0, var = 0;
    int64_t positive = 0, negative = 0;
    for (auto& v : s) {
        mean += v.x + v.y;
        var += double(v.x) * v.x + double(v.y) * v.y;
        positive += (v.x > 0) + (v.y > 0);
        negative += (v.x < 0) + (v.y < 0);
    }
    const double m = 2.0 * n;
    mean /= m;
    var /= m;
    // The limits are five standard errors over m = 800000 values, about 5.6 for this mean and
    // 0.0028 for the share of positive values below.
    EXPECT_NEAR(mean, 0, 5 * 1000 / std::sqrt(m));
    // Truncation toward zero lowers the variance slightly: E[trunc(z)^2] ~ sigma^2 - sigma/sqrt(2 pi)*...
    EXPECT_NEAR(std::sqrt(var), 1000, 1000 * 5 * std::sqrt(0.5 / m) + 1.0);
    EXPECT_NEAR(double(positive) / double(positive + negative), 0.5, 5 * 0.5 / std::sqrt(m));

    // sigma 1: every draw in (-1, 1) stores 0, which is 68.27 % of them.
    ASSERT_TRUE(seededNoise(p, n, 1000, 1, 8));
    auto t = test::readIq(p);
    int64_t zeros = 0;
    for (auto& v : t) zeros += (v.x == 0) + (v.y == 0);
    const double p0 = 0.682689492;
    EXPECT_NEAR(double(zeros) / m, p0, 5 * std::sqrt(p0 * (1 - p0) / m));
}

TEST(Noise, SigmaSignAndZero) {
    TempDir dir;
    const std::string a = dir.file("a.iq"), b = dir.file("b.iq");
    ASSERT_TRUE(seededNoise(a, 10000, 1000, 5, 3));
    ASSERT_TRUE(seededNoise(b, 10000, 1000, -5, 3));
    auto pa = test::readIq(a), pb = test::readIq(b);
    for (size_t i = 0; i < pa.size(); ++i) {
        // Truncation toward zero treats both signs alike, so mirrored draws store exact opposites;
        // rounding down would turn 2.5 into 2 but -2.5 into -3.
        EXPECT_EQ(pa[i].x, -pb[i].x);
        EXPECT_EQ(pa[i].y, -pb[i].y);
    }
    ASSERT_TRUE(seededNoise(a, 10000, 1000, 0, 3));
    for (auto& v : test::readIq(a)) EXPECT_TRUE(v.x == 0 && v.y == 0);
    // A large sigma saturates rather than wraps: no sign flips at the rails.
    ASSERT_TRUE(seededNoise(a, 10000, 1000, 20000, 3));
    SeededSource seeds(3);
    Mt19937 gx(seeds.next());
    NormalSource nx(0, 20000);
    for (auto& v : test::readIq(a)) {
        // Draw for in-range samples too, or the replay loses step with the file. The rail is about
        // 1.64 sigma away, so roughly one draw in ten goes beyond it.
        const double d = nx.draw(gx);
        if (d > 32767) { EXPECT_EQ(v.x, 32767); }
        if (d < -32768) { EXPECT_EQ(v.x, -32768); }
    }
}

TEST(Noise, SeedsReproduceAndDiffer) {
    TempDir dir;
    const std::string a = dir.file("a.iq"), b = dir.file("b.iq"), c = dir.file("c.iq");
    ASSERT_TRUE(seededNoise(a, 100000, 100, 100, 11));
    ASSERT_TRUE(seededNoise(b, 100000, 100, 100, 11));
    ASSERT_TRUE(seededNoise(c, 100000, 100, 100, 12));
    EXPECT_EQ(test::readBytes(a), test::readBytes(b));
    EXPECT_NE(test::readBytes(a), test::readBytes(c));
    // With no seed source in the options, two runs with equal arguments must still differ.
    ASSERT_TRUE(generateNoise(a.c_str(), 100000, 100, 100, {}));
    ASSERT_TRUE(generateNoise(b.c_str(), 100000, 100, 100, {}));
    EXPECT_NE(test::readBytes(a), test::readBytes(b));
}

TEST(Noise, FullDiskAndBadPath) {
    TempDir dir;
    // On Linux /dev/full opens normally and then refuses writes for lack of space, so this reaches
    // the write error; the missing directory below fails at opening.
    Status s = seededNoise("/dev/full", 1000000, 1000, 10, 1);
    EXPECT_EQ(s.code(), Status::Code::FileError);
    const std::string bad = dir.file("missing/dir/n.iq");
    EXPECT_EQ(seededNoise(bad, 1000000, 10, 10, 1).code(), Status::Code::FileError);
    EXPECT_FALSE(std::filesystem::exists(bad));
    EXPECT_EQ(generateNoise(nullptr, 1000, 1000, 1, {}).code(), Status::Code::FileError);
}

TEST(Noise, ProgressCanStopTheJobAndLeavesTheFileEmpty) {
    TempDir dir;
    const std::string p = dir.file("n.iq");
    JobOptions o;
    int calls = 0;
    o.progress = [&](int64_t done, int64_t total) {
        EXPECT_LE(done, total);
        // The second report asks for the stop, and the exact count of 2 checks that no report
        // follows it.
        return ++calls < 2;
    };
    EXPECT_EQ(generateNoise(p.c_str(), 4 << 20, 1000, 10, o).code(), Status::Code::Interrupted);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(test::sizeOf(p), 0);
}
