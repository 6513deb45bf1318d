// Synthesised waveforms checked against what a receiver would find in them:
// the constellation after timing recovery, the occupied band against the
// ideal spectrum, the symbol rate from the cyclostationary line, the pulse
// sum against a direct evaluation, and the burst edges. The pulses, the
// constellations and the spectra below are written out here independently
// of the library's.
#include <gtest/gtest.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsp/bursts.h"
#include "dsp/rail_tables.h"
#include "dsp/seeded_symbols.h"
#include "dsp/waveform_synth.h"
#include "pulse_reference.h"

using namespace corvane;
using corvane::test::energyRef;
using corvane::test::pulseRef;
using corvane::test::rrc;

namespace {

using cd = std::complex<double>;
constexpr double kPi = std::numbers::pi;
constexpr double kFs = 10e6;
constexpr double kRs = 1.2345e6;
constexpr double kCarrier = 1.7e6;

// ---- independent references -------------------------------------------------

// The constellations as the standards draw them, unit mean power.
std::vector<cd> pointsRef(Modulation m) {
    std::vector<cd> p;
    auto ring = [&](int n, double r, double deg) {
        for (int k = 0; k < n; ++k) p.push_back(std::polar(r, (deg + 360.0 * k / n) * kPi / 180.0));
    };
    switch (m) {
        case Modulation::Bpsk: p = {1.0, -1.0}; break;
        case Modulation::Qpsk:
        case Modulation::Oqpsk: ring(4, 1, 45); break;
        case Modulation::Psk8: ring(8, 1, 0); break;
        case Modulation::Qam16:
            for (int i : {-3, -1, 1, 3})
                for (int q : {-3, -1, 1, 3}) p.push_back(cd(i, q) / std::sqrt(10.0));
            break;
        case Modulation::Apsk16: {  // EN 302 307-1 Table 9, rate 3/4: gamma 2.85
            const double r1 = std::sqrt(16.0 / (4 + 12 * 2.85 * 2.85));
            ring(4, r1, 45);
            ring(12, 2.85 * r1, 15);
            break;
        }
        case Modulation::Apsk32: {  // Table 10, rate 3/4: gamma1 2.84, gamma2 5.27
            const double r1 = std::sqrt(32.0 / (4 + 12 * 2.84 * 2.84 + 16 * 5.27 * 5.27));
            ring(4, r1, 45);
            ring(12, 2.84 * r1, 15);
            ring(16, 5.27 * r1, 0);
            break;
        }
        default: break;
    }
    return p;
}

cd nearest(const std::vector<cd>& pts, cd z) {
    return *std::min_element(pts.begin(), pts.end(), [&](cd a, cd b) { return std::norm(z - a) < std::norm(z - b); });
}

WaveformSpec spec(Modulation m, PulseShape pulse = PulseShape::RootRaisedCosine, double beta = 0.25,
                  double rs = kRs, double carrier = kCarrier, int span = 16) {
    WaveformSpec s;
    s.modulation = m;
    s.symbolRate = rs;
    s.rolloff = beta;
    s.pulse = pulse;
    s.pulseSymbols = span;
    s.carrierHz = carrier;
    return s;
}

std::vector<cd> render(WaveformSynth& w, int64_t first, int64_t n) {
    std::vector<double2> v(static_cast<size_t>(n));
    w.render(first, n, v.data());
    std::vector<cd> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = {v[i].x, v[i].y};
    return out;
}

double meanPower(const std::vector<cd>& x) {
    double p = 0;
    for (cd v : x) p += std::norm(v);
    return p / static_cast<double>(x.size());
}

std::vector<cd> fft(std::vector<cd> x) {
    auto* d = reinterpret_cast<fftw_complex*>(x.data());
    fftw_plan p = fftw_plan_dft_1d(static_cast<int>(x.size()), d, d, FFTW_FORWARD, FFTW_ESTIMATE);
    fftw_execute(p);
    fftw_destroy_plan(p);
    return x;
}

// Welch power spectrum, Hann window, half overlap; bins ordered from -fs/2.
std::vector<double> welch(const std::vector<cd>& x, int nfft) {
    std::vector<double> psd(static_cast<size_t>(nfft), 0.0);
    std::vector<double> win(static_cast<size_t>(nfft));
    for (int i = 0; i < nfft; ++i) win[i] = 0.5 - 0.5 * std::cos(2 * kPi * i / nfft);
    for (size_t start = 0; start + nfft <= x.size(); start += nfft / 2) {
        std::vector<cd> seg(static_cast<size_t>(nfft));
        for (int i = 0; i < nfft; ++i) seg[i] = x[start + i] * win[i];
        seg = fft(std::move(seg));
        for (int i = 0; i < nfft; ++i) psd[(i + nfft / 2) % nfft] += std::norm(seg[i]);
    }
    return psd;
}

// Width between the 0.5 % and 99.5 % points of the cumulative power of a
// spectrum sampled at bins of width df (linear within a bin).
double band99(const std::vector<double>& s, double df) {
    double total = 0;
    for (double v : s) total += v;
    auto at = [&](double share) {
        double run = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            if (run + s[i] >= share * total) return (static_cast<double>(i) + (share * total - run) / s[i]) * df;
            run += s[i];
        }
        return static_cast<double>(s.size()) * df;
    };
    return at(0.995) - at(0.005);
}

// The 99 % band of the ideal spectrum: |P(f)|^2 of the untruncated pulse,
// the raised-cosine spectrum for the root-raised-cosine pulse and its square
// for the raised-cosine pulse.
double idealBand99(PulseShape shape, double beta, double rs) {
    const int n = 400000;
    const double span = 2.0 * rs, df = span / n;
    std::vector<double> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double f = std::fabs(-rs + (i + 0.5) * df);
        const double f1 = (1 - beta) * rs / 2, f2 = (1 + beta) * rs / 2;
        double h = f <= f1 ? 1.0 : f >= f2 ? 0.0 : 0.5 * (1 + std::cos(kPi / (beta * rs) * (f - f1)));
        s[i] = shape == PulseShape::RootRaisedCosine ? h : h * h;
    }
    return band99(s, df);
}

// Complex white Gaussian noise `snrDb` below the power of x.
void addNoise(std::vector<cd>& x, double snrDb, uint32_t seed) {
    std::mt19937 g(seed);
    std::normal_distribution<double> n(0.0, std::sqrt(meanPower(x) * std::pow(10.0, -snrDb / 10) / 2));
    for (cd& v : x) v += cd(n(g), n(g));
}

