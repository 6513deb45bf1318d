// The vectorised kernels against straightforward references: the same
// integer streams bit for bit, the same floating-point values within an ulp
// or two, and the baseline and AVX2 builds giving the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernels/kernels.h"
#include "dsp/random.h"
#include "support/reference_chain.h"

using namespace corvane;

namespace {

std::vector<const kernels::Table*> builds() {
    std::vector<const kernels::Table*> t{&kernels::baselineTable()};
    if (kernels::avx2Table()) t.push_back(kernels::avx2Table());
    if (kernels::avx512Table()) t.push_back(kernels::avx512Table());
    return t;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

double ulpsApart(double a, double b) {
    return std::fabs(a - b) / std::numeric_limits<double>::epsilon() / std::max(std::fabs(b), 1e-300);
}

}  // namespace

TEST(Kernels, Mt19937FollowsTheStandardGeneratorAcrossTwistsAndBulkReads) {
    for (uint32_t seed : {5489u, 1u, 0xdeadbeefu}) {
        Mt19937 g(seed);
        std::mt19937 ref(seed);
        // Single outputs, bulk runs of odd lengths, runs ending on a twist.
        for (int round = 0; round < 40; ++round) {
            for (int i = 0; i < round % 7; ++i) ASSERT_EQ(g(), ref()) << seed;
            int avail = 0;
            const uint32_t* w = g.pending(avail);
            ASSERT_GE(avail, 1);
            const int take = round % 3 == 0 ? avail : std::min(avail, 37 + round);
            for (int i = 0; i < take; ++i) ASSERT_EQ(w[i], ref()) << seed << " round " << round;
            g.consume(take);
        }
    }
}

TEST(Kernels, UniformIntegerRunsEqualSingleDraws) {
    for (auto [low, high] : {std::pair{0, 3}, std::pair{-3, 3}, std::pair{5, 5}, std::pair{-8, 7}}) {
        Mt19937 a(99), b(99);
        std::vector<int32_t> run(3001);
        drawUniformInts(a, low, high, run.data(), 1000);
        drawUniformInts(a, low, high, run.data() + 1000, 2001);
        for (int32_t v : run) ASSERT_EQ(v, drawUniformInt(b, low, high)) << low << ".." << high;
        EXPECT_EQ(a(), b());
    }
}

TEST(Kernels, BulkNormalDrawsFollowTheTextbookPolarMethod) {
    // Split into runs of awkward lengths: the cached second value and the
    // generator's position must carry across them as with single draws.
    const int runs[] = {1, 2, 3, 1000, 1, 4095, 7, 20000, 2, 333};
    for (uint32_t seed : {5489u, 2024u}) {
        Mt19937 g(seed);
        NormalSource src(0.0, 3.0);  // a mean would hide ulps in cancellation
        test::TextbookNormal ref(seed, 0.0, 3.0);
        std::vector<double> out;
        int worst = 0;
        for (int n : runs) {
            out.assign(static_cast<size_t>(n), 0.0);
            src.drawMany(g, out.data(), n);
            for (double v : out) {
                const double r = ref.draw();
                // Only the logarithm may differ, by an ulp or so.
                ASSERT_LE(ulpsApart(v, r), 8.0) << v << " vs " << r;
                worst += !sameBits(v, r);
            }
        }
        EXPECT_EQ(src.hasCached, ref.has);
        EXPECT_EQ(g(), ref.g()) << "the generators must stand at the same output";
        EXPECT_LT(worst, 2000) << "most values are bit-identical";
    }
}

TEST(Kernels, SingleDrawsAndBulkDrawsGiveTheSameBits) {
    Mt19937 a(7), b(7);
    // A generator off the 16-output grid takes the one-candidate path.
    (void)a(), (void)b();
    NormalSource sa(-1.0, 2.0), sb(-1.0, 2.0);
    std::vector<double> bulk(5001);
    sb.drawMany(b, bulk.data(), 5001);
    for (double v : bulk) ASSERT_TRUE(sameBits(sa.draw(a), v));
    EXPECT_EQ(a(), b());
}

TEST(Kernels, PolarFactorWithinAnUlpOfTheLibrary) {
    std::mt19937_64 rng(3);
    std::vector<double> s(100003), f(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Over the whole range a candidate can have: 2^-106 .. 1.
        const double e = -std::ldexp(static_cast<double>(rng() >> 11), -53) * 106.0;
        s[i] = std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52, static_cast<int>(e)) * 0.5;
    }
    s[0] = 1.0 - 0x1p-53;
    s[1] = 0x1p-106;
    s[2] = 0.5;
    for (const kernels::Table* t : builds()) {
        t->polarFactors(s.data(), f.data(), static_cast<int32_t>(s.size()));
        double worst = 0;
        for (size_t i = 0; i < s.size(); ++i)
            worst = std::max(worst, ulpsApart(f[i], std::sqrt((std::log(s[i]) * -2.0) / s[i])));
        EXPECT_LE(worst, 2.0) << t->name;
    }
}

