/*
 * Turns a position into the reason it cannot be used, or into an empty string. Finiteness is
 * tested first, so the range tests and the messages that print a value deal with real numbers
 * only.
 */
#include "geometry/position_rules.h"

#include <charconv>
#include <cmath>

namespace corvane {

namespace {

std::string shortest(double v) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

}  // namespace

std::string geodeticProblem(const GeoPosition& p) {
    if (!std::isfinite(p.longitude) || !std::isfinite(p.latitude) || !std::isfinite(p.height))
        return "a coordinate is not a finite number";
    if (p.longitude < -180.0 || p.longitude > 360.0)
        return "longitude " + shortest(p.longitude) + " is outside -180..360 degrees";
    if (p.latitude < -90.0 || p.latitude > 90.0)
        return "latitude " + shortest(p.latitude) + " is outside -90..90 degrees (the order is lon,lat,height)";
    return "";
}

std::string satelliteProblem(const EcefPosition& p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return "a coordinate is not a finite number";
    const double r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    // A radius equal to the axis passes. A geostationary radius typed in km, 42164, falls far
    // below the axis in metres, hence the unit hint.
    if (!(r >= kSemiMajorAxis))
        return "lies inside the Earth, " + shortest(r) + " m from its centre (ECEF is in metres: 42164 km is "
               "42164000)";
    return "";
}

}  // namespace corvane
