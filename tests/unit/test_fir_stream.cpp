#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "dsp/fir_stream.h"
#include "dsp/symbols.h"

using namespace corvane;

namespace {

std::vector<double2> randomSamples(int n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1000, 1000);
    std::vector<double2> v(n);
    for (auto& s : v) s = {u(g), u(g)};
    return v;
}

std::vector<double> randomTaps(int n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> v(n);
    for (auto& t : v) t = u(g);
    return v;
}

// Everything a filter hands its sink, and the count of every call.
struct Collected {
    std::vector<double2> samples;
    std::vector<int32_t> counts;
};

Collected run(const std::vector<double>& taps, int32_t capacity, const std::vector<double2>& input,
              const std::vector<int>& pushes, bool finish = true) {
    Collected c;
    FirStream fir(taps.data(), int32_t(taps.size()), capacity, [&c](double2* s, int32_t n) {
        c.counts.push_back(n);
        c.samples.insert(c.samples.end(), s, s + n);
        for (int32_t i = 0; i < n; ++i) s[i] = {1e300, -1e300};  // the sink may scribble
    });
    size_t at = 0;
    for (int n : pushes) {
        fir.push(input.data() + at, n);
        at += size_t(std::max(n, 0));
    }
    if (finish) fir.finish();
    return c;
}

// The whole stream filtered at once: stream sample m is the window centred on
// input m, taps in order from the oldest sample, zeros outside the input.
// Terms are added in the filter's order, so the results agree exactly.
std::vector<double2> reference(const std::vector<double>& taps, const std::vector<double2>& x) {
    const long L = long(taps.size()), n = long(x.size()), s = L / 2;
    std::vector<double2> y(x.size());
    for (long m = 0; m < n; ++m) {
        double re = 0, im = 0;
        for (long k = 0; k < L; ++k) {
            const long j = m + s - (L - 1) + k;
            const double2 v = (j >= 0 && j < n) ? x[size_t(j)] : double2{0, 0};
            re += taps[size_t(k)] * v.x;
            im += taps[size_t(k)] * v.y;
        }
        y[size_t(m)] = {re, im};
    }
    return y;
}

void expectSame(const std::vector<double2>& a, const std::vector<double2>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].x, b[i].x) << "sample " << i;
        ASSERT_EQ(a[i].y, b[i].y) << "sample " << i;
    }
}

}  // namespace

// Asymmetric taps, so a reversed or misaligned window shows.
TEST(FirStream, AnyDivisionIntoBlocksGivesTheSameStream) {
    const auto input = randomSamples(1000, 1);
    const std::vector<std::vector<int>> divisions = {
        {1000}, {100, 7, 893}, {12, 988}, {13, 1, 23, 24, 939}, {500, 0, 500},
        {40, 3, 3, 3, 1, 5, 2, 943},  // pushes shorter than the history
    };
    for (int L : {25, 24, 2, 1}) {
        const auto taps = randomTaps(L, 100 + L);
        const auto expected = reference(taps, input);
        for (const auto& d : divisions) {
            ASSERT_EQ(std::accumulate(d.begin(), d.end(), 0), 1000);
            SCOPED_TRACE(testing::Message() << "L " << L << ", " << d.size() << " pushes starting " << d[0]);
            const Collected c = run(taps, 1000, input, d);
            ASSERT_EQ(c.counts.size(), d.size() + 1);  // one call per push and one for the tail
            EXPECT_EQ(c.counts.back(), L / 2);
            expectSame(c.samples, expected);
        }
    }
}

TEST(FirStream, CentredImpulseReturnsTheInput) {
    std::vector<double> taps(25, 0.0);
    taps[12] = 1.0;
    const auto input = randomSamples(300, 2);
    for (const std::vector<int>& d : {std::vector<int>{300}, {12, 288}, {30, 1, 2, 267}}) {
        const Collected c = run(taps, 300, input, d);
        expectSame(c.samples, input);
    }
}

