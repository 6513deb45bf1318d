// The continuous delay line against references computed another way: a
// band-limited periodic stream delayed in one long transform, and a sum of
// tones evaluated at the exact delayed instants; then its bookkeeping: block
// cuts, primed lines, the stream's start, laws out of range.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "dsp/continuous_delay.h"
#include "dsp/delay_stage.h"
#include "dsp/interpolator_table.h"
#include "dsp/phase_law.h"
#include "kernels/line_kernels.h"
#include "support/random_samples.h"

using namespace corvane;
using cd = std::complex<double>;

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kBand = 0.4;  // the signals occupy |f| <= 0.4 of the rate

// A periodic stream of period L whose spectrum fills |f| <= kBand with
// random values, and the same stream delayed by D samples, both by one
// transform of L points: x(n) and x(n - D) for every whole n.
struct PeriodicPair {
    std::vector<double2> x, delayed;
};

PeriodicPair periodicPair(int L, double D, unsigned seed) {
    std::mt19937 g(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<cd> spectrum(static_cast<size_t>(L)), shifted(static_cast<size_t>(L));
    for (int k = 0; k < L; ++k) {
        const int f = k <= L / 2 ? k : k - L;
        if (std::fabs(static_cast<double>(f) / L) > kBand) continue;
        const cd v(normal(g), normal(g));
        spectrum[static_cast<size_t>(k)] = v;
        // e^(-2 pi i f D / L), with f D reduced exactly enough: D below 2^20.
        const double turns = std::fmod(static_cast<double>(f) * D, static_cast<double>(L)) / L;
        shifted[static_cast<size_t>(k)] = v * std::polar(1.0, -kTwoPi * turns);
    }
    auto inverse = [L](std::vector<cd>& s) {
        std::vector<double2> out(static_cast<size_t>(L));
        fftw_plan p = fftw_plan_dft_1d(L, reinterpret_cast<fftw_complex*>(s.data()),
                                       reinterpret_cast<fftw_complex*>(out.data()), FFTW_BACKWARD, FFTW_ESTIMATE);
        fftw_execute(p);
        fftw_destroy_plan(p);
        for (auto& v : out) v = {v.x * 300.0 / std::sqrt(L), v.y * 300.0 / std::sqrt(L)};
        return out;
    };
    return {inverse(spectrum), inverse(shifted)};
}

// Streams input indices first .. first + total - 1 (input(i)) through a
// line in blocks of the given sizes, in turn, and hands each output to
// visit(output index, value).
template <class Input, class Visit>
void streamEach(ContinuousDelay& line, int64_t first, int64_t total, const std::vector<int>& blocks, Input input,
                Visit visit) {
    std::vector<double2> src, dst;
    int64_t at = 0;
    for (size_t b = 0; at < total; ++b) {
        const int n = static_cast<int>(std::min<int64_t>(blocks[b % blocks.size()], total - at));
        src.resize(static_cast<size_t>(n));
        dst.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) src[static_cast<size_t>(i)] = input(first + at + i);
        EXPECT_TRUE(line.process(src.data(), dst.data(), n, first + at));
        for (int i = 0; i < n; ++i) visit(first + at + i - line.latency(), dst[static_cast<size_t>(i)]);
        at += n;
    }
}

// The same from index 0, the outputs collected from index -latency.
template <class Input>
std::vector<double2> stream(ContinuousDelay& line, int64_t total, const std::vector<int>& blocks, Input input) {
    std::vector<double2> out;
    streamEach(line, 0, total, blocks, input, [&](int64_t, double2 v) { out.push_back(v); });
    return out;
}

double power(double2 v) { return v.x * v.x + v.y * v.y; }

// The worst error of any sample over the mean signal power, in dB.
double worstErrorDb(double worstError, double signalPower) { return 10.0 * std::log10(worstError / signalPower); }

const std::vector<int> kBlocks = {4096, 1000, 77, 65536, 3, 20000};

}  // namespace

