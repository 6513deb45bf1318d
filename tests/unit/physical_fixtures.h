// A physical scenario the geometry and job tests share.
#pragma once

#include <cmath>

#include "scenario/physical_scenario.h"

namespace corvane {

// Two satellites 3° apart, one drifting north at 3 m/s, three stations, a
// signal and a reference emitter in one band, clocks with small errors.
inline PhysicalScenario twoSatellites() {
    PhysicalScenario s;
    s.epoch = "2026-03-01T10:00:00.125Z";
    s.duration = 4;
    s.sampleRate = 1e6;
    SatelliteSpec a;
    a.name = "west";
    a.motion = SatelliteSpec::Motion::Geostationary;
    a.longitude = 10;
    a.loHz = 2.3e9;
    a.loErrorHz = 120;
    a.groupDelay = 1.5e-6;
    SatelliteSpec b = a;
    b.name = "east";
    b.motion = SatelliteSpec::Motion::State;
    const double lon = 13 * kDegToRad;
    b.position = {42164000 * std::cos(lon), 42164000 * std::sin(lon), 0};
    b.velocity = {0, 0, 3};
    b.loErrorHz = -60;
    s.satellites = {a, b};
    s.emitters = {{"signal", {8.6, 49.9, 150}, 14.25e9, 0, {}, {}}, {"reference", {2.35, 48.85, 60}, 14.2502e9, -3, {}, {}}};
    s.receivers = {{"r1", {8.65, 49.87, 140}, 0, 11.95e9, 2e-6, 0.05},
                   {"r2", {8.65, 49.87, 140}, 1, 11.95e9, -1e-6, -0.2},
                   {"r3", {-3.7, 40.4, 650}, 1, 11.95e9, 4e-6, 0.3}};
    return s;
}

}  // namespace corvane
