// The checks every caller of the physical job shares (the command's files,
// the C entry point): the scenario's values, its geometry, then the signals:
// receiver levels and noise, each waveform, and each emitter's band as it
// lands in each receiver's recording.
#pragma once

#include "generators/physical_job.h"
#include "scenario/scenario_geometry.h"

namespace corvane {

// The geometry of a scenario whose signals fit it; ScenarioError naming the
// key (emitters[1].symbol_rate, receivers[0].level_dbfs) otherwise.
ScenarioGeometry checkedGeometry(const PhysicalScenario& s, const PhysicalSignals& signals);

}  // namespace corvane
