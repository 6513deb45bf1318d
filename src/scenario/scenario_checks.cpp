/*
 * Checks a PhysicalScenario and throws ScenarioError, with the key and a message, at the first
 * value that fails. checkScenarioValues() goes from the top-level values through emitters,
 * satellites and receivers, then tests combinations of them. The order matters: values are proved
 * finite before they are compared with limits, and satellite indices are proved valid before the
 * downlink loop uses them. The helpers keep no state, and the parsed epoch is the result.
 */
#include "scenario/scenario_checks.h"

#include <cmath>
#include <sstream>

namespace corvane {

namespace {

// Builds the key that names a value: at("receivers", 2, "clock_ppm") gives
// "receivers[2].clock_ppm", and without a key it gives "receivers[2]".
std::string at(const char* list, size_t i, const char* key = nullptr) {
    std::string s = std::string(list) + "[" + std::to_string(i) + "]";
    return key ? s + "." + key : s;
}

std::string num(double v) {
    std::ostringstream o;
    // The default of six digits would print 1234567890 as 1.23457e+09 and hide the digits that
    // matter in a frequency.
    o.precision(10);
    o << v;
    return o.str();
}

bool finite3(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

// Has to run before a range test of the form "beyond the limit": such a comparison is false for a
// NaN, which would then pass.
void requireFinite(const std::string& key, double v) {
    if (!std::isfinite(v)) throw ScenarioError(key, "must be a finite number, got " + num(v));
}

// Ground positions: on or near the surface, so that metres are not kilometres.
void checkGround(const std::string& key, const GeoPosition& p) {
    if (!finite3(p.longitude, p.latitude, p.height)) throw ScenarioError(key, "must be three finite numbers");
    if (std::fabs(p.latitude) > 90) throw ScenarioError(key, "latitude " + num(p.latitude) + " is beyond ±90°");
    // Wide enough for longitudes counted from -180 to 180 as well as from 0 to 360.
    if (std::fabs(p.longitude) > 360) throw ScenarioError(key, "longitude " + num(p.longitude) + " is beyond ±360°");
    if (p.height < -12000 || p.height > 100000)
        throw ScenarioError(key, "height " + num(p.height) + " m is not near the ground (metres expected)");
}

void checkCarrier(const std::string& key, double hz) {
    requireFinite(key, hz);
    // Zero is refused along with negative values.
    if (!(hz > 0)) throw ScenarioError(key, "the carrier must be above 0 Hz, got " + num(hz) + " Hz");
}

void checkEcef(const std::string& key, const EcefPosition& p) {
    if (!finite3(p.x, p.y, p.z)) throw ScenarioError(key, "must be three finite numbers (m)");
}

// Beyond any orbit's Earth-fixed speed out to lunar distance: the value is in the wrong unit.
constexpr double kMaxSatelliteSpeed = 50000;  // m/s

// Shared by a single state and by each table entry. base already ends in a dot, as in
// "satellites[0]." or "satellites[0].states[3].", so the key is simply appended.
void checkSatelliteState(const std::string& base, const EcefPosition& r, const EcefPosition& v, const Ellipsoid& e) {
    checkEcef(base + "position", r);
    checkEcef(base + "velocity", v);
    // Also catches kilometres given as metres: a geostationary radius entered as 42164 lies deep
    // inside the Earth.
    if (insideEarth({r.x, r.y, r.z}, e))
        throw ScenarioError(base + "position", "inside the Earth (|r| = " + num(std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z)) +
                                                   " m; metres expected)");
    // If squaring a huge finite component overflows, the result is infinite and is refused here
    // too.
    if (std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) > kMaxSatelliteSpeed)
        throw ScenarioError(base + "velocity", "faster than any orbit (m/s expected)");
}

// Checks only the fields that the chosen motion uses; a bad longitude in a Table satellite, say,
// passes unnoticed. The oscillator and delay values are checked for every motion.
void checkSatellite(const SatelliteSpec& s, size_t i, const Ellipsoid& e) {
    const std::string base = at("satellites", i) + ".";
    switch (s.motion) {
        case SatelliteSpec::Motion::Geostationary:
            requireFinite(base + "longitude", s.longitude);
            break;
        case SatelliteSpec::Motion::State:
            checkSatelliteState(base, s.position, s.velocity, e);
            break;
        case SatelliteSpec::Motion::Table:
            // Interpolation needs an interval, hence two entries.
            if (s.states.size() < 2) throw ScenarioError(base + "states", "a table needs at least two states");
            for (size_t k = 0; k < s.states.size(); ++k) {
                const std::string entry = base + "states[" + std::to_string(k) + "].";
                requireFinite(entry + "t", s.states[k].t);
                checkSatelliteState(entry, s.states[k].position, s.states[k].velocity, e);
                // Strictly increasing, so equal times are refused and no interval has zero length.
                // Both times are known to be finite here, as the previous entry was checked in the
                // preceding round.
                if (k > 0 && !(s.states[k].t > s.states[k - 1].t))
                    throw ScenarioError(entry + "t", "times must increase");
            }
            break;
    }
    requireFinite(base + "lo_hz", s.loHz);
    requireFinite(base + "lo_error_hz", s.loErrorHz);
    requireFinite(base + "group_delay", s.groupDelay);
    // A delay of 0 is accepted, a full second is not.
    if (s.groupDelay < 0 || s.groupDelay >= 1)
        throw ScenarioError(base + "group_delay", num(s.groupDelay) + " s is outside [0, 1) s");
}

// The satellites parameter is the number of satellites, not an index.
void checkReceiver(const ReceiverSpec& r, size_t i, size_t satellites) {
    const std::string base = at("receivers", i) + ".";
    checkGround(base + "site", r.site);
    // The index is unsigned, so the upper bound is enough: with 3 satellites, 0 to 2 pass and 3 is
    // refused. The downlink loop in checkScenarioValues() relies on this.
    if (r.satellite >= satellites)
        throw ScenarioError(base + "satellite", "no satellite " + std::to_string(r.satellite) + " (there are " +
                                                    std::to_string(satellites) + ")");
    checkCarrier(base + "centre_hz", r.centreHz);
    requireFinite(base + "clock_offset", r.clockOffset);
    if (std::fabs(r.clockOffset) > 1)
        throw ScenarioError(base + "clock_offset", num(r.clockOffset) + " s is beyond ±1 s (seconds expected)");
    requireFinite(base + "clock_ppm", r.clockPpm);
    // The limit itself passes: 1000 ppm is a relative clock error of 0.001.
    if (std::fabs(r.clockPpm) > 1000)
        throw ScenarioError(base + "clock_ppm", num(r.clockPpm) + " ppm is beyond ±1000 ppm (ppm expected)");
}

}  // namespace

