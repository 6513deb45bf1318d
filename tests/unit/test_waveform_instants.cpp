// Waveforms made straight at delayed instants: the instants' kernel against
// extended precision, every build's bits, the turns by recurrence against
// the phase law's own, and the copies against the pulse sum evaluated
// directly at each instant.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/phase_law.h"
#include "dsp/shaping_pulse.h"
#include "dsp/waveform_instants.h"
#include "dsp/waveform_synth.h"
#include "kernels/line_kernels.h"
#include "pulse_reference.h"

using namespace corvane;
using corvane::test::energyRef;
using corvane::test::pulseRef;

namespace {

using cd = std::complex<double>;
constexpr double kFs = 10e6;

// Delay laws the tests share: constant, drifting, bending, and one far into
// a long recording; D in samples about origin.
const DelayLaw kLaws[] = {
    {0, {2712345.678, 0.0, 0.0, 0.0}},
    {4096, {2712345.678, -5.25e-8, 0.0, 0.0}},
    {-7, {31.25, 2.5e-5, -1e-12, 3e-18}},
    {int64_t{1} << 36, {1234567.0625, 1e-3, 2e-10, 0.0}},
};

long double delayAt(const DelayLaw& law, long double n) {
    const long double t = n - law.origin;
    const double* c = law.samples;
    return ((c[3] * t + c[2]) * t + c[1]) * t + c[0];
}

struct Instants {
    int64_t whole = 0;
    int32_t least = 0, most = 0;
    std::vector<int32_t> start, phase;
    std::vector<float> blend;
    bool ok = false;
};

Instants instants(const kernels::LineTable& k, const DelayLaw& law, int64_t first, int32_t n, double scale,
                  double lag) {
    Instants r;
    r.start.resize(n);
    r.phase.resize(n);
    r.blend.resize(n);
    r.ok = k.delayedInstants(law.samples, static_cast<double>(first - law.origin), first, n, -1e13, 1e13, scale, lag,
                             PulseTable::kPhases, &r.whole, r.start.data(), r.phase.data(), r.blend.data(), &r.least,
                             &r.most);
    return r;
}

}  // namespace

// Laws whose instants go back (D grows faster than a sample a sample, or
// bends back): the kernel's other path, where instants fall below the first.
const DelayLaw kBackward[] = {
    {0, {100.0, 1.5, 0.0, 0.0}},
    {3000, {-50.25, 0.9, 1e-4, 0.0}},
};

// Each instant (n - D(n)) scale - lag, in long double, is the kernel's whole
// symbol plus its phase and blend, within the rounding of the first
// instant's magnitude (and the blend's float); the extremes are the starts'.
// Forward and backward laws, in every build.
TEST(WaveformAtInstants, InstantsAsExtendedPrecisionGivesThem) {
    std::vector<DelayLaw> laws(std::begin(kLaws), std::end(kLaws));
    laws.insert(laws.end(), std::begin(kBackward), std::end(kBackward));
    for (const kernels::LineTable* build : kernels::runnableLineTables())
        for (const DelayLaw& law : laws)
            for (const double scale : {0.12345, 0.2, 0.5})
                for (const double lag : {0.0, 0.5}) {
                    const int64_t first = law.origin + 1000;
                    constexpr int32_t kN = 4093;  // a partial last four
                    const Instants r = instants(*build, law, first, kN, scale, lag);
                    ASSERT_TRUE(r.ok);
                    int32_t least = INT32_MAX, most = INT32_MIN;
                    long double worst = 0;
                    for (int32_t i = 0; i < kN; ++i) {
                        const long double x = (first + i - delayAt(law, first + i)) * scale - lag;
                        ASSERT_GE(r.phase[i], 0);
                        ASSERT_LT(r.phase[i], PulseTable::kPhases);
                        const long double got =
                            r.whole + r.start[i] +
                            (r.phase[i] + static_cast<long double>(r.blend[i])) / PulseTable::kPhases;
                        worst = std::max(worst, std::fabs(got - x));
                        least = std::min(least, r.start[i]);
                        most = std::max(most, r.start[i]);
                    }
                    // The first instant's rounding (a few ulps of its size) and the
                    // blend's float (2^-24 of a phase).
                    const long double x0 = std::fabs((first - delayAt(law, first)) * scale);
                    EXPECT_LT(worst, 8 * x0 * 0x1p-53L + 0x1p-24L / PulseTable::kPhases)
                        << build->name << " " << law.samples[0] << " " << scale;
                    EXPECT_EQ(r.least, least);
                    EXPECT_EQ(r.most, most);
                    EXPECT_EQ(r.start[0], 0);
                }
}

