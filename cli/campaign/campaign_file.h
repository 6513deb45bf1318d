// A campaign: a base scenario, sweeps over its keys and a seed, expanded
// into numbered jobs. Job n's parameters follow from n by mixed-radix
// decoding, so listing or picking jobs generates nothing and reads nothing
// but the campaign file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "campaign/sweep.h"
#include "physical_file.h"
#include "scenario_file.h"
#include "scenario_run.h"  // PairSettings

namespace corvane::cli {

struct CampaignJob {
    uint64_t number = 0;
    uint32_t seed = 0;
    nlohmann::json parameters;  // the swept keys and this job's values
    nlohmann::json scenario;    // the job as a scenario file would give it
    Scenario parsed;            // completed; outputs relative to the job's folder
    std::optional<PairSettings> pair;
    // A physical scenario's job: its file, seeded; parsed.outputs then holds
    // its receivers' outputs and nothing else of parsed is used.
    std::optional<PhysicalFile> physical;
};

class Campaign {
public:
    // Throws UsageError naming the file and the key.
    static Campaign read(const std::string& path);
    static Campaign fromJson(const nlohmann::json& j, const std::string& where, const std::string& folder);

    const std::string& description() const { return description_; }
    uint32_t seed() const { return seed_; }
    uint64_t jobCount() const { return count_; }
    const std::vector<Sweep>& sweeps() const { return sweeps_; }

    // The swept values of a job, in sweep order: cheap, nothing parsed.
    std::vector<nlohmann::json> values(uint64_t job) const;
    nlohmann::json parameters(uint64_t job) const;

    // The whole job, its scenario parsed and checked. Throws UsageError
    // naming the job when the combination does not make a scenario.
    CampaignJob job(uint64_t number) const;

    // "job-7": unpadded, so that a folder's name never depends on how many
    // jobs the campaign has (up to 2^53).
    static std::string jobFolder(uint64_t number);

    // The job's scenario with its seed, as --show prints it, neither parsed
    // nor checked: what its fingerprint is made of, even when it fails.
    nlohmann::json seededScenario(uint64_t job) const;

private:
    nlohmann::json scenarioOf(uint64_t job) const;
    CampaignJob complete(uint64_t number, nlohmann::json scenario, const std::string& where) const;

    std::string where_;
    std::string description_;
    uint32_t seed_ = 0;
    nlohmann::json base_;
    std::vector<Sweep> sweeps_;
    uint64_t count_ = 1;
};

// How many samples the job writes, over all its files: its size, by which
// claiming workers take the largest first.
int64_t jobSamples(const CampaignJob& job);

// Sets `key` ("emitter", "stations[1].latitude", "satellites[0].longitude",
// "snr[1]", ...) of a scenario to `value`. Throws UsageError naming `where`.
void applySweepValue(nlohmann::json& scenario, const std::string& key, const nlohmann::json& value,
                     const std::string& where);

}  // namespace corvane::cli