// ---- the receiver: carrier removed, matched filter, timing recovery -----------

struct Receiver {
    const std::vector<cd>& base;  // at baseband
    PulseShape shape;
    double beta;
    int span;
    double sps = kFs / kRs;

    // The matched filter (root-raised-cosine) or, for the raised-cosine
    // pulse, a Blackman-windowed sinc interpolator that filters nothing,
    // evaluated at t samples.
    cd at(double t) const {
        cd acc = 0;
        if (shape == PulseShape::RootRaisedCosine) {
            const double half = 0.5 * span * sps;
            for (int64_t n = static_cast<int64_t>(std::ceil(t - half)); n <= static_cast<int64_t>(t + half); ++n)
                acc += base[static_cast<size_t>(n)] * static_cast<double>(rrc(beta, (t - n) / sps));
        } else {
            const int w = 32;
            for (int64_t n = static_cast<int64_t>(std::floor(t)) - w + 1; n <= static_cast<int64_t>(t) + w; ++n) {
                const double d = t - n;
                const double sinc = d == 0 ? 1.0 : std::sin(kPi * d) / (kPi * d);
                const double win = 0.42 + 0.5 * std::cos(kPi * d / w) + 0.08 * std::cos(2 * kPi * d / w);
                acc += base[static_cast<size_t>(n)] * sinc * win;
            }
        }
        return acc;
    }
    // The decision variable of symbol m with the timing offset tau (symbols);
    // offset QPSK takes its quadrature half a symbol later.
    cd symbol(int64_t m, double tau, bool offset) const {
        const cd i = at((m + tau) * sps);
        if (!offset) return i;
        return {i.real(), at((m + tau + 0.5) * sps).imag()};
    }
};

struct EvmResult {
    double evmDb;
    double tau;         // recovered timing, symbols
    int wrongSymbols;  // decisions that differ from the symbols drawn
    double evmAtSentDb;  // at the timing sent: the signal's own quality
};

EvmResult measureEvm(Modulation m, PulseShape shape, double beta) {
    const int span = 16;
    WaveformSynth w(spec(m, shape, beta), kFs, 77);
    const int64_t first = 40, count = 2000;
    const int64_t samples = static_cast<int64_t>((first + count + 40) * kFs / kRs);
    std::vector<cd> x = render(w, 0, samples);
    addNoise(x, 40.0, 5);
    for (int64_t n = 0; n < samples; ++n) x[n] *= std::polar(1.0, -2 * kPi * kCarrier * n / kFs);
    const Receiver rx{x, shape, beta, span};
    const bool offset = isOffset(m);
    // Timing: the offset of largest energy at the symbol instants, on a grid
    // of 1/32 symbol, then by golden section within a grid step.
    auto energy = [&](double tau) {
        double e = 0;
        for (int64_t k = first; k < first + 200; ++k) {
            const cd z = rx.symbol(k, tau, false);
            e += offset ? z.real() * z.real() + std::pow(rx.symbol(k, tau + 0.5, false).imag(), 2) : std::norm(z);
        }
        return e;
    };
    constexpr int kGrid = 32;
    std::vector<double> e(kGrid);
    for (int i = 0; i < kGrid; ++i) e[i] = energy(-0.5 + static_cast<double>(i) / kGrid);
    const int best = static_cast<int>(std::max_element(e.begin(), e.end()) - e.begin());
    double lo = -0.5 + (best - 1.0) / kGrid, hi = -0.5 + (best + 1.0) / kGrid;
    const double r = (std::sqrt(5.0) - 1) / 2;
    double a = hi - r * (hi - lo), b = lo + r * (hi - lo), ea = energy(a), eb = energy(b);
    for (int it = 0; it < 10; ++it) {
        if (ea > eb) {
            hi = b, b = a, eb = ea, a = hi - r * (hi - lo), ea = energy(a);
        } else {
            lo = a, a = b, ea = eb, b = lo + r * (hi - lo), eb = energy(b);
        }
    }
    const double tau = (lo + hi) / 2;
    // Gain and phase by least squares on the decisions, twice.
    const std::vector<cd> pts = pointsRef(m);
    std::vector<double2> drawn(static_cast<size_t>(count));
    w.drawSymbols(first, count, drawn.data());
    // EVM after a least-squares gain and phase on the decisions (twice).
    auto evmAt = [&](double t, int& wrong) {
        std::vector<cd> z(static_cast<size_t>(count));
        for (int64_t k = 0; k < count; ++k) z[k] = rx.symbol(first + k, t, offset);
        cd g = std::sqrt(meanPower(z));
        for (int pass = 0; pass < 3; ++pass) {
            cd num = 0;
            double den = 0;
            for (cd v : z) {
                const cd a = nearest(pts, v / g);
                num += v * std::conj(a);
                den += std::norm(a);
            }
            g = num / den;
        }
        double err = 0, ref = 0;
        wrong = 0;
        for (int64_t k = 0; k < count; ++k) {
            const cd a = nearest(pts, z[k] / g);
            err += std::norm(z[k] / g - a);
            ref += std::norm(a);
            if (std::abs(a - nearest(pts, cd(drawn[k].x, drawn[k].y))) > 1e-9) ++wrong;
        }
        return 10 * std::log10(err / ref);
    };
    int wrong = 0, wrongAtSent = 0;
    const double evm = evmAt(tau, wrong);
    const double evmAtSent = evmAt(0.0, wrongAtSent);
    return {evm, tau, wrong, evmAtSent};
}

// The symbol rate from the line of |x|^2 (of the in-phase rail squared for
// offset QPSK, whose two rails' lines cancel in |x|^2), interpolated.
double cyclicLine(const std::vector<cd>& x, bool offset) {
    std::vector<cd> y(x.size());
    double mean = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        const cd b = x[n] * std::polar(1.0, -2 * kPi * kCarrier * static_cast<double>(n) / kFs);
        y[n] = offset ? b.real() * b.real() : std::norm(b);
        mean += y[n].real();
    }
    mean /= static_cast<double>(x.size());
    for (cd& v : y) v -= mean;
    const std::vector<cd> Y = fft(std::move(y));
    const size_t n = Y.size();
    const size_t lo = n / 50;  // above 2 % of the rate: clear of the mean's leftovers
    size_t best = lo;
    for (size_t k = lo; k < n / 2; ++k)
        if (std::abs(Y[k]) > std::abs(Y[best])) best = k;
    const double a = std::abs(Y[best - 1]), b = std::abs(Y[best]), c = std::abs(Y[best + 1]);
    return (static_cast<double>(best) + 0.5 * (a - c) / (a - 2 * b + c)) * kFs / static_cast<double>(n);
}

