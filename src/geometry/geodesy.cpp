/*
 * Computes how much longer a signal takes over one emitter-satellite-station path than over
 * another. The ground points are converted to Earth-fixed coordinates, while the satellites must
 * already be in them. Earth rotation and satellite motion play no part.
 */
#include "geometry/geodesy.h"

#include <cmath>

namespace corvane {

EcefPosition geodeticToEcef(const GeoPosition& p) {
    const double phi = p.latitude * kDegToRad;
    const double lambda = p.longitude * kDegToRad;
    const double s = std::sin(phi);
    const double n = kSemiMajorAxis / std::sqrt(1.0 - kEccentricitySq * s * s);
    const double c = std::cos(phi);
    // Height adds to n along the normal, so it is summed before the cosines are applied;
    // regrouping could change the last bits.
    return {std::cos(lambda) * (n + p.height) * c, std::sin(lambda) * (n + p.height) * c,
            (n * kOneMinusEccentricitySq + p.height) * s};
}

namespace {

double distance(const EcefPosition& a, const EcefPosition& b) {
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    const double dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

double pathDelayDifference(const EcefPosition& sat1, const EcefPosition& sat2, const GeoPosition& station1,
                           const GeoPosition& station2, const GeoPosition& emitter) {
    const EcefPosition s1 = geodeticToEcef(station1);
    const EcefPosition s2 = geodeticToEcef(station2);
    const EcefPosition e = geodeticToEcef(emitter);
    // Downlink first: the sum's rounding is part of the stored figures.
    const double d1 = distance(sat1, s1) + distance(sat1, e);
    const double d2 = distance(sat2, s2) + distance(sat2, e);
    // A first path longer by 299.792458 m gives +1 microsecond.
    return (d1 - d2) / kSpeedOfLight;
}

}  // namespace corvane
