// Physical scenario files: emitters, satellites (geo:LON, a state or a state
// table), receivers (a link from one satellite to one site, with its carrier,
// clock, noise and level), the epoch and the Earth model. A scenario file with
// "receivers" is one of these; without, it is the station scenario it always was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "generators/physical_job.h"
#include "samples/sample_formats.h"
#include "scenario/physical_scenario.h"

namespace corvane::cli {

struct PhysicalFile {
    std::string description;
    PhysicalScenario scenario;
    PhysicalSignals signals;
    std::vector<std::string> outputs;  // per receiver; relative names go into the output folder
    std::optional<uint32_t> seed;
    std::optional<SampleFormat> format;      // format: of every receiver's file
    std::vector<std::string> satelliteText;  // per satellite: "geo:LON" or "" for a state or table
    // Per emitter: the waveform's carrier offset, Hz, already in the
    // emitter's uplink_hz (signals.waveforms[e].carrierHz stays 0).
    std::vector<double> carrierHz;
    // Per emitter: whether its level_db was given in its waveform object
    // (it is the emitter's level either way).
    std::vector<bool> levelInWaveform;
    // Per emitter: where its waveform's keys are ("emitters[0].waveform.").
    std::vector<std::string> waveformKeys;
};

// Whether a scenario object is a physical one.
bool isPhysical(const nlohmann::json& j);

// Reads one; messages name `where` and the key (receivers[1].clock_ppm).
PhysicalFile physicalFromJson(const nlohmann::json& j, const std::string& where);

// The file as --show prints it; reads back to the same scenario.
nlohmann::json physicalToJson(const PhysicalFile& f);

// Two geostationary satellites 3 degrees apart, the eastern one drifting
// north at 3 m/s; Ku-band carriers through a 2.3 GHz transponder LO; three
// stations (two links from one site, one from another); a signal emitter and
// a reference emitter in one band; clocks with small errors.
PhysicalFile defaultPhysical();

}  // namespace corvane::cli