struct Case {
    Modulation m;
    PulseShape shape;
};
const Case kCases[] = {
    {Modulation::Bpsk, PulseShape::RootRaisedCosine},   {Modulation::Qpsk, PulseShape::RootRaisedCosine},
    {Modulation::Oqpsk, PulseShape::RootRaisedCosine},  {Modulation::Psk8, PulseShape::RootRaisedCosine},
    {Modulation::Qam16, PulseShape::RootRaisedCosine},  {Modulation::Apsk16, PulseShape::RootRaisedCosine},
    {Modulation::Apsk32, PulseShape::RootRaisedCosine}, {Modulation::Qpsk, PulseShape::RaisedCosine},
    {Modulation::Apsk16, PulseShape::RaisedCosine},     {Modulation::Qam16, PulseShape::RaisedCosine},
};

const char* shapeName(PulseShape s) { return s == PulseShape::RootRaisedCosine ? "rrc" : "rc"; }

}  // namespace

// ---- constellations -----------------------------------------------------------

TEST(Waveforms, ConstellationsMatchTheStandardsAtUnitPower) {
    for (Modulation m : {Modulation::Bpsk, Modulation::Qpsk, Modulation::Oqpsk, Modulation::Psk8, Modulation::Qam16,
                         Modulation::Apsk16, Modulation::Apsk32}) {
        const std::vector<double2> got = constellation(m, defaultApskRings(m));
        const std::vector<cd> want = pointsRef(m);
        ASSERT_EQ(got.size(), want.size()) << modulationName(m);
        double p = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            p += got[i].x * got[i].x + got[i].y * got[i].y;
            EXPECT_LT(std::abs(cd(got[i].x, got[i].y) - nearest(want, cd(got[i].x, got[i].y))), 1e-12)
                << modulationName(m) << " point " << i;
        }
        EXPECT_NEAR(p / static_cast<double>(got.size()), 1.0, 1e-12) << modulationName(m);
    }
    EXPECT_TRUE(constellation(Modulation::Cw, {}).empty());
    EXPECT_TRUE(constellation(Modulation::Noise, {}).empty());
}

TEST(Waveforms, ApskRingRatiosOfDvbS2) {
    const struct {
        Modulation m;
        const char* rate;
        double g1, g2;
    } cases[] = {{Modulation::Apsk16, "2/3", 3.15, 0},   {Modulation::Apsk16, "3/4", 2.85, 0},
                 {Modulation::Apsk16, "9/10", 2.57, 0},  {Modulation::Apsk32, "3/4", 2.84, 5.27},
                 {Modulation::Apsk32, "5/6", 2.64, 4.64}, {Modulation::Apsk32, "9/10", 2.53, 4.30}};
    for (const auto& c : cases) {
        ApskRings r{};
        ASSERT_TRUE(apskRingsForCodeRate(c.m, c.rate, r)) << c.rate;
        EXPECT_EQ(r.gamma1, c.g1);
        if (c.m == Modulation::Apsk32) {
            EXPECT_EQ(r.gamma2, c.g2);
        }
        // The rings of the points stand in these ratios.
        std::vector<double> radii;
        for (const double2& p : constellation(c.m, r)) radii.push_back(std::hypot(p.x, p.y));
        std::sort(radii.begin(), radii.end());
        EXPECT_NEAR(radii[4] / radii[0], c.g1, 1e-12);
        if (c.m == Modulation::Apsk32) {
            EXPECT_NEAR(radii.back() / radii[0], c.g2, 1e-12);
        }
    }
    ApskRings r{};
    Status s = apskRingsForCodeRate(Modulation::Apsk32, "2/3", r);
    EXPECT_FALSE(s);
    EXPECT_NE(s.message().find("code rate '2/3'"), std::string::npos) << s.message();
}

TEST(Waveforms, ModulationNames) {
    for (Modulation m : {Modulation::Bpsk, Modulation::Qpsk, Modulation::Oqpsk, Modulation::Psk8, Modulation::Qam16,
                         Modulation::Apsk16, Modulation::Apsk32, Modulation::Cw, Modulation::Noise}) {
        Modulation back{};
        ASSERT_TRUE(parseModulation(modulationName(m), back));
        EXPECT_EQ(back, m);
    }
    Modulation m{};
    EXPECT_TRUE(parseModulation("8PSK", m));
    EXPECT_EQ(m, Modulation::Psk8);
}

// ---- what a receiver sees ------------------------------------------------------

TEST(Waveforms, EvmAfterTimingRecoveryAt40dB) {
    std::printf("%-8s %-4s %9s %9s %7s %14s\n", "mod", "pulse", "EVM dB", "tau sym", "wrong", "at tau=0 dB");
    for (const Case& c : kCases) {
        const EvmResult r = measureEvm(c.m, c.shape, 0.25);
        std::printf("%-8s %-4s %9.2f %9.5f %7d %14.2f\n", modulationName(c.m), shapeName(c.shape), r.evmDb, r.tau,
                    r.wrongSymbols, r.evmAtSentDb);
        EXPECT_LT(r.evmDb, -30.0) << modulationName(c.m) << " " << shapeName(c.shape);
        EXPECT_LT(r.evmAtSentDb, -30.0) << modulationName(c.m) << " " << shapeName(c.shape);
        // Symbols at their exact times: the timing found is the one sent, and
        // the decisions are the symbols drawn.
        EXPECT_LT(std::fabs(r.tau), 0.01) << modulationName(c.m);
        EXPECT_EQ(r.wrongSymbols, 0) << modulationName(c.m);
    }
}

TEST(Waveforms, OccupiedBandAndSymbolRateLine) {
    std::printf("%-8s %-4s %12s %12s %8s %14s %10s\n", "mod", "pulse", "B99 Hz", "ideal Hz", "diff %", "line Hz",
                "line err");
    const int64_t n = int64_t{1} << 18;
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    cases.push_back({Modulation::Noise, PulseShape::RootRaisedCosine});
    for (const Case& c : cases) {
        WaveformSynth w(spec(c.m, c.shape), kFs, 11);
        const std::vector<cd> x = render(w, 0, n);
        const int nfft = 4096;
        const double b99 = band99(welch(x, nfft), kFs / nfft);
        const double ideal = idealBand99(c.shape, 0.25, kRs);
        const double line = cyclicLine(x, isOffset(c.m));
        std::printf("%-8s %-4s %12.0f %12.0f %8.3f %14.2f %10.2f\n", modulationName(c.m), shapeName(c.shape), b99,
                    ideal, 100 * (b99 / ideal - 1), line, line - kRs);
        EXPECT_NEAR(b99 / ideal, 1.0, 0.02) << modulationName(c.m) << " " << shapeName(c.shape);
        EXPECT_NEAR(line, kRs, kFs / static_cast<double>(n)) << modulationName(c.m) << " " << shapeName(c.shape);
    }
}

