#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "geometry/geodesy.h"
#include "physical_fixtures.h"
#include "scenario/scenario_geometry.h"

using namespace corvane;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string errorOf(const PhysicalScenario& s) {
    try {
        ScenarioGeometry g(s);
    } catch (const ScenarioError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// Each bad value gives one message that starts with its key.
TEST(ScenarioGeometry, BadValuesNameTheirKey) {
    const struct {
        const char* key;
        std::function<void(PhysicalScenario&)> spoil;
    } cases[] = {
        {"epoch", [](auto& s) { s.epoch = "next Tuesday"; }},
        {"epoch", [](auto& s) { s.epoch = "2026-02-29T00:00:00Z"; }},
        {"duration", [](auto& s) { s.duration = kNan; }},
        {"duration", [](auto& s) { s.duration = -1; }},
        {"sample_rate", [](auto& s) { s.sampleRate = 0; }},
        {"emitters", [](auto& s) { s.emitters.clear(); }},
        {"emitters[1].position", [](auto& s) { s.emitters[1].position.latitude = kInf; }},
        {"emitters[0].position", [](auto& s) { s.emitters[0].position.height = 150e3; }},  // km as m
        {"emitters[0].position", [](auto& s) { s.emitters[0].position.latitude = 95; }},
        {"emitters[1].uplink_hz", [](auto& s) { s.emitters[1].uplinkHz = 0; }},
        {"emitters[0].level_db", [](auto& s) { s.emitters[0].levelDb = kNan; }},
        {"emitters[0].stop", [](auto& s) { s.emitters[0].start = 2.0; s.emitters[0].stop = 1.0; }},
        {"satellites", [](auto& s) { s.satellites.clear(); s.receivers.clear(); }},
        {"satellites[0].longitude", [](auto& s) { s.satellites[0].longitude = kNan; }},
        {"satellites[1].position", [](auto& s) { s.satellites[1].position = {42164, 0, 0}; }},  // km as m
        {"satellites[1].position", [](auto& s) { s.satellites[1].position.z = kNan; }},
        {"satellites[1].velocity", [](auto& s) { s.satellites[1].velocity = {3e5, 0, 0}; }},
        {"satellites[0].lo_hz", [](auto& s) { s.satellites[0].loHz = kInf; }},
        {"satellites[0].lo_hz", [](auto& s) { s.satellites[0].loHz = 14.25e9; }},  // 0 Hz downlink
        {"satellites[1].lo_error_hz", [](auto& s) { s.satellites[1].loErrorHz = kNan; }},
        {"satellites[0].group_delay", [](auto& s) { s.satellites[0].groupDelay = -1e-6; }},
        {"receivers", [](auto& s) { s.receivers.resize(1); }},
        {"receivers[2].site", [](auto& s) { s.receivers[2].site.longitude = kNan; }},
        {"receivers[1].satellite", [](auto& s) { s.receivers[1].satellite = 2; }},
        {"receivers[0].centre_hz", [](auto& s) { s.receivers[0].centreHz = 0; }},
        {"receivers[1].clock_offset", [](auto& s) { s.receivers[1].clockOffset = 5; }},  // µs as s
        {"receivers[2].clock_ppm", [](auto& s) { s.receivers[2].clockPpm = kNan; }},
        {"receivers[2].clock_ppm", [](auto& s) { s.receivers[2].clockPpm = 2e3; }},
        // Geometry: below the horizon of a station, of an emitter; a satellite
        // falling into the Earth; a table that does not reach before the epoch.
        {"receivers[2]", [](auto& s) { s.receivers[2].site = {-150, 30, 0}; }},
        {"receivers[0]", [](auto& s) { s.emitters[1].position = {130, 10, 0}; }},
        {"satellites[1].position", [](auto& s) {
             s.satellites[1].position = {6378137.0 + 200e3, 0, 0};
             s.satellites[1].velocity = {-7000, 0, 0};
             s.duration = 200;
             s.sampleRate = 1;
             s.allowHidden = true;
         }},
        {"satellites[0].states", [](auto& s) {
             const double lon = 10 * kDegToRad;
             const EcefPosition p{42164000 * std::cos(lon), 42164000 * std::sin(lon), 0};
             s.satellites[0].motion = SatelliteSpec::Motion::Table;
             s.satellites[0].states = {{0, p, {}}, {10, p, {}}};
         }},
        {"satellites[0].states[1].t", [](auto& s) {
             s.satellites[0].motion = SatelliteSpec::Motion::Table;
             s.satellites[0].states = {{0, {42164000, 0, 0}, {}}, {0, {42164000, 0, 0}, {}}};
         }},
    };
    for (const auto& c : cases) {
        PhysicalScenario s = twoSatellites();
        c.spoil(s);
        const std::string message = errorOf(s);
        EXPECT_EQ(message.substr(0, message.find(':')), c.key) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
    EXPECT_EQ(errorOf(twoSatellites()), "");
    PhysicalScenario hidden = twoSatellites();
    hidden.receivers[2].site = {-150, 30, 0};
    hidden.allowHidden = true;
    EXPECT_EQ(errorOf(hidden), "");
}

// The static model on the library's ellipsoid is the library's geometry:
// TDOA_2 = -pathDelayDifference(sat1, sat2, station1, station2, emitter).
TEST(ScenarioGeometry, StaticModelIsTheLibrarysPathDifference) {
    PhysicalScenario s = twoSatellites();
    s.model = EarthModelKind::Static;
    for (auto& r : s.receivers) r.clockOffset = r.clockPpm = 0;
    for (auto& sat : s.satellites) sat.groupDelay = 0;
    const ScenarioTruth t = ScenarioGeometry(s).truth();
    EXPECT_STREQ(t.model, "static");
    const double lon1 = 10 * kDegToRad;
    const EcefPosition sat1{42164000 * std::cos(lon1), 42164000 * std::sin(lon1), 0};
    const EcefPosition sat2 = s.satellites[1].position;
    for (size_t e = 0; e < s.emitters.size(); ++e)
        for (size_t r = 1; r < s.receivers.size(); ++r) {
            const double expected = -pathDelayDifference(sat1, sat2, s.receivers[0].site, s.receivers[r].site,
                                                         s.emitters[e].position);
            EXPECT_NEAR(static_cast<double>(t.links[r][e].middleVsReceiver1.geometric.tdoa), expected, 1e-15);
            EXPECT_NEAR(static_cast<double>(t.links[r][e].firstVsReceiver1.recorded.tdoa), expected, 1e-15);
            EXPECT_EQ(t.links[r][e].middleVsReceiver1.geometric.tdoaRate, 0);
        }
}

// The truth's structure: receiver 1 against itself is zero; the recorded
// delay carries the clock offset; the epoch is each clock's first sample.
TEST(ScenarioGeometry, TruthConventions) {
    const PhysicalScenario s = twoSatellites();
    const ScenarioGeometry g(s);
    const ScenarioTruth t = g.truth();
    EXPECT_STREQ(t.model, "rotating-wgs84");
    EXPECT_EQ(t.samples, 4000000);
    EXPECT_EQ(formatUtc(t.epoch, 3), "2026-03-01T10:00:00.125Z");
    // Receiver 1's first sample: its clock (2 µs ahead) reads the epoch 2 µs early.
    EXPECT_NEAR(static_cast<double>(t.firstTime), -2e-6 / (1 + 0.05e-6), 1e-18);
    EXPECT_NEAR(static_cast<double>(t.middleTime), (2.0 - 2e-6) / (1 + 0.05e-6), 1e-15);
    for (size_t e = 0; e < 2; ++e) {
        EXPECT_EQ(t.links[0][e].middleVsReceiver1.recorded.tdoa, 0);
        EXPECT_EQ(t.links[0][e].middleVsReceiver1.geometric.fdoa, 0);
        for (size_t r = 0; r < 3; ++r) {
            const LinkState& m = t.links[r][e].middle;
            const ReceiverSpec& rx = s.receivers[r];
            const long double eps = rx.clockPpm * 1e-6L;
            EXPECT_NEAR(static_cast<double>(m.recordedDelay - m.delay), rx.clockOffset + static_cast<double>(eps * m.t), 1e-18);
            EXPECT_NEAR(static_cast<double>(m.delay - m.geometricDelay), s.satellites[rx.satellite].groupDelay, 1e-18);
            EXPECT_NEAR(static_cast<double>(m.light.up + m.light.down), static_cast<double>(m.geometricDelay), 1e-18);
            // Geostationary links: ~0.24-0.27 s.
            EXPECT_GT(static_cast<double>(m.geometricDelay), 0.23);
            EXPECT_LT(static_cast<double>(m.geometricDelay), 0.28);
        }
    }
    // The drifting satellite makes a frequency difference; the fixed one none.
    EXPECT_GT(std::fabs(static_cast<double>(t.links[1][0].middleVsReceiver1.geometric.fdoa)), 1);
    EXPECT_LT(std::fabs(static_cast<double>(t.links[0][0].middle.geometricFrequency)), 1e-6);
}

// What calibration relies on: the signal's TDOA/FDOA minus the reference's,
// as recorded (with clocks, LO errors and group delays), is the geometric
// difference of differences. Delays cancel exactly; frequencies up to the
// sample clocks' scaling of each baseband frequency, eps f (here 0.25 ppm of
// the reference's 200 kHz offset: 0.05 Hz), which is what is left for a
// calibration that does not model it.
TEST(ScenarioGeometry, ReferenceEmitterCancelsClocksAndTransponders) {
    const PhysicalScenario s = twoSatellites();
    const ScenarioTruth t = ScenarioGeometry(s).truth();
    for (size_t r = 1; r < 3; ++r) {
        const PairTruth& sig = t.links[r][0].middleVsReceiver1;
        const PairTruth& ref = t.links[r][1].middleVsReceiver1;
        EXPECT_NEAR(static_cast<double>((sig.recorded.tdoa - ref.recorded.tdoa) - (sig.geometric.tdoa - ref.geometric.tdoa)),
                    0, 1e-15);
        long double scaling = 0;
        for (size_t k : {size_t{0}, r})
            for (size_t e : {0, 1})
                scaling += std::fabs(s.receivers[k].clockPpm * 1e-6L * t.links[k][e].middle.frequency);
        const double residual = static_cast<double>((sig.recorded.fdoa - ref.recorded.fdoa) -
                                                    (sig.geometric.fdoa - ref.geometric.fdoa));
        EXPECT_LT(std::fabs(residual), static_cast<double>(scaling) + 1e-6);
        EXPECT_GT(std::fabs(residual), 0.01);  // the scaling is really there
        // ... while each alone is far off: microseconds and hundreds of hertz.
        EXPECT_GT(std::fabs(static_cast<double>(sig.recorded.tdoa - sig.geometric.tdoa)), 1e-6);
        EXPECT_GT(std::fabs(static_cast<double>(sig.recorded.fdoa - sig.geometric.fdoa)), 100);
    }
}

// The fits a receiver's chain reads span its samples and match the model.
TEST(ScenarioGeometry, FitsCoverEachReceiversSamples) {
    PhysicalScenario s = twoSatellites();
    s.duration = 3;
    const ScenarioGeometry g(s);
    for (size_t r = 0; r < 3; ++r) {
        const LinkFits f = g.fits(r, 0);
        const LinkModel& m = g.link(r, 0);
        for (long double t : {g.firstSampleTime(r), 1.234567L, g.lastSampleTime(r)}) {
            EXPECT_NEAR(f.delay(static_cast<double>(t)), static_cast<double>(m.delay(t)), 1e-13);
            EXPECT_NEAR(f.phase(static_cast<double>(t)), static_cast<double>(m.phase(t)), 1e-7);
        }
    }
}

// A satellite given by a table of states taken from the two-body motion of
// the same state gives the same truth (to the Hermite interpolation's error).
TEST(ScenarioGeometry, StateTableMatchesTwoBodyState) {
    PhysicalScenario s = twoSatellites();
    const ScenarioGeometry direct(s);
    SatelliteSpec& east = s.satellites[1];
    std::vector<SatelliteStateEntry> states;
    for (double t = -3; t <= 7; t += 2) {
        const StateL e = direct.link(1, 0).ends().satellite->earthFixed(t);
        states.push_back({t,
                          {static_cast<double>(e.r.x), static_cast<double>(e.r.y), static_cast<double>(e.r.z)},
                          {static_cast<double>(e.v.x), static_cast<double>(e.v.y), static_cast<double>(e.v.z)}});
    }
    east.motion = SatelliteSpec::Motion::Table;
    east.states = states;
    const ScenarioTruth a = direct.truth(), b = ScenarioGeometry(s).truth();
    for (size_t r = 1; r < 3; ++r) {
        EXPECT_NEAR(static_cast<double>(a.links[r][0].middleVsReceiver1.recorded.tdoa - b.links[r][0].middleVsReceiver1.recorded.tdoa), 0, 1e-12);
        EXPECT_NEAR(static_cast<double>(a.links[r][0].middleVsReceiver1.recorded.fdoa - b.links[r][0].middleVsReceiver1.recorded.fdoa), 0, 1e-6);
    }
}

// Sixteen receivers over Europe and Africa: each TDOA/FDOA is its own link's
// delay and frequency minus receiver 1's at the same instant.
TEST(ScenarioGeometry, SixteenReceivers) {
    PhysicalScenario s = twoSatellites();
    s.receivers.clear();
    for (int k = 0; k < 16; ++k)
        s.receivers.push_back({"r" + std::to_string(k + 1), {-10.0 + 2.5 * k, 55.0 - 4.0 * k, 100.0 * k},
                               static_cast<size_t>(k % 2), 11.95e9, 1e-7 * k, 0.01 * k - 0.08});
    const ScenarioTruth t = ScenarioGeometry(s).truth();
    ASSERT_EQ(t.links.size(), 16u);
    for (size_t r = 0; r < 16; ++r)
        for (size_t e = 0; e < 2; ++e) {
            const LinkTruth& l = t.links[r][e];
            const LinkTruth& one = t.links[0][e];
            EXPECT_EQ(l.middleVsReceiver1.recorded.tdoa, l.middle.recordedDelay - one.middle.recordedDelay);
            EXPECT_EQ(l.firstVsReceiver1.geometric.fdoa, l.first.geometricFrequency - one.first.geometricFrequency);
            EXPECT_EQ(l.middle.t, t.middleTime);
        }
}
