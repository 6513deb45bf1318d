// An independent model of the physical link geometry for the tests: its own
// Earth rotation, geodetic conversion, exact Kepler propagation (f and g
// functions) and light-time iteration, all in long double, and rates by
// five-point stencils of the delays and phases instead of range rates.
#pragma once

#include <cmath>
#include <functional>

namespace physics_reference {

using LD = long double;
struct V {
    LD x, y, z;
};
inline V add(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V sub(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V mul(LD s, V a) { return {s * a.x, s * a.y, s * a.z}; }
inline LD len(V a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
inline LD dotp(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

constexpr LD kC = 299792458.0L, kOmega = 7.2921150e-5L, kMu = 3.986004418e14L;
constexpr LD kPi = 3.141592653589793238462643383279502884L;

// WGS84 from a and 1/f.
inline V wgs84(LD lonDeg, LD latDeg, LD h) {
    const LD a = 6378137.0L, f = 1 / 298.257223563L, e2 = 2 * f - f * f;
    const LD lat = latDeg * kPi / 180, lon = lonDeg * kPi / 180;
    const LD n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    return {(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
            (n * (1 - e2) + h) * std::sin(lat)};
}

inline V spin(V p, LD t) {  // Earth-fixed to inertial at t
    const LD c = std::cos(kOmega * t), s = std::sin(kOmega * t);
    return {c * p.x - s * p.y, s * p.x + c * p.y, p.z};
}

// Exact two-body position at t from an inertial state at 0.
inline V kepler(V r0, V v0, LD t) {
    const LD r = len(r0), a = 1 / (2 / r - dotp(v0, v0) / kMu), n = std::sqrt(kMu / (a * a * a));
    const LD ec = 1 - r / a, es = dotp(r0, v0) / std::sqrt(kMu * a);
    LD dE = n * t;
    for (int i = 0; i < 50; ++i) {
        const LD g = dE - ec * std::sin(dE) + es * (1 - std::cos(dE)) - n * t;
        const LD dg = 1 - ec * std::cos(dE) + es * std::sin(dE);
        dE -= g / dg;
    }
    const LD f = 1 - a / r * (1 - std::cos(dE)), gg = t - (dE - std::sin(dE)) / n;
    return add(mul(f, r0), mul(gg, v0));
}

struct Sat {
    bool fixed;  // Earth-fixed (ecef) or two-body from the Earth-fixed state at 0
    V ecef, vecef;
    V at(LD t) const {
        if (fixed) return spin(ecef, t);
        const V vI = {vecef.x - kOmega * ecef.y, vecef.y + kOmega * ecef.x, vecef.z};
        return kepler(ecef, vI, t);
    }
};

struct Link {
    Sat sat;
    V emitter, receiver;  // Earth-fixed
    LD fUp, fLo, loError, groupDelay, fRx, delta, eps;
};

struct Legs {
    LD up, down;
};

inline Legs legs(const Link& l, LD t) {
    const V rx = spin(l.receiver, t);
    LD down = 0.12L;
    for (int i = 0; i < 40; ++i) down = len(sub(rx, l.sat.at(t - down))) / kC;
    const LD ts = t - down - l.groupDelay;
    const V s = l.sat.at(ts);
    LD up = 0.12L;
    for (int i = 0; i < 40; ++i) up = len(sub(s, spin(l.emitter, ts - up))) / kC;
    return {up, down};
}

// Phase in cycles, up to a constant: emitter carrier at the emission instant,
// minus the transponder LO at the relay's retransmission, minus the receiver's
// LO; the large linear parts folded so long double keeps 1e-10 cycles.
inline LD phaseCycles(const Link& l, LD t, bool withErrors) {
    const Legs g = legs(l, t);
    const LD e = withErrors ? l.loError : 0, eps = withErrors ? l.eps : 0;
    const LD d = withErrors ? l.groupDelay : 0;
    return -l.fUp * (g.down + d + g.up) + (l.fLo + e) * g.down + (l.fUp - l.fLo - e - l.fRx * (1 + eps)) * t;
}

inline LD stencil(const std::function<LD(LD)>& f, LD t, LD h) {
    return (f(t - 2 * h) - 8 * f(t - h) + 8 * f(t + h) - f(t + 2 * h)) / (12 * h);
}

}  // namespace physics_reference
