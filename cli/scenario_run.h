// Recording a scenario: the generator that fits its stations, what each
// file then holds relative to its set's station 1, and the SigMF record
// that carries it. `corvane scenario` and every campaign job share these.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "job_runner.h"
#include "scenario_file.h"

namespace corvane::cli {

// What one channel carries relative to channel 1 of its set.
struct ChannelTruth {
    double delay = 0.0;
    double frequencyOffset = 0.0;  // whole hertz, as applied
    std::optional<int32_t> snrDb;  // two stations only
    double geometric = 0.0;        // the part of `delay` the geometry gives
    double base = 0.0;             // fixed extra delay of a set with reference
    double jitter = 0.0;           // whole microseconds the job drew
};

struct SetTruth {
    std::string name;  // "" without a reference set, else "measured" or "reference"
    int64_t sampleRate = 0;
    GeoPosition emitter{};
    int32_t jitterBoundUs = 0;
    std::vector<ChannelTruth> channels;  // channel order
};

struct ScenarioTruth {
    SetTruth measured;
    std::optional<SetTruth> reference;
};

// Generates `s` (completed) into `paths`, and `refPaths` when it has a
// reference emitter, with the seed `seed`; `pair` makes a two-station
// scenario a recording pair. Throws as runJob does.
ScenarioTruth runScenarioJob(const Scenario& s, const std::optional<PairSettings>& pair,
                             const std::vector<const char*>& paths, const std::vector<const char*>& refPaths,
                             uint32_t seed, const std::string& label, const CommonOptions& common);

// The mean power |x|^2 (int16 scale) of the louder file `s` makes: the
// signal's, with its noise for two stations; three stations carry none.
double stationJobPower(const Scenario& s, const std::optional<PairSettings>& pair);

// Who made a record: the description and the job differ, the ground-truth
// keys do not.
struct RecordOrigin {
    enum class Kind { Scenario, Campaign } kind = Kind::Scenario;
    uint64_t campaignJob = 0;
    std::string description;  // of the scenario or the campaign, "" for none
};

// The SigMF record of station `k` of `set`, written beside `dataPath`.
nlohmann::json stationRecord(const Scenario& s, const SetTruth& set, size_t k, const std::string& dataPath,
                             uint32_t seed, const RecordOrigin& origin);

}  // namespace corvane::cli
