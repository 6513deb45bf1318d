#include "dsp/interpolator_table.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/math_constants.h"

namespace corvane {

namespace {

constexpr int32_t kTaps = kernels::kInterpolatorTaps;

// The modified Bessel function I0 by its power series, which converges fast
// for the window's arguments (at most beta).
double besselI0(double x) {
    const double q = x * x / 4.0;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 60 && term > sum * 1e-18; ++k) {
        term *= q / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
    }
    return sum;
}

// h(tau) given the window's denominator I0(beta).
double tapOf(double tau, double i0Beta) {
    const double half = kInterpolatorHalf;
    if (!(std::fabs(tau) < half)) return 0.0;
    if (tau == std::nearbyint(tau)) return tau == 0.0 ? 1.0 : 0.0;
    const double r = tau / half;
    const double window = besselI0(kInterpolatorBeta * std::sqrt(1.0 - r * r)) / i0Beta;
    return std::sin(kPi * tau) / (kPi * tau) * window;
}

// Each phase's taps made once (row p's differences need row p + 1's taps),
// and I0(beta) once: a job's first delayed sample waits for the table.
std::vector<double> buildTable() {
    const double i0Beta = besselI0(kInterpolatorBeta);
    auto tapsAt = [&](int32_t p, double* taps) {
        const double mu = static_cast<double>(p) / kInterpolatorPhases;
        for (int32_t t = 0; t < kTaps; ++t)
            taps[t] = tapOf(static_cast<double>(t - kInterpolatorHalf + 1) - mu, i0Beta);
    };
    std::vector<double> table(static_cast<size_t>(kInterpolatorPhases) * 2 * kTaps);
    double next[kTaps];
    tapsAt(0, next);
    for (int32_t p = 0; p < kInterpolatorPhases; ++p) {
        double* row = table.data() + static_cast<size_t>(p) * 2 * kTaps;
        std::copy(next, next + kTaps, row);
        tapsAt(p + 1, next);
        for (int32_t t = 0; t < kTaps; ++t) row[kTaps + t] = next[t] - row[t];
    }
    return table;
}

}  // namespace

double interpolatorTap(double tau) { return tapOf(tau, besselI0(kInterpolatorBeta)); }

const double* interpolatorTable() {
    static const std::vector<double> table = buildTable();
    return table.data();
}

}  // namespace corvane