// A law that leaves the range between two outputs, at the ends or only
// where it turns, or that is not a number, is refused.
TEST(WaveformAtInstants, InstantsRefuseALawOutsideTheRange) {
    const kernels::LineTable& k = kernels::lineTable();
    int64_t whole;
    int32_t least, most;
    std::vector<int32_t> start(1000), phase(1000);
    std::vector<float> blend(1000);
    const auto within = [&](const DelayLaw& law, double lo, double hi) {
        return k.delayedInstants(law.samples, 0.0, 0, 1000, lo, hi, 0.25, 0.0, PulseTable::kPhases, &whole,
                                 start.data(), phase.data(), blend.data(), &least, &most);
    };
    const struct {
        DelayLaw law;
        double lo, hi;
        bool ok;
    } cases[] = {
        {{0, {100.0, 0.0, 0.0, 0.0}}, 99.0, 101.0, true},
        {{0, {100.0, 1e-3, 0.0, 0.0}}, 99.0, 100.5, false},          // past hi at the last output
        {{0, {100.0, 0.0, -4e-6, 4e-9}}, 99.0, 101.0, true},         // D' = 0 at t 0 and 666.7, both inside
        {{0, {100.0, 4e-3, -4e-6, 0.0}}, 99.0, 100.9, false},        // 100.004 at the ends, 101 at t = 500
        {{0, {100.0, 4e-3, -4e-6, 0.0}}, 99.0, 101.1, true},         // the peak inside
        {{0, {100.0, std::nan(""), 0.0, 0.0}}, 99.0, 101.0, false},  // not a number
    };
    for (const auto& c : cases) EXPECT_EQ(within(c.law, c.lo, c.hi), c.ok) << c.law.samples[1] << " " << c.hi;
}

// The kernels give the same bits in every build the processor runs.
TEST(WaveformAtInstants, KernelBuildsAgree) {
    const std::vector<const kernels::LineTable*> builds = kernels::runnableLineTables();
    if (builds.size() < 2) GTEST_SKIP() << "this processor runs the baseline build only";
    const kernels::LineTable& base = *builds[0];
    std::mt19937 g(23);
    std::uniform_real_distribution<float> u(-1.5f, 1.5f);
    const PulseTable table(PulseShape::RootRaisedCosine, 0.2, 16);
    std::vector<float> rows;
    for (const double v : table.blendRows(16)) rows.push_back(static_cast<float>(v));
    std::vector<float> re(6000), im(6000);
    for (size_t i = 0; i < re.size(); ++i) re[i] = u(g), im[i] = u(g);
    constexpr int kN = 4093;
    std::vector<double2> a(kN), b(kN);
    std::vector<double2> in(kN);
    for (auto& v : in) v = {u(g), u(g)};
    for (const DelayLaw& law : kLaws) {
        const Instants ref = instants(base, law, law.origin - 333, kN, 0.12345, 0.5);
        ASSERT_TRUE(ref.ok);
        base.shapeSums(re.data(), im.data(), rows.data(), 16, ref.start.data(), ref.phase.data(), ref.blend.data(), kN,
                       a.data());
        for (const kernels::LineTable* t : builds) {
            const Instants got = instants(*t, law, law.origin - 333, kN, 0.12345, 0.5);
            EXPECT_EQ(got.whole, ref.whole) << t->name;
            EXPECT_EQ(got.start, ref.start) << t->name;
            EXPECT_EQ(got.phase, ref.phase) << t->name;
            EXPECT_EQ(std::memcmp(got.blend.data(), ref.blend.data(), kN * sizeof(float)), 0) << t->name;
            t->shapeSums(re.data(), im.data(), rows.data(), 16, ref.start.data(), ref.phase.data(), ref.blend.data(),
                         kN, b.data());
            EXPECT_EQ(std::memcmp(a.data(), b.data(), kN * sizeof(double2)), 0) << t->name;
        }
    }
    // The turns: within the sine polynomials' few ulps of the baseline's
    // (the builds' one difference), the same bits among the wider builds.
    for (const bool add : {false, true}) {
        std::vector<double2> base4 = in, wide = in;
        base.turnAndAdd(in.data(), base4.data(), kN, 17.0, 0.3, 0.1234567, 3e-9, -2e-14, 1234.5, add);
        for (const kernels::LineTable* t : builds) {
            wide = in;
            t->turnAndAdd(in.data(), wide.data(), kN, 17.0, 0.3, 0.1234567, 3e-9, -2e-14, 1234.5, add);
            for (int i = 0; i < kN; ++i)
                ASSERT_NEAR(std::abs(cd(wide[i].x, wide[i].y) - cd(base4[i].x, base4[i].y)), 0.0, 1e-9) << t->name;
            if (t != builds[0] && builds.size() > 2 && t == builds.back()) {
                std::vector<double2> other = in;
                builds[1]->turnAndAdd(in.data(), other.data(), kN, 17.0, 0.3, 0.1234567, 3e-9, -2e-14, 1234.5, add);
                EXPECT_EQ(std::memcmp(other.data(), wide.data(), kN * sizeof(double2)), 0) << t->name;
            }
        }
    }
}

