// The Earth models of a physical scenario: an ellipsoid for geodetic
// positions and a rotation rate for Earth-fixed points.
//
// The inertial frame is the Earth-fixed frame frozen at the epoch (t = 0):
// an Earth-fixed point p sits at Rz(omega t) p, with velocity omega x r. No
// precession, nutation or polar motion: over a recording (seconds to hours)
// they move nothing by a measurable amount relative to each other.
#pragma once

#include "geometry/geodesy.h"
#include "geometry/vec3.h"

namespace corvane {

struct Ellipsoid {
    long double semiMajorAxis;       // m
    long double eccentricitySq;      // e²
    long double oneMinusEccentricitySq;
};

// WGS84: a = 6378137.0 m, f = 1/298.257223563, so e² = f(2 - f).
inline constexpr long double kWgs84F = 1.0L / 298.257223563L;
inline constexpr Ellipsoid kWgs84{6378137.0L, kWgs84F * (2 - kWgs84F), 1 - kWgs84F * (2 - kWgs84F)};
// The library's own ellipsoid (geodesy.h), to reproduce its figures.
inline constexpr Ellipsoid kLibraryEllipsoid{kSemiMajorAxis, kEccentricitySq, kOneMinusEccentricitySq};

inline constexpr long double kEarthRotationRate = 7.2921150e-5L;  // rad/s
inline constexpr long double kEarthGm = 3.986004418e14L;          // m³/s², WGS84
inline constexpr long double kLightSpeed = 299792458.0L;          // m/s
inline constexpr long double kGeostationaryRadius = 42164000.0L;  // m, as the command's geo:LON

// Static: the library's ellipsoid, no rotation, satellites held at their
// epoch position; its delays match pathDelayDifference. Rotating: WGS84 and
// the Earth turning during flight, satellites moving.
enum class EarthModelKind { Static, Rotating };

struct EarthModel {
    EarthModelKind kind;
    Ellipsoid ellipsoid;
    long double rotationRate;  // rad/s
    const char* name;          // as written to the metadata
};

inline constexpr EarthModel kStaticEarth{EarthModelKind::Static, kLibraryEllipsoid, 0.0L, "static"};
inline constexpr EarthModel kRotatingEarth{EarthModelKind::Rotating, kWgs84, kEarthRotationRate, "rotating-wgs84"};

// Geodetic (degrees, degrees, m) to Earth-fixed metres on the given ellipsoid.
Vec3L geodeticToEcef(const GeoPosition& p, const Ellipsoid& e);

// Local vertical unit vector (ellipsoid normal) at a geodetic position.
Vec3L localUp(const GeoPosition& p);

// Earth-fixed position of an ideal geostationary satellite over longitude lon (degrees).
Vec3L geostationaryEcef(double longitudeDeg);

}  // namespace corvane