TEST(ContinuousDelay, ConstantDelaysWithinMinus80Db) {
    // Delays of a fraction, a few samples, tens of thousands either way,
    // more than the transform's period, and a second at 10 Msps either way:
    // every output whose window lies in the stream (all but the first D +
    // 16) against the transform. Streams from index 0 and from beyond 2^40.
    const struct {
        double D;
        int64_t first, total;
        int period;
    } cases[] = {
        {0.37, 0, 800000, 1 << 18},
        {12.5, 0, 800000, 1 << 18},
        {20000.3, 0, 800000, 1 << 18},
        {-30003.7, 0, 800000, 1 << 18},
        {300000.0, 0, 800000, 1 << 18},
        {250000.75, 0, 800000, 1 << 18},
        {4321.6, (int64_t{1} << 40) + 3, 200000, 1 << 16},
        {10000000.3, 0, 10100000, 1 << 16},
        {-10000000.3, 0, 10100000, 1 << 16},
    };
    for (const auto& c : cases) {
        const int L = c.period;
        const PeriodicPair pair = periodicPair(L, c.D, 17);
        auto wrapped = [L](int64_t i) { return static_cast<size_t>(((i % L) + L) % L); };
        ContinuousDelay line({c.D, c.D});
        ASSERT_TRUE(line.prepare(65536));
        line.setLaw(DelayLaw::constant(c.D));
        double signal = 0.0;
        for (const double2& v : pair.x) signal += power(v);
        signal /= L;
        double worst = 0.0;
        int64_t checked = 0;
        const int64_t from = c.first + static_cast<int64_t>(std::ceil(std::max(c.D, 0.0))) + kInterpolatorHalf;
        streamEach(
            line, c.first, c.total, kBlocks, [&](int64_t i) { return pair.x[wrapped(i)]; },
            [&](int64_t n, double2 got) {
                if (n < from) return;
                const double2 want = pair.delayed[wrapped(n)];
                worst = std::max(worst, power({got.x - want.x, got.y - want.y}));
                ++checked;
            });
        const double db = worstErrorDb(worst, signal);
        std::printf("constant delay %.2f samples from index %lld: worst sample error %.1f dB over %lld samples\n",
                    c.D, static_cast<long long>(c.first), db, static_cast<long long>(checked));
        EXPECT_GT(checked, 50000) << c.D;
        EXPECT_LT(db, -80.0) << c.D;
    }
}