// Turns taken by recurrence follow the phase law's own evaluation at every
// sample over chunks and their joins, scaled by the gain, added when asked.
TEST(WaveformAtInstants, TurnsByRecurrenceFollowThePhaseLaw) {
    const PhaseLaw laws[] = {
        PhaseLaw::polynomial(0, 0.25, 0.17, 0.0, 0.0),
        PhaseLaw::polynomial(4096, -0.4, -0.3125, 2.5e-9, -1e-15),
        PhaseLaw::offset(1234567.891, 5e4, 10000000),
    };
    std::mt19937 g(5);
    std::uniform_real_distribution<double> u(-1, 1);
    constexpr int32_t kN = 5000;
    std::vector<double2> in(kN), turned(kN), sum(kN), start(kN);
    for (auto& v : in) v = {u(g), u(g)};
    for (auto& v : start) v = {u(g), u(g)};
    for (const PhaseLaw& law : laws)
        for (const int64_t first : {int64_t{0}, int64_t{1000003}, -int64_t{777}}) {
            rotateByLaw(law, in.data(), turned.data(), kN, first);
            sum = start;
            turnAndAdd(law, in.data(), sum.data(), kN, first, 2.5, true);
            // Relative to each turned sample: about 2^-38 at worst over a chunk.
            double worst = 0;
            for (int32_t i = 0; i < kN; ++i) {
                const cd turn = 2.5 * cd(turned[i].x, turned[i].y);
                const cd want = turn + cd(start[i].x, start[i].y);
                worst = std::max(worst, std::abs(cd(sum[i].x, sum[i].y) - want) / std::abs(turn));
            }
            EXPECT_LT(worst, 0x1p-36) << first;
            turnAndAdd(law, in.data(), sum.data(), kN, first, 1.0, false);
            for (int32_t i = 0; i < kN; ++i) {
                const cd turn(turned[i].x, turned[i].y);
                ASSERT_LT(std::abs(cd(sum[i].x, sum[i].y) - turn) / std::abs(turn), 0x1p-36) << i;
            }
        }
}

