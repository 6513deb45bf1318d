// SigMF metadata beside our raw IQ files. NAME.sigmf-data gets NAME.sigmf-meta
// without `core:dataset` (a conforming recording, which SigMF readers open
// in one step); other names are kept as given, `core:dataset` tying each
// metadata file to its data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "samples/sample_formats.h"

namespace corvane::cli {

inline constexpr const char* kSigmfVersion = "1.2.0";
inline constexpr const char* kDatatype = "ci16_le";
inline constexpr const char* kExtension = "corvane";  // our namespace for the ground truth
inline constexpr const char* kDataSuffix = ".sigmf-data";

// True for NAME.sigmf-data, the name a conforming recording's data has.
bool conformingName(const std::string& dataPath);

// station1.sigmf-data or station1.iq -> station1.sigmf-meta; a name without
// extension gets one added.
std::string metaPathFor(const std::string& dataPath);

// A whole value as a JSON integer, any other as a real.
nlohmann::json jsonNumber(double v);

// The required fields, our extension declared, and one capture from sample 0.
nlohmann::json sigmfRecord(double sampleRate, const std::string& dataPath, const std::string& description);

// The station's position as a GeoJSON point: longitude, latitude, height.
void setGeolocation(nlohmann::json& record, double longitude, double latitude, double height);

// corvane:earth: the ellipsoid the geometry's delays were computed on
// (not WGS84, which the GeoJSON positions would otherwise suggest).
void setEarth(nlohmann::json& record);

// A ground-truth field: "corvane:<key>" in the global object.
void setTruth(nlohmann::json& record, const std::string& key, nlohmann::json value);

// The record beside `dataPath`, nullopt when there is none. Throws
// UsageError naming the metadata file when it is not valid JSON.
std::optional<nlohmann::json> readSigmfFor(const std::string& dataPath);

// The data file of a record: NAME.sigmf-data without core:dataset, else the
// plain name core:dataset gives, read only in the metadata's own folder.
// Throws UsageError naming the metadata file.
std::string datasetPathOf(const std::string& metaPath, const nlohmann::json& record);

// The data file a command line names: an IQ file, or a metadata file (its
// data file by datasetPathOf). Throws UsageError naming a metadata file
// that is not SigMF.
std::string dataPathOf(const std::string& given);

// core:sample_rate of a record when it is a positive whole number.
std::optional<int64_t> sigmfSampleRate(const nlohmann::json& record);

// The stored format a record's core:datatype names; ci16_le without a
// record. Throws UsageError naming `arg` for a datatype not read here.
SampleFormat sampleFormatOf(const std::optional<nlohmann::json>& record, const std::string& arg);

}  // namespace corvane::cli
