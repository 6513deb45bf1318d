/*
 * Turns typed positions into coordinates and back into text. Both parsers split on commas with one
 * shared helper, convert each field to a number and then ask the geometry rules whether the triple
 * is acceptable; a refusal becomes a UsageError under the caller's argument name. The formatting
 * functions write three numbers in the comma order the parsers read.
 */
#include "positions.h"

#include <cmath>
#include <vector>

#include "errors.h"
#include "geometry/position_rules.h"
#include "units.h"

namespace corvane::cli {

namespace {

std::vector<double> numbers(std::string_view arg, std::string_view text, std::string_view shape) {
    std::vector<double> values;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // With no comma left, npos as the count takes the rest of the text. In "8.65,49.87,150"
        // the fields start at 0, 5 and 11.
        const std::string_view field = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        try {
            values.push_back(parseNumber(arg, field));
        } catch (const UsageError&) {
            // parseNumber's complaint would concern one field, so it is replaced by one that shows
            // the whole text and the expected shape.
            throw UsageError(std::string(arg), "expected " + std::string(shape) + ", got '" + excerpt(text) + "'");
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (values.size() != 3)
        throw UsageError(std::string(arg), "expected " + std::string(shape) + " (three numbers), got '" +
                                               excerpt(text) + "'");
    return values;
}

std::string exact3(double a, double b, double c) {
    return formatExact(a) + "," + formatExact(b) + "," + formatExact(c);
}

}  // namespace

GeoPosition parseGeo(std::string_view arg, std::string_view text) {
    const auto v = numbers(arg, text, "lon,lat,height in degrees, degrees, metres (e.g. 8.65,49.87,150)");
    const GeoPosition p{v[0], v[1], v[2]};
    if (const std::string problem = geodeticProblem(p); !problem.empty()) throw UsageError(std::string(arg), problem);
    return p;
}

EcefPosition geostationary(double longitude) {
    // Longitude 0 lies on the x axis and 90 on the y axis; z is 0 because the orbit is in the
    // equatorial plane.
    const double lambda = longitude * kDegToRad;
    return {kGeostationaryRadius * std::cos(lambda), kGeostationaryRadius * std::sin(lambda), 0.0};
}

EcefPosition parseSatellite(std::string_view arg, std::string_view text) {
    if (text.substr(0, 4) == "geo:") {
        double lon;
        try {
            lon = parseNumber(arg, text.substr(4));
        } catch (const UsageError&) {
            throw UsageError(std::string(arg), "expected geo:LON, a longitude in degrees (e.g. geo:13), got '" +
                                                   excerpt(text) + "'");
        }
        // The range admits both ways of counting west: geo:-10 and geo:350 are the same point.
        if (lon < -180.0 || lon > 360.0)
            throw UsageError(std::string(arg), "longitude " + formatExact(lon) + " is outside -180..360 degrees");
        return geostationary(lon);
    }
    const auto v = numbers(arg, text, "x,y,z in ECEF metres or geo:LON (e.g. 42164000,0,0 or geo:13)");
    const EcefPosition p{v[0], v[1], v[2]};
    if (const std::string problem = satelliteProblem(p); !problem.empty())
        throw UsageError(std::string(arg), "'" + excerpt(text) + "' " + problem);
    return p;
}

std::string formatGeo(const GeoPosition& p) { return exact3(p.longitude, p.latitude, p.height); }
std::string formatEcef(const EcefPosition& p) { return exact3(p.x, p.y, p.z); }

}  // namespace corvane::cli