// Error of v in ulps of the double nearest to ref.
double ulpsFrom(double v, long double ref) {
    int e = 0;
    std::frexp(static_cast<double>(ref), &e);
    return static_cast<double>(std::fabs(static_cast<long double>(v) - ref) / std::ldexp(1.0L, e - 53));
}

// The factor against the same formula in long double (64-bit mantissa, far
// below our error), over the ends of (0, 1), the mantissas on a grid of 2^-8
// (where a table-driven logarithm changes its piece) and random values of
// every exponent a candidate can have. Measured: 1.18 ulp at worst in both
// builds (1.20 over four million more inputs; the logarithm alone 0.502).
TEST(Kernels, PolarFactorWithinItsUlpBoundOfLongDouble) {
    std::vector<double> s;
    for (int k = 1; k <= 2000; ++k) s.push_back(1.0 - k * 0x1p-53);  // s near 1: log s near s - 1
    for (int k = 1; k <= 1000; ++k) s.push_back(1.0 - k * 0x1p-30);
    for (int e : {-1, -2, -7, -30, -53, -106, -600, -1000, -1013})
        for (int j = 0; j < 256; ++j) {
            double below = std::ldexp(1.0 + j / 256.0, e), above = below;
            for (int d = 0; d < 3; ++d, below = std::nextafter(below, 0.0), above = std::nextafter(above, 1.0)) {
                s.push_back(below);
                if (above < 1.0) s.push_back(above);
            }
        }
    std::mt19937_64 rng(11);
    for (int i = 0; i < 200000; ++i) {
        const double e = -std::ldexp(static_cast<double>(rng() >> 11), -53) * 106.0;
        s.push_back(std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52, static_cast<int>(e)) * 0.5);
    }
    // Next to the subnormals the quotient overflows, in doubles as in the
    // plain formula: the factor is infinite there.
    const double overflowing[] = {0x1p-1022, 0x1.0000000000001p-1022, 0x1p-1020};
    std::vector<double> f(s.size()), g(3);
    for (const kernels::Table* t : builds()) {
        t->polarFactors(s.data(), f.data(), static_cast<int32_t>(s.size()));
        double worst = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            const long double x = s[i];
            worst = std::max(worst, ulpsFrom(f[i], std::sqrt(-2.0L * std::log(x) / x)));
        }
        EXPECT_LE(worst, 1.25) << t->name;
        t->polarFactors(overflowing, g.data(), 3);
        for (double v : g) EXPECT_TRUE(std::isinf(v)) << t->name;
    }
}

// A limit stops the candidates at the limit-th accepted one: the outputs
// used end with it, as a plain scan of the candidates finds.
TEST(Kernels, PolarCandidatesStopAtTheirLimit) {
    std::mt19937 gen(21);
    uint32_t w[624];
    for (uint32_t& x : w) x = gen();
    std::vector<int32_t> endOf;  // outputs used up to each accepted candidate
    for (int c = 0; c < 156; ++c) {
        const double u = 2.0 * ((w[4 * c] + w[4 * c + 1] * 4294967296.0) * 0x1p-64) - 1.0;
        const double v = 2.0 * ((w[4 * c + 2] + w[4 * c + 3] * 4294967296.0) * 0x1p-64) - 1.0;
        const double uu = u * u, vv = v * v, s = uu + vv;
        if (s < 1.0 && s != 0.0) endOf.push_back(4 * c + 4);
    }
    const auto all = static_cast<int32_t>(endOf.size());
    for (const kernels::Table* t : builds())
        for (int32_t limit : {1, 2, 3, 4, 5, 17, 64, all - 1, all, all + 1, 156}) {
            double u[160], v[160], s[160];
            int32_t used = -1;
            const int32_t n = t->polarAccepted(w, 39, limit, u, v, s, &used);
            ASSERT_EQ(n, std::min(limit, all)) << t->name << " limit " << limit;
            EXPECT_EQ(used, limit <= all ? endOf[static_cast<size_t>(limit - 1)] : 624) << t->name << " limit " << limit;
        }
}

