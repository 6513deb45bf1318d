/*
 * Tests the block delay done through a transform of 2^order samples, and the whole-hertz frequency
 * shift that goes before it. A block is shifted, delayed circularly in a zero-padded window, and
 * comes out times a constant factor e^(-2 pi i D / N), with the sign flipped when the start index
 * is odd. The expected values here carry that factor and sign, D being the delay in samples and N
 * the window's length. Exact comparisons are kept for the shifter and for runs that must do
 * identical arithmetic; the delayed blocks are held to small tolerances.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/delay_stage.h"
#include "dsp/fir_stream.h"
#include "dsp/random.h"
#include "dsp/symbols.h"
#include "samples/conversion.h"
#include "support/iq_io.h"

using namespace corvane;
using cd = std::complex<double>;

namespace {

constexpr double kPi = std::numbers::pi;

std::vector<double2> randomSamples(int n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1000, 1000);
    std::vector<double2> v(n);
    for (auto& s : v) s = {u(g), u(g)};
    return v;
}

cd c(double2 s) { return {s.x, s.y}; }

// Largest |a[i] - f(i)| over [from, to).
template <class F>
double maxError(const std::vector<double2>& a, int from, int to, F f) {
    // An empty range gives 0 and so passes; the padding test relies on this when a delay leaves no
    // gap at one end.
    double m = 0;
    for (int i = from; i < to; ++i) m = std::max(m, std::abs(c(a[size_t(i)]) - f(i)));
    return m;
}

std::vector<double2> applied(DelayStage& stage, const std::vector<double2>& in, int64_t start) {
    // The work buffer must hold the whole transform window, not just the input. It starts at -7 so
    // that a place the stage leaves unwritten shows up, and the padding is cut off afterwards.
    std::vector<double2> work(size_t(stage.fftLength()), {-7, -7});
    stage.apply(in.data(), work.data(), int32_t(in.size()), start);
    work.resize(in.size());
    return work;
}

// The same through a stage made for the one call.
std::vector<double2> applied(int32_t order, const DelaySettings& settings, const std::vector<double2>& in,
                             int64_t start) {
    DelayStage stage(order, settings);
    return applied(stage, in, start);
}

}  // namespace

TEST(ShiftFrequency, QuarterRateTurnsByQuarterTurnsExactly) {
    std::vector<double2> block(8, {3, -2});
    // At 1 Hz and 4 samples per second each step is a quarter turn, and sample 0 already has one:
    // (3 - 2i) i = 2 + 3i.
    shiftFrequency(block.data(), 8, 4, 1, 0);
    // Sample k turns by (k + 1) quarter turns: i, -1, -i, 1, ...
    const double2 expected[] = {{2, 3}, {-3, 2}, {-2, -3}, {3, -2}};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(block[k].x, expected[k % 4].x) << k;
        EXPECT_EQ(block[k].y, expected[k % 4].y) << k;
    }
    // startIndex 1 starts one quarter turn further on.
    std::vector<double2> later(1, {3, -2});
    shiftFrequency(later.data(), 1, 4, 1, 1);
    EXPECT_EQ(later[0].x, -3.0);
    EXPECT_EQ(later[0].y, 2.0);
}

// A count of 0 or below must leave the block alone even when the offset is not zero.
TEST(ShiftFrequency, ZeroHertzAndEmptyBlocksChangeNothing) {
    const auto original = randomSamples(100, 1);
    auto block = original;
    shiftFrequency(block.data(), 100, 48000, 0, 12345);
    shiftFrequency(block.data(), 0, 48000, 500, 0);
    shiftFrequency(block.data(), -5, 48000, 500, 0);
    for (size_t i = 0; i < block.size(); ++i) {
        EXPECT_EQ(block[i].x, original[i].x);
        EXPECT_EQ(block[i].y, original[i].y);
    }
}

TEST(ShiftFrequency, HalvesEqualTheWholeAndMatchTheExponential) {
    const auto original = randomSamples(1000, 2);
    for (int64_t start : {int64_t{0}, int64_t{77}, int64_t{5000000001}}) {
        auto whole = original, halves = original;
        shiftFrequency(whole.data(), 1000, 48000, -1234, start);
        shiftFrequency(halves.data(), 333, 48000, -1234, start);
        // The second call starts at start + 333, the absolute index of its first sample. Bit
        // equality with the whole then demands that the phase depend on that index alone and not
        // on where a call began.
        shiftFrequency(halves.data() + 333, 667, 48000, -1234, start + 333);
        for (size_t i = 0; i < whole.size(); ++i) {
            ASSERT_EQ(whole[i].x, halves[i].x) << i;
            ASSERT_EQ(whole[i].y, halves[i].y) << i;
        }
        // Reference phase reduced exactly in integers: (start + k + 1)·f mod R.
        const double err = maxError(whole, 0, 1000, [&](int k) {
            // The product stays near 6e12 for the largest start, well within 64 bits. The
            // remainder may be negative, which names the same angle.
            const int64_t turns = ((start + k + 1) * -1234) % 48000;
            return c(original[size_t(k)]) * std::polar(1.0, 2 * kPi * double(turns) / 48000.0);
        });
        // At the far start the phase is some 8e8 radians, where neighbouring doubles lie about
        // 1.2e-7 apart. On samples of magnitude up to 1414 that alone can give errors above 1e-4,
        // hence the wider limit.
        EXPECT_LT(err, start > 1000000 ? 1e-3 : 1e-9) << start;
    }
}

// 2147483647.9 still truncates into range, while 2147483648.0 is the first value that has to
// saturate; NaN counts as no offset.
TEST(WholeHertz, TruncatesTowardZeroAndSaturates) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr int32_t hi = std::numeric_limits<int32_t>::max(), lo = std::numeric_limits<int32_t>::min();
    const struct {
        double in;
        int32_t out;
    } cases[] = {
        {0.0, 0},          {-0.0, 0},          {0.5, 0},           {-0.5, 0},
        {120.9, 120},      {-120.9, -120},     {1e9, 1000000000},  {2147483647.9, hi},
        {2147483648.0, hi}, {1e300, hi},       {inf, hi},          {-2147483648.9, lo},
        {-2147483649.0, lo}, {-1e300, lo},     {-inf, lo},         {std::nan(""), 0},
    };
    for (const auto& t : cases) EXPECT_EQ(wholeHertz(t.in), t.out) << t.in;
}

TEST(DelayStage, PlansItsTransform) {
    DelayStage stage(3, {48000, 1e-3, 120.5});
    EXPECT_EQ(stage.status(), 0);
    EXPECT_EQ(stage.fftLength(), 8);
    EXPECT_EQ(stage.settings().sampleRate, 48000);
    EXPECT_EQ(stage.settings().delay, 1e-3);
    EXPECT_EQ(stage.settings().freqOffset, 120.5);
    EXPECT_EQ(DelayStage(0, {}).fftLength(), 1);
    EXPECT_EQ(DelayStage(16, {}).fftLength(), 65536);
    // An order that cannot be planned leaves a stage with nonzero status and length 0, whose apply
    // does nothing: the 5 in work stays.
    for (int32_t bad : {-1, 31, 64}) {
        DelayStage unplanned(bad, {});
        EXPECT_NE(unplanned.status(), 0) << bad;
        EXPECT_EQ(unplanned.fftLength(), 0) << bad;
        double2 in{1, 1}, work{5, 5};
        unplanned.apply(&in, &work, 1, 0);
        EXPECT_EQ(work.x, 5.0);
    }
}

// With D = 2 and N = 8 the constant factor is e^(-i pi / 2) = -i. The input fills the window, so
// the delay wraps round: output 0 is input 6 and output 2 is input 0.
TEST(DelayStage, TwoSamplesInEightIsACircularShiftTimesMinusI) {
    DelayStage stage(3, {1, 2, 0});
    const auto in = randomSamples(8, 3);
    for (int64_t start : {0, 1, 6, 1001}) {
        const double sign = start % 2 ? -1 : 1;
        const auto out = applied(stage, in, start);
        EXPECT_LT(maxError(out, 0, 8, [&](int j) { return sign * cd(0, -1) * c(in[size_t((j + 6) % 8)]); }), 1e-9)
            << start;
    }
}

// For D = 0 the constant factor is 1, which leaves just the sign from the start index.
TEST(DelayStage, ZeroDelayReturnsTheInputNegatedForOddStart) {
    const auto in = randomSamples(100, 4);
    for (int32_t order : {7, 9}) {  // padded and not: 100 of 128 and of 512
        DelayStage stage(order, {48000, 0, 0});
        for (int64_t start : {0, 1, 2, 99, 1000000}) {
            const double sign = start % 2 ? -1 : 1;
            const auto out = applied(stage, in, start);
            EXPECT_LT(maxError(out, 0, 100, [&](int j) { return sign * c(in[size_t(j)]); }), 1e-9) << start;
        }
    }
    // A block that fills the window, 128 of 128, has no padding at all.
    DelayStage full(7, {1, 0, 0});
    const auto block = randomSamples(128, 5);
    const auto out = applied(full, block, 0);
    EXPECT_LT(maxError(out, 0, 128, [&](int j) { return c(block[size_t(j)]); }), 1e-9);
}

// Samples pushed past the block land in the padding; the block's start is
// filled from the padding's zeros.
TEST(DelayStage, WholeSampleDelayWithPadding) {
    const int n = 50, N = 64;
    const auto in = randomSamples(n, 6);
    // The padding is 14 samples, so 14 is the longest delay that wraps nothing onto the block's
    // start. At -3 the first three samples wrap to 61..63, past the 50 that are compared.
    for (int d : {5, 1, -3, 14}) {
        const cd factor = std::polar(1.0, -2 * kPi * d / N);
        const auto out = applied(6, {1000, d / 1000.0, 0}, in, 0);
        // The part of the output that has an input sample behind it: 5..49 for a delay of 5, 0..46
        // for -3.
        const int from = std::max(d, 0), to = std::min(n, n + d);
        EXPECT_LT(maxError(out, from, to, [&](int j) { return factor * c(in[size_t(j - d)]); }), 1e-9) << d;
        EXPECT_LT(maxError(out, 0, from, [](int) { return cd(0); }), 1e-9) << d;
        EXPECT_LT(maxError(out, to, n, [](int) { return cd(0); }), 1e-9) << d;
    }
}

// A tone under a Gaussian envelope is band-limited to far below the Nyquist
// rate and vanishes at the block's edges, so the delayed block must match the
// analytically delayed (and shifted) tone: g(t - D) e^(i w (t - D)), times the
// stage's constant factor and sign.
TEST(DelayStage, FractionalDelayOfABandLimitedTone) {
    const int n = 3000, N = 4096;
    const double centre = 1500, sigma = 150, cycles = 0.1234567;
    auto tone = [&](double t) {
        return 800.0 * std::exp(-0.5 * (t - centre) * (t - centre) / (sigma * sigma)) *
               std::polar(1.0, 2 * kPi * cycles * t);
    };
    // The edges are ten widths from the centre, where the envelope is e^-50, about 2e-22, so
    // cutting the tone off there and padding it adds no error that matters.
    std::vector<double2> in(n);
    for (int j = 0; j < n; ++j) in[size_t(j)] = {tone(j).real(), tone(j).imag()};

    const struct {
        int64_t start, rate;
        double freqOffset, samples;
    } cases[] = {
        {0, 1, 0, 0.37},       {3, 48000, 0, 0.37},          {12345, 48000, 777.9, 0.37},
        {10, 2000000, -1500, -0.37}, {0, 1000, 0, 7.37},
    };
    ASSERT_EQ(DelayStage(12, {}).fftLength(), N);
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << "start " << t.start << ", offset " << t.freqOffset << ", D " << t.samples);
        const auto out = applied(12, {t.rate, t.samples / double(t.rate), t.freqOffset}, in, t.start);
        // The stage drops the fraction of the offset, so 777.9 Hz is expected to act as 777.
        const double hz = std::trunc(t.freqOffset);
        const double sign = t.start % 2 ? -1 : 1;
        const cd factor = sign * std::polar(1.0, -2 * kPi * t.samples / N);
        auto expected = [&](int j) {
            const double at = j - t.samples;
            // The shift comes before the delay, so its phase is taken at the delayed position at,
            // not at j. The + 1 is the shifter's own: its sample k turns by k + 1 steps.
            return factor * tone(at) * std::polar(1.0, 2 * kPi * hz * (double(t.start) + at + 1) / double(t.rate));
        };
        // Away from the edges relative to the tone's peak, and within three
        // widths of its centre relative to its local size.
        for (int j = 500; j < 2500; ++j) {
            const double err = std::abs(c(out[size_t(j)]) - expected(j));
            ASSERT_LT(err, 1e-9 * 800.0) << j;
            // Three widths out the envelope has fallen to e^-4.5, about 0.011, so the local limit
            // there is some 90 times tighter than the one from the peak.
            if (std::fabs(j - centre) <= 3 * sigma) {
                ASSERT_LT(err, 1e-9 * std::abs(expected(j))) << j;
            }
        }
    }
}

// Independent of the stage's algebra: cross-correlating a shaped QPSK block
// with its delayed copy finds the requested delay.
TEST(DelayStage, CrossCorrelationFindsTheDelayOfShapedQpsk) {
    const int symbolsPerBlock = 1024, n = symbolsPerBlock * kSamplesPerSymbol;
    Mt19937 g(20240601);
    std::vector<int32_t> symbols(symbolsPerBlock);
    for (auto& s : symbols) s = drawUniformInt(g, 0, 3);
    std::vector<double2> impulses(n);
    int32_t count = 0;
    mapSymbols(symbols.data(), symbolsPerBlock, kPhaseOffset, impulses.data(), count);
    int32_t L = 0;
    const auto pulse = designPulse(kRollOff, L);
    std::vector<double2> shaped;
    FirStream fir(pulse.data(), L, n, [&](double2* s, int32_t m) { shaped.insert(shaped.end(), s, s + m); });
    fir.push(impulses.data(), count);
    // The filter gives 12 samples fewer than it is fed; zeros bring the block back to n.
    ASSERT_EQ(shaped.size(), size_t(n - 12));
    shaped.resize(size_t(n), {0, 0});

    std::vector<cd> a(shaped.size());
    for (size_t i = 0; i < shaped.size(); ++i) a[i] = c(shaped[i]);
    for (double d : {0.37, 2.5, 13.81, -4.2}) {
        // The rate is 1e6, so d counts samples. The odd start also flips the copy's sign, and the
        // estimate must come out right in spite of that and of the constant factor.
        const auto out = applied(13, {1000000, d / 1e6, 0}, shaped, 5);
        std::vector<cd> b(out.size());
        for (size_t i = 0; i < out.size(); ++i) b[i] = c(out[i]);
        EXPECT_NEAR(test::estimateDelay(a, b, 32), d, 0.01);
    }
}

TEST(DelayStage, FreqOffsetIsAppliedInWholeHertzBeforeTheDelay) {
    const auto in = randomSamples(200, 7);
    auto withOffset = [&](double f) { return applied(8, {48000, 1.7 / 48000, f}, in, 41); };
    // A failed ASSERT inside a lambda leaves just the lambda, so the later comparisons still run.
    auto expectSame = [](const std::vector<double2>& a, const std::vector<double2>& b) {
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i].x, b[i].x) << i;
            ASSERT_EQ(a[i].y, b[i].y) << i;
        }
    };
    const auto none = withOffset(0);
    expectSame(withOffset(0.5), none);
    expectSame(withOffset(-0.99), none);
    expectSame(withOffset(std::nan("")), none);
    const auto shifted120 = withOffset(120);
    expectSame(withOffset(120.9), shifted120);
    // The same as shifting first and delaying without an offset.
    auto pre = in;
    // The separate shift must use the same start, 41, as the stage, or its phases would differ.
    shiftFrequency(pre.data(), 200, 48000, 120, 41);
    expectSame(applied(8, {48000, 1.7 / 48000, 0}, pre, 41), shifted120);
    // Infinite offsets saturate to the ends of the 32-bit range, so they must match those ends
    // given as numbers.
    expectSame(withOffset(std::numeric_limits<double>::infinity()), withOffset(2147483647));
    expectSame(withOffset(-std::numeric_limits<double>::infinity()), withOffset(-2147483648.0));
}

// Nonsense in gives a visibly empty recording, never undefined behaviour
// (the checked build traps any out-of-range conversion).
TEST(DelayStage, NonFiniteDelayGivesNonFiniteBlockStoredAsZero) {
    const auto in = randomSamples(64, 8);
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        double delay;
        int64_t rate;
        double freqOffset;
    } cases[] = {
        {std::nan(""), 48000, 0}, {inf, 48000, 0}, {-inf, 48000, 120}, {1.0 / 48000, 0, 50},
    };
    for (const auto& t : cases) {
        const auto out = applied(7, {t.rate, t.delay, t.freqOffset}, in, 3);
        // Filled with ones, so that a stored 0 proves that the conversion wrote it.
        std::vector<short2> stored(out.size(), {1, 1});
        toStored(out.data(), stored.data(), int64_t(out.size()));
        for (size_t j = 0; j < out.size(); ++j) {
            // Both parts must be NaN, because toStored turns NaN into 0 but would turn an infinity
            // into full scale.
            ASSERT_TRUE(std::isnan(out[j].x) && std::isnan(out[j].y)) << t.delay << " " << j;
            EXPECT_EQ(stored[j].x, 0);
            EXPECT_EQ(stored[j].y, 0);
        }
    }
}

TEST(DelayStage, CountsOutsideTheWindowAreClamped) {
    DelayStage stage(3, {1, 0, 0});
    const auto in = randomSamples(8, 9);
    std::vector<double2> work(8, {5, 5});
    // Both buffers hold exactly 8 samples, so taking the count of 100 at its word would run past
    // their ends.
    stage.apply(in.data(), work.data(), 100, 0);  // only the 8 that fit
    EXPECT_LT(maxError(work, 0, 8, [&](int j) { return c(in[size_t(j)]); }), 1e-9);
    // work still holds the previous call's output, so zeros here show that the window was cleared
    // and not merely skipped.
    stage.apply(in.data(), work.data(), -4, 0);   // nothing read, the window all padding
    EXPECT_LT(maxError(work, 0, 8, [](int) { return cd(0); }), 1e-12);
}