TEST(ContinuousDelay, MovingDelaysWithinMinus80Db) {
    // A sum of tones across the band (its edges included) evaluated at the
    // exact instants n - D(n): 250 samples per second at 10 Msps both ways,
    // and a delay that also bends.
    std::mt19937 g(23);
    std::uniform_real_distribution<double> uf(-kBand, kBand), up(0.0, kTwoPi), ua(0.2, 1.0);
    struct Tone {
        double f, phase, amp;
    };
    std::vector<Tone> tones = {{kBand, 0.3, 1.0}, {-kBand, 1.1, 1.0}, {0.0, 2.0, 0.5}};
    while (tones.size() < 24) tones.push_back({uf(g), up(g), ua(g)});
    auto at = [&](long double t) {
        double x = 0.0, y = 0.0;
        for (const Tone& s : tones) {
            // The phase f t in turns, reduced before it meets the cosine.
            const long double turns = static_cast<long double>(s.f) * t;
            const double a = kTwoPi * static_cast<double>(turns - std::floor(turns)) + s.phase;
            x += 1000.0 * s.amp * std::cos(a);
            y += 1000.0 * s.amp * std::sin(a);
        }
        return double2{x, y};
    };
    constexpr int64_t kFar = int64_t{1} << 40;
    const struct {
        DelayLaw law;
        double lo, hi;
        int64_t first;
    } cases[] = {
        {{0, {1000.3, 2.5e-5, 0.0, 0.0}}, 1000.0, 1100.0, 0},
        {{0, {-2000.25, -2.5e-5, 0.0, 0.0}}, -2100.0, -2000.0, 0},
        {{100000, {5000.6, 2.5e-5, 3.0e-11, 0.0}}, 4990.0, 5100.0, 0},
        {{0, {0.5, 1.0e-3, 0.0, 0.0}}, 0.0, 500.0, 0},
        // Far into a stream, the law's origin at its start.
        {{0, {1000.3 - 2.5e-5 * kFar, 2.5e-5, 0.0, 0.0}}, 990.0, 1010.0, kFar},
    };
    constexpr int64_t kTotal = 300000;
    for (const auto& c : cases) {
        ContinuousDelay line({c.lo, c.hi});
        ASSERT_TRUE(line.prepare(65536));
        line.setLaw(c.law);
        double signal = 0.0, worst = 0.0;
        int64_t checked = 0;
        streamEach(
            line, c.first, kTotal, kBlocks, [&](int64_t i) { return at(static_cast<long double>(i)); },
            [&](int64_t n, double2 got) {
                const double D = c.law.at(n);
                if (static_cast<double>(n - c.first) - D < kInterpolatorHalf) return;
                const double2 want = at(static_cast<long double>(n) - static_cast<long double>(D));
                worst = std::max(worst, power({got.x - want.x, got.y - want.y}));
                signal += power(want);
                ++checked;
            });
        signal /= static_cast<double>(checked);
        const double db = worstErrorDb(worst, signal);
        std::printf("delay %.2f + %.2g t + %.2g t^2 samples from %lld: worst sample error %.1f dB over %lld samples\n",
                    c.law.at(c.first), c.law.samples[1], c.law.samples[2], static_cast<long long>(c.first), db,
                    static_cast<long long>(checked));
        EXPECT_GT(checked, kTotal / 2);
        EXPECT_LT(db, -80.0) << c.law.samples[0];
    }
}

TEST(ContinuousDelay, GeneratedStreamsAreFullOfSignalForEitherSign) {
    // The generators' recipe: the signal emitted from -preRoll() on, up to
    // S - 1 + latency(); then every output 0 .. S-1, the first included, is
    // the delayed signal (no zeros at the start, nothing wrapped, no ghost).
    constexpr int L = 1 << 16;
    constexpr int64_t S = 400000;
    for (double D : {300000.4, -300000.4, 0.5, -0.5}) {
        const PeriodicPair pair = periodicPair(L, D, 29);
        auto wrapped = [](int64_t i) { return static_cast<size_t>(((i % L) + L) % L); };
        ContinuousDelay line({D, D});
        ASSERT_TRUE(line.prepare(65536));
        line.setLaw(DelayLaw::constant(D));
        double signal = 0.0;
        for (const double2& v : pair.x) signal += power(v);
        signal /= L;
        double worst = 0.0;
        int64_t checked = 0;
        const int64_t first = -line.preRoll();
        streamEach(
            line, first, S + line.latency() - first, kBlocks, [&](int64_t i) { return pair.x[wrapped(i)]; },
            [&](int64_t n, double2 got) {
                if (n < 0 || n >= S) return;
                const double2 want = pair.delayed[wrapped(n)];
                worst = std::max(worst, power({got.x - want.x, got.y - want.y}));
                ++checked;
            });
        EXPECT_EQ(checked, S) << D;
        EXPECT_LT(worstErrorDb(worst, signal), -80.0) << D;
    }
}

TEST(ContinuousDelay, WholeSampleDelaysCopyExactly) {
    const std::vector<double2> x = test::uniformSamples(20000, 3, 30000.0);
    for (double D : {0.0, 12.0, -7.0, 4097.0}) {
        ContinuousDelay line({D, D});
        ASSERT_TRUE(line.prepare(5000));
        line.setLaw(DelayLaw::constant(D));
        const auto out = stream(line, 20000, {5000, 1, 333}, [&](int64_t i) { return x[static_cast<size_t>(i)]; });
        for (int64_t j = 0; j < static_cast<int64_t>(out.size()); ++j) {
            const int64_t n = j - line.latency();
            const auto from = n - static_cast<int64_t>(D);
            const double2 want = from >= 0 && from < 20000 ? x[static_cast<size_t>(from)] : double2{0.0, 0.0};
            ASSERT_EQ(out[static_cast<size_t>(j)].x, want.x) << D << " " << n;
            ASSERT_EQ(out[static_cast<size_t>(j)].y, want.y) << D << " " << n;
        }
    }
}

