// What a position must be for the geometry to mean something: the rules
// the command and the library's argument checks share.
#pragma once

#include <string>

#include "geometry/geodesy.h"

namespace corvane {

// "" when a station or emitter is usable: finite, longitude from -180 to
// 360 degrees, latitude from -90 to 90; else what is wrong with it.
std::string geodeticProblem(const GeoPosition& p);

// "" when a satellite is usable: finite and outside the Earth (at least the
// ellipsoid's semi-major axis from its centre); else what is wrong.
std::string satelliteProblem(const EcefPosition& p);

}  // namespace corvane
