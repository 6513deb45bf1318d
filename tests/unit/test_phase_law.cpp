// The phase-law shifter: fractional and drifting offsets, phases exact far
// into a stream, and the whole-hertz shifter's convention kept.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/delay_stage.h"
#include "dsp/phase_law.h"
#include "kernels/line_kernels.h"
#include "support/random_samples.h"

using namespace corvane;

namespace {

std::vector<double2> randomBlock(size_t n, unsigned seed) { return test::uniformSamples(n, seed, 20000.0); }

// Rotating samples of 1 + 0i makes the output the rotation itself, ready to compare with a
// reference angle.
std::vector<double2> ones(int n) { return std::vector<double2>(static_cast<size_t>(n), double2{1.0, 0.0}); }

// theta in turns less its nearest whole number, from 113-bit arithmetic:
// hz m / R + drift m^2 / (2 R^2), m = k + 1. The products of a double and an
// index below 2^42 are exact there.
double referenceTurn(double hz, double drift, int64_t rate, int64_t k) {
    const auto m = static_cast<__float128>(k + 1);
    const auto r = static_cast<__float128>(rate);
    const __float128 t = static_cast<__float128>(hz) * m / r + static_cast<__float128>(drift) * m * m / (2 * r * r);
    // The cast drops the fraction toward zero, so the remainder keeps the sign of t and lies
    // within one turn; the two tests below fold it to half a turn either way. For t = -2.7 the
    // whole part is -2, the remainder -0.7, and the result 0.3.
    const __float128 whole = static_cast<__float128>(static_cast<__int128>(t));
    __float128 f = t - whole;
    if (f > 0.5) f -= 1;
    if (f < -0.5) f += 1;
    return static_cast<double>(f);
}

// Taking atan2 of the cross and dot products gives a signed difference that needs no unwrapping
// near half a turn and stays accurate for tiny angles, where an arc cosine would lose digits. The
// lengths of the two vectors cancel.
double angleBetween(double2 a, double x, double y) {
    // arg(a conj(x + iy))
    return std::atan2(a.y * x - a.x * y, a.x * x + a.y * y);
}

}  // namespace

TEST(PhaseLaw, WholeHertzGivesTheWholeHertzShifter) {
    const struct {
        int64_t rate;
        int32_t hz;
    } cases[] = {{4000000, 120}, {4000000, -1999999}, {8000, 2000}, {48000, 7}, {10000000, 1}, {1000000, -500}};
    // The last start puts index 2^24 inside the 1001-sample block, so both shifters are compared
    // on either side of it.
    const int64_t starts[] = {0, 1, 4096, 1000003, (int64_t{1} << 24) - 100};
    const auto block = randomBlock(1001, 3);
    for (const auto& c : cases)
        for (int64_t start : starts) {
            auto whole = block;
            shiftFrequency(whole.data(), 1001, c.rate, c.hz, start);
            std::vector<double2> law(block.size());
            rotateByLaw(PhaseLaw::offset(c.hz, 0.0, c.rate), block.data(), law.data(), 1001, start);
            // The whole-hertz shifter rounds its angle, up to 2 pi hz m / R
            // radians, to a double: that rounding is the difference allowed.
            const double angle = 6.283185307179586 * std::fabs(c.hz) * static_cast<double>(start + 1002) /
                                 static_cast<double>(c.rate);
            // The 8.0 leaves room for ordinary rounding when the angle is small. For 120 Hz at 4
            // Msps and the last start, the angle is about 3163 radians, which allows about 1.3e-12
            // of the sample's magnitude.
            const double allowed = 4e-16 * (8.0 + angle);
            for (size_t i = 0; i < block.size(); ++i) {
                const double scale = std::hypot(block[i].x, block[i].y);
                ASSERT_NEAR(law[i].x, whole[i].x, allowed * scale) << c.rate << " " << c.hz << " " << start << " " << i;
                ASSERT_NEAR(law[i].y, whole[i].y, allowed * scale) << c.rate << " " << c.hz << " " << start << " " << i;
            }
        }
}