// A copy at a delay that drifts and bends is the pulse sum evaluated
// directly at each output's instant, in long double, over the symbols the
// synthesiser of the same seed draws: at least 60 dB below the signal, for
// whole and fractional samples a symbol, both pulses, an odd span, rows of
// any width, offset
// QPSK's two rails and Gaussian symbols. With no delay it is the
// synthesiser's own waveform.
TEST(WaveformAtInstants, CopiesArePulseSumsAtTheirInstants) {
    const struct {
        Modulation m;
        PulseShape shape;
        double beta, rs;
        int span;
    } cases[] = {
        {Modulation::Psk8, PulseShape::RootRaisedCosine, 0.2, 1.2345e6, 16},
        {Modulation::Qpsk, PulseShape::RootRaisedCosine, 0.25, 2e6, 16},
        {Modulation::Apsk16, PulseShape::RootRaisedCosine, 0.2, 1e6, 16},
        {Modulation::Oqpsk, PulseShape::RootRaisedCosine, 0.35, 1.25e6, 16},
        {Modulation::Qam16, PulseShape::RaisedCosine, 0.5, 3.3333e6, 9},
        {Modulation::Bpsk, PulseShape::RootRaisedCosine, 1.0, 2.5e6, 32},
        {Modulation::Qpsk, PulseShape::RootRaisedCosine, 0.3, 1e6, 20},  // rows of 24 taps: no constant width
        {Modulation::Noise, PulseShape::RootRaisedCosine, 0.1, 0.7e6, 16},
    };
    const DelayLaw law{50000, {27123.4567, -5.25e-5, 3e-11, 0.0}};
    std::printf("%-8s %-4s %5s %11s %5s %10s %14s\n", "mod", "pulse", "beta", "Rs", "span", "error dB", "vs synth dB");
    for (const auto& c : cases) {
        WaveformSpec spec;
        spec.modulation = c.m;
        spec.pulse = c.shape;
        spec.rolloff = c.beta;
        spec.symbolRate = c.rs;
        spec.pulseSymbols = c.span;
        WaveformAtInstants copy(spec, kFs, 31);
        WaveformSynth synth(spec, kFs, 31);
        constexpr int32_t kN = 4096;
        const int64_t first = 60000;
        std::vector<double2> out(kN);
        ASSERT_TRUE(copy.render(law, first, kN, -1e9, 1e9, out.data()));
        const long double a = 1 / std::sqrt(energyRef(c.shape, c.beta, c.span));
        const long double r = c.rs / kFs;
        const auto m0 = static_cast<int64_t>(std::floor((first - delayAt(law, first)) * r)) - c.span - 2;
        const auto ms = static_cast<int64_t>(kN * r) + 2 * c.span + 8;
        std::vector<double2> sym(static_cast<size_t>(ms));
        synth.drawSymbols(m0, ms, sym.data());
        const bool offset = isOffset(c.m);
        double err = 0, sig = 0;
        for (int32_t i = 0; i < kN; ++i) {
            const long double x = (first + i - delayAt(law, first + i)) * r;
            long double re = 0, im = 0;
            const int64_t centre = static_cast<int64_t>(std::floor(x)) - m0;  // beyond half a span the pulse is 0
            for (int64_t m = std::max<int64_t>(0, centre - c.span / 2 - 2); m < std::min(ms, centre + c.span / 2 + 3);
                 ++m) {
                const long double t = x - (m0 + m);
                re += sym[m].x * pulseRef(c.shape, c.beta, t, c.span);
                im += sym[m].y * pulseRef(c.shape, c.beta, offset ? t - 0.5L : t, c.span);
            }
            const cd ref(static_cast<double>(a * re), static_cast<double>(a * im));
            err += std::norm(cd(out[i].x, out[i].y) - ref);
            sig += std::norm(ref);
        }
        const double db = 10 * std::log10(err / sig);
        // No delay: the synthesiser's samples, at whole instants.
        const DelayLaw none{0, {0.0, 0.0, 0.0, 0.0}};
        std::vector<double2> at(kN), made(kN);
        ASSERT_TRUE(copy.render(none, first, kN, -1.0, 1.0, at.data()));
        synth.render(first, kN, made.data());
        double e2 = 0, s2 = 0;
        for (int32_t i = 0; i < kN; ++i) {
            e2 += std::norm(cd(at[i].x, at[i].y) - cd(made[i].x, made[i].y));
            s2 += std::norm(cd(made[i].x, made[i].y));
        }
        const double same = 10 * std::log10(e2 / s2);
        std::printf("%-8s %-4s %5.2f %11.1f %5d %10.1f %14.1f\n", modulationName(c.m),
                    c.shape == PulseShape::RootRaisedCosine ? "rrc" : "rc", c.beta, c.rs, c.span, db, same);
        EXPECT_LT(db, -60.0) << modulationName(c.m);
        EXPECT_LT(same, -120.0) << modulationName(c.m);
    }
}

// A tone is 1 before its carrier (the job turns it), and its range is
// still checked.
TEST(WaveformAtInstants, ToneIsOneAndItsRangeIsChecked) {
    WaveformSpec spec;
    spec.modulation = Modulation::Cw;
    spec.carrierHz = 1.5e6;
    WaveformAtInstants tone(spec, kFs, 3);
    EXPECT_DOUBLE_EQ(tone.carrierCycles(), 0.15);
    std::vector<double2> out(100, double2{7, 7});
    const DelayLaw law{0, {12.5, 0.0, 0.0, 0.0}};
    ASSERT_TRUE(tone.render(law, 0, 100, 0.0, 20.0, out.data()));
    for (const double2& v : out) EXPECT_TRUE(v.x == 1.0 && v.y == 0.0);
    EXPECT_FALSE(tone.render(law, 0, 100, 0.0, 10.0, out.data()));
}

// Clipped samples: a part at or beyond the limit, either sign, counted once
// however many parts are; a non-number is not. Every build, every tail.
TEST(WaveformAtInstants, CountsSamplesAtOrBeyondTheLimit) {
    std::vector<double2> x = {{0, 0},          {32767, 0},          {0, -32767},
                              {-40000, 40000}, {32766.9, -32766.9}, {std::nan(""), 1},
                              {1e300, 0},      {0, -0.5},           {-32767.5, 2}};
    for (const kernels::LineTable* build : kernels::runnableLineTables())
        for (size_t n = 0; n <= x.size(); ++n) {
            int32_t want = 0;
            for (size_t i = 0; i < n; ++i) want += std::fabs(x[i].x) >= 32767 || std::fabs(x[i].y) >= 32767;
            EXPECT_EQ(build->countAtLeast(x.data(), static_cast<int32_t>(n), 32767.0), want) << build->name << " " << n;
        }
}