TEST(ContinuousDelay, BlockCutsPrimedLinesAndThreadsChangeNoBit) {
    const std::vector<double2> x = test::uniformSamples(120000, 5, 1000.0);
    const DelayLaw law{1000, {-300.4, 2.5e-5, 1e-10, 0.0}};
    const ContinuousDelay::Settings range{-400.0, 0.0};
    auto input = [&](int64_t i) { return x[static_cast<size_t>(i)]; };

    ContinuousDelay a(range), b(range);
    ASSERT_TRUE(a.prepare(8192));
    ASSERT_TRUE(b.prepare(8192));
    a.setLaw(law);
    b.setLaw(law);
    const auto one = stream(a, 120000, {8192}, input);
    const auto other = stream(b, 120000, {1, 5000, 8192, 17, 777}, input);
    ASSERT_EQ(one.size(), other.size());
    EXPECT_EQ(std::memcmp(one.data(), other.data(), one.size() * sizeof(double2)), 0);
    // In place, too.
    ContinuousDelay c(range);
    ASSERT_TRUE(c.prepare(8192));
    c.setLaw(law);
    std::vector<double2> inPlace = x;
    for (int64_t at = 0; at < 120000; at += 6000)
        ASSERT_TRUE(c.process(inPlace.data() + at, inPlace.data() + at, 6000, at));
    EXPECT_EQ(std::memcmp(one.data(), inPlace.data(), one.size() * sizeof(double2)), 0);

    // A fresh line primed with just the past that a block reads, as another
    // thread would take the block over.
    const int64_t s = 70000;
    const int count = 4096;
    ContinuousDelay primed(range);
    ASSERT_TRUE(primed.prepare(count));
    primed.setLaw(law);
    int64_t first = 0, last = 0;
    ASSERT_TRUE(primed.inputSpan(law, s - primed.latency(), count, first, last));
    EXPECT_LE(last, s + count - 1);
    primed.prime(x.data() + first, s - first, first);
    std::vector<double2> block(count);
    ASSERT_TRUE(primed.process(x.data() + s, block.data(), count, s));
    EXPECT_EQ(std::memcmp(block.data(), one.data() + s, count * sizeof(double2)), 0);

    // Blocks rendered at the same time from one shared history.
    SampleHistory shared;
    ASSERT_TRUE(shared.reserve(200000));
    shared.append(x.data(), 120000, 0);
    std::vector<double2> threaded(one.size());
    std::vector<std::thread> workers;
    const int64_t outFirst = -a.latency();
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            for (int64_t at = w * 10000; at + 10000 <= 120000 - 500; at += 40000)
                EXPECT_TRUE(a.render(shared.view(), law, threaded.data() + at, outFirst + at, 10000));
        });
    for (auto& t : workers) t.join();
    for (int64_t at = 0; at + 10000 <= 120000 - 500; at += 10000)
        EXPECT_EQ(std::memcmp(threaded.data() + at, one.data() + at, 10000 * sizeof(double2)), 0) << at;

    // A view lasts while the history goes on: 80000 more samples fit before
    // index 0 goes, so after 50000 the old view still reads the same.
    const HistoryView before = shared.view();
    shared.append(x.data(), 50000, 120000);
    std::vector<double2> later(10000);
    EXPECT_TRUE(a.render(before, law, later.data(), outFirst, 10000));
    EXPECT_EQ(std::memcmp(later.data(), one.data(), 10000 * sizeof(double2)), 0);
}