bool insideEarth(const Vec3L& p, const Ellipsoid& e) {
    // b2 is the squared polar semi-axis, a2 (1 - e²). A point is inside when its ellipsoid sum is
    // below 1, so a point exactly on the surface is not inside; on the polar axis the test reduces
    // to z² < b2.
    const long double a2 = e.semiMajorAxis * e.semiMajorAxis, b2 = a2 * e.oneMinusEccentricitySq;
    return (p.x * p.x + p.y * p.y) / a2 + p.z * p.z / b2 < 1;
}

// Throws or returns the epoch. Callers that go on to use the scenario can then rely on non-empty
// emitter and satellite lists, at least two receivers and valid satellite indices.
UtcInstant checkScenarioValues(const PhysicalScenario& s) {
    const auto epoch = parseUtc(s.epoch);
    if (!epoch) throw ScenarioError("epoch", "not an ISO 8601 UTC date and time: '" + s.epoch + "'");
    requireFinite("duration", s.duration);
    if (!(s.duration > 0)) throw ScenarioError("duration", "must be above 0 s, got " + num(s.duration));
    requireFinite("sample_rate", s.sampleRate);
    if (!(s.sampleRate > 0)) throw ScenarioError("sample_rate", "must be above 0 Hz, got " + num(s.sampleRate));
    // 0.5 s at 1 Hz makes half a sample and is refused; 1 s at 1 Hz is just enough.
    if (!(s.duration * s.sampleRate >= 1)) throw ScenarioError("duration", "shorter than one sample");
    // Two finite factors can still overflow to infinity, and that product is refused here too.
    if (s.duration * s.sampleRate > 9e15) throw ScenarioError("duration", "too many samples");
    // The satellite checks must use the ellipsoid of the chosen model, or a point near the surface
    // could be judged against the wrong Earth.
    const Ellipsoid& e = s.model == EarthModelKind::Static ? kStaticEarth.ellipsoid : kRotatingEarth.ellipsoid;

    if (s.emitters.empty()) throw ScenarioError("emitters", "at least one emitter");
    for (size_t i = 0; i < s.emitters.size(); ++i) {
        const EmitterSpec& m = s.emitters[i];
        checkGround(at("emitters", i, "position"), m.position);
        checkCarrier(at("emitters", i, "uplink_hz"), m.uplinkHz);
        requireFinite(at("emitters", i, "level_db"), m.levelDb);
        if (m.start) requireFinite(at("emitters", i, "start"), *m.start);
        if (m.stop) requireFinite(at("emitters", i, "stop"), *m.stop);
        // Either end may be absent, and the order is tested only when both are given. Equal times
        // are refused, as they leave no time to transmit.
        if (m.start && m.stop && !(*m.stop > *m.start))
            throw ScenarioError(at("emitters", i, "stop"), "must come after start");
    }
    if (s.satellites.empty()) throw ScenarioError("satellites", "at least one satellite");
    for (size_t i = 0; i < s.satellites.size(); ++i) checkSatellite(s.satellites[i], i, e);
    if (s.receivers.size() < 2) throw ScenarioError("receivers", "at least two receivers");
    for (size_t i = 0; i < s.receivers.size(); ++i) checkReceiver(s.receivers[i], i, s.satellites.size());

    // Every emitter reaches every receiver: each downlink must be a carrier.
    for (const ReceiverSpec& r : s.receivers) {
        // The index was checked by checkReceiver() above. Going through the receivers means that a
        // satellite no receiver points to is not tested here.
        const SatelliteSpec& sat = s.satellites[r.satellite];
        for (size_t k = 0; k < s.emitters.size(); ++k) {
            // An uplink of 14e9 Hz with an oscillator at 2e9 Hz gives 12e9 Hz and passes; an
            // oscillator at 14e9 Hz gives 0 and is refused. The error names the satellite's lo_hz,
            // although the emitter's uplink may equally be the wrong value.
            const double down = s.emitters[k].uplinkHz - sat.loHz;
            if (!(down > 0))
                throw ScenarioError(at("satellites", r.satellite, "lo_hz"),
                                    "the downlink of emitter " + std::to_string(k) + " (f_up - f_LO = " + num(down) +
                                        " Hz) must be above 0 Hz");
        }
    }
    return *epoch;
}

}  // namespace corvane
