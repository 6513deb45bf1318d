// Positions as a person types them: stations and emitters as lon,lat,height
// and satellites as ECEF x,y,z or geo:LON.
#pragma once

#include <string>
#include <string_view>

#include "geometry/geodesy.h"

namespace corvane::cli {

inline constexpr double kGeostationaryRadius = 42164000.0;  // metres from the Earth's centre

// "8.65,49.87,150": degrees east, degrees north, metres above the ellipsoid.
GeoPosition parseGeo(std::string_view arg, std::string_view text);

// "42164000,0,0" (ECEF metres) or "geo:13.0" (geostationary over 13° E).
EcefPosition parseSatellite(std::string_view arg, std::string_view text);

EcefPosition geostationary(double longitude);

std::string formatGeo(const GeoPosition& p);
std::string formatEcef(const EcefPosition& p);

}  // namespace corvane::cli
