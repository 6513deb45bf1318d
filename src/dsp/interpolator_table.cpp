#include "dsp/interpolator_table.h"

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

std::vector<double> buildTable() {
    std::vector<double> table(static_cast<size_t>(kInterpolatorPhases) * 2 * kTaps);
    auto taps = [](int32_t p, int32_t t) {
        const double mu = static_cast<double>(p) / kInterpolatorPhases;
        return interpolatorTap(static_cast<double>(t - kInterpolatorHalf + 1) - mu);
    };
    for (int32_t p = 0; p < kInterpolatorPhases; ++p) {
        double* row = table.data() + static_cast<size_t>(p) * 2 * kTaps;
        for (int32_t t = 0; t < kTaps; ++t) {
            row[t] = taps(p, t);
            row[kTaps + t] = taps(p + 1, t) - row[t];
        }
    }
    return table;
}

}  // namespace

double interpolatorTap(double tau) {
    const double half = kInterpolatorHalf;
    if (!(std::fabs(tau) < half)) return 0.0;
    if (tau == std::nearbyint(tau)) return tau == 0.0 ? 1.0 : 0.0;
    const double r = tau / half;
    const double window = besselI0(kInterpolatorBeta * std::sqrt(1.0 - r * r)) / besselI0(kInterpolatorBeta);
    return std::sin(kPi * tau) / (kPi * tau) * window;
}

const double* interpolatorTable() {
    static const std::vector<double> table = buildTable();
    return table.data();
}

}  // namespace corvane
