/*
 * Turns the values of a scenario into satellite motions, station positions and one link model per
 * receiver and emitter. The constructor does the work in a fixed order: check the values, derive
 * the span of true time that the samples cover, build the motions over that span, check them
 * against the Earth and the horizons, then join everything into links. Each link gets a raw
 * pointer to its satellite's motion, so satellites_ must live as long as links_. After that
 * truth() and fits() only evaluate the links.
 */
#include "scenario/scenario_geometry.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "geometry/visibility.h"
#include "scenario/scenario_checks.h"

namespace corvane {

namespace {

// Light needs at most this long for both legs of any link of an orbit below
// lunar distance; the truth's stencils reach 0.5 s either side.
constexpr long double kMaxLinkDelay = 2.6L;  // s
constexpr long double kStencilReach = 0.5L;  // s
// Satellite motion and horizons are checked this often over the recording.
constexpr long double kCheckEvery = 10;  // s

std::string fmt(long double v) {
    std::ostringstream o;
    o.precision(6);
    o << static_cast<double>(v);
    return o.str();
}

std::string satKey(size_t i, const char* key) { return "satellites[" + std::to_string(i) + "]." + key; }

std::string label(const std::string& name, const char* kind, size_t i) {
    return name.empty() ? std::string(kind) + " " + std::to_string(i) : "'" + name + "'";
}

// The earliest emission time a table must reach: two legs of light from its
// farthest state and the transponder delay before the first sample.
long double tableReach(const SatelliteSpec& s) {
    // The largest radius plus the Earth's bounds the distance to a point on the ellipsoid. A state
    // at 42164 km gives 2 * (42164 + 6378) / 299792 = 0.324 s of light, so the reach is about
    // 0.824 s plus the group delay.
    long double r = 0;
    for (const auto& e : s.states) r = std::max(r, norm({e.position.x, e.position.y, e.position.z}));
    return 2 * (r + kWgs84.semiMajorAxis) / kLightSpeed + s.groupDelay + kStencilReach;
}

}  // namespace

// Members initialise in their declared order, so checkScenarioValues throws before llround sees
// the duration and rate; 0.1 s at 2 MHz gives 200000 samples.
ScenarioGeometry::ScenarioGeometry(const PhysicalScenario& s)
    : model_(s.model == EarthModelKind::Static ? &kStaticEarth : &kRotatingEarth),
      epoch_(checkScenarioValues(s)),
      sampleRate_(s.sampleRate),
      samples_(std::llround(s.duration * s.sampleRate)) {
    for (const auto& e : s.emitters) emitterEcef_.push_back(geodeticToEcef(e.position, model_->ellipsoid));
    for (const auto& r : s.receivers) receiverEcef_.push_back(geodeticToEcef(r.site, model_->ellipsoid));

    // Both start at 0, so the span includes the epoch whatever the clocks say. Each receiver then
    // widens it by inverting its clock: an offset of +1.1 us moves begin to about -1.1 us, and one
    // of -0.5 us moves end 0.5 us later.
    long double begin = 0, end = 0;
    for (const auto& r : s.receivers) {
        const long double eps = r.clockPpm * 1e-6L, fs = s.sampleRate;
        begin = std::min(begin, (0 - static_cast<long double>(r.clockOffset)) / (1 + eps));
        end = std::max(end, ((samples_ - 1) / fs - static_cast<long double>(r.clockOffset)) / (1 + eps));
    }
    buildSatellites(s, begin, end);
    checkGeometry(s, begin, end);

    links_.resize(s.receivers.size());
    for (size_t r = 0; r < s.receivers.size(); ++r) {
        const ReceiverSpec& rx = s.receivers[r];
        const SatelliteSpec& sat = s.satellites[rx.satellite];
        for (size_t e = 0; e < s.emitters.size(); ++e) {
            const LinkEnds ends{satellites_[rx.satellite].get(), emitterEcef_[e], receiverEcef_[r],
                                model_->rotationRate, sat.groupDelay};
            const LinkCarriers c{s.emitters[e].uplinkHz, sat.loHz, sat.loErrorHz, rx.centreHz, rx.clockOffset,
                                 rx.clockPpm};
            links_[r].push_back(std::make_unique<LinkModel>(ends, c));
        }
    }
}

void ScenarioGeometry::buildSatellites(const PhysicalScenario& s, long double begin, long double end) {
    const long double omega = model_->rotationRate;
    const bool fixed = model_->kind == EarthModelKind::Static;
    for (size_t i = 0; i < s.satellites.size(); ++i) {
        const SatelliteSpec& sat = s.satellites[i];
        // Light recorded at begin left earlier, so the orbit is propagated past both ends; without
        // group delay the margin is 2.6 + 0.5 = 3.1 s.
        const long double reach = kMaxLinkDelay + sat.groupDelay + kStencilReach;
        switch (sat.motion) {
            case SatelliteSpec::Motion::Geostationary:
                satellites_.push_back(std::make_unique<FixedInEcef>(geostationaryEcef(sat.longitude), omega));
                break;
            case SatelliteSpec::Motion::State: {
                const Vec3L r{sat.position.x, sat.position.y, sat.position.z};
                const Vec3L v{sat.velocity.x, sat.velocity.y, sat.velocity.z};
                // A static Earth holds the satellite at its given position and leaves the velocity
                // unused.
                if (fixed)
                    satellites_.push_back(std::make_unique<FixedInEcef>(r, 0));
                else
                    satellites_.push_back(std::make_unique<TwoBodyMotion>(StateL{r, v}, omega, begin - reach, end + reach));
                break;
            }
            case SatelliteSpec::Motion::Table: {
                std::vector<TimedState> table;
                for (const auto& e : sat.states)
                    table.push_back({e.t, {{e.position.x, e.position.y, e.position.z}, {e.velocity.x, e.velocity.y, e.velocity.z}}});
                const long double first = table.front().t, last = table.back().t;
                // The states have to span the times that links will ask for: with begin and end at
                // 0 and 0.1 s and a radius of 42164 km, from about -0.824 s to 0.6 s.
                const long double need = begin - tableReach(sat), needEnd = end + kStencilReach;
                if (first > need || last < needEnd)
                    throw ScenarioError(satKey(i, "states"), "the table covers " + fmt(first) + " to " + fmt(last) +
                                                                 " s but the recording needs " + fmt(need) + " to " +
                                                                 fmt(needEnd) + " s around the epoch");
                StateTable t(std::move(table), omega);
                // Time 0 is inside the table, because the check above passed, begin is never
                // positive and end never negative.
                if (fixed)
                    satellites_.push_back(std::make_unique<FixedInEcef>(t.interpolateEcef(0).r, 0));
                else
                    satellites_.push_back(std::make_unique<StateTable>(std::move(t)));
                break;
            }
        }
    }
}

void ScenarioGeometry::checkGeometry(const PhysicalScenario& s, long double begin, long double end) const {
    // The step is cut at end, so the last instant is tested too: from 0 to 25 s the times are 0,
    // 10, 20 and 25.
    for (size_t i = 0; i < satellites_.size(); ++i)
        for (long double t = begin;; t = std::min(end, t + kCheckEvery)) {
            if (insideEarth(satellites_[i]->earthFixed(t).r, model_->ellipsoid))
                throw ScenarioError(satKey(i, s.satellites[i].motion == SatelliteSpec::Motion::Table ? "states" : "position"),
                                    "the satellite is inside the Earth at t = " + fmt(t) + " s");
            // The loop's way out other than a throw; min() would otherwise hold t at end for good.
            if (t >= end) break;
        }
    // Waives the horizon tests alone; a satellite inside the Earth has already been refused.
    if (s.allowHidden) return;
    for (size_t r = 0; r < s.receivers.size(); ++r) {
        const ReceiverSpec& rx = s.receivers[r];
        const Trajectory& sat = *satellites_[rx.satellite];
        const std::string key = "receivers[" + std::to_string(r) + "]";
        const std::string satName = label(s.satellites[rx.satellite].name, "satellite", rx.satellite);
        if (auto t = firstTimeBelow(sat, receiverEcef_[r], rx.site, begin, end, 0, kCheckEvery))
            throw ScenarioError(key, "satellite " + satName + " is below the horizon of the station at t = " + fmt(*t) +
                                         " s (allow_hidden overrides)");
        for (size_t e = 0; e < s.emitters.size(); ++e)
            if (auto t = firstTimeBelow(sat, emitterEcef_[e], s.emitters[e].position, begin, end, 0, kCheckEvery))
                throw ScenarioError(key, "satellite " + satName + " is below the horizon of emitter " +
                                             label(s.emitters[e].name, "emitter", e) + " at t = " + fmt(*t) +
                                             " s (allow_hidden overrides)");
    }
}

// The sample times depend on the receiver's clock, which its links share, so emitter 0's link
// serves for all; there must be at least one emitter.
long double ScenarioGeometry::firstSampleTime(size_t r) const { return links_[r][0]->sampleTime(0, sampleRate_); }

long double ScenarioGeometry::lastSampleTime(size_t r) const {
    return links_[r][0]->sampleTime(static_cast<long double>(samples_ - 1), sampleRate_);
}

ScenarioTruth ScenarioGeometry::truth() const {
    // Integer division picks the middle sample: N = 5 gives n = 2.
    ScenarioTruth t{model_->name, epoch_, firstSampleTime(0),
                    links_[0][0]->sampleTime(static_cast<long double>(samples_ / 2), sampleRate_), samples_, {}};
    t.links.resize(links_.size());
    for (size_t r = 0; r < links_.size(); ++r)
        for (size_t e = 0; e < links_[r].size(); ++e) {
            LinkTruth lt{links_[r][e]->state(t.firstTime), links_[r][e]->state(t.middleTime), {}, {}};
            t.links[r].push_back(lt);
        }
    // Compares each link with receiver 1's link to the same emitter, so row 0 has to be filled
    // first. For r = 0 a link is compared with itself.
    for (size_t r = 0; r < links_.size(); ++r)
        for (size_t e = 0; e < links_[r].size(); ++e) {
            LinkTruth& lt = t.links[r][e];
            lt.firstVsReceiver1 = differences(lt.first, t.links[0][e].first);
            lt.middleVsReceiver1 = differences(lt.middle, t.links[0][e].middle);
        }
    return t;
}

// Fitted over this receiver's own sample span, while truth() uses receiver 1's instants
// throughout.
LinkFits ScenarioGeometry::fits(size_t r, size_t e) const {
    return fitLink(*links_[r][e], firstSampleTime(r), lastSampleTime(r));
}

}  // namespace corvane