TEST(PhaseLaw, QuarterAndHalfTurnsAreExact) {
    // A quarter of the rate turns sample k by i^(k + 1), half the rate by
    // (-1)^(k + 1): exactly, far into the stream too.
    const auto block = randomBlock(257, 5);
    for (int64_t start : {int64_t{0}, int64_t{3}, int64_t{1} << 40}) {
        std::vector<double2> quarter(block.size()), half(block.size());
        rotateByLaw(PhaseLaw::offset(2000.0, 0.0, 8000), block.data(), quarter.data(), 257, start);
        rotateByLaw(PhaseLaw::offset(-4000.0, 0.0, 8000), block.data(), half.data(), 257, start);
        for (size_t i = 0; i < block.size(); ++i) {
            const double x = block[i].x, y = block[i].y;
            // The index counts quarter turns modulo 4. At start 0 the first sample has q = 1 and
            // becomes (-y, x), a product with i. Half turns need just the parity of q, and their
            // direction makes no difference.
            const int64_t q = (start + static_cast<int64_t>(i) + 1) % 4;
            const double2 want[4] = {{x, y}, {-y, x}, {-x, -y}, {y, -x}};
            EXPECT_EQ(quarter[i].x, want[q].x) << start << " " << i;
            EXPECT_EQ(quarter[i].y, want[q].y) << start << " " << i;
            EXPECT_EQ(half[i].x, q % 2 == 1 ? -x : x) << start << " " << i;
            EXPECT_EQ(half[i].y, q % 2 == 1 ? -y : y) << start << " " << i;
        }
    }
}

TEST(PhaseLaw, PhaseFarIntoTheStreamWithinANanoradian) {
    const struct {
        double hz, drift;
        int64_t rate;
    } laws[] = {
        {12.5, 0.0, 10000000},       {0.001, 0.0, 10000000},  {-4999999.123, 0.0, 10000000},
        {1234.5678, 0.37, 10000000}, {0.125, -2.5, 4000000},  {3.0e-6, 1.0e-3, 10000000},
        {-0.004, 25.0, 1000000},
    };
    // Indexes stay below 2^42, as referenceTurn needs. At the last start the -4999999.123 Hz law
    // has passed about 1.1e12 turns, where neighbouring doubles lie about 1.2e-4 turn apart, so a
    // phase kept as one double in turns could not come within a nanoradian.
    const int64_t starts[] = {(int64_t{1} << 40) - 1000, (int64_t{1} << 40) + 12345, (int64_t{1} << 41) + 7};
    constexpr int kN = 700;
    const auto unit = ones(kN);
    for (const auto& l : laws)
        for (int64_t start : starts) {
            const PhaseLaw law = PhaseLaw::offset(l.hz, l.drift, l.rate);
            std::vector<double2> out(kN);
            rotateByLaw(law, unit.data(), out.data(), kN, start);
            double worst = 0.0, worstTurn = 0.0;
            for (int i = 0; i < kN; ++i) {
                const double turn = referenceTurn(l.hz, l.drift, l.rate, start + i);
                const double a = 6.283185307179586 * turn;
                worst = std::max(worst, std::fabs(angleBetween(out[static_cast<size_t>(i)], std::cos(a), std::sin(a))));
                // The two turns may differ by a whole number and still mean the same phase, so
                // that number is taken off: 0.4999 against -0.4999 gives 0.9998, then -0.0002.
                double d = law.turnAt(start + i) - turn;
                d -= std::nearbyint(d);
                worstTurn = std::max(worstTurn, std::fabs(d));
                EXPECT_NEAR(std::hypot(out[static_cast<size_t>(i)].x, out[static_cast<size_t>(i)].y), 1.0, 1e-15);
            }
            EXPECT_LT(worst, 1e-9) << l.hz << " Hz " << l.drift << " Hz/s at " << start;
            EXPECT_LT(worstTurn * 6.283185307179586, 1e-9) << l.hz << " Hz " << l.drift << " Hz/s at " << start;
        }
}

TEST(PhaseLaw, BlockCutsChangeNoBit) {
    const PhaseLaw laws[] = {
        PhaseLaw::offset(12.5, 0.0, 10000000),
        PhaseLaw::offset(-0.125, 3.75, 4000000),
        PhaseLaw::polynomial(9000, 0.25, 0.01171875, 3.0e-9, -1.0e-14),
    };
    const auto block = randomBlock(5000, 7);
    // The pieces sit around 256 samples and add up to 1775, leaving 3225 for the last call. Equal
    // bytes mean that a sample's result depends on its index in the stream and not on where a call
    // began; the start at -300 also carries the blocks across index 0.
    const int cuts[] = {1, 3, 255, 256, 257, 1000, 3};
    for (const PhaseLaw& law : laws)
        for (int64_t start : {int64_t{-300}, int64_t{12345}, (int64_t{1} << 40) + 5}) {
            std::vector<double2> whole(block.size()), pieces(block.size());
            rotateByLaw(law, block.data(), whole.data(), 5000, start);
            int at = 0;
            for (int c : cuts) {
                rotateByLaw(law, block.data() + at, pieces.data() + at, c, start + at);
                at += c;
            }
            rotateByLaw(law, block.data() + at, pieces.data() + at, 5000 - at, start + at);
            EXPECT_EQ(std::memcmp(whole.data(), pieces.data(), whole.size() * sizeof(double2)), 0) << start;
            // In place gives the same.
            auto inPlace = block;
            PhaseShifter(law).process(inPlace.data(), inPlace.data(), 5000, start);
            EXPECT_EQ(std::memcmp(whole.data(), inPlace.data(), whole.size() * sizeof(double2)), 0) << start;
        }
}

