/*
 * Checks the type of a JSON value and hands it on in the form the command line uses: strings pass
 * unchanged, numbers become text through formatExact. A wrong type ends in a UsageError that
 * quotes the value. array and need copy nothing: they return references that are valid only as
 * long as the JSON passed in.
 */
#include "json_values.h"

#include <optional>

#include "errors.h"
#include "json_read.h"
#include "units.h"

namespace corvane::cli {

using nlohmann::json;

// A number or a string with a unit, as text for the unit parsers.
std::string quantity(const json& v, const std::string& arg) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return formatExact(v.get<double>());
    throw UsageError(arg, "expected a number or a string such as \"10M\", got " + jsonExcerpt(v));
}

// "lon,lat,height" / "x,y,z" / "geo:LON", or an array of three numbers.
std::string position(const json& v, const std::string& arg) {
    if (v.is_string()) return v.get<std::string>();
    // The size is tested before the elements because indexing a const array past its end is
    // undefined.
    if (v.is_array() && v.size() == 3 && v[0].is_number() && v[1].is_number() && v[2].is_number())
        return formatExact(v[0].get<double>()) + "," + formatExact(v[1].get<double>()) + "," +
               formatExact(v[2].get<double>());
    throw UsageError(arg, "expected a string such as \"8.65,49.87,150\" or an array of three numbers, got " +
                              jsonExcerpt(v));
}

const json& array(const json& v, const std::string& arg) {
    if (!v.is_array()) throw UsageError(arg, "expected an array, got " + jsonExcerpt(v));
    return v;
}

SampleFormat formatValue(const json& v, const std::string& arg) {
    // A value that is not a string takes the same path as an unknown name, so both give one
    // message.
    const std::optional<SampleFormat> f = v.is_string() ? parseSampleFormat(v.get<std::string>()) : std::nullopt;
    if (!f) throw UsageError(arg, jsonExcerpt(v) + " is not a stored format (" + kSampleFormatNames + ")");
    return *f;
}

void onlyKeys(const json& j, const std::set<std::string>& keys, const std::string& arg) {
    // Must precede the loop: items() also walks arrays, giving their indices as keys.
    if (!j.is_object()) throw UsageError(arg, "expected an object, got " + jsonExcerpt(j));
    for (const auto& [key, value] : j.items())
        if (!keys.count(key)) throw UsageError(arg, "unknown key '" + key + "'");
}

const json& need(const json& j, const char* key, const std::string& arg) {
    // contains is false for anything but an object, so such a value is reported as lacking the
    // key. The check is required, since operator[] on a const object does not insert a missing key
    // and is undefined there.
    if (!j.contains(key)) throw UsageError(arg, "the key '" + std::string(key) + "' is needed");
    return j[key];
}

}  // namespace corvane::cli
