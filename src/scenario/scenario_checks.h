// Checks of a physical scenario's values one by one, in the order of its
// keys; the geometric checks (inside the Earth during the recording, table
// coverage, horizon) come with building its geometry (scenario_geometry.h).
#pragma once

#include "scenario/physical_scenario.h"
#include "scenario/scenario_error.h"
#include "scenario/utc_time.h"

namespace corvane {

// Throws ScenarioError for the first bad value; returns the parsed epoch.
UtcInstant checkScenarioValues(const PhysicalScenario& s);

// Whether an Earth-fixed point lies inside the ellipsoid.
bool insideEarth(const Vec3L& ecef, const Ellipsoid& e);

}  // namespace corvane
