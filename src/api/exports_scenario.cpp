// corvane_run_scenario: the C scenario structs through the checks every
// caller of the physical job shares, then the job.
#include <algorithm>

#include "api/option_calls.h"
#include "api/scenario_structs.h"
#include "corvane_ext.h"
#include "generators/physical_checks.h"

using namespace corvane;

// Goes through runWithOptions with no offsets, then adds refusals that apply only to physical
// scenarios: the general check lets a continuous model with drift pass.
extern "C" int32_t corvane_run_scenario(const corvane_scenario* scenario, const corvane_options* options,
                                        corvane_link_truth* truth, size_t truthCount, char* message,
                                        size_t messageSize) {
    return runWithOptions(options, {}, message, messageSize, [&](const JobOptions& o) -> Status {
        if (o.delayModel != DelayModel::Continuous)
            return Status::invalid("options.delay_model: a physical scenario is delayed by the continuous line only");
        if (o.freqDriftHzPerSecond != 0)
            return Status::invalid("options.freq_drift_hz_per_s: a physical scenario's frequencies come from its geometry");
        // Caught here so that a bad scenario is an invalid argument; left to runWithOptions, it
        // would come out as an internal failure.
        try {
            const CScenario c = readScenario(scenario);
            const ScenarioGeometry g = checkedGeometry(c.scenario, c.signals);
            // Must precede writeTruth, which reads the first element's size and writes without
            // checks of its own.
            checkTruthArray(truth, truthCount, c.scenario.receivers.size(), c.scenario.emitters.size());
            // Written before the job runs, so the caller has the truth even if the job then fails.
            writeTruth(g.truth(), truth);
            // These pointers borrow from the strings in c.outputs, so c must stay unchanged until
            // the job returns.
            std::vector<const char*> files;
            for (const std::string& f : c.outputs) files.push_back(f.c_str());
            PhysicalReport report;
            const Status st = runPhysicalJob(c.scenario, g, c.signals, files, report, o);
            if (st && c.clipped != nullptr)
                std::copy(report.clipped.begin(), report.clipped.end(), c.clipped);
            return st;
        } catch (const ScenarioError& e) {
            return Status::invalid(e.what());
        }
    });
}
