// The C scenario structs (corvane_scenario.h) read into the job's values,
// as far as each struct's size says; ScenarioError naming the member
// otherwise. Nothing here touches a file.
#pragma once

#include <string>
#include <vector>

#include "corvane_scenario.h"
#include "generators/physical_job.h"
#include "scenario/physical_scenario.h"

namespace corvane {

struct CScenario {
    PhysicalScenario scenario;
    PhysicalSignals signals;
    std::vector<std::string> outputs;  // per receiver
    int64_t* clipped = nullptr;        // per receiver, the caller's; may be null
};

CScenario readScenario(const corvane_scenario* given);

// Writes the truth into the caller's array (receiver-major); ScenarioError
// before anything is written when it is too small.
void checkTruthArray(const corvane_link_truth* truth, size_t count, size_t receivers, size_t emitters);
void writeTruth(const ScenarioTruth& t, corvane_link_truth* truth);

}  // namespace corvane
