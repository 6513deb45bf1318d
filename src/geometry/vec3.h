// Three-vectors in extended precision: light-time phases reach 1e9 cycles,
// so the geometry is carried in long double and rounded only at the end.
#pragma once

#include <cmath>

namespace corvane {

struct Vec3L {
    long double x = 0, y = 0, z = 0;
};

inline Vec3L operator+(const Vec3L& a, const Vec3L& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3L operator-(const Vec3L& a, const Vec3L& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3L operator*(long double s, const Vec3L& a) { return {s * a.x, s * a.y, s * a.z}; }
inline long double dot(const Vec3L& a, const Vec3L& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline long double norm(const Vec3L& a) { return std::sqrt(dot(a, a)); }

// Rotation about Z by angle (radians, positive counter-clockwise seen from +Z).
inline Vec3L rotateZ(const Vec3L& a, long double angle) {
    const long double c = std::cos(angle), s = std::sin(angle);
    return {c * a.x - s * a.y, s * a.x + c * a.y, a.z};
}

// omega x a for a rotation rate omega about Z.
inline Vec3L crossZ(long double omega, const Vec3L& a) { return {-omega * a.y, omega * a.x, 0}; }

}  // namespace corvane
