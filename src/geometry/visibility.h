// Whether a satellite stays above the horizon of an Earth-fixed site over a
// span: elevation above the plane normal to the ellipsoid's vertical.
#pragma once

#include <optional>

#include "geometry/geodesy.h"
#include "geometry/motion.h"

namespace corvane {

// Elevation (rad) of the satellite seen from the site (Earth-fixed metres,
// with its geodetic position for the vertical) at time t.
long double elevation(const Trajectory& satellite, const Vec3L& siteEcef, const GeoPosition& site, long double t);

// The first time in [begin, end] (checked at both ends and every `every`
// seconds) at which the elevation is below minElevation, if any.
std::optional<long double> firstTimeBelow(const Trajectory& satellite, const Vec3L& siteEcef, const GeoPosition& site,
                                          long double begin, long double end, long double minElevation = 0,
                                          long double every = 10);

}  // namespace corvane
