/*
 * Checks mapSymbols, which turns integers into points on a circle of radius 500 with three zero
 * samples after each, and designPulse, which returns 25 raised cosine taps of unit energy. Some
 * output buffers are prefilled with sevens so that skipped and stray writes both show. Zeros, axis
 * points and tap symmetry are compared exactly, computed values within a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/symbols.h"

using namespace corvane;

namespace {
constexpr double kHalfRoot = 353.55339059327378;  // 500 / sqrt(2)
}

TEST(MapSymbols, ConstantsAsGeneratorsUseThem) {
    EXPECT_EQ(kSamplesPerSymbol, 4);
    EXPECT_EQ(kPulseTaps, 25);
    EXPECT_EQ(kRollOff, 0.25);
    EXPECT_EQ(kPhaseOffset, std::numbers::pi / 4);
}

TEST(MapSymbols, FourPhasesCounterClockwiseWithZeroStuffing) {
    const int32_t symbols[] = {0, 1, 2, 3};
    // Four symbols fill 16 samples; the 17th is a guard. The sevens also prove that the stuffed
    // zeros are written, not left over from the buffer.
    std::vector<double2> out(17, {7, 7});
    int32_t count = -1;
    mapSymbols(symbols, 4, kPhaseOffset, out.data(), count);
    ASSERT_EQ(count, 16);
    const double2 expected[] = {{kHalfRoot, kHalfRoot}, {-kHalfRoot, kHalfRoot}, {-kHalfRoot, -kHalfRoot},
                                {kHalfRoot, -kHalfRoot}};
    for (int i = 0; i < 16; ++i) {
        if (i % 4 == 0) {
            EXPECT_NEAR(out[i].x, expected[i / 4].x, 1e-9) << i;
            EXPECT_NEAR(out[i].y, expected[i / 4].y, 1e-9) << i;
            EXPECT_NEAR(std::hypot(out[i].x, out[i].y), 500.0, 1e-12);
        } else {
            EXPECT_EQ(out[i].x, 0.0) << i;
            EXPECT_EQ(out[i].y, 0.0) << i;
        }
    }
    EXPECT_EQ(out[16].x, 7.0);  // nothing beyond 4·M
}

// Below the zeroing threshold the cosine of pi/2 and the sine of pi vanish
// exactly, so the constellation points on the axes are exact.
TEST(MapSymbols, AxisPointsAreExactAtPhaseZero) {
    const int32_t symbols[] = {0, 1, 2, 3};
    std::vector<double2> out(16);
    int32_t count = 0;
    mapSymbols(symbols, 4, 0.0, out.data(), count);
    ASSERT_EQ(count, 16);
    const double2 expected[] = {{500, 0}, {0, 500}, {-500, 0}, {0, -500}};
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(out[4 * s].x, expected[s].x) << s;
        EXPECT_EQ(out[4 * s].y, expected[s].y) << s;
    }
}

TEST(MapSymbols, AnyIntegerWrapsRoundTheCircle) {
    // Symbols count modulo 4, negatives included: 4 matches 0, -1 matches 3 and 9 matches 1.
    const int32_t symbols[] = {4, -1, 0, 3, 9, 1};
    std::vector<double2> out(24);
    int32_t count = 0;
    mapSymbols(symbols, 6, kPhaseOffset, out.data(), count);
    ASSERT_EQ(count, 24);
    // The pairs are positions in symbols, not symbol values: {4, 5} compares 9 with 1.
    for (auto [a, b] : {std::pair{0, 2}, std::pair{1, 3}, std::pair{4, 5}}) {
        EXPECT_NEAR(out[4 * a].x, out[4 * b].x, 1e-9) << a;
        EXPECT_NEAR(out[4 * a].y, out[4 * b].y, 1e-9) << a;
    }
}

TEST(MapSymbols, EmptyAndInvalidCountsWriteNothing) {
    const int32_t symbols[] = {1};
    // 0x20000000 is 2^29, so four samples a symbol would need 2^31, one more than an int32_t count
    // can hold.
    for (int32_t m : {0, -1, -1000, 0x20000000}) {
        double2 out[1] = {{7, 7}};
        // A refused call must still set the count, so it starts at a value other than 0.
        int32_t count = -5;
        mapSymbols(symbols, m, kPhaseOffset, out, count);
        EXPECT_EQ(count, 0) << m;
        EXPECT_EQ(out[0].x, 7.0) << m;
    }
}

TEST(DesignPulse, RaisedCosineTaps) {
    int32_t n = 0;
    const std::vector<double> taps = designPulse(kRollOff, n);
    ASSERT_EQ(n, 25);
    ASSERT_EQ(taps.size(), 25u);
    EXPECT_NEAR(taps[12], 0.5169570351944, 1e-12);
    EXPECT_NEAR(taps[11], 0.4637275890628, 1e-12);
    EXPECT_NEAR(taps[6], -0.0959566154841, 1e-12);
    // These taps lie a whole number of symbols from the centre, tap 12, where the sinc crosses
    // zero.
    for (int i : {0, 4, 8, 16, 20, 24}) EXPECT_EQ(taps[i], 0.0) << i;
    double energy = 0;
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(taps[i], taps[24 - i]) << i;
        EXPECT_LE(std::fabs(taps[i]), taps[12]);
        energy += taps[i] * taps[i];
    }
    EXPECT_NEAR(energy, 1.0, 1e-15);
}

// The textbook raised cosine sinc(t)·cos(pi β t)/(1 - (2βt)²), evaluated
// here in long double and normalised, matches wherever it is defined.
TEST(DesignPulse, MatchesTextbookShapeForSeveralRollOffs) {
    for (double beta : {0.0, 0.1, 0.25, 0.35, 0.5, 1.0}) {
        int32_t n = 0;
        const std::vector<double> taps = designPulse(beta, n);
        ASSERT_EQ(n, 25);
        std::vector<long double> ref(25);
        long double energy = 0;
        for (int i = 0; i < 25; ++i) {
            // Tap 0 is at -3 symbols, tap 12 at 0 and tap 24 at +3.
            const long double t = i / 4.0L - 3;
            // Zero where 2βt is ±1, as at taps 10 and 14 for a roll-off of 1; the reference takes
            // 0 there instead of dividing.
            const long double d = 1 - (2 * beta * t) * (2 * beta * t);
            const long double pit = std::numbers::pi_v<long double> * t;
            // The computed sine of a multiple of pi is tiny but not 0, so these taps are set to 0
            // outright for the exact check below.
            const bool sincZero = i % 4 == 0 && i != 12;
            ref[i] = (std::fabs(d) < 1e-12L || sincZero)
                         ? 0
                         : (t == 0 ? 1 : std::sin(pit) / pit) * std::cos(std::numbers::pi_v<long double> * beta * t) / d;
            energy += ref[i] * ref[i];
        }
        for (int i = 0; i < 25; ++i) {
            EXPECT_NEAR(taps[i], double(ref[i] / std::sqrt(energy)), 1e-13) << beta << " tap " << i;
            if (ref[i] == 0) {
                EXPECT_EQ(taps[i], 0.0) << beta << " tap " << i;
            }
        }
    }
}
