// The shaping pulses evaluated directly in long double, and their energy by
// Simpson's rule: the references the synthesisers' tables are checked by.
#pragma once

#include <cmath>
#include <numbers>

#include "dsp/shaping_pulse.h"

namespace corvane::test {

inline long double rrc(long double b, long double t) {
    const long double pi = std::numbers::pi_v<long double>;
    if (t == 0) return 1 - b + 4 * b / pi;
    const long double q = 4 * b * t;
    if (std::fabs(std::fabs(q) - 1) < 1e-9L) {
        const long double a = pi / (4 * b);
        return b / std::sqrt(2.0L) * ((1 + 2 / pi) * std::sin(a) + (1 - 2 / pi) * std::cos(a));
    }
    return (std::sin(pi * t * (1 - b)) + q * std::cos(pi * t * (1 + b))) / (pi * t * (1 - q * q));
}

inline long double rc(long double b, long double t) {
    const long double pi = std::numbers::pi_v<long double>;
    auto sinc = [&](long double x) { return x == 0 ? 1.0L : std::sin(pi * x) / (pi * x); };
    const long double q = 2 * b * t;
    if (std::fabs(std::fabs(q) - 1) < 1e-9L) return pi / 4 * sinc(1 / (2 * b));
    return sinc(t) * std::cos(pi * b * t) / (1 - q * q);
}

inline long double pulseRef(PulseShape s, double b, long double t, int span) {
    if (t < -0.5L * span || t >= 0.5L * span) return 0;
    return s == PulseShape::RootRaisedCosine ? rrc(b, t) : rc(b, t);
}

// Integral of the truncated pulse squared by Simpson's rule, in symbols.
inline long double energyRef(PulseShape s, double b, int span) {
    const int n = 20000 * span;  // even
    const long double h = static_cast<long double>(span) / n;
    long double sum = 0;
    for (int i = 0; i <= n; ++i) {
        const long double t = -0.5L * span + i * h;
        const long double v = t >= 0.5L * span ? pulseRef(s, b, t - 1e-15L, span) : pulseRef(s, b, t, span);
        sum += (i == 0 || i == n ? 1 : (i % 2 ? 4 : 2)) * v * v;
    }
    return sum * h / 3;
}

}  // namespace corvane::test
