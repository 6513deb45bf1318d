#include "sigmf.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "errors.h"
#include "geometry/geodesy.h"
#include "json_read.h"

namespace corvane::cli {

namespace fs = std::filesystem;
using nlohmann::json;

json jsonNumber(double v) {
    if (std::nearbyint(v) == v && std::fabs(v) < 9e15) return static_cast<int64_t>(v);
    return v;
}

std::string metaPathFor(const std::string& dataPath) {
    fs::path p(dataPath);
    p.replace_extension(".sigmf-meta");
    return p.string();
}

bool conformingName(const std::string& dataPath) { return fs::path(dataPath).extension() == kDataSuffix; }

json sigmfRecord(double sampleRate, const std::string& dataPath, const std::string& description) {
    json global = {
        {"core:datatype", kDatatype},
        {"core:sample_rate", jsonNumber(sampleRate)},
        {"core:version", kSigmfVersion},
        {"core:description", description},
        {"core:recorder", std::string("corvane ") + CORVANE_VERSION},
        {"core:dataset", fs::path(dataPath).filename().string()},
        {"core:extensions", json::array({{{"name", kExtension}, {"version", CORVANE_VERSION}, {"optional", true}}})},
    };
    // A conforming recording is found by its name; core:dataset would mark it
    // a non-conforming one, which readers such as inspectrum do not follow.
    if (conformingName(dataPath)) global.erase("core:dataset");
    return {
        {"global", std::move(global)},
        {"captures", json::array({{{"core:sample_start", 0}}})},
        {"annotations", json::array()},
    };
}

void setGeolocation(json& record, double longitude, double latitude, double height) {
    record["global"]["core:geolocation"] = {{"type", "Point"}, {"coordinates", {longitude, latitude, height}}};
}

void setEarth(json& record) {
    record["global"][std::string(kExtension) + ":earth"] = {
        {"semi_major_axis_m", kSemiMajorAxis},
        {"eccentricity_squared", kEccentricitySq},
        {"note", "positions are geodetic on this ellipsoid, not on WGS84 (a = 6378137.0 m, "
                 "e2 = 0.00669437999014)"}};
}

void setTruth(json& record, const std::string& key, json value) {
    record["global"][std::string(kExtension) + ":" + key] = std::move(value);
}

std::optional<json> readSigmfFor(const std::string& dataPath) {
    const std::string metaPath = metaPathFor(dataPath);
    std::error_code ec;
    if (metaPath == dataPath || !fs::is_regular_file(metaPath, ec)) return std::nullopt;
    json record = readJsonFile(metaPath, "SigMF metadata");
    if (!record.is_object() || !record.contains("global") || !record["global"].is_object())
        throw UsageError(metaPath, "not a SigMF metadata file (no global object)");
    return record;
}

std::string datasetPathOf(const std::string& metaPath, const json& record) {
    const json& g = record.at("global");
    // Without core:dataset the recording conforms: NAME.sigmf-data.
    if (!g.contains("core:dataset")) return fs::path(metaPath).replace_extension(kDataSuffix).string();
    if (!g["core:dataset"].is_string())
        throw UsageError(metaPath, "core:dataset must be a string naming the data file");
    const std::string name = g["core:dataset"].get<std::string>();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw UsageError(metaPath, "core:dataset '" + excerpt(name) +
                                       "' is not a file name: a dataset is read only beside its metadata");
    return (fs::path(metaPath).parent_path() / name).string();
}

std::string dataPathOf(const std::string& given) {
    std::error_code ec;
    if (fs::path(given).extension() == ".sigmf-meta" && fs::is_regular_file(given, ec)) {
        const json record = readJsonFile(given, "SigMF metadata");
        if (!record.is_object() || !record.contains("global") || !record["global"].is_object())
            throw UsageError(given, "not a SigMF metadata file (no global object)");
        return datasetPathOf(given, record);
    }
    return given;
}

std::optional<int64_t> sigmfSampleRate(const json& record) {
    if (!record.is_object() || !record.contains("global")) return std::nullopt;
    const json& global = record.at("global");
    auto it = global.find("core:sample_rate");
    if (it == global.end() || !it->is_number()) return std::nullopt;
    const double r = it->get<double>();
    if (!(r > 0.0) || r >= 9.2e18 || std::nearbyint(r) != r) return std::nullopt;
    return static_cast<int64_t>(r);
}

SampleFormat sampleFormatOf(const std::optional<json>& record, const std::string& arg) {
    if (!record) return SampleFormat::Ci16Le;
    const json& global = record->at("global");
    auto it = global.find("core:datatype");
    if (it == global.end()) return SampleFormat::Ci16Le;
    const std::string name = it->is_string() ? it->get<std::string>() : it->dump();
    if (auto f = parseSampleFormat(name)) return *f;
    throw UsageError(arg, "core:datatype '" + name + "' is not one this reads (" + kSampleFormatNames + ")");
}

}  // namespace corvane::cli