TEST(ContinuousDelay, TheStreamStartReadsAsZeros) {
    // Starting at index 0 reads the same as zeros supplied before it; a
    // window wholly before the start gives exact zeros.
    const std::vector<double2> x = test::uniformSamples(3000, 9, 1000.0);
    const double D = 40.3;
    ContinuousDelay bare({D, D}), padded({D, D});
    ASSERT_TRUE(bare.prepare(1000));
    ASSERT_TRUE(padded.prepare(1000));
    bare.setLaw(DelayLaw::constant(D));
    padded.setLaw(DelayLaw::constant(D));
    const auto fromZero = stream(bare, 3000, {1000}, [&](int64_t i) { return x[static_cast<size_t>(i)]; });
    std::vector<double2> zeros(200, double2{0.0, 0.0}), early(200);
    ASSERT_TRUE(padded.process(zeros.data(), early.data(), 200, -200));
    std::vector<double2> withZeros(3000);
    for (int b = 0; b < 3; ++b)
        ASSERT_TRUE(padded.process(x.data() + 1000 * b, withZeros.data() + 1000 * b, 1000, 1000 * b));
    EXPECT_EQ(std::memcmp(fromZero.data(), withZeros.data(), 3000 * sizeof(double2)), 0);
    for (int n = 0; n < 40 - kInterpolatorHalf + 1; ++n) {
        EXPECT_EQ(fromZero[static_cast<size_t>(n)].x, 0.0) << n;
        EXPECT_EQ(fromZero[static_cast<size_t>(n)].y, 0.0) << n;
    }
    EXPECT_NE(fromZero[60].x, 0.0);
}

TEST(ContinuousDelay, RefusesWhatItCannotMake) {
    std::vector<double2> x(1000, double2{1.0, 2.0}), y(1000, double2{5.0, 5.0});
    auto allZero = [&](size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (y[i].x != 0.0 || y[i].y != 0.0) return false;
        return true;
    };
    // A law beyond the range, or not a number.
    for (double D : {101.0, -1.0, std::nan(""), HUGE_VAL}) {
        ContinuousDelay line({0.0, 100.0});
        ASSERT_TRUE(line.prepare(1000));
        line.setLaw(DelayLaw::constant(D));
        y.assign(1000, double2{5.0, 5.0});
        EXPECT_FALSE(line.process(x.data(), y.data(), 1000, 0)) << D;
        EXPECT_TRUE(allZero(1000)) << D;
    }
    // A block beyond the capacity, an unprepared line, unusable ranges.
    ContinuousDelay line({0.0, 10.0});
    EXPECT_FALSE(line.process(x.data(), y.data(), 10, 0));
    ASSERT_TRUE(line.prepare(100));
    y.assign(1000, double2{5.0, 5.0});
    EXPECT_FALSE(line.process(x.data(), y.data(), 101, 0));
    EXPECT_TRUE(allZero(101));
    for (ContinuousDelay::Settings s : {ContinuousDelay::Settings{5.0, 1.0}, ContinuousDelay::Settings{0.0, NAN},
                                        ContinuousDelay::Settings{0.0, 1e300}})
        EXPECT_FALSE(ContinuousDelay(s).prepare(100));

    // Rendering from a history that lacks the input: not yet given, or gone.
    ContinuousDelay render({10.0, 10.0});
    SampleHistory h;
    ASSERT_TRUE(h.reserve(500));
    h.append(x.data(), 1000, 0);  // holds 500 .. 999
    const DelayLaw law = DelayLaw::constant(10.0);
    EXPECT_TRUE(render.render(h.view(), law, y.data(), 600, 100));
    EXPECT_FALSE(render.render(h.view(), law, y.data(), 950, 100));  // reads up to 1065
    EXPECT_FALSE(render.render(h.view(), law, y.data(), 490, 100));  // reads from 465
}