TEST(Waveforms, UnitAveragePower) {
    for (Modulation m : {Modulation::Bpsk, Modulation::Qpsk, Modulation::Oqpsk, Modulation::Psk8, Modulation::Qam16,
                         Modulation::Apsk16, Modulation::Apsk32, Modulation::Noise}) {
        for (PulseShape shape : {PulseShape::RootRaisedCosine, PulseShape::RaisedCosine}) {
            WaveformSynth w(spec(m, shape, 0.35, 2.1e6, -0.9e6), kFs, 3);
            const double p = meanPower(render(w, 0, 1 << 18));
            EXPECT_NEAR(p, 1.0, 0.03) << modulationName(m) << " " << shapeName(shape);
        }
    }
    WaveformSynth cw(spec(Modulation::Cw, PulseShape::RootRaisedCosine, 0.25, 0, 1.234567e6), kFs, 1);
    const std::vector<cd> t = render(cw, 0, 100000);
    for (size_t i = 0; i < t.size(); i += 997) {
        const cd want = std::polar(1.0, static_cast<double>(2 * kPi * std::fmod(1.234567e6L * i / 10e6L, 1.0L)));
        EXPECT_LT(std::abs(t[i] - want), 1e-10) << i;
    }
}

// The pulse sum against the sum evaluated directly at each sample instant,
// with the pulse formulas above in long double and the truncated pulse's
// energy by quadrature.
TEST(Waveforms, PulseSumMatchesDirectEvaluation) {
    const struct {
        Modulation m;
        PulseShape shape;
        double beta, rs, carrier;
        int span;
        int64_t first;
    } cases[] = {
        {Modulation::Qpsk, PulseShape::RootRaisedCosine, 0.25, kRs, kCarrier, 16, 123457},
        {Modulation::Qpsk, PulseShape::RootRaisedCosine, 0.25, kRs, kCarrier, 16, 5000000123},  // 500 s in
        {Modulation::Oqpsk, PulseShape::RootRaisedCosine, 0.25, kRs, 0, 16, 123457},
        {Modulation::Qam16, PulseShape::RootRaisedCosine, 0.05, 7.6e6, 0, 32, 123457},
        {Modulation::Psk8, PulseShape::RootRaisedCosine, 1.0, 2.5e6, -1.0e6, 16, 123457},
        {Modulation::Apsk32, PulseShape::RaisedCosine, 0.5, 3.3333e6, 0, 9, 123457},
        {Modulation::Bpsk, PulseShape::RaisedCosine, 0.25, 2.5e6, 2.0e6, 16, 123457},
        {Modulation::Noise, PulseShape::RootRaisedCosine, 0.2, 123456.7, 1e5, 16, 123457},
        // Whole numbers of samples a symbol that are not powers of two: taps
        // made once per phase, at j / 5 and j / 10.
        {Modulation::Qpsk, PulseShape::RootRaisedCosine, 0.25, 2e6, 1.5e6, 16, 5000000123},
        {Modulation::Oqpsk, PulseShape::RootRaisedCosine, 0.35, 1e6, 0, 16, 123457},
        {Modulation::Oqpsk, PulseShape::RootRaisedCosine, 0.35, 2e6, 0, 16, 123457},  // odd: per sample
        // A quarter of the rate, no carrier: the pair's QPSK, by lookup.
        {Modulation::Qpsk, PulseShape::RootRaisedCosine, 0.25, 2.5e6, 0, 16, 5000000123},
    };
    std::printf("%-8s %-4s %5s %12s %5s %11s %12s\n", "mod", "pulse", "beta", "Rs", "span", "first", "error dB");
    for (const auto& c : cases) {
        WaveformSynth w(spec(c.m, c.shape, c.beta, c.rs, c.carrier, c.span), kFs, 21);
        const int64_t first = c.first, n = 6000;
        const std::vector<cd> x = render(w, first, n);
        const long double a = 1 / std::sqrt(energyRef(c.shape, c.beta, c.span));
        const int64_t m0 = static_cast<int64_t>(first * c.rs / kFs) - c.span;
        const int64_t ms = static_cast<int64_t>(n * c.rs / kFs) + 2 * c.span + 2;
        std::vector<double2> sym(static_cast<size_t>(ms));
        w.drawSymbols(m0, ms, sym.data());
        const bool offset = isOffset(c.m);
        double err = 0, sig = 0;
        for (int64_t i = 0; i < n; ++i) {
            const long double u = static_cast<long double>(first + i) * c.rs / kFs;
            long double re = 0, im = 0;
            const int64_t centre = static_cast<int64_t>(std::floor(u)) - m0;
            for (int64_t k = std::max<int64_t>(0, centre - c.span / 2 - 2); k < std::min(ms, centre + c.span / 2 + 3); ++k) {
                const long double t = u - (m0 + k);
                re += sym[k].x * pulseRef(c.shape, c.beta, t, c.span);
                im += sym[k].y * pulseRef(c.shape, c.beta, offset ? t - 0.5L : t, c.span);
            }
            const long double cyc = std::fmod(static_cast<long double>(c.carrier) * (first + i) / 10e6L, 1.0L);
            const cd ref = cd(static_cast<double>(a * re), static_cast<double>(a * im)) *
                           std::polar(1.0, static_cast<double>(2 * std::numbers::pi_v<long double> * cyc));
            err += std::norm(x[i] - ref);
            sig += std::norm(ref);
        }
        const double db = 10 * std::log10(err / sig);
        std::printf("%-8s %-4s %5.2f %12.1f %5d %11lld %12.1f\n", modulationName(c.m), shapeName(c.shape), c.beta,
                    c.rs, c.span, static_cast<long long>(c.first), db);
        EXPECT_LT(db, -60.0) << modulationName(c.m) << " " << shapeName(c.shape) << " beta " << c.beta;
    }
}

