// The phase rotation that every shifter, mapper and delay stage shares.
#pragma once

#include <cmath>

#include "core/sample_types.h"

namespace corvane {

// Cosines and sines below this magnitude count as exactly 0, so that a turn
// by a multiple of pi/2 is exact instead of leaking a 1e-16 residue.
inline constexpr double kZeroingThreshold = 1.4901e-8;

inline double zeroTiny(double v) { return std::fabs(v) < kZeroingThreshold ? 0.0 : v; }

// cos and sin of one angle after zeroing; a non-finite angle gives NaNs,
// which the rotation passes on rather than hiding.
struct Rotor {
    double u;  // cosine
    double w;  // sine
};

inline Rotor rotorFor(double theta) { return {zeroTiny(std::cos(theta)), zeroTiny(std::sin(theta))}; }

inline void rotate(double2& s, Rotor r) {
    const double x = s.x;
    const double y = s.y;
    s.x = x * r.u - y * r.w;
    s.y = x * r.w + y * r.u;
}

inline void rotate(double2& s, double theta) { rotate(s, rotorFor(theta)); }

}  // namespace corvane