// Largest difference in ulps of the larger magnitude, over two blocks.
double worstUlps(const std::vector<double2>& a, const std::vector<double2>& b) {
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double scale = std::max({std::fabs(b[i].x), std::fabs(b[i].y), 1e-300});
        worst = std::max({worst, std::fabs(a[i].x - b[i].x) / scale, std::fabs(a[i].y - b[i].y) / scale});
    }
    return worst / std::numeric_limits<double>::epsilon();
}

// The builds agree: bit for bit where no polynomial is involved (the
// generator, the accept test, sums, the filter, storing), within a few ulps
// where the AVX2 build fuses the polynomials' multiply-adds.
TEST(Kernels, BuildsAgree) {
    const std::vector<const kernels::Table*> all = builds();
    if (all.size() < 2) GTEST_SKIP() << "this processor runs the baseline build only";
    const kernels::Table& a = *all[0];
    const kernels::Table& b = *all[1];

    uint32_t sa[624], sb[624], oa[624], ob[624];
    std::mt19937 seedGen(11);
    for (int i = 0; i < 624; ++i) sa[i] = sb[i] = seedGen();
    a.mtRefill(sa, oa);
    b.mtRefill(sb, ob);
    ASSERT_EQ(std::memcmp(oa, ob, sizeof oa), 0);
    double ua[160], va[160], za[160], ub[160], vb[160], zb[160];
    int32_t useda = 0, usedb = 0;
    const int32_t na = a.polarAccepted(oa, 39, 156, ua, va, za, &useda);
    ASSERT_EQ(na, b.polarAccepted(ob, 39, 156, ub, vb, zb, &usedb));
    ASSERT_EQ(useda, 624);
    ASSERT_EQ(usedb, 624);
    for (int32_t i = 0; i < na; ++i) ASSERT_TRUE(sameBits(ua[i], ub[i]) && sameBits(va[i], vb[i]) && sameBits(za[i], zb[i]));
    double ea[320], eb[320];
    a.polarEmit(za, ua, va, na, 3.0, 0.0, ea);
    b.polarEmit(zb, ub, vb, na, 3.0, 0.0, eb);
    for (int32_t i = 0; i < 2 * na; ++i) ASSERT_LE(ulpsApart(ea[i], eb[i]), 4.0) << i;

    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> d(-40000.0, 40000.0);
    std::vector<double2> x(1003);
    for (auto& s : x) s = {d(rng), d(rng)};
    for (double first : {1.0, 123456789.0}) {
        auto ra = x, rb = x;
        a.rotateByIndex(ra.data(), ra.data(), 1003, first, 754.0, 4e6);
        b.rotateByIndex(rb.data(), rb.data(), 1003, first, 754.0, 4e6);
        EXPECT_LE(worstUlps(ra, rb), 8.0);
        a.rampByIndex(ra.data(), 1003, first, 3.0, -3102.6, 262144.0, 0.6, -0.8, 1.0 / 262144);
        b.rampByIndex(rb.data(), 1003, first, 3.0, -3102.6, 262144.0, 0.6, -0.8, 1.0 / 262144);
        EXPECT_LE(worstUlps(ra, rb), 16.0);
        auto ha = x, hb = x;
        a.halfTurnResidual(ha.data(), 1003, first * 17, -1.0);
        b.halfTurnResidual(hb.data(), 1003, first * 17, -1.0);
        ASSERT_EQ(std::memcmp(ha.data(), hb.data(), ha.size() * sizeof(double2)), 0);
    }
    x[5] = {std::nan(""), -0.0};
    x[6] = {std::numeric_limits<double>::infinity(), -32768.5};
    EXPECT_TRUE(sameBits(a.power(x.data() + 7, 995), b.power(x.data() + 7, 995)));
    std::vector<double> re(300), im(300), taps(25);
    for (size_t i = 0; i < re.size(); ++i) re[i] = d(rng), im[i] = d(rng);
    for (double& t : taps) t = d(rng) / 40000;
    std::vector<double2> fa(1000), fb(1000);
    a.impulseFilter(taps.data(), 25, 4, re.data(), im.data(), 3, 1000, fa.data());
    b.impulseFilter(taps.data(), 25, 4, re.data(), im.data(), 3, 1000, fb.data());
    EXPECT_EQ(std::memcmp(fa.data(), fb.data(), fa.size() * sizeof(double2)), 0);
    // Pulse sums: 16 and 26 taps, at scattered windows, each against the
    // two running sums written out here.
    for (int32_t L : {16, 26}) {
        std::vector<std::vector<double>> h(40, std::vector<double>(static_cast<size_t>(L)));
        std::vector<const double*> hp;
        std::vector<int64_t> at;
        for (size_t i = 0; i < h.size(); ++i) {
            for (double& t : h[i]) t = d(rng) / 40000;
            hp.push_back(h[i].data());
            at.push_back(static_cast<int64_t>((i * 37) % 900) + 8);
        }
        std::vector<double2> pa(h.size()), pb(h.size());
        a.pulseSums(hp.data(), x.data(), at.data(), 40, L, pa.data());
        b.pulseSums(hp.data(), x.data(), at.data(), 40, L, pb.data());
        EXPECT_EQ(std::memcmp(pa.data(), pb.data(), pa.size() * sizeof(double2)), 0) << L << " taps";
        for (size_t i = 0; i < h.size(); ++i) {
            double ex = 0, ey = 0, ox = 0, oy = 0;
            for (int32_t j = 0; j < L; j += 2) {
                const double2 e = x[static_cast<size_t>(at[i] + j)], o = x[static_cast<size_t>(at[i] + j + 1)];
                ex += h[i][static_cast<size_t>(j)] * e.x;
                ey += h[i][static_cast<size_t>(j)] * e.y;
                ox += h[i][static_cast<size_t>(j + 1)] * o.x;
                oy += h[i][static_cast<size_t>(j + 1)] * o.y;
            }
            EXPECT_TRUE(sameBits(pa[i].x, ex + ox) && sameBits(pa[i].y, ey + oy)) << L << " taps, sum " << i;
        }
    }
    std::vector<short2> qa(x.size()), qb(x.size());
    a.toStored(x.data(), qa.data(), 1003);
    b.toStored(x.data(), qb.data(), 1003);
    EXPECT_EQ(std::memcmp(qa.data(), qb.data(), qa.size() * sizeof(short2)), 0);
}

