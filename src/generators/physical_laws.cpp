/*
 * Turns one link's smooth delay and phase fits into cubic laws, block by block, in coefficients
 * counted from each block's first sample. lawsOf samples inputDelay and the phase through
 * fitCubic, which hands back the cubic and its measured error; the errors gather in the caller's
 * report as running maxima. withCarrier then merges a finished delay law into the phase law of the
 * same block, while delayRange goes straight to inputDelay and needs no laws. The arithmetic stays
 * in long double until a coefficient is stored.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "generators/physical_job.h"

namespace corvane {

namespace {

constexpr long double kPiLong = 3.141592653589793238462643383279502884L;

using Cubic = std::array<long double, 4>;  // c0 + c1 x + c2 x^2 + c3 x^3

// The cubic through f at the four Chebyshev nodes of [0, width], and the
// largest deviation from f at the ends and halfway between the nodes.
template <class F>
Cubic fitCubic(const F& f, long double width, long double& error) {
    // The nodes' cosines once: every law block of every link takes them.
    static const std::array<long double, 4> kNodes = [] {
        std::array<long double, 4> c{};
        for (int i = 0; i < 4; ++i) c[static_cast<size_t>(i)] = std::cos((2 * i + 1) * kPiLong / 8);
        return c;
    }();
    long double x[4], y[4];
    for (int i = 0; i < 4; ++i) {
        // cos falls as i grows, so x[0] is the node nearest width and x[3] the one nearest 0.
        x[i] = width / 2 * (1 + kNodes[static_cast<size_t>(i)]);
        y[i] = f(x[i]);
    }
    // Newton's divided differences, then expanded into powers of x.
    long double d[4] = {y[0], y[1], y[2], y[3]};
    // Runs i downwards so that d[i - 1] still holds the previous order's difference when d[i] is
    // overwritten.
    for (int k = 1; k < 4; ++k)
        for (int i = 3; i >= k; --i) d[i] = (d[i] - d[i - 1]) / (x[i] - x[i - k]);
    Cubic c{d[3], 0, 0, 0};
    for (int k = 2; k >= 0; --k) {
        // c <- c (x - x[k]) + d[k]
        for (int p = 3; p >= 1; --p) c[p] = c[p - 1] - x[k] * c[p];
        c[0] = d[k] - x[k] * c[0];
    }
    const auto at = [&](long double t) { return ((c[3] * t + c[2]) * t + c[1]) * t + c[0]; };
    // The error is sampled at these five points only, so it is a measured figure and not a strict
    // bound.
    const long double checks[] = {0, (x[0] + x[1]) / 2, (x[1] + x[2]) / 2, (x[2] + x[3]) / 2, width};
    error = 0;
    for (long double t : checks) error = std::max(error, std::fabs(at(t) - f(t)));
    return c;
}

}  // namespace

long double inputDelay(const LinkModel& link, const LinkFits& fits, double fs, long double n) {
    const long double t = link.sampleTime(n, fs);
    // With t = n / fs this comes to fs tau: a delay of 0.0002 s at 1 MHz gives 200 samples.
    return n - fs * (t - static_cast<long double>(fits.delay(static_cast<double>(t))));
}

LinkLaws lawsOf(const LinkModel& link, const LinkFits& fits, double fs, long long from, long long to,
                PhysicalReport& report) {
    LinkLaws laws;
    // An empty range (from >= to) leaves these infinities and no laws.
    laws.minDelay = INFINITY;
    laws.maxDelay = -INFINITY;
    for (long long a = from; a < to; a += kLawBlock) {
        // Offset of the block's last sample: 10000 samples from 0 give widths 4095, 4095 and 1807.
        const long double width = static_cast<long double>(std::min<long long>(kLawBlock, to - a) - 1);
        const auto timeAt = [&](long double x) { return link.sampleTime(a + x, fs); };
        const auto delay = [&](long double x) { return inputDelay(link, fits, fs, a + x); };
        const auto turns = [&](long double x) {
            return static_cast<long double>(fits.phase(static_cast<double>(timeAt(x)))) / (2 * kPiLong);
        };
        long double delayError = 0, phaseError = 0;
        // A block of one sample has width 0, where all four nodes would coincide and the divided
        // differences divide by zero; hence at least 1.
        const Cubic d = fitCubic(delay, std::max<long double>(width, 1), delayError);
        const Cubic p = fitCubic(turns, std::max<long double>(width, 1), phaseError);
        report.maxDelayFitError = std::max(report.maxDelayFitError, static_cast<double>(delayError / fs));
        report.maxPhaseFitError = std::max(report.maxPhaseFitError, static_cast<double>(phaseError * 2 * kPiLong));
        DelayLaw law{a, {static_cast<double>(d[0]), static_cast<double>(d[1]), static_cast<double>(d[2]),
                         static_cast<double>(d[3])}};
        laws.delay.push_back(law);
        for (long double x : {0.0L, width}) {
            laws.minDelay = std::min(laws.minDelay, law.at(a + static_cast<long long>(x)));
            laws.maxDelay = std::max(laws.maxDelay, law.at(a + static_cast<long long>(x)));
        }
        // Whole turns do not change the rotation, and dropping them leaves the double its digits
        // for the fraction: 12345.75 becomes -0.25.
        const long double c0 = p[0] - std::nearbyint(p[0]);
        laws.phase.push_back(PhaseLaw::polynomial(a, static_cast<double>(c0), static_cast<double>(p[1]),
                                                  static_cast<double>(p[2]), static_cast<double>(p[3])));
    }
    return laws;
}

PhaseLaw withCarrier(const PhaseLaw& phase, const DelayLaw& delay, double cycles) {
    const long double c = cycles;
    const auto turn = [&](int i) { return static_cast<long double>(phase.turns[i].hi) + phase.turns[i].lo; };
    // With n = origin + x, cycles (n - D(n)) splits by powers of x; this is its constant part. For
    // cycles 0.25, origin 4096 and a delay of 101 it adds 998.75 turns, kept as -0.25.
    long double c0 = turn(0) + c * (static_cast<long double>(phase.origin) - delay.samples[0]);
    c0 -= std::nearbyint(c0);
    return PhaseLaw::polynomial(phase.origin, static_cast<double>(c0),
                                static_cast<double>(turn(1) + c * (1 - static_cast<long double>(delay.samples[1]))),
                                static_cast<double>(turn(2) - c * delay.samples[2]),
                                static_cast<double>(turn(3) - c * delay.samples[3]));
}

std::pair<double, double> delayRange(const LinkModel& link, const LinkFits& fits, double fs, long long samples) {
    constexpr long long kStep = 1 << 18;
    constexpr double kMargin = 16;
    double lo = INFINITY, hi = -INFINITY;
    // Clamping the step makes the last sample a scan point too: 600000 samples are read at 0,
    // 262144, 524288 and 599999.
    for (long long n = 0;; n = std::min(samples - 1, n + kStep)) {
        const auto d = static_cast<double>(inputDelay(link, fits, fs, static_cast<long double>(n)));
        lo = std::min(lo, d);
        hi = std::max(hi, d);
        if (n == samples - 1) break;
    }
    return {lo - kMargin, hi + kMargin};
}

}  // namespace corvane
