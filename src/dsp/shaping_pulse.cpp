#include "dsp/shaping_pulse.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/math_constants.h"

namespace corvane {

namespace {

// Within this distance of a zero of the denominator the formula loses its
// digits; the limit is used there (the pulse moves less than 1e-8 over it).
constexpr double kNearPole = 1e-8;

double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

double rootRaisedCosine(double b, double t) {
    if (t == 0.0) return 1.0 - b + 4.0 * b / kPi;
    const double q = 4.0 * b * t;
    if (std::fabs(1.0 - q * q) < kNearPole)
        return b / std::numbers::sqrt2 *
               ((1.0 + 2.0 / kPi) * std::sin(kPi / (4.0 * b)) + (1.0 - 2.0 / kPi) * std::cos(kPi / (4.0 * b)));
    return (std::sin(kPi * t * (1.0 - b)) + q * std::cos(kPi * t * (1.0 + b))) / (kPi * t * (1.0 - q * q));
}

double raisedCosine(double b, double t) {
    const double q = 2.0 * b * t;
    if (std::fabs(1.0 - q * q) < kNearPole) return kPi / 4.0 * sinc(1.0 / (2.0 * b));
    return sinc(t) * std::cos(kPi * b * t) / (1.0 - q * q);
}

}  // namespace

double pulseValue(PulseShape shape, double beta, double t) {
    return shape == PulseShape::RootRaisedCosine ? rootRaisedCosine(beta, t) : raisedCosine(beta, t);
}

PulseTable::PulseTable(PulseShape shape, double beta, int32_t spanSymbols)
    : taps_(spanSymbols + spanSymbols % 2), offset_((spanSymbols - 1) / 2) {
    const size_t n = static_cast<size_t>(kPhases) * taps_;
    value_.assign(n, 0.0);
    slope_.assign(n, 0.0);
    const double half = 0.5 * spanSymbols;
    // The window's edges fall on phases (0, or kPhases / 2 for an odd span),
    // so every interpolation cell lies wholly inside the window or outside.
    // The pulse at the kPhases + 1 points of each tap's cells, each point
    // once: the end of one phase's cell is the start of the next one's.
    const auto taps = static_cast<size_t>(taps_);
    std::vector<double> at((static_cast<size_t>(kPhases) + 1) * taps);
    for (int32_t k = 0; k <= kPhases; ++k)
        for (int32_t j = 0; j < taps_; ++j)
            at[static_cast<size_t>(k) * taps + static_cast<size_t>(j)] =
                pulseValue(shape, beta, static_cast<double>(k) / kPhases + offset_ - j);
    for (int32_t k = 0; k < kPhases; ++k) {
        for (int32_t j = 0; j < taps_; ++j) {
            const double t0 = static_cast<double>(k) / kPhases + offset_ - j;
            if (t0 < -half || t0 >= half) continue;
            const size_t i = static_cast<size_t>(k) * taps + static_cast<size_t>(j);
            const double a = at[i];
            const double b = at[i + taps];
            value_[i] = a;
            slope_[i] = b - a;
            energy_ += (a * a + a * b + b * b) / 3.0 / kPhases;
        }
    }
}

std::vector<double> PulseTable::blendRows(int32_t width) const {
    std::vector<double> rows(static_cast<size_t>(kPhases) * 2 * static_cast<size_t>(width), 0.0);
    for (int32_t k = 0; k < kPhases; ++k) {
        double* row = rows.data() + static_cast<size_t>(k) * 2 * static_cast<size_t>(width);
        std::copy_n(value_.data() + static_cast<size_t>(k) * taps_, taps_, row);
        std::copy_n(slope_.data() + static_cast<size_t>(k) * taps_, taps_, row + width);
    }
    return rows;
}

}  // namespace corvane
