// Values of scenario files as text for the unit and position parsers, so
// that a file and the command line read them alike. Each throws UsageError
// naming `arg`.
#pragma once

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "samples/sample_formats.h"

namespace corvane::cli {

// A number or a string with a unit ("10M", "2us").
std::string quantity(const nlohmann::json& v, const std::string& arg);
// "lon,lat,height" / "x,y,z" / "geo:LON", or an array of three numbers.
std::string position(const nlohmann::json& v, const std::string& arg);
const nlohmann::json& array(const nlohmann::json& v, const std::string& arg);
// A stored format's name ("cf32_le").
SampleFormat formatValue(const nlohmann::json& v, const std::string& arg);
// An object with no key outside `keys`.
void onlyKeys(const nlohmann::json& j, const std::set<std::string>& keys, const std::string& arg);
// j[key], which must be there.
const nlohmann::json& need(const nlohmann::json& j, const char* key, const std::string& arg);

}  // namespace corvane::cli
