/*
 * Finds when a satellite sinks below a given elevation by sampling its trajectory at a fixed step;
 * a dip that falls wholly between two samples goes unnoticed.
 */
#include "geometry/visibility.h"

#include <algorithm>
#include <cmath>

#include "geometry/earth.h"

namespace corvane {

long double elevation(const Trajectory& satellite, const Vec3L& siteEcef, const GeoPosition& site, long double t) {
    const Vec3L los = satellite.earthFixed(t).r - siteEcef;
    // Rounding can push the cosine just past 1 for a satellite overhead, and asin would then
    // return NaN.
    return std::asin(std::clamp(dot(localUp(site), los) / norm(los), -1.0L, 1.0L));
}

std::optional<long double> firstTimeBelow(const Trajectory& satellite, const Vec3L& siteEcef, const GeoPosition& site,
                                          long double begin, long double end, long double minElevation,
                                          long double every) {
    // The step is cut to land on end: 0 to 25 by 10 tests 0, 10, 20, 25. It must be positive for t
    // to advance.
    for (long double t = begin;; t = std::min(end, t + every)) {
        if (elevation(satellite, siteEcef, site, t) < minElevation) return t;
        if (t >= end) return std::nullopt;
    }
}

}  // namespace corvane