TEST(ContinuousDelay, WholeHertzShiftThenDelayIsTheBlockStageWithoutItsWrap) {
    // The block stage shifts first, then delays circularly within its window
    // and multiplies by e^(-2 pi i D / N). On a padded block and a whole
    // delay it is thus the shifter followed by this line, times that factor.
    constexpr int kOrder = 12, N = 1 << kOrder, n = 3000;
    const int64_t rate = 1000000, start = 4096 * 7;
    const std::vector<double2> x = test::uniformSamples(n, 13, 1000.0);
    for (double D : {37.0, 500.0}) {
        DelayStage stage(kOrder, {rate, D / static_cast<double>(rate), 120.0});
        std::vector<double2> work(N);
        stage.apply(x.data(), work.data(), n, start);

        std::vector<double2> shifted(n), delayed(n);
        PhaseShifter(PhaseLaw::offset(120.0, 0.0, rate)).process(x.data(), shifted.data(), n, start);
        ContinuousDelay line({D, D});
        ASSERT_TRUE(line.prepare(n));
        line.setLaw(DelayLaw::constant(D));
        ASSERT_TRUE(line.process(shifted.data(), delayed.data(), n, start));
        const cd factor = std::polar(1.0, kTwoPi * D / N);
        for (int j = static_cast<int>(D); j < n; ++j) {
            const cd want = cd(work[static_cast<size_t>(j)].x, work[static_cast<size_t>(j)].y) * factor;
            EXPECT_NEAR(delayed[static_cast<size_t>(j)].x, want.real(), 1e-9 * 1500) << D << " " << j;
            EXPECT_NEAR(delayed[static_cast<size_t>(j)].y, want.imag(), 1e-9 * 1500) << D << " " << j;
        }
    }
}

TEST(ContinuousDelay, InterpolatorIsAWindowedSinc) {
    EXPECT_EQ(interpolatorTap(0.0), 1.0);
    for (int k = 1; k < kInterpolatorHalf; ++k) {
        EXPECT_EQ(interpolatorTap(k), 0.0);
        EXPECT_EQ(interpolatorTap(-k), 0.0);
    }
    EXPECT_EQ(interpolatorTap(16.0), 0.0);
    for (double t : {0.25, 3.7, 15.9}) EXPECT_DOUBLE_EQ(interpolatorTap(t), interpolatorTap(-t));
    // Each phase's taps sum to a gain of 1 within the design's ripple, and
    // the blend reaches the next phase.
    const double* table = interpolatorTable();
    constexpr int K = kernels::kInterpolatorTaps;
    for (int p = 0; p < kInterpolatorPhases; p += 37) {
        double sum = 0.0;
        for (int t = 0; t < K; ++t) sum += table[2 * K * p + t];
        EXPECT_NEAR(sum, 1.0, 1e-4) << p;
    }
    for (int t = 0; t < K; ++t)
        EXPECT_NEAR(table[2 * K * 10 + t] + table[2 * K * 10 + K + t], table[2 * K * 11 + t], 1e-15);
}

TEST(ContinuousDelay, KernelBuildsAgree) {
    const std::vector<const kernels::LineTable*> builds = kernels::runnableLineTables();
    if (builds.size() < 2) GTEST_SKIP() << "this processor runs the baseline build only";
    const kernels::LineTable& base = *builds[0];
    std::mt19937 g(19);
    std::uniform_real_distribution<double> u(-1000, 1000);
    std::uniform_int_distribution<int> up(0, kInterpolatorPhases - 1);
    std::vector<double> re(5000), im(5000);
    for (size_t i = 0; i < re.size(); ++i) re[i] = u(g), im[i] = u(g);
    constexpr int kN = 300;
    std::vector<int64_t> start(kN);
    std::vector<int32_t> phase(kN);
    std::vector<double> frac(kN);
    for (int k = 0; k < kN; ++k) {
        start[static_cast<size_t>(k)] = k * 13;
        phase[static_cast<size_t>(k)] = k % 3 == 0 ? 7 : up(g);  // repeats and jumps
        frac[static_cast<size_t>(k)] = k % 3 == 0 ? 0.5 : (u(g) + 1000) / 2000;
    }
    std::vector<double2> a(kN), b(kN);
    base.interpolate(re.data(), im.data(), interpolatorTable(), start.data(), phase.data(), frac.data(), kN, a.data());
    for (const kernels::LineTable* wide : builds) {
        wide->interpolate(re.data(), im.data(), interpolatorTable(), start.data(), phase.data(), frac.data(), kN,
                          b.data());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), kN * sizeof(double2)), 0) << wide->name;
    }
}