// Shifting stored records converts them exactly on the way: the same bits as
// converting first.
TEST(Kernels, ShiftingRecordsEqualsShiftingTheirConversion) {
    std::mt19937 g(4);
    std::vector<short2> records(1001);
    for (auto& r : records) r = {static_cast<int16_t>(g()), static_cast<int16_t>(g())};
    records[0] = {-32768, 32767};
    for (const kernels::Table* t : builds()) {
        std::vector<double2> wide(records.size()), viaDoubles(records.size()), direct(records.size());
        t->fromStored(records.data(), wide.data(), 1001);
        t->rotateByIndex(wide.data(), viaDoubles.data(), 1001, 17.0, 754.0, 4e6);
        t->rotateStoredByIndex(records.data(), direct.data(), 1001, 17.0, 754.0, 4e6);
        EXPECT_EQ(std::memcmp(viaDoubles.data(), direct.data(), direct.size() * sizeof(double2)), 0) << t->name;
    }
}

TEST(Kernels, StoringFollowsTheConversionRule) {
    const double values[] = {0.0, -0.0, 0.99, -0.99, 1.0, -1.5, 32766.9, 32767.0, 32767.5, 1e300, -32768.0,
                             -32768.9, -1e300, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::nan(""), 12345.678, -20000.2};
    auto rule = [](double v) -> int16_t {
        if (!(v == v)) return 0;
        if (v >= 32767.0) return 32767;
        if (v <= -32768.0) return -32768;
        return static_cast<int16_t>(v);
    };
    std::vector<double2> in;
    for (double re : values)
        for (double im : values) in.push_back({re, im});
    for (const kernels::Table* t : builds()) {
        std::vector<short2> out(in.size());
        t->toStored(in.data(), out.data(), static_cast<int64_t>(in.size()));
        for (size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(out[i].x, rule(in[i].x)) << t->name << " " << in[i].x;
            ASSERT_EQ(out[i].y, rule(in[i].y)) << t->name << " " << in[i].y;
        }
        // Noise added first, the block kept or left alone.
        std::vector<double> nx(in.size(), 0.5), ny(in.size(), -0.5);
        auto kept = in;
        t->addAndStore(kept.data(), nx.data(), ny.data(), static_cast<int32_t>(in.size()), out.data(), true);
        for (size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(out[i].x, rule(in[i].x + 0.5)) << t->name;
            ASSERT_EQ(out[i].y, rule(in[i].y - 0.5)) << t->name;
            ASSERT_TRUE(sameBits(kept[i].x, in[i].x + 0.5) || kept[i].x != kept[i].x);
        }
        std::vector<double2> wide(in.size());
        t->fromStored(out.data(), wide.data(), static_cast<int64_t>(out.size()));
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(wide[i].x, out[i].x);
    }
}