// Each sample is the table's pulse sum at that sample's own fraction, to the
// bit, however many fractions the rate ratio brings (4 samples a symbol
// repeats four, an irrational ratio never repeats one; offset QPSK reads a
// second fraction per sample): the synthesiser keeps taps of recent
// fractions, and a kept one must never stand in for another.
TEST(Waveforms, EverySampleIsThePulseSumAtItsOwnFraction) {
    const struct {
        Modulation m;
        double rs;
        int span;
    } cases[] = {{Modulation::Qpsk, 2.5e6, 16}, {Modulation::Qpsk, kRs, 16},       {Modulation::Oqpsk, 2.5e6, 16},
                 {Modulation::Oqpsk, 1.1e6, 25}, {Modulation::Psk8, 3.3333e6, 9}, {Modulation::Qam16, 123456.7, 64},
                 // Sums by lookup of two-valued rails: BPSK's quadrature rail
                 // has two values of its own, 10 taps and 8 samples a symbol
                 // make other tables.
                 {Modulation::Bpsk, 2.5e6, 16},  {Modulation::Qpsk, 2.5e6, 9},    {Modulation::Oqpsk, 1.25e6, 16},
                 {Modulation::Qpsk, 2.5e6, 2}};
    for (const auto& c : cases) {
        const WaveformSpec sp = spec(c.m, PulseShape::RootRaisedCosine, 0.25, c.rs, 0, c.span);
        WaveformSynth w(sp, kFs, 4);
        const PulseTable table(sp.pulse, sp.rolloff, sp.pulseSymbols);
        const int64_t first = 777777, n = 5000;
        std::vector<double2> x(static_cast<size_t>(n));
        w.render(first, n, x.data());
        const int64_t m0 = static_cast<int64_t>(std::floor(first * c.rs / kFs)) - table.offset() - 2;
        const int64_t ms = static_cast<int64_t>(n * c.rs / kFs) + table.taps() + 8;
        std::vector<double2> sym(static_cast<size_t>(ms));
        w.drawSymbols(m0, ms, sym.data());
        std::vector<double> h(static_cast<size_t>(table.taps()));
        // Two running sums, the even taps' and the odd taps', in tap order.
        const auto sumAt = [&](double u) {
            const double fl = std::floor(u);
            table.tapsAt(u - fl, h.data());
            const double2* a = sym.data() + (static_cast<int64_t>(fl) - table.offset() - m0);
            double ex = 0, ey = 0, ox = 0, oy = 0;
            for (size_t j = 0; j < h.size(); j += 2) {
                ex += h[j] * a[j].x;
                ey += h[j] * a[j].y;
                ox += h[j + 1] * a[j + 1].x;
                oy += h[j + 1] * a[j + 1].y;
            }
            return double2{ex + ox, ey + oy};
        };
        int64_t differ = 0;
        for (int64_t i = 0; i < n; ++i) {
            const double u = static_cast<double>(first + i) * c.rs / kFs;
            const double2 s = sumAt(u);
            const double y = isOffset(c.m) ? sumAt(u - 0.5).y : s.y;
            differ += x[static_cast<size_t>(i)].x != w.amplitude() * s.x || x[static_cast<size_t>(i)].y != w.amplitude() * y;
        }
        EXPECT_EQ(differ, 0) << modulationName(c.m) << " at " << c.rs << " symbols/s";
    }
}

// ---- streaming ------------------------------------------------------------------

TEST(Waveforms, AnyBlockAloneGivesTheSameBits) {
    const struct {
        Modulation m;
        double rs;
    } cases[] = {{Modulation::Oqpsk, 1.7e6}, {Modulation::Apsk32, 1.7e6}, {Modulation::Noise, 1.7e6},
                 {Modulation::Cw, 1.7e6},    {Modulation::Qpsk, 2.5e6},   {Modulation::Oqpsk, 2.5e6}};
    for (const auto& [m, rs] : cases) {
        const WaveformSpec s = spec(m, PulseShape::RootRaisedCosine, 0.3, rs, 2.2e6);
        WaveformSynth whole(s, kFs, 9);
        std::vector<double2> a(40000), b(40000);
        whole.render(0, 40000, a.data());
        WaveformSynth pieces(s, kFs, 9);
        int64_t at = 0;
        for (int64_t len : {1, 63, 4096, 777, 10000, 25063}) {
            pieces.next(len, b.data() + at);
            at += len;
        }
        ASSERT_EQ(at, 40000);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double2)), 0) << modulationName(m);
        // A late block from a fresh synthesiser, and a copy used elsewhere first.
        WaveformSynth late(s, kFs, 9);
        WaveformSynth copy = late;
        std::vector<double2> c(5000), d(5000);
        late.render(31111, 5000, c.data());
        copy.render(0, 5000, d.data());
        copy.render(31111, 5000, d.data());
        EXPECT_EQ(std::memcmp(a.data() + 31111, c.data(), c.size() * sizeof(double2)), 0) << modulationName(m);
        EXPECT_EQ(std::memcmp(c.data(), d.data(), c.size() * sizeof(double2)), 0) << modulationName(m);
    }
}

// A gain given to render is the bits of multiplying by it afterwards, with
// and without a carrier, by lookup, by the kernel and for the tone.
TEST(Waveforms, GainAsMultiplyingAfterwards) {
    const struct {
        Modulation m;
        double rs, carrier;
    } cases[] = {{Modulation::Qpsk, 2.5e6, 0},    {Modulation::Qpsk, 2.5e6, 2.2e6}, {Modulation::Oqpsk, 2.5e6, 0},
                 {Modulation::Psk8, kRs, 0},      {Modulation::Psk8, kRs, -1e6},    {Modulation::Cw, kRs, 0},
                 {Modulation::Cw, kRs, 1.5e6}};
    for (const auto& c : cases) {
        WaveformSynth w(spec(c.m, PulseShape::RootRaisedCosine, 0.25, c.rs, c.carrier), kFs, 5);
        const double gain = 0.3711;
        std::vector<double2> a(9000), b(9000);
        w.render(1234, 9000, a.data());
        for (double2& v : a) v = {gain * v.x, gain * v.y};
        w.render(1234, 9000, b.data(), gain);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double2)), 0)
            << modulationName(c.m) << " carrier " << c.carrier;
    }
}