// The real pulse spreads one symbol impulse over 25 samples centred on it.
TEST(FirStream, PulseIsCentredOnTheSymbol) {
    int32_t L = 0;
    const auto taps = designPulse(kRollOff, L);
    std::vector<double2> input(100, {0, 0});
    input[40] = {500, -250};
    const Collected c = run(taps, 100, input, {100});
    ASSERT_EQ(c.samples.size(), 100u);
    for (int m = 0; m < 100; ++m) {
        const int k = m - 40 + 12;
        const double t = (k >= 0 && k < 25) ? taps[size_t(k)] : 0.0;
        EXPECT_EQ(c.samples[m].x, 500 * t) << m;
        EXPECT_EQ(c.samples[m].y, -250 * t) << m;
    }
}

TEST(FirStream, FirstPushOfHalfLengthHandsAnEmptyBlock) {
    const auto taps = randomTaps(25, 3);
    const auto input = randomSamples(60, 4);
    const Collected c = run(taps, 60, input, {12, 48});
    EXPECT_EQ(c.counts, (std::vector<int32_t>{0, 48, 12}));
    expectSame(c.samples, reference(taps, input));
}

TEST(FirStream, SingleTapScalesAndWithholdsNothing) {
    const std::vector<double> taps = {2.5};
    const auto input = randomSamples(10, 5);
    const Collected c = run(taps, 10, input, {3, 7});
    EXPECT_EQ(c.counts, (std::vector<int32_t>{3, 7, 0}));
    ASSERT_EQ(c.samples.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(c.samples[i].x, 2.5 * input[i].x);
        EXPECT_EQ(c.samples[i].y, 2.5 * input[i].y);
    }
}

TEST(FirStream, FinishWithoutPushGivesHalfLengthZeros) {
    const auto taps = randomTaps(25, 6);
    const Collected c = run(taps, 100, {}, {});
    EXPECT_EQ(c.counts, (std::vector<int32_t>{12}));
    for (const double2& s : c.samples) {
        EXPECT_EQ(s.x, 0.0);
        EXPECT_EQ(s.y, 0.0);
    }
}

// Callers never do these; the filter must still stay inside its buffers and
// keep the stream aligned.
TEST(FirStream, ShortFirstPushCarriesTheWithholding) {
    const auto taps = randomTaps(25, 7);
    const auto input = randomSamples(200, 8);
    const auto expected = reference(taps, input);
    {
        const Collected c = run(taps, 200, input, {5, 4, 191});
        EXPECT_EQ(c.counts, (std::vector<int32_t>{0, 0, 188, 12}));
        expectSame(c.samples, expected);
    }
    {
        const Collected c = run(taps, 200, input, {0, 5, 20, 175});
        EXPECT_EQ(c.counts, (std::vector<int32_t>{0, 0, 13, 175, 12}));
        expectSame(c.samples, expected);
    }
    // Less than L/2 in all: the rest of the withholding falls on the tail, so
    // the 5 samples pushed come out as the 5 centred outputs.
    const std::vector<double2> five(input.begin(), input.begin() + 5);
    const Collected c = run(taps, 200, five, {5});
    EXPECT_EQ(c.counts, (std::vector<int32_t>{0, 5}));
    expectSame(c.samples, reference(taps, five));
}

TEST(FirStream, OversizedPushIsFilteredInCapacityPieces) {
    const auto taps = randomTaps(25, 9);
    const auto input = randomSamples(250, 10);
    const Collected c = run(taps, 100, input, {250});
    EXPECT_EQ(c.counts, (std::vector<int32_t>{88, 100, 50, 12}));
    expectSame(c.samples, reference(taps, input));
    // A capacity below L/2 still leaves room for the tail.
    const Collected small = run(taps, 4, input, {4, 4, 4, 4, 234});
    expectSame(small.samples, reference(taps, input));
    // A negative count is an empty push.
    const Collected neg = run(taps, 100, input, {-3, 0});
    EXPECT_EQ(neg.counts, (std::vector<int32_t>{0, 0, 12}));
}
