/*
 * Pins down the random chain from the raw Mt19937 words through the draws built on them to the
 * noise addNoise puts on a block. The lower layers are held to exact values for seed 5489, and
 * reading the engine's next word after a draw shows how many words that draw consumed. The noise
 * is checked by its statistics over a long block and, with known seeds, sample by sample, so a
 * changed order or number of draws shows up as a different stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/random.h"

using namespace corvane;

TEST(Mt19937, PublishedSequence) {
    Mt19937 g(5489);
    const uint32_t first[] = {3499211612u, 581869302u, 3890346734u, 3586334585u};
    for (uint32_t v : first) EXPECT_EQ(g(), v);
    Mt19937 h(5489);
    uint32_t v = 0;
    for (int i = 0; i < 10000; ++i) v = h();
    EXPECT_EQ(v, 4123659995u);
}

// The second word is the high half: 581869302 / 2^32 is about 0.135477, and the first word adds
// only the digits far below. The third word coming next proves that exactly two were taken.
TEST(Draws, CanonicalTakesTwoOutputsLowHalfFirst) {
    Mt19937 g(5489);
    EXPECT_DOUBLE_EQ(drawCanonical(g), 0.1354770042967805);
    EXPECT_EQ(g(), 3890346734u);
}

// Each result is low + word mod n: the first word, 3499211612, is 0 mod 4 and 1 mod 7, which gives
// 0 and -3 + 1 = -2.
TEST(Draws, UniformIntegerSequences) {
    const struct {
        int32_t low, high;
        std::vector<int32_t> expected;
    } cases[] = {
        {0, 3, {0, 2, 2, 1, 0, 3, 1, 1}},
        {-3, 3, {-2, -3, -2, -2, -1, 3, -1, 2}},
    };
    for (const auto& c : cases) {
        Mt19937 g(5489);
        for (int32_t e : c.expected) EXPECT_EQ(drawUniformInt(g, c.low, c.high), e) << c.low << ".." << c.high;
    }
}

TEST(Draws, UniformIntegerRejectsTheIncompleteLastBucket) {
    // n = 7: 4294967292 .. 4294967295 are rejected. Find them in a real stream
    // by checking that every accepted draw equals the first acceptable output mod 7.
    Mt19937 probe(12345), g(12345);
    // Both engines start equal and must stay in step, so one word too many or too few in any draw
    // shifts all later comparisons.
    for (int i = 0; i < 20000; ++i) {
        uint32_t r;
        do r = probe(); while (r >= 4294967292u);
        EXPECT_EQ(drawUniformInt(g, -3, 3), -3 + int32_t(r % 7));
    }
    // n = 3 rejects only 4294967295, and n = 4 (a divisor of 2^32) nothing.
    EXPECT_EQ(4294967295u / 3u * 3u, 4294967295u);
    Mt19937 a(777), b(777);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(uint32_t(drawUniformInt(a, 0, 3)), b() & 3u);
}

TEST(Draws, EqualBoundsTakeNoOutput) {
    Mt19937 g(5489);
    EXPECT_EQ(drawUniformInt(g, 42, 42), 42);
    EXPECT_EQ(drawUniformInt(g, INT32_MIN, INT32_MIN), INT32_MIN);
    EXPECT_EQ(g(), 3499211612u);
}

TEST(NormalSourceTest, PolarMethodFiguresAndCachedSecondValue) {
    Mt19937 g(5489);
    NormalSource n(0.0, 1.0);
    EXPECT_NEAR(n.draw(g), -0.1463817812, 1e-10);
    Mt19937 after = g;
    EXPECT_NEAR(n.draw(g), 0.1345296585, 1e-10);
    EXPECT_EQ(g(), after());  // the second draw took no output
    Mt19937 h(5489);
    // The deviation is used with its sign: 10 + (-2) * (-0.14638) is about 10.2928.
    NormalSource scaled(10.0, -2.0);
    EXPECT_NEAR(scaled.draw(h), 10.0 + 2.0 * 0.1463817812, 1e-9);
}

class FixedSeeds : public SeedSource {
public:
    uint32_t next() override { return value_++; }
    int requests() const { return int(value_ - 100); }

private:
    uint32_t value_ = 100;
};

// With -1 the power is measured: |3 + 4i|^2 = 25, 10 dB down is 2.5, and half of it per component
// is 1.25. A given 20 dB is 100 whatever the block holds, so 20 dB SNR leaves noise power 1, or
// 0.5 per component.
TEST(AddNoise, SigmaFollowsTheMeasuredOrGivenPower) {
    const struct {
        double2 value;
        double powerDb, snrDb, sigma;
    } cases[] = {
        {{3, 4}, -1, 10, std::sqrt(1.25)},
        {{0, 0}, 0, 0, std::sqrt(0.5)},
        {{100, 0}, 20, 20, std::sqrt(0.5)},
    };
    for (const auto& c : cases) {
        const int n = 200000;
        std::vector<double2> block(n, c.value);
        FixedSeeds seeds;
        addNoise(block.data(), n, c.powerDb, c.snrDb, seeds);
        EXPECT_EQ(seeds.requests(), 2);
        double sx = 0, sy = 0, sxx = 0, syy = 0;
        for (auto& s : block) {
            const double dx = s.x - c.value.x, dy = s.y - c.value.y;
            sx += dx; sy += dy; sxx += dx * dx; syy += dy * dy;
        }
        const double var = c.sigma * c.sigma;
        // Standard errors of the mean and of the variance, five of them.
        EXPECT_NEAR(sx / n, 0, 5 * c.sigma / std::sqrt(n));
        EXPECT_NEAR(sy / n, 0, 5 * c.sigma / std::sqrt(n));
        EXPECT_NEAR(sxx / n, var, 5 * var * std::sqrt(2.0 / n));
        EXPECT_NEAR(syy / n, var, 5 * var * std::sqrt(2.0 / n));
    }
}

// A measured power of zero scales the noise to zero. A length of zero or below must return before
// any seed is requested.
TEST(AddNoise, ZeroBlockStaysZeroAndEmptyBlockAsksNoSeed) {
    std::vector<double2> block(1000, {0, 0});
    FixedSeeds seeds;
    addNoise(block.data(), 1000, -1, 10, seeds);
    for (auto& s : block) EXPECT_TRUE(s.x == 0 && s.y == 0);
    FixedSeeds none;
    addNoise(block.data(), 0, -1, 10, none);
    addNoise(block.data(), -5, -1, 10, none);
    EXPECT_EQ(none.requests(), 0);
}

TEST(AddNoise, RealAndImaginaryStreamsComeFromTheirOwnSeeds) {
    std::vector<double2> block(64, {0, 0});
    FixedSeeds seeds;  // 100, then 101
    addNoise(block.data(), 64, 0, 0, seeds);
    Mt19937 gx(100), gy(101);
    NormalSource nx(0, std::sqrt(0.5)), ny(0, std::sqrt(0.5));
    for (auto& s : block) {
        EXPECT_DOUBLE_EQ(s.x, nx.draw(gx));
        EXPECT_DOUBLE_EQ(s.y, ny.draw(gy));
    }
}

TEST(AddNoise, OsSeedsDifferBetweenCalls) {
    std::vector<double2> a(16, {1, 1}), b(16, {1, 1});
    OsSeedSource os;
    addNoise(a.data(), 16, -1, 10, os);
    addNoise(b.data(), 16, -1, 10, os);
    int same = 0;
    // Single values may coincide; only two wholly equal real parts would fail.
    for (int i = 0; i < 16; ++i) same += a[i].x == b[i].x;
    EXPECT_LT(same, 16);
}