// Lookup needs each rail to take two values: QPSK's and BPSK's do, 8PSK's
// and 16QAM's do not; nor do more than 16 taps or tables beyond 64 KB.
TEST(Waveforms, RailTablesWhereTheRailsAllow) {
    const std::vector<double> taps(64 * 16, 0.01);
    const struct {
        Modulation m;
        int64_t phases;
        int32_t taps;
        bool made;
    } cases[] = {{Modulation::Qpsk, 4, 16, true},   {Modulation::Oqpsk, 8, 16, true}, {Modulation::Bpsk, 4, 16, true},
                 {Modulation::Bpsk, 8, 16, true},   {Modulation::Bpsk, 9, 16, false},  {Modulation::Qpsk, 16, 16, true},
                 {Modulation::Qpsk, 17, 16, false}, {Modulation::Qpsk, 4, 18, false},
                 {Modulation::Qpsk, 64, 10, true},  {Modulation::Psk8, 4, 16, false},  {Modulation::Qam16, 4, 16, false}};
    for (const auto& c : cases) {
        const std::vector<double2> points = constellation(c.m, defaultApskRings(c.m));
        const auto t = RailTables::make(points, taps.data(), c.phases, c.taps);
        EXPECT_EQ(t != nullptr, c.made) << modulationName(c.m) << " " << c.phases << " phases " << c.taps << " taps";
        if (!t) continue;
        // Codes name each point's value on each rail, the same value the same code.
        for (int r = 0; r < 2; ++r)
            for (size_t i = 0; i < points.size(); ++i)
                for (size_t k = 0; k < points.size(); ++k) {
                    const double vi = r == 0 ? points[i].x : points[i].y, vk = r == 0 ? points[k].x : points[k].y;
                    EXPECT_EQ(vi == vk, t->code(r, static_cast<int32_t>(i)) == t->code(r, static_cast<int32_t>(k)));
                }
    }
    // QPSK's rails are exactly +-c: the lookup's condition, and a constellation of mean 0.
    for (const double2& p : constellation(Modulation::Qpsk, {}))
        EXPECT_TRUE(std::fabs(p.x) == std::fabs(p.y) && std::fabs(p.x) == std::sqrt(0.5));
}

// The points drawn are the symbols drawn, across chunks and before 0.
TEST(Waveforms, DrawnIndicesAreTheSymbols) {
    const std::vector<double2> points = constellation(Modulation::Apsk16, defaultApskRings(Modulation::Apsk16));
    SeededSymbols a(77, points), b(77, points);
    std::vector<double2> sym(10000);
    std::vector<int32_t> idx(10000);
    for (int64_t first : {-5000, 0, 4090, 123456}) {
        a.draw(first, 10000, sym.data());
        b.drawIndices(first, 10000, idx.data());
        for (size_t i = 0; i < sym.size(); ++i)
            ASSERT_EQ(std::memcmp(&sym[i], &points[static_cast<size_t>(idx[i])], sizeof(double2)), 0) << first + i;
    }
    SeededSymbols noise(77, {});
    EXPECT_THROW(noise.drawIndices(0, 1, idx.data()), std::logic_error);
}

// Copies on threads of their own, each making every third block, give the
// blocks of one synthesiser working alone.
TEST(Waveforms, BlocksOnThreadsMatchOneThread) {
    const WaveformSpec s = spec(Modulation::Psk8, PulseShape::RootRaisedCosine, 0.2, 1.2345e6, -1.7e6);
    WaveformSynth one(s, kFs, 8);
    constexpr int64_t kBlock = 10007, kBlocks = 12;
    std::vector<double2> serial(kBlock * kBlocks), parallel(kBlock * kBlocks);
    one.next(kBlock * kBlocks, serial.data());
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t, w = one]() mutable {
            for (int64_t b = t; b < kBlocks; b += 3) w.render(b * kBlock, kBlock, parallel.data() + b * kBlock);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(double2)), 0);
}

// Noise of a given band: Gaussian (complex fourth moment twice the squared
// power), unit power, 99 % of it within the band the pulse gives.
TEST(Waveforms, BandLimitedNoiseOfAGivenBandwidth) {
    const WaveformSpec s = bandLimitedNoise(3e6, -1e6);
    ASSERT_TRUE(validateWaveform(s, kFs));
    EXPECT_DOUBLE_EQ(occupiedBandwidth(s), 3e6);
    WaveformSynth w(s, kFs, 6);
    const std::vector<cd> x = render(w, 0, 1 << 18);
    double p2 = 0, p4 = 0;
    for (cd v : x) p2 += std::norm(v), p4 += std::norm(v) * std::norm(v);
    p2 /= static_cast<double>(x.size());
    p4 /= static_cast<double>(x.size());
    EXPECT_NEAR(p2, 1.0, 0.03);
    EXPECT_NEAR(p4 / (p2 * p2), 2.0, 0.05);
    const double b99 = band99(welch(x, 4096), kFs / 4096);
    EXPECT_NEAR(b99 / idealBand99(PulseShape::RootRaisedCosine, 0.1, s.symbolRate), 1.0, 0.02);
}

TEST(Waveforms, SeedMakesTheSymbols) {
    const WaveformSpec s = spec(Modulation::Qam16);
    WaveformSynth a(s, kFs, 1), b(s, kFs, 1), c(s, kFs, 2);
    const auto xa = render(a, 0, 3000), xb = render(b, 0, 3000), xc = render(c, 0, 3000);
    EXPECT_EQ(xa, xb);
    EXPECT_NE(xa, xc);
    // Neighbouring chunks of one stream are unrelated draws.
    std::vector<double2> s1(4096), s2(4096);
    a.drawSymbols(0, 4096, s1.data());
    a.drawSymbols(4096, 4096, s2.data());
    int same = 0;
    for (int i = 0; i < 4096; ++i) same += s1[i].x == s2[i].x && s1[i].y == s2[i].y;
    EXPECT_NEAR(same, 4096 / 16, 60);
}

// ---- bursts ---------------------------------------------------------------------