TEST(ContinuousDelay, PointsSplitTheDelayExactly) {
    // n - D(n) as window start + half - 1 + (phase + frac) / phases, in both
    // builds alike: the whole part exact, the fraction within 2^-53.
    const std::vector<const kernels::LineTable*> builds = kernels::runnableLineTables();
    const DelayLaw laws[] = {
        {0, {0.37, 0.0, 0.0, 0.0}},          {-50, {-30003.7, 2.5e-5, -1e-12, 3e-17}},
        {7, {12.0, 0.0, 0.0, 0.0}},          {0, {10000000.3, -1e-3, 0.0, 0.0}},
        {0, {0x1p-60, 0.0, 0.0, 0.0}},       {0, {-0x1p-60, 0.0, 0.0, 0.0}},
        {1000, {1.0 - 0x1p-53, 1e-9, 0.0, 0.0}}, {(int64_t{1} << 40) + 1, {4321.6, 2.5e-5, 0.0, 0.0}},
    };
    constexpr int kN = 301;
    for (const DelayLaw& law : laws)
        for (int64_t offset : {-1000, 0, 5001}) {
            const int64_t first = law.origin + offset;
            std::vector<std::vector<int64_t>> starts;
            for (const kernels::LineTable* t : builds) {
                std::vector<int64_t> ws(kN);
                std::vector<int32_t> phase(kN);
                std::vector<double> frac(kN);
                ASSERT_TRUE(t->delayPoints(law.samples, static_cast<double>(first - law.origin), first, kN, -2e7, 2e7,
                                           kInterpolatorPhases, ws.data(), phase.data(), frac.data()));
                for (int k = 0; k < kN; ++k) {
                    const size_t q = static_cast<size_t>(k);
                    ASSERT_GE(phase[q], 0);
                    ASSERT_LT(phase[q], kInterpolatorPhases);
                    ASSERT_GE(frac[q], 0.0);
                    ASSERT_LT(frac[q], 1.0);
                    const double mu = (phase[q] + frac[q]) / kInterpolatorPhases;
                    const int64_t back = first + k - (ws[q] + kInterpolatorHalf - 1);  // whole samples back
                    const long double D = law.at(first + k);
                    EXPECT_LE(std::fabs(static_cast<double>(static_cast<long double>(back) - mu - D)), 0x1p-52)
                        << law.samples[0] << " at " << first + k;
                }
                starts.push_back(ws);
            }
            if (builds.size() == 2) {
                EXPECT_EQ(starts[0], starts[1]);
            }
        }
    // Out of range, or not a number, anywhere in the run.
    const double lawNan[4] = {1.0, std::nan(""), 0.0, 0.0};
    const DelayLaw rising{0, {0.0, 1.0, 0.0, 0.0}};
    for (const kernels::LineTable* t : builds) {
        std::vector<int64_t> ws(10);
        std::vector<int32_t> phase(10);
        std::vector<double> frac(10);
        EXPECT_FALSE(t->delayPoints(lawNan, 0.0, 0, 10, -5.0, 5.0, kInterpolatorPhases, ws.data(), phase.data(),
                                    frac.data()));
        EXPECT_TRUE(t->delayPoints(rising.samples, 0.0, 0, 6, 0.0, 5.0, kInterpolatorPhases, ws.data(), phase.data(),
                                   frac.data()));
        EXPECT_FALSE(t->delayPoints(rising.samples, 0.0, 0, 7, 0.0, 5.0, kInterpolatorPhases, ws.data(),
                                    phase.data(), frac.data()));
    }
}