TEST(PhaseLaw, ABlockLawMatchesTheSameLawFromAnotherOrigin) {
    // theta(k) = c0 + c1 k + c2 k^2 about 0, and the same polynomial
    // expanded about b = 4096 (dyadic coefficients: the expansion is exact).
    const double c0 = 0.25, c1 = 0.125 + 0x1p-20, c2 = 0x1p-30;
    const double b = 4096.0;
    const PhaseLaw global = PhaseLaw::polynomial(0, c0, c1, c2, 0.0);
    // The constant becomes 0.25 + 512 + 2^-8 + 2^-6 = 512.26953125 and the slope 0.125 + 2^-20 +
    // 2^-17. Samples 4000 to 6999 lie on both sides of the new origin, so negative distances from
    // it are covered too.
    const PhaseLaw local = PhaseLaw::polynomial(4096, c0 + c1 * b + c2 * b * b, c1 + 2.0 * c2 * b, c2, 0.0);
    const auto unit = ones(3000);
    std::vector<double2> a(3000), l(3000);
    rotateByLaw(global, unit.data(), a.data(), 3000, 4000);
    rotateByLaw(local, unit.data(), l.data(), 3000, 4000);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i].x, l[i].x, 1e-13) << i;
        EXPECT_NEAR(a[i].y, l[i].y, 1e-13) << i;
    }
}

TEST(PhaseLaw, DriftMovesTheFrequencyAtItsRate) {
    // The phase step between neighbours is the frequency at that moment:
    // (hz + drift t) / R turns per sample, t = (k + 1.5) / R between them.
    const double hz = 100.0, drift = 40.0;
    const int64_t rate = 1000;
    const PhaseLaw law = PhaseLaw::offset(hz, drift, rate);
    for (int64_t k : {int64_t{0}, int64_t{999}, int64_t{250000}}) {
        double step = law.turnAt(k + 1) - law.turnAt(k);
        // Subtracting the law at m = k + 1 from that at k + 2 leaves hz / R + drift (2k + 3) / (2
        // R^2), hence the 1.5. For k = 0 this is 0.10006 turn, for k = 250000 it is 10.10006.
        const double want = (hz + drift * (static_cast<double>(k) + 1.5) / static_cast<double>(rate)) / rate;
        // Whole turns are removed from the difference to want, not from step itself, because want
        // can exceed one turn.
        step -= std::nearbyint(step - want);
        EXPECT_NEAR(step, want, 1e-12) << k;
    }
}

TEST(PhaseLaw, NonFiniteLawGivesNonFiniteBlock) {
    const auto unit = ones(8);
    std::vector<double2> out(8);
    // A NaN frequency must show in the output rather than pass as plausible samples; one
    // non-finite component per sample is enough.
    rotateByLaw(PhaseLaw::offset(std::nan(""), 0.0, 1000), unit.data(), out.data(), 8, 0);
    for (const double2& s : out) EXPECT_FALSE(std::isfinite(s.x) && std::isfinite(s.y));
}

TEST(PhaseLaw, KernelBuildsAgree) {
    const std::vector<const kernels::LineTable*> builds = kernels::runnableLineTables();
    if (builds.size() < 2) GTEST_SKIP() << "this processor runs the baseline build only";
    const kernels::LineTable& base = *builds[0];
    const auto block = randomBlock(1003, 11);
    std::vector<double2> a(block.size()), b(block.size());
    // The first table is the baseline and is also compared with itself. The odd length, 1003,
    // leaves samples over after any even vector width. Builds need to agree just within 4e-16 of
    // the magnitude, whereas block cuts above must match bit for bit.
    for (const kernels::LineTable* wide : builds)
    for (double phase : {0.0, 0.3, -0.49})
        for (double b1 : {0.0, 0.123456789, -0.5, 0.25}) {
            base.rotateByTurns(block.data(), a.data(), 1003, 5.0, phase, b1, 1e-9, -1e-15);
            wide->rotateByTurns(block.data(), b.data(), 1003, 5.0, phase, b1, 1e-9, -1e-15);
            for (size_t i = 0; i < a.size(); ++i) {
                const double scale = std::hypot(block[i].x, block[i].y);
                ASSERT_NEAR(a[i].x, b[i].x, 4e-16 * scale);
                ASSERT_NEAR(a[i].y, b[i].y, 4e-16 * scale);
            }
        }
}