TEST(Waveforms, BurstEdgesAtTheirScheduledSamples) {
    const struct {
        int64_t start, length, period, ramp;
    } cases[] = {{1000, 3000, 5000, 100}, {0, 777, 1000, 0}, {17, 20, 33, 10}};
    const int64_t total = 20000;
    for (const auto& c : cases) {
        BurstSchedule b;
        ASSERT_TRUE(BurstSchedule::periodic(c.start, c.length, c.period, total, c.ramp, b));
        WaveformSynth w(spec(Modulation::Qpsk, PulseShape::RootRaisedCosine, 0.25, 2e6, 1e6), kFs, 4);
        std::vector<double2> x(total), g(total);
        w.render(0, total, x.data());
        g = x;
        // Applied in uneven blocks, as a stream would.
        for (int64_t at = 0; at < total; at += 1237) b.apply(at, std::min<int64_t>(1237, total - at), x.data() + at);
        // The edges as the samples show them.
        std::vector<BurstInterval> found;
        for (int64_t n = 0; n < total; ++n) {
            const bool on = x[n].x != 0.0 || x[n].y != 0.0;
            if (on && (found.empty() || found.back().start + found.back().length != n)) found.push_back({n, 0});
            if (on) ++found.back().length;
        }
        const std::vector<BurstInterval> expect = b.annotations(total);
        ASSERT_EQ(found.size(), expect.size()) << c.start;
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].start, c.start + static_cast<int64_t>(i) * c.period);
            EXPECT_EQ(found[i].start, expect[i].start);
            EXPECT_EQ(found[i].length, expect[i].length);
            EXPECT_EQ(found[i].length, std::min(c.length, total - found[i].start));
        }
        // The ramp: raised cosine over `ramp` samples inside each edge.
        const int64_t s0 = c.start;
        for (int64_t k = 0; k < c.ramp; ++k) {
            const double want = 0.5 * (1 - std::cos(kPi * (k + 0.5) / c.ramp));
            EXPECT_NEAR(x[s0 + k].x, g[s0 + k].x * want, 1e-15);
            EXPECT_NEAR(x[s0 + c.length - 1 - k].y, g[s0 + c.length - 1 - k].y * want, 1e-15);
        }
        if (c.length > 2 * c.ramp) {
            EXPECT_EQ(x[s0 + c.ramp].x, g[s0 + c.ramp].x);
        }
    }
}

TEST(Waveforms, BurstListsAndTheirFaults) {
    BurstSchedule b;
    ASSERT_TRUE(BurstSchedule::fromIntervals({{10, 5}, {40, 100}, {140, 1}}, 0, b));
    EXPECT_EQ(b.gain(9), 0.0);
    EXPECT_EQ(b.gain(10), 1.0);
    EXPECT_EQ(b.gain(15), 0.0);
    EXPECT_EQ(b.gain(140), 1.0);
    EXPECT_EQ(b.annotations(100).size(), 2u);
    EXPECT_EQ(b.annotations(100)[1].length, 60);
    const struct {
        std::vector<BurstInterval> v;
        int64_t ramp;
        const char* message;
    } bad[] = {{{{10, 5}, {12, 5}}, 0, "burst 2 begins before the one before it ends"},
               {{{-1, 5}}, 0, "burst 1 starts before the recording"},
               {{{0, 0}}, 0, "burst 1 has no length"},
               {{{0, 9}}, 5, "burst 1 is shorter than its two ramps"},
               {{{0, 9}}, -1, "burst ramp must not be negative"}};
    for (const auto& c : bad) {
        const Status s = BurstSchedule::fromIntervals(c.v, c.ramp, b);
        EXPECT_EQ(s.message(), c.message);
    }
    EXPECT_EQ(BurstSchedule::periodic(0, 10, 5, 100, 0, b).message(), "burst period must be at least the burst length");
    EXPECT_EQ(BurstSchedule::periodic(0, 1, 1, INT64_MAX, 0, b).message(),
              "more than 1048576 bursts: give a longer period");
    ASSERT_TRUE(BurstSchedule::periodic(5, 1, 1, 5 + BurstSchedule::kMaxBursts, 0, b));
    EXPECT_EQ(static_cast<int64_t>(b.intervals().size()), BurstSchedule::kMaxBursts);
}

// A stretch is uniform exactly when every sample's gain is the same 0 or 1:
// checked against gain() over stretches that start and end everywhere
// around two ramped bursts.
TEST(Waveforms, UniformStretchesAreThoseOfOneGain) {
    BurstSchedule b;
    ASSERT_TRUE(BurstSchedule::fromIntervals({{20, 30}, {60, 10}}, 4, b));
    for (int64_t first = 0; first < 80; ++first)
        for (int64_t count = 1; first + count <= 85; ++count) {
            double g0 = b.gain(first);
            bool same = g0 == 0.0 || g0 == 1.0;
            for (int64_t n = first; n < first + count; ++n) same = same && b.gain(n) == g0;
            double g = -1;
            const bool uniform = b.uniform(first, count, g);
            ASSERT_EQ(uniform, same) << first << " + " << count;
            if (uniform) {
                ASSERT_EQ(g, g0) << first << " + " << count;
            }
        }
}

// Schedules in seconds as files give them, laid on indices round(t fs) + origin.
TEST(Waveforms, BurstTimesOnSampleIndices) {
    const auto periodic = [](double start, double length, double period, double ramp) {
        BurstTimes t;
        t.start = start, t.length = length, t.period = period, t.ramp = ramp;
        return t;
    };
    BurstTimes list;
    list.intervals = {{-0.5, 0.2}, {-0.1, 0.3}, {0.5, 0.1}, {2.0, 0.1}};
    const struct {
        BurstTimes t;
        int64_t origin, end;
        std::vector<BurstInterval> expect;
        int64_t ramp;
    } cases[] = {
        // 1 kHz: a start of -0.25 s with the origin at 300 is index 50; then every 100.
        {periodic(-0.25, 0.02, 0.1, 0.001), 300, 560, {{50, 20}, {150, 20}, {250, 20}, {350, 20}, {450, 20}, {550, 20}}, 1},
        // Bursts wholly before index 0 are left out, whole periods on.
        {periodic(-0.25, 0.02, 0.1, 0.0), 0, 400, {{50, 20}, {150, 20}, {250, 20}, {350, 20}}, 0},
        // A list: the first ends before index 0, the last begins at or after the end.
        {list, 200, 1000, {{100, 300}, {700, 100}}, 0},
    };
    for (const auto& c : cases) {
        BurstSchedule b;
        ASSERT_TRUE(scheduleOf(c.t, 1000.0, c.origin, c.end, b));
        ASSERT_EQ(b.intervals().size(), c.expect.size());
        for (size_t i = 0; i < c.expect.size(); ++i) {
            EXPECT_EQ(b.intervals()[i].start, c.expect[i].start);
            EXPECT_EQ(b.intervals()[i].length, c.expect[i].length);
        }
        EXPECT_EQ(b.ramp(), c.ramp);
    }
    EXPECT_EQ(earliestBurst(list), -0.5);
    EXPECT_EQ(earliestBurst(periodic(0.3, 1, 2, 0)), 0.0);
    BurstSchedule b;
    EXPECT_EQ(scheduleOf(periodic(0, 0.0001, 1, 0), 1000.0, 0, 100, b).message(),
              "bursts have no length at this sample rate");
    EXPECT_EQ(scheduleOf(periodic(NAN, 1, 2, 0), 1000.0, 0, 100, b).message(),
              "burst times must be finite numbers of seconds");
    EXPECT_EQ(scheduleOf(periodic(0, 0.01, 0.02, 0.006), 1000.0, 0, 100, b).message(),
              "burst 1 is shorter than its two ramps");
}

