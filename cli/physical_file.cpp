/*
 * Reads a scenario's JSON object into a PhysicalFile and writes one back as JSON. Emitters,
 * satellites and receivers are read in that order, because a receiver may name its satellite and
 * is matched against those already read. What a file says of one emitter or receiver is spread
 * over parallel lists (the specs, the signals, the carriers, the outputs), so entry i of each
 * belongs to the same object and they must grow together. A waveform's carrier offset is added to
 * the uplink on reading and taken off again on writing. Optional keys that are absent leave the
 * defaults of the structs, and bad values end in a UsageError that names the key's path.
 */
#include "physical_file.h"

#include <cmath>
#include <set>

#include "errors.h"
#include "json_read.h"
#include "json_values.h"
#include "output_names.h"
#include "positions.h"
#include "units.h"
#include "waveform_json.h"

namespace corvane::cli {

namespace {

using nlohmann::json;

// These sets go to onlyKeys, one for each kind of object, so a key that a reader below learns to
// take has to be listed here too.
const std::set<std::string> kTop = {"description", "epoch",     "duration",  "sample_rate", "model", "allow_hidden",
                                    "seed",        "emitters",  "satellites", "receivers", "format"};
// Holds the keys of both ways to describe a signal, the waveform object and the plain symbol_rate
// with rolloff; waveformOf refuses a mix of them.
const std::set<std::string> kEmitter = {"name",    "position", "uplink_hz", "level_db", "waveform",
                                        "symbol_rate", "rolloff", "start",     "stop"};
// geo, position and states are alternatives, yet all are listed: satelliteFrom is what insists on
// exactly one.
const std::set<std::string> kSatellite = {"name",  "geo",   "position",    "velocity",
                                          "states", "lo_hz", "lo_error_hz", "group_delay"};
const std::set<std::string> kReceiver = {"name",     "site",     "satellite",  "centre_hz", "clock_offset",
                                         "clock_ppm", "snr_db",  "cn0_dbhz",   "noise",     "level_dbfs", "output"};

// Builds the paths used in messages: at() sets off the source, sub() goes one level deeper. With a
// source "s.json", at() and item() give "s.json: emitters[0]", and sub() makes that "s.json:
// emitters[0].uplink_hz".
std::string at(const std::string& where, const std::string& key) { return where + ": " + key; }
std::string sub(const std::string& arg, const std::string& key) { return arg + "." + key; }
std::string item(const char* list, size_t i) { return std::string(list) + "[" + std::to_string(i) + "]"; }

// A number of decibels with an optional unit ("-3", "-3dB", "45 dB-Hz",
// "-20dBFS"); any other unit is refused.
double decibels(const json& v, const std::string& arg, std::initializer_list<const char*> units) {
    // The text is split where stod stops reading: "45 dB-Hz" gives x = 45 and used = 2, and the
    // rest loses its leading spaces to become the unit "dB-Hz". The list of units must not be
    // empty, since the message below takes its first entry.
    std::string t = quantity(v, arg);
    size_t used = 0;
    double x = 0;
    // stod throws both for text with no number at its start and for one beyond the range of a
    // double; either becomes a UsageError on this key.
    try {
        x = std::stod(t, &used);
    } catch (const std::exception&) {
        throw UsageError(arg, "expected a number of decibels, got '" + t + "'");
    }
    std::string unit = t.substr(used);
    while (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
    bool known = unit.empty();
    for (const char* u : units) known = known || unit == u;
    // stod also accepts "inf" and "nan", so a value that parsed can still be refused here.
    if (!known || !std::isfinite(x))
        throw UsageError(arg, "expected a finite number of " + std::string(*units.begin()) + ", got '" + t + "'");
    return x;
}

double plain(const json& v, const std::string& arg) { return parseNumber(arg, quantity(v, arg)); }

// x,y,z in metres or metres per second, any size: the geometry checks
// where a satellite may be.
EcefPosition vector3(const json& v, const std::string& arg) {
    const std::string t = position(v, arg);
    double x[3];
    size_t from = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t comma = t.find(',', from);
        // A comma must follow the first two numbers and none may follow the third: "1,2" fails at
        // i = 1, "1,2,3,4" at i = 2.
        if ((i < 2) != (comma != std::string::npos))
            throw UsageError(arg, "expected x,y,z (three numbers, m or m/s), got '" + t + "'");
        x[i] = parseNumber(arg, t.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        // After the third number comma is npos and this wraps to 0, which does no harm because the
        // loop ends there.
        from = comma + 1;
    }
    return {x[0], x[1], x[2]};
}

// A waveform's level_db is the emitter's: given in both places, the two
// must agree. The object without it, for the waveform's own keys.
json takeLevel(const json& j, const std::string& arg, EmitterSpec& e, bool& inWaveform) {
    // A copy, so that erasing level_db below leaves the caller's object whole. A waveform that is
    // not an object is handed on as it is, for waveformFromJson to deal with.
    json w = j["waveform"];
    inWaveform = w.is_object() && w.contains("level_db");
    if (!inWaveform) return w;
    const std::string key = sub(arg, "waveform.level_db");
    const double level = decibels(w["level_db"], key, {"dB"});
    // Relies on e.levelDb already holding the emitter's own level_db. The values are compared as
    // numbers, not as text: "-3" and "-3.0dB" agree, -3 and -3.01 do not.
    if (j.contains("level_db") && level != e.levelDb)
        throw UsageError(key, formatExact(level) + " dB, but the emitter's level_db is " + formatExact(e.levelDb) +
                                  " dB: give the level once");
    e.levelDb = level;
    w.erase("level_db");
    return w;
}

// The waveform object, or the plain form of a QPSK emitter (symbol_rate,
// rolloff); the carrier offset moves the uplink (the geometry places the
// band, so the job's waveform stays at 0 Hz).
WaveformSpec waveformOf(const json& j, const std::string& arg, EmitterSpec& e, double& carrier, std::string& keys,
                        bool& levelInWaveform) {
    // Set before the branch, so the plain form, which does not go through takeLevel, reports
    // false.
    levelInWaveform = false;
    if (j.contains("waveform")) {
        for (const char* key : {"symbol_rate", "rolloff"})
            if (j.contains(key))
                throw UsageError(sub(arg, key), "belongs inside the emitter's waveform object when it has one");
        WaveformSpec w = waveformFromJson(takeLevel(j, arg, e, levelInWaveform), sub(arg, "waveform"));
        carrier = w.carrierHz;
        // An uplink of 14.25 GHz with a carrier of 250 kHz becomes 14.25025 GHz here. The offset
        // is also kept in `carrier`, since physicalToJson needs it to recover the two numbers of
        // the file.
        e.uplinkHz += carrier;
        w.carrierHz = 0;
        // The part of the path that leads to this signal's keys: physicalFromJson makes
        // "emitters[0].waveform." of it, or "emitters[0]." for the plain form.
        keys = "waveform.";
        return w;
    }
    WaveformSpec w;
    // Without a waveform object the symbol rate is required, while rolloff may be left to the
    // default of WaveformSpec.
    w.symbolRate = parseFrequency(sub(arg, "symbol_rate"), quantity(need(j, "symbol_rate", arg), sub(arg, "symbol_rate")));
    if (j.contains("rolloff")) w.rolloff = plain(j["rolloff"], sub(arg, "rolloff"));
    carrier = 0;
    keys = "";
    return w;
}

EmitterSpec emitterFrom(const json& j, const std::string& arg, WaveformSpec& w, double& carrier, std::string& keys,
                        bool& levelInWaveform) {
    onlyKeys(j, kEmitter, arg);
    EmitterSpec e;
    if (j.contains("name")) e.name = j["name"].is_string() ? j["name"].get<std::string>() : throw UsageError(sub(arg, "name"), "expected a string");
    e.position = parseGeo(sub(arg, "position"), position(need(j, "position", arg), sub(arg, "position")));
    e.uplinkHz = parseFrequency(sub(arg, "uplink_hz"), quantity(need(j, "uplink_hz", arg), sub(arg, "uplink_hz")));
    if (j.contains("level_db")) e.levelDb = decibels(j["level_db"], sub(arg, "level_db"), {"dB"});
    if (j.contains("start")) e.start = parseDelay(sub(arg, "start"), quantity(j["start"], sub(arg, "start")));
    if (j.contains("stop")) e.stop = parseDelay(sub(arg, "stop"), quantity(j["stop"], sub(arg, "stop")));
    // Has to come after uplink_hz and level_db are read: waveformOf adds the carrier to the first
    // and compares a level inside the waveform with the second.
    w = waveformOf(j, arg, e, carrier, keys, levelInWaveform);
    return e;
}

// `text` is filled for a geostationary satellite only; for the other two kinds it stays as the
// caller passed it, which is empty.
SatelliteSpec satelliteFrom(const json& j, const std::string& arg, std::string& text) {
    onlyKeys(j, kSatellite, arg);
    SatelliteSpec s;
    if (j.contains("name")) s.name = j["name"].is_string() ? j["name"].get<std::string>() : throw UsageError(sub(arg, "name"), "expected a string");
    // Each contains() counts as 0 or 1, so the sum is the number of forms given: none is refused
    // as well as two.
    const int kinds = j.contains("geo") + j.contains("position") + j.contains("states");
    if (kinds != 1) throw UsageError(arg, "give one of geo (longitude), position with velocity, or states");
    if (j.contains("geo")) {
        s.motion = SatelliteSpec::Motion::Geostationary;
        s.longitude = plain(j["geo"], sub(arg, "geo"));
        text = "geo:" + formatExact(s.longitude);
    } else if (j.contains("position")) {
        s.motion = SatelliteSpec::Motion::State;
        s.position = vector3(j["position"], sub(arg, "position"));
        // A position needs its velocity beside it, as does each entry of a states table.
        s.velocity = vector3(need(j, "velocity", arg), sub(arg, "velocity"));
    } else {
        s.motion = SatelliteSpec::Motion::Table;
        const json& states = array(j["states"], sub(arg, "states"));
        for (size_t i = 0; i < states.size(); ++i) {
            // Gives each entry a path of its own, so a bad time is reported as, say,
            // "satellites[1].states[0].t". The entries are kept in the order of the file.
            const std::string w = arg + ".states[" + std::to_string(i) + "]";
            onlyKeys(states[i], {"t", "position", "velocity"}, w);
            SatelliteStateEntry e;
            e.t = parseDelay(sub(w, "t"), quantity(need(states[i], "t", w), sub(w, "t")));
            e.position = vector3(need(states[i], "position", w), sub(w, "position"));
            e.velocity = vector3(need(states[i], "velocity", w), sub(w, "velocity"));
            s.states.push_back(e);
        }
    }
    s.loHz = parseFrequency(sub(arg, "lo_hz"), quantity(need(j, "lo_hz", arg), sub(arg, "lo_hz")));
    if (j.contains("lo_error_hz"))
        s.loErrorHz = parseFrequency(sub(arg, "lo_error_hz"), quantity(j["lo_error_hz"], sub(arg, "lo_error_hz")));
    if (j.contains("group_delay"))
        s.groupDelay = parseDelay(sub(arg, "group_delay"), quantity(j["group_delay"], sub(arg, "group_delay")));
    return s;
}

// A name is searched for in file order, so the first of two satellites with the same name is
// taken. Negative and fractional numbers are not unsigned integers in the parsed JSON and end in
// the refusal below, like a name that matches nothing.
size_t satelliteIndex(const json& v, const std::vector<SatelliteSpec>& sats, const std::string& arg) {
    if (v.is_number_unsigned()) return v.get<size_t>();
    if (v.is_string())
        for (size_t i = 0; i < sats.size(); ++i)
            if (sats[i].name == v.get<std::string>()) return i;
    throw UsageError(arg, "expected a satellite's index (from 0) or name, got " + jsonExcerpt(v));
}

// `output` comes in holding the default name and is replaced only when the object has an output
// key; `sig` is reset here, so nothing the caller put in it survives.
ReceiverSpec receiverFrom(const json& j, const std::string& arg, const std::vector<SatelliteSpec>& sats,
                          ReceiverSignal& sig, std::string& output) {
    onlyKeys(j, kReceiver, arg);
    ReceiverSpec r;
    if (j.contains("name")) r.name = j["name"].is_string() ? j["name"].get<std::string>() : throw UsageError(sub(arg, "name"), "expected a string");
    r.site = parseGeo(sub(arg, "site"), position(need(j, "site", arg), sub(arg, "site")));
    r.satellite = satelliteIndex(need(j, "satellite", arg), sats, sub(arg, "satellite"));
    r.centreHz = parseFrequency(sub(arg, "centre_hz"), quantity(need(j, "centre_hz", arg), sub(arg, "centre_hz")));
    if (j.contains("clock_offset"))
        r.clockOffset = parseDelay(sub(arg, "clock_offset"), quantity(j["clock_offset"], sub(arg, "clock_offset")));
    if (j.contains("clock_ppm")) r.clockPpm = plain(j["clock_ppm"], sub(arg, "clock_ppm"));
    const int noises = j.contains("snr_db") + j.contains("cn0_dbhz") + j.contains("noise");
    // None of the three is allowed too: the signal then keeps the kind and value of noise that a
    // fresh ReceiverSignal has.
    if (noises > 1) throw UsageError(arg, "give one of snr_db, cn0_dbhz or \"noise\": \"none\"");
    sig = ReceiverSignal{};
    // Sets the value alone and leaves the kind at the struct's default, unlike cn0_dbhz and noise,
    // which set the kind themselves.
    if (j.contains("snr_db")) sig.noiseDb = decibels(j["snr_db"], sub(arg, "snr_db"), {"dB"});
    if (j.contains("cn0_dbhz")) {
        sig.noise = ReceiverSignal::Noise::Cn0;
        sig.noiseDb = decibels(j["cn0_dbhz"], sub(arg, "cn0_dbhz"), {"dB-Hz", "dBHz"});
    }
    if (j.contains("noise")) {
        if (j["noise"] != "none") throw UsageError(sub(arg, "noise"), "only \"none\" (or give snr_db or cn0_dbhz)");
        sig.noise = ReceiverSignal::Noise::None;
    }
    if (j.contains("level_dbfs")) sig.levelDbfs = decibels(j["level_dbfs"], sub(arg, "level_dbfs"), {"dBFS"});
    if (j.contains("output")) {
        if (!j["output"].is_string() || j["output"].get<std::string>().empty())
            throw UsageError(sub(arg, "output"), "expected a file name");
        output = j["output"].get<std::string>();
        // The name comes from a file, so it must stay inside the folder of the outputs. The
        // default name does not pass through here.
        checkOutputName(output, sub(arg, "output"));
    }
    return r;
}

// Writes times as text with a unit, the form in which the readers above hand them to parseDelay.
std::string seconds(double v) { return formatExact(v) + "s"; }

// Three bare numbers in braces make a JSON array. Longitude comes before latitude, as in the
// built-in scenario's sites.
json geoJson(const GeoPosition& p) { return {p.longitude, p.latitude, p.height}; }
json ecefJson(const EcefPosition& p) { return {p.x, p.y, p.z}; }

}  // namespace

// The receivers key alone marks this kind of scenario; whether the rest is valid is left to
// physicalFromJson.
bool isPhysical(const json& j) { return j.is_object() && j.contains("receivers"); }

PhysicalFile physicalFromJson(const json& j, const std::string& where) {
    onlyKeys(j, kTop, where);
    PhysicalFile f;
    PhysicalScenario& s = f.scenario;
    if (j.contains("description")) {
        if (!j["description"].is_string()) throw UsageError(at(where, "description"), "expected a string");
        f.description = j["description"].get<std::string>();
    }
    const json& epoch = need(j, "epoch", where);
    if (!epoch.is_string()) throw UsageError(at(where, "epoch"), "expected an ISO 8601 date and time as a string");
    s.epoch = epoch.get<std::string>();
    s.duration = parseDelay(at(where, "duration"), quantity(need(j, "duration", where), at(where, "duration")));
    s.sampleRate = static_cast<double>(
        parseRate(at(where, "sample_rate"), quantity(need(j, "sample_rate", where), at(where, "sample_rate"))));
    if (j.contains("model")) {
        const json& m = j["model"];
        // Naming "rotating-wgs84" sets nothing and so equals leaving the key out: both rest on the
        // default of PhysicalScenario. A value that is not a string merely compares unequal and
        // reaches the refusal.
        if (m == "static")
            s.model = EarthModelKind::Static;
        else if (m != "rotating-wgs84")
            throw UsageError(at(where, "model"), "expected \"rotating-wgs84\" or \"static\", got " + jsonExcerpt(m));
    }
    if (j.contains("allow_hidden")) {
        if (!j["allow_hidden"].is_boolean()) throw UsageError(at(where, "allow_hidden"), "expected true or false");
        s.allowHidden = j["allow_hidden"].get<bool>();
    }
    if (j.contains("seed")) {
        const json& seed = j["seed"];
        // The type is tested before the value is read, which keeps out -1 and 1.5. The range is
        // tested on 64 bits, since 4294967296 would become 0 in the cast below.
        if (!seed.is_number_unsigned() || seed.get<uint64_t>() > 0xFFFFFFFFu)
            throw UsageError(at(where, "seed"), "expected a whole number from 0 to 4294967295, got " + jsonExcerpt(seed));
        f.seed = static_cast<uint32_t>(seed.get<uint64_t>());
    }
    if (j.contains("format")) f.format = formatValue(j["format"], at(where, "format"));
    const json& emitters = array(need(j, "emitters", where), at(where, "emitters"));
    for (size_t i = 0; i < emitters.size(); ++i) {
        // Fresh for each emitter, so no carrier or key prefix carries over from the one before.
        // All five lists below gain one entry per emitter, which lets physicalToJson pair them by
        // index.
        WaveformSpec w;
        double carrier = 0;
        std::string keys;
        bool levelInWaveform = false;
        s.emitters.push_back(emitterFrom(emitters[i], at(where, item("emitters", i)), w, carrier, keys, levelInWaveform));
        f.signals.waveforms.push_back(w);
        f.carrierHz.push_back(carrier);
        f.levelInWaveform.push_back(levelInWaveform);
        f.waveformKeys.push_back(item("emitters", i) + "." + keys);
    }
    const json& sats = array(need(j, "satellites", where), at(where, "satellites"));
    for (size_t i = 0; i < sats.size(); ++i) {
        // The empty text is added first and then filled in place through the reference, so
        // satelliteText has an entry for every satellite, whatever its kind.
        f.satelliteText.emplace_back();
        s.satellites.push_back(satelliteFrom(sats[i], at(where, item("satellites", i)), f.satelliteText.back()));
    }
    const json& receivers = array(need(j, "receivers", where), at(where, "receivers"));
    for (size_t i = 0; i < receivers.size(); ++i) {
        ReceiverSignal sig;
        // Default names count from 1 while paths in messages count from 0: receivers[0] without an
        // output key writes "receiver1.sigmf-data".
        std::string out = "receiver" + std::to_string(i + 1) + ".sigmf-data";
        // The satellites are complete by now, which the lookup by name depends on.
        s.receivers.push_back(receiverFrom(receivers[i], at(where, item("receivers", i)), s.satellites, sig, out));
        f.signals.receivers.push_back(sig);
        f.outputs.push_back(out);
    }
    return f;
}

// Writes the values in force, defaults included, rather than the text that was read: a sample rate
// given as "2M" comes out as a number. Only a few keys, such as seed and format, appear just when
// they are set.
json physicalToJson(const PhysicalFile& f) {
    const PhysicalScenario& s = f.scenario;
    json j;
    if (!f.description.empty()) j["description"] = f.description;
    j["epoch"] = s.epoch;
    j["duration"] = seconds(s.duration);
    j["sample_rate"] = s.sampleRate;
    j["model"] = s.model == EarthModelKind::Static ? "static" : "rotating-wgs84";
    if (s.allowHidden) j["allow_hidden"] = true;
    if (f.seed) j["seed"] = *f.seed;
    if (f.format) j["format"] = formatName(*f.format);
    // waveforms and carrierHz are indexed without a check, so a PhysicalFile built by hand needs
    // them as long as the emitters; levelInWaveform may be shorter, and level_db then goes beside
    // the waveform.
    for (size_t i = 0; i < s.emitters.size(); ++i) {
        const EmitterSpec& e = s.emitters[i];
        const WaveformSpec& w = f.signals.waveforms[i];
        WaveformSpec shown = w;
        // Gives the copy its offset back, while uplink_hz below is reduced by the same amount:
        // 14.25025 GHz with 250 kHz is written as 14.25 GHz and 250 kHz, and reading that shifts
        // it once, not twice.
        shown.carrierHz = f.carrierHz[i];
        // An emitter read in the plain form is written with a waveform object as well, so its
        // symbol rate no longer stands directly under the emitter.
        json o = {{"name", e.name},
                  {"position", geoJson(e.position)},
                  {"uplink_hz", e.uplinkHz - f.carrierHz[i]},
                  {"waveform", waveformToJson(shown)}};
        // Where the file gave it, so that a sweep of that key meets it there.
        if (i < f.levelInWaveform.size() && f.levelInWaveform[i])
            o["waveform"]["level_db"] = e.levelDb;
        else
            o["level_db"] = e.levelDb;
        if (e.start) o["start"] = seconds(*e.start);
        if (e.stop) o["stop"] = seconds(*e.stop);
        j["emitters"].push_back(o);
    }
    for (const SatelliteSpec& sat : s.satellites) {
        json o = {{"name", sat.name}};
        // motion has one value, so just one of the three forms is written, as satelliteFrom
        // demands.
        if (sat.motion == SatelliteSpec::Motion::Geostationary) o["geo"] = sat.longitude;
        if (sat.motion == SatelliteSpec::Motion::State) {
            o["position"] = ecefJson(sat.position);
            o["velocity"] = ecefJson(sat.velocity);
        }
        if (sat.motion == SatelliteSpec::Motion::Table)
            for (const auto& e : sat.states)
                o["states"].push_back({{"t", seconds(e.t)}, {"position", ecefJson(e.position)}, {"velocity", ecefJson(e.velocity)}});
        o["lo_hz"] = sat.loHz;
        o["lo_error_hz"] = sat.loErrorHz;
        o["group_delay"] = seconds(sat.groupDelay);
        j["satellites"].push_back(o);
    }
    for (size_t i = 0; i < s.receivers.size(); ++i) {
        const ReceiverSpec& r = s.receivers[i];
        const ReceiverSignal& sig = f.signals.receivers[i];
        // The satellite is written as its index even where the file named it, which satelliteIndex
        // accepts and which stays clear when two share a name.
        json o = {{"name", r.name},           {"site", geoJson(r.site)},         {"satellite", r.satellite},
                  {"centre_hz", r.centreHz}, {"clock_offset", seconds(r.clockOffset)}, {"clock_ppm", r.clockPpm}};
        // At most one of these keys is written, in keeping with the reader's refusal of two.
        if (sig.noise == ReceiverSignal::Noise::Snr) o["snr_db"] = sig.noiseDb;
        if (sig.noise == ReceiverSignal::Noise::Cn0) o["cn0_dbhz"] = sig.noiseDb;
        if (sig.noise == ReceiverSignal::Noise::None) o["noise"] = "none";
        o["level_dbfs"] = sig.levelDbfs;
        o["output"] = f.outputs[i];
        j["receivers"].push_back(o);
    }
    return j;
}

// Goes through the same reader as a file, so the built-in scenario obeys the same rules. Less the
// 2.3 GHz LO, the uplinks land at 11.9497 and 11.9504 GHz, 300 kHz below and 400 kHz above the
// receivers' centre and so inside the 2 MHz sampled. The eastern satellite's position is 13
// degrees east at a radius of about 42164 km.
PhysicalFile defaultPhysical() {
    // In these braces a list whose entries are all pairs starting with a string becomes an object,
    // and any other list an array; that is why a position of three numbers stays an array.
    json j = {
        {"description", "built-in: two geostationary satellites 3 degrees apart (the eastern one drifting north at 3 m/s), "
                        "Ku band through a 2.3 GHz transponder LO, three receivers at two sites, a signal and a "
                        "reference emitter in one band, clocks with small errors"},
        {"epoch", "2026-12-24T12:00:00.000Z"},
        {"duration", "1s"},
        {"sample_rate", "2M"},
        {"emitters",
         {{{"name", "signal"}, {"position", {2.35, 48.86, 50}}, {"uplink_hz", 14.2497e9}, {"symbol_rate", "400k"}},
          {{"name", "reference"}, {"position", {4.35, 50.85, 80}}, {"uplink_hz", 14.2504e9}, {"level_db", -6},
           {"symbol_rate", "100k"}}}},
        {"satellites",
         {{{"name", "west"}, {"geo", 10}, {"lo_hz", 2.3e9}, {"lo_error_hz", 150}, {"group_delay", "1.2us"}},
          {{"name", "east"},
           {"position", {41083339.4116, 9484836.2554, 0}},
           {"velocity", {0, 0, 3}},
           {"lo_hz", 2.3e9},
           {"lo_error_hz", -80},
           {"group_delay", "0.9us"}}}},
        {"receivers",
         {{{"name", "darmstadt-west"}, {"site", {8.65, 49.87, 150}}, {"satellite", "west"}, {"centre_hz", 11.95e9},
           {"clock_offset", "0.3us"}, {"clock_ppm", 0.02}, {"snr_db", 10}},
          {{"name", "darmstadt-east"}, {"site", {8.65, 49.87, 150}}, {"satellite", "east"}, {"centre_hz", 11.95e9},
           {"clock_offset", "-0.5us"}, {"clock_ppm", -0.03}, {"snr_db", 10}},
          {{"name", "madrid-east"}, {"site", {-3.70, 40.42, 650}}, {"satellite", "east"}, {"centre_hz", 11.95e9},
           {"clock_offset", "1.1us"}, {"clock_ppm", 0.05}, {"snr_db", 10}}}}};
    // The second argument takes the place of a file's name at the front of messages.
    return physicalFromJson(j, "built-in scenario");
}

}  // namespace corvane::cli
