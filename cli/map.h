// The map of a scenario's geometry, drawn by the Python package's module
// (python3 -m corvane.plot geometry) with Debian's interpreter.
#pragma once

#include <string>

namespace corvane::cli {

inline constexpr const char* kMapPython = "/usr/bin/python3";

// Refuses a map path that cannot be written before anything is recorded.
void checkMapPath(const std::string& png);

// Draws the map of `input` (a scenario file or a station's .sigmf-meta)
// into `png`. Throws JobFailure saying why when the module cannot be run
// or fails; the module's own message is on stderr before it.
void drawMap(const std::string& input, const std::string& png);

}  // namespace corvane::cli