// What every caller of a job checks before it lays a schedule (the command's
// files and options, the C structs): each fault in one sentence, good ones
// at any start a link delay can bring into a recording.
TEST(Waveforms, BurstTimesCheckedAsTheJobsLayThem) {
    const auto periodic = [](double start, double length, double period, double ramp) {
        BurstTimes t;
        t.start = start, t.length = length, t.period = period, t.ramp = ramp;
        return t;
    };
    const auto intervals = [](std::vector<std::pair<double, double>> v, double ramp) {
        BurstTimes t;
        t.intervals = std::move(v);
        t.ramp = ramp;
        return t;
    };
    const struct {
        BurstTimes t;
        const char* fault;  // nullptr: accepted
    } cases[] = {
        {periodic(-0.26, 0.02, 0.03, 0.0001), nullptr},
        {periodic(0, 0.01, 0.01, 0), nullptr},
        {intervals({{-0.26, 0.04}, {-0.2, 0.025}}, 0.00005), nullptr},
        {periodic(0, INFINITY, 1, 0), "burst times must be finite numbers of seconds"},
        {intervals({{0, 0.01}, {NAN, 0.01}}, 0), "burst times must be finite numbers of seconds"},
        {periodic(0, 0.01, 0.02, -0.001), "burst ramp must not be negative"},
        {periodic(0, 0, 0.02, 0), "bursts must have a positive length"},
        {periodic(0, -0.01, 0.02, 0), "bursts must have a positive length"},
        {intervals({{0, 0.01}, {0.5, 0}}, 0), "burst 2 must have a positive length"},
        {periodic(0, 0.02, 0.01, 0), "burst period must be at least the burst length"},
        {periodic(0, 0.01, 0.02, 0.006), "burst 1 is shorter than its two ramps"},
        {intervals({{-0.26, 0.05}, {-0.24, 0.01}}, 0), "burst 2 begins before the one before it ends"},
        {periodic(0, 0.0001, 1, 0), "bursts have no length at this sample rate"},
    };
    for (const auto& c : cases) {
        const Status st = checkBurstTimes(c.t, 1000.0, 2.0);
        if (c.fault == nullptr)
            EXPECT_TRUE(st) << st.message();
        else
            EXPECT_EQ(st.message(), c.fault);
    }
    // At 1 Msps, a burst every 2 us over 2 s and the second before it.
    EXPECT_EQ(checkBurstTimes(periodic(0, 0.000001, 0.000002, 0), 1e6, 2.0).message(),
              "more than 1048576 bursts: give a longer period");
    EXPECT_EQ(checkBurstTimes(periodic(0, 0.01, 0.02, 0), 1000.0, NAN).message(),
              "burst times must be finite numbers of seconds");
}

// ---- bad input --------------------------------------------------------------------

TEST(Waveforms, BadInputNamesTheFault) {
    const struct {
        WaveformSpec s;
        const char* message;
    } cases[] = {
        {spec(Modulation::Qpsk, PulseShape::RootRaisedCosine, 0.25, 6.5e6, 0),
         "occupied band (1 + roll-off) x symbol rate = 8125000 Hz exceeds 0.8 of the sample rate (8000000 Hz)"},
        {spec(Modulation::Qpsk, PulseShape::RootRaisedCosine, 0.25, 2e6, 4e6),
         "carrier 4000000 Hz puts the band [2750000 Hz, 5250000 Hz] outside the recording's band [-5000000 Hz, "
         "5000000 Hz]"},
        {spec(Modulation::Cw, PulseShape::RootRaisedCosine, 0.25, 0, -5e6),
         "carrier -5000000 Hz puts the band [-5000000 Hz, -5000000 Hz] outside the recording's band [-5000000 Hz, "
         "5000000 Hz]"},
        {spec(Modulation::Qpsk, PulseShape::RootRaisedCosine, 0.0), "roll-off 0 is outside (0, 1]"},
        {spec(Modulation::Qpsk, PulseShape::RaisedCosine, 1.5), "roll-off 1.5 is outside (0, 1]"},
        {spec(Modulation::Qpsk, PulseShape::RaisedCosine, NAN), "roll-off nan is outside (0, 1]"},
        {spec(Modulation::Qpsk, PulseShape::RootRaisedCosine, 0.25, -1), "symbol rate must be a positive number of symbols/s"},
        {spec(Modulation::Qpsk, PulseShape::RootRaisedCosine, 0.25, kRs, 0, 0), "pulse length must be 1 to 256 symbols"},
    };
    for (const auto& c : cases) {
        const Status s = validateWaveform(c.s, kFs);
        EXPECT_EQ(s.code(), Status::Code::InvalidArgument);
        EXPECT_EQ(s.message(), c.message);
        try {
            WaveformSynth w(c.s, kFs, 1);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    const BandEdges e = bandEdges(spec(Modulation::Qpsk, PulseShape::RootRaisedCosine, 0.25, 2e6, 1.7e6));
    EXPECT_EQ(e.lowerHz, 0.45e6);
    EXPECT_EQ(e.upperHz, 2.95e6);
    // The edges themselves are allowed.
    EXPECT_TRUE(validateWaveform(spec(Modulation::Qpsk, PulseShape::RootRaisedCosine, 0.25, 6.4e6, 0), kFs));
    EXPECT_TRUE(validateWaveform(spec(Modulation::Qpsk, PulseShape::RootRaisedCosine, 1.0, 2e6, 3e6), kFs));
    WaveformSpec rings = spec(Modulation::Apsk32);
    rings.rings = ApskRings{3.0, 2.0};
    EXPECT_EQ(validateWaveform(rings, kFs).message(), "32apsk ring ratio gamma2 must be a number above gamma1");
    Modulation m{};
    const Status s = parseModulation("9psk", m);
    EXPECT_EQ(s.message(), "unknown modulation '9psk' (known: bpsk, qpsk, oqpsk, 8psk, 16qam, 16apsk, 32apsk, cw, noise)");
}
