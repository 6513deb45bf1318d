/*
 * Converts geodetic and geostationary positions to Earth-fixed vectors in long double, with the
 * ellipsoid passed in by the caller.
 */
#include "geometry/earth.h"

#include <cmath>

namespace corvane {

Vec3L geodeticToEcef(const GeoPosition& p, const Ellipsoid& e) {
    // Same expression order as the double geodeticToEcef, so the static
    // model rounds like the library's path difference.
    const long double phi = p.latitude * static_cast<long double>(kDegToRad);
    const long double lambda = p.longitude * static_cast<long double>(kDegToRad);
    const long double s = std::sin(phi);
    // Distance along the ellipsoid normal from the surface to the polar axis; at the equator s is
    // 0 and n equals the semi-major axis.
    const long double n = e.semiMajorAxis / std::sqrt(1 - e.eccentricitySq * s * s);
    const long double c = std::cos(phi);
    return {std::cos(lambda) * (n + p.height) * c, std::sin(lambda) * (n + p.height) * c,
            (n * e.oneMinusEccentricitySq + p.height) * s};
}

Vec3L localUp(const GeoPosition& p) {
    const long double phi = p.latitude * static_cast<long double>(kDegToRad);
    const long double lambda = p.longitude * static_cast<long double>(kDegToRad);
    // Geodetic latitude is already the angle of the normal, so no ellipsoid is needed and the
    // length is 1 without normalising.
    return {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)};
}

Vec3L geostationaryEcef(double longitudeDeg) {
    const long double lambda = longitudeDeg * static_cast<long double>(kDegToRad);
    return {kGeostationaryRadius * std::cos(lambda), kGeostationaryRadius * std::sin(lambda), 0};
}

}  // namespace corvane
