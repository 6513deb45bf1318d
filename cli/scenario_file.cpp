/*
 * Reads a scenario from JSON, checks it and writes it back as JSON. scenarioFromJson takes the
 * object key by key, passing each value through a type check and a unit or position parser, and
 * judges single values plus the keys a two-station file may not have. completeScenario comes next
 * and must run before a job: it checks how the parts fit together and fills in output names and
 * the reference rate. Errors are UsageErrors whose prefix is built from the caller's `where` and
 * the key.
 */
#include "scenario_file.h"

#include "delay_model.h"

#include <cmath>
#include <set>

#include "errors.h"
#include "json_values.h"
#include "json_read.h"
#include "output_names.h"
#include "positions.h"
#include "sigmf.h"
#include "units.h"
#include "waveform_json.h"

namespace corvane::cli {

namespace {

using nlohmann::json;

// Keep this in step with scenarioFromJson and scenarioToJson: a key missing here is refused as
// unknown even if code below reads it, and a scenario written out with it could not be read back.
const std::set<std::string> kKeys = {
    "description", "sample_rate", "duration", "satellites", "stations", "emitter", "jitter",
    "frequency_offsets", "reference_emitter", "reference_sample_rate", "reference_frequency_offsets",
    "outputs", "reference_outputs", "seed", "snr", "frequency_offset", "format", "delay_model", "waveform",
};

// at("a.json", "seed") gives "a.json: seed", the prefix of the messages about that key.
std::string at(const std::string& where, const std::string& key) { return where + ": " + key; }

// One name is added per element, so out.size() is also the index of the element being checked and
// serves as such in the message.
std::vector<std::string> names(const json& v, const std::string& arg) {
    std::vector<std::string> out;
    for (const json& n : array(v, arg)) {
        if (!n.is_string())
            throw UsageError(arg + "[" + std::to_string(out.size()) + "]",
                             "expected a file name as a string, got " + jsonExcerpt(n));
        out.push_back(n.get<std::string>());
    }
    return out;
}

// Channel 1 is the reference and has no offset, so element 0 belongs to channel 2 and element 1 to
// channel 3.
std::array<double, 2> offsets(const json& v, const std::string& arg) {
    const json& a = array(v, arg);
    if (a.size() != 2) throw UsageError(arg, "expected two offsets, for channels 2 and 3");
    return {parseFrequency(arg, quantity(a[0], arg)), parseFrequency(arg, quantity(a[1], arg))};
}

// Numbers from 1, as stations are counted in messages: stem "station" and n = 2 give station1 and
// station2, each with the data suffix.
std::vector<std::string> defaultNames(const std::string& stem, size_t n) {
    std::vector<std::string> out;
    // Conforming SigMF names, so that readers open a recording with its rate.
    for (size_t k = 1; k <= n; ++k) out.push_back(stem + std::to_string(k) + kDataSuffix);
    return out;
}

// The block-circular stage shifts by whole hertz; the continuous model's
// shifter takes any real offset.
void wholeHertz(const Scenario& s, double hz, const std::string& arg) {
    // trunc leaves whole numbers of either sign alone, so -120 passes and 120.5 is refused.
    if (s.delayModel == DelayModel::BlockCircular && std::trunc(hz) != hz)
        throw UsageError(arg, formatExact(hz) +
                                  " Hz: the block-circular delay model applies frequency offsets in whole hertz "
                                  "(the continuous model takes any)");
}

// A key that is absent keeps the default of PairSettings, so a file with only "snr" still gets the
// 120 Hz offset.
PairSettings pairSettings(const json& j, const std::string& where) {
    PairSettings p;
    if (j.contains("snr")) {
        const json& v = j["snr"];
        const std::string w = at(where, "snr");
        if (v.is_array()) {
            if (v.size() != 2) throw UsageError(w, "expected one SNR for both files or two: [station 1, station 2]");
            p.snrDb = {parseDecibels(w, quantity(v[0], w)), parseDecibels(w, quantity(v[1], w))};
        } else {
            // A single value applies to both files: "snr": 15 gives {15, 15}.
            const int32_t both = parseDecibels(w, quantity(v, w));
            p.snrDb = {both, both};
        }
    }
    if (j.contains("frequency_offset")) {
        const std::string w = at(where, "frequency_offset");
        p.frequencyOffset = parseFrequency(w, quantity(j["frequency_offset"], w));
    }
    return p;
}

}  // namespace

// Leaves the outputs empty for completeScenario to name. satelliteText and satellites describe the
// same two positions in the same order and must be changed together.
Scenario defaultScenario() {
    Scenario s;
    s.description = "built-in: two geostationary satellites 3 degrees apart, two European stations, one emitter";
    s.sampleRate = 10'000'000;
    s.durationMs = 200;
    s.satelliteText = {"geo:7", "geo:10"};
    s.satellites = {geostationary(7.0), geostationary(10.0)};
    s.stations = {{8.65, 49.87, 150.0}, {-3.70, 40.42, 650.0}};
    s.emitter = {2.35, 48.86, 50.0};
    return s;
}

Scenario scenarioFromJson(const json& j, const std::string& where) {
    if (!j.is_object()) throw UsageError(where, "a scenario is a JSON object");
    // Unknown keys are looked for before missing ones, so a misspelt required key is reported by
    // the spelling the person used.
    for (const auto& [key, value] : j.items())
        if (!kKeys.count(key)) throw UsageError(where, "unknown key '" + excerpt(key) + "'");
    for (const char* key : {"sample_rate", "duration", "satellites", "stations", "emitter"})
        if (!j.contains(key)) throw UsageError(where, "the key '" + std::string(key) + "' is needed");

    Scenario s;
    if (j.contains("description")) {
        if (!j["description"].is_string()) throw UsageError(at(where, "description"), "expected a string");
        s.description = j["description"].get<std::string>();
    }
    s.sampleRate = parseRate(at(where, "sample_rate"), quantity(j["sample_rate"], at(where, "sample_rate")));
    s.durationMs = parseDurationMs(at(where, "duration"), quantity(j["duration"], at(where, "duration")));
    const json& sats = array(j["satellites"], at(where, "satellites"));
    for (size_t k = 0; k < sats.size(); ++k) {
        const std::string arg = at(where, "satellites[" + std::to_string(k) + "]");
        // Kept index for index with satellites, so that scenarioToJson can give back "geo:7" as it
        // was typed instead of three ECEF numbers.
        s.satelliteText.push_back(position(sats[k], arg));
        s.satellites.push_back(parseSatellite(arg, s.satelliteText.back()));
    }
    const json& stations = array(j["stations"], at(where, "stations"));
    for (size_t k = 0; k < stations.size(); ++k) {
        const std::string arg = at(where, "stations[" + std::to_string(k) + "]");
        s.stations.push_back(parseGeo(arg, position(stations[k], arg)));
    }
    s.emitter = parseGeo(at(where, "emitter"), position(j["emitter"], at(where, "emitter")));
    // From here on the keys are optional; an absent one leaves the default from the struct, or an
    // empty optional.
    if (j.contains("jitter")) s.jitterUs = parseJitterUs(at(where, "jitter"), quantity(j["jitter"], at(where, "jitter")));
    if (j.contains("frequency_offsets"))
        s.frequencyOffsets = offsets(j["frequency_offsets"], at(where, "frequency_offsets"));
    if (j.contains("reference_emitter"))
        s.referenceEmitter =
            parseGeo(at(where, "reference_emitter"), position(j["reference_emitter"], at(where, "reference_emitter")));
    if (j.contains("reference_sample_rate"))
        s.referenceSampleRate = parseRate(at(where, "reference_sample_rate"),
                                          quantity(j["reference_sample_rate"], at(where, "reference_sample_rate")));
    if (j.contains("reference_frequency_offsets"))
        s.referenceFrequencyOffsets =
            offsets(j["reference_frequency_offsets"], at(where, "reference_frequency_offsets"));
    if (j.contains("outputs")) s.outputs = names(j["outputs"], at(where, "outputs"));
    if (j.contains("reference_outputs"))
        s.referenceOutputs = names(j["reference_outputs"], at(where, "reference_outputs"));
    if (j.contains("seed")) {
        const json& seed = j["seed"];
        // Negative numbers and fractions are not of the unsigned type, so they fail the first
        // test; even 7.0 does. The bound is checked on 64 bits, because after the cast 4294967296
        // would have become 0.
        if (!seed.is_number_unsigned() || seed.get<uint64_t>() > 0xFFFFFFFFu)
            throw UsageError(at(where, "seed"), "expected a whole number from 0 to 4294967295, got " + jsonExcerpt(seed));
        s.seed = static_cast<uint32_t>(seed.get<uint64_t>());
    }
    // Setting pair matters beyond its values: runScenarioJob then makes the recordings with the
    // geometric delay. "snr": 10 therefore changes the run although 10 dB is also the default.
    if (j.contains("snr") || j.contains("frequency_offset")) s.pair = pairSettings(j, where);
    if (j.contains("delay_model")) {
        if (!j["delay_model"].is_string())
            throw UsageError(at(where, "delay_model"), "expected \"continuous\" or \"block-circular\"");
        s.delayModel = parseDelayModel(at(where, "delay_model"), j["delay_model"].get<std::string>());
    }
    if (j.contains("format")) s.format = formatValue(j["format"], at(where, "format"));
    if (j.contains("waveform")) s.waveform = waveformFromJson(j["waveform"], at(where, "waveform"));
    // Which keys a scenario has matters for what completeScenario accepts.
    if (s.stations.size() == 2) {
        // completeScenario sees values only, and a jitter of 0 looks the same there as no jitter
        // at all. Here the presence of the key is enough to refuse it.
        for (const char* key : {"jitter", "frequency_offsets", "reference_emitter", "reference_sample_rate",
                                "reference_frequency_offsets", "reference_outputs"})
            if (j.contains(key))
                throw UsageError(at(where, key), "only a three-station scenario takes it (two stations have a "
                                                 "fixed +120 Hz offset, 10 dB SNR and no jitter)");
    }
    return s;
}

json readScenarioJson(const std::string& path) { return readJsonFile(path, "scenario file"); }

// The path doubles as the message prefix, so an error names the file first.
Scenario readScenario(const std::string& path) { return scenarioFromJson(readScenarioJson(path), path); }

// Checks come first and s is altered only from the output names on. An exception there can leave s
// partly filled, so do not use it after a failure. A second call on a completed scenario finds
// nothing left to fill.
void completeScenario(Scenario& s, const std::string& where) {
    const size_t n = s.stations.size();
    if (n != 2 && n != 3) throw UsageError(at(where, "stations"), "two or three stations are needed");
    // Satellite k is paired with station k by index throughout, so the two lists must be equally
    // long.
    if (s.satellites.size() != n)
        throw UsageError(at(where, "satellites"), "one satellite per station is needed: " + std::to_string(n) +
                                                      " stations, " + std::to_string(s.satellites.size()) +
                                                      " satellites");
    // Only values that differ from the defaults count here: nonzero jitter, a nonzero offset or a
    // reference emitter.
    if (n == 2 && (s.jitterUs != 0 || s.frequencyOffsets != std::array<double, 2>{} || s.referenceEmitter))
        throw UsageError(where, "jitter, offsets and a reference emitter need three stations (two stations have a "
                                "fixed +120 Hz offset, 10 dB SNR and no jitter)");
    if (n == 3 && s.pair)
        throw UsageError(where, "snr and frequency_offset belong to two-station scenarios (three stations are "
                                "generated without noise, with their own frequency_offsets)");
    // Without a reference emitter no reference set is made, and these settings would go unused
    // without a word.
    if (!s.referenceEmitter && (s.referenceSampleRate || !s.referenceOutputs.empty() ||
                                s.referenceFrequencyOffsets != std::array<double, 2>{}))
        throw UsageError(at(where, "reference_emitter"), "the reference settings need a reference emitter");
    // Whole hertz can only be judged once the delay model is known, and scenarioFromJson reads
    // that key after the offsets.
    for (double hz : s.frequencyOffsets) wholeHertz(s, hz, at(where, "frequency_offsets"));
    for (double hz : s.referenceFrequencyOffsets) wholeHertz(s, hz, at(where, "reference_frequency_offsets"));
    if (s.pair) wholeHertz(s, s.pair->frequencyOffset, at(where, "frequency_offset"));
    if (s.waveform) {
        requireContinuous(s.delayModel, at(where, "waveform"));
        const double seconds = static_cast<double>(s.durationMs) / 1000.0;
        // The reference set carries it too, at its own rate.
        for (int64_t rate : {s.sampleRate, s.referenceSampleRate.value_or(s.sampleRate)})
            checkWaveform(*s.waveform, static_cast<double>(rate), seconds, at(where, "waveform."));
    }
    // Defaults apply only to an empty list; a list that is too short is refused, not topped up.
    if (s.outputs.empty()) s.outputs = defaultNames("station", n);
    if (s.outputs.size() != n)
        throw UsageError(at(where, "outputs"), "one output per station is needed (" + std::to_string(n) + ")");
    for (size_t k = 0; k < n; ++k) checkOutputName(s.outputs[k], at(where, "outputs[" + std::to_string(k) + "]"));
    if (s.referenceEmitter) {
        if (s.referenceOutputs.empty()) s.referenceOutputs = defaultNames("reference", n);
        // A reference emitter has already been refused for two stations, so n is 3 here, as the
        // message says.
        if (s.referenceOutputs.size() != n)
            throw UsageError(at(where, "reference_outputs"), "one output per station is needed (3)");
        for (size_t k = 0; k < n; ++k)
            checkOutputName(s.referenceOutputs[k], at(where, "reference_outputs[" + std::to_string(k) + "]"));
        // runScenarioJob dereferences this rate without testing it, so it must be set whenever
        // there is a reference emitter.
        if (!s.referenceSampleRate) s.referenceSampleRate = s.sampleRate;
    }
}

// Writes values in forms scenarioFromJson takes, with the unit spelled out where the stored one is
// not the base unit: 200 becomes "200ms". It also works on a scenario that is not completed,
// leaving out names and a seed that are not set.
json scenarioToJson(const Scenario& s) {
    json j;
    if (!s.description.empty()) j["description"] = s.description;
    j["sample_rate"] = s.sampleRate;
    j["duration"] = std::to_string(s.durationMs) + "ms";
    j["satellites"] = json::array();
    // A satellite without its original text is written as ECEF coordinates.
    for (size_t k = 0; k < s.satellites.size(); ++k)
        j["satellites"].push_back(k < s.satelliteText.size() ? s.satelliteText[k] : formatEcef(s.satellites[k]));
    j["stations"] = json::array();
    for (const GeoPosition& p : s.stations) j["stations"].push_back(formatGeo(p));
    j["emitter"] = formatGeo(s.emitter);
    // These keys are left out for two stations, even at zero, because scenarioFromJson refuses
    // them there.
    if (s.stations.size() == 3) {
        j["jitter"] = std::to_string(s.jitterUs) + "us";
        j["frequency_offsets"] = {jsonNumber(s.frequencyOffsets[0]), jsonNumber(s.frequencyOffsets[1])};
    }
    if (s.referenceEmitter) {
        j["reference_emitter"] = formatGeo(*s.referenceEmitter);
        j["reference_sample_rate"] = s.referenceSampleRate.value_or(s.sampleRate);
        j["reference_frequency_offsets"] = {jsonNumber(s.referenceFrequencyOffsets[0]),
                                            jsonNumber(s.referenceFrequencyOffsets[1])};
        if (!s.referenceOutputs.empty()) j["reference_outputs"] = s.referenceOutputs;
    }
    if (s.pair) {
        // Written as a pair even when both values are equal, which pairSettings reads to the same
        // result.
        j["snr"] = {s.pair->snrDb[0], s.pair->snrDb[1]};
        j["frequency_offset"] = jsonNumber(s.pair->frequencyOffset);
    }
    if (!s.outputs.empty()) j["outputs"] = s.outputs;
    if (s.seed) j["seed"] = *s.seed;
    j["delay_model"] = delayModelName(s.delayModel);
    if (s.format) j["format"] = formatName(*s.format);
    if (s.waveform) j["waveform"] = waveformToJson(*s.waveform);
    return j;
}

}  // namespace corvane::cli
