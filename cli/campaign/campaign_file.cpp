/*
 * Turns a campaign description, a base scenario plus a list of sweeps, into numbered jobs. Reading
 * checks the base and then the sweeps' values one at a time against it, so most mistakes surface
 * before a job is built. A job is made by splitting its number into one index per sweep, writing
 * the chosen values into a copy of the base, and parsing the result as a physical or a station
 * scenario. Jobs share no changing state: each follows from the base, the sweeps, the campaign
 * seed and its number. Bad input is reported as a UsageError that carries the place it came from.
 */
#include "campaign/campaign_file.h"

#include <cmath>
#include <filesystem>
#include <set>

#include "campaign/job_seed.h"
#include "errors.h"
#include "physical_run.h"
#include "json_read.h"
#include "generators/stream_sizing.h"
#include "positions.h"
#include "units.h"

namespace corvane::cli {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Keys a campaign adds to a two-station scenario (see PairSettings).
constexpr const char* kSnr = "snr";
constexpr const char* kFrequencyOffset = "frequency_offset";

// The shape decides which key suffixes parseKey accepts: an index for Pair and List, a component
// for Geo and for an indexed List element, neither for Scalar.
enum class Shape { Scalar, Pair, Geo, Satellite, List };

struct Sweepable {
    const char* name;
    Shape shape;
};

// What a sweep may set, and the shape of its value.
constexpr Sweepable kSweepable[] = {
    {"sample_rate", Shape::Scalar},     {"duration", Shape::Scalar},
    {"jitter", Shape::Scalar},          {"reference_sample_rate", Shape::Scalar},
    {kFrequencyOffset, Shape::Scalar},  {kSnr, Shape::Pair},
    {"frequency_offsets", Shape::Pair}, {"reference_frequency_offsets", Shape::Pair},
    {"emitter", Shape::Geo},            {"reference_emitter", Shape::Geo},
    {"stations", Shape::List},          {"satellites", Shape::List},
    {"format", Shape::Scalar},
};

// A station scenario's sweep key taken apart: "stations[1].height" gives name stations, shape
// List, index 1 (the second element, as indices start at 0) and component height.
struct KeyPath {
    std::string name;
    Shape shape = Shape::Scalar;
    std::optional<size_t> index;
    std::string component;  // longitude, latitude or height
};

// A station scenario's waveform object is swept key by key, as a physical emitter's.
constexpr const char* kWaveform = "waveform";

std::string sweepableNames() {
    std::string s;
    for (const Sweepable& k : kSweepable) s += (s.empty() ? "" : ", ") + std::string(k.name);
    // The waveform is added by hand because it is not in the table: its keys go through setPathKey
    // and never reach parseKey.
    return s + ", " + kWaveform + " and the keys inside it (waveform.carrier_hz)";
}

// Reads name, then an optional [index], then an optional .component. It checks only the key's
// form; whether the base has that element is left to applySweepValue.
KeyPath parseKey(const std::string& key, const std::string& where) {
    KeyPath p;
    size_t i = key.find_first_of("[.");
    p.name = key.substr(0, i);
    const Sweepable* found = nullptr;
    for (const Sweepable& k : kSweepable)
        if (p.name == k.name) found = &k;
    if (!found) throw UsageError(where, "'" + p.name + "' cannot be swept; sweepable keys: " + sweepableNames());
    p.shape = found->shape;
    if (i != std::string::npos && key[i] == '[') {
        const size_t close = key.find(']', i);
        const std::string digits = close == std::string::npos ? "" : key.substr(i + 1, close - i - 1);
        // At most three plain digits, so that stoul below can neither fail nor overflow.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 3)
            throw UsageError(where, "expected an index such as " + p.name + "[1] in '" + key + "'");
        p.index = std::stoul(digits);
        i = close + 1;
    }
    if (i < key.size()) {
        if (key[i] != '.') throw UsageError(where, "unexpected '" + key.substr(i) + "' in '" + key + "'");
        p.component = key.substr(i + 1);
    }
    const bool indexable = p.shape == Shape::Pair || p.shape == Shape::List;
    if (p.index && !indexable) throw UsageError(where, "'" + p.name + "' has no elements to index");
    // A component of a whole list would be ambiguous: "stations.height" is refused,
    // "stations[1].height" is not.
    if (p.shape == Shape::List && !p.component.empty() && !p.index)
        throw UsageError(where, "name one of the " + p.name + ", e.g. " + p.name + "[1]." + p.component);
    if (!p.component.empty()) {
        const bool position = p.shape == Shape::Geo || p.shape == Shape::List;
        if (!position) throw UsageError(where, "'" + p.name + "' is not a position");
        if (p.name == "satellites" && p.component != "longitude")
            throw UsageError(where, "a satellite is swept by its longitude (geostationary) or whole, not by " +
                                        p.component);
        if (p.component != "longitude" && p.component != "latitude" && p.component != "height")
            throw UsageError(where, "unknown component '" + p.component + "' (longitude, latitude or height)");
    }
    return p;
}

// A number, or a string holding one: a position's component.
double componentValue(const json& v, const std::string& where) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return parseNumber(where, v.get<std::string>());
    throw UsageError(where, "expected a number, got " + jsonExcerpt(v));
}

// The three numbers of a position given as "lon,lat,height" or an array.
json geoArray(const json& v, const std::string& where) {
    // An array is passed through as it is; a string is parsed into the same order, longitude,
    // latitude, height, on which the caller's component index relies.
    if (v.is_array() && v.size() == 3 && v[0].is_number() && v[1].is_number() && v[2].is_number()) return v;
    if (v.is_string()) {
        const GeoPosition g = parseGeo(where, v.get<std::string>());
        return json::array({g.longitude, g.latitude, g.height});
    }
    throw UsageError(where, "expected a position such as \"8.65,49.87,150\", got " + jsonExcerpt(v));
}

// The keys of a physical scenario that a sweep may set, at any depth of
// its lists and objects: "receivers[2].clock_ppm", "satellites[1].velocity".
const std::set<std::string> kPhysicalSweepable = {"epoch",      "duration",  "sample_rate", "model",
                                                  "allow_hidden", "emitters", "satellites",  "receivers",
                                                  "format"};

// Sets `key` (names, [index] and .name at any depth) of `scenario`, whose
// first name must be one of `top` (`kind` names the scenario in a refusal).
void setPathKey(json& scenario, const std::string& key, const json& value, const std::string& where,
                const std::set<std::string>& top, const char* kind) {
    // node walks down from the scenario, one name or index per turn, and the value replaces
    // whatever it points at when the key is used up. For "receivers[2].clock_ppm" it stops at the
    // list, its third element, then the element's clock_ppm. A refusal can come after an empty
    // waveform was added, so callers here pass a copy of the base.
    json* node = &scenario;
    size_t i = 0;
    bool first = true;
    while (i < key.size()) {
        if (key[i] == '[') {
            const size_t close = key.find(']', i);
            const std::string digits = close == std::string::npos ? "" : key.substr(i + 1, close - i - 1);
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 3)
                throw UsageError(where, "expected an index such as receivers[1] in '" + key + "'");
            const size_t index = std::stoul(digits);
            // List elements are never created: an index past the end is refused, since a sweep
            // changes the entries the base has.
            if (!node->is_array() || index >= node->size())
                throw UsageError(where, "the base scenario has no '" + key.substr(0, close + 1) + "'");
            node = &(*node)[index];
            i = close + 1;
            continue;
        }
        if (!first) {
            if (key[i] != '.') throw UsageError(where, "unexpected '" + key.substr(i) + "' in '" + key + "'");
            ++i;
        }
        const size_t end = key.find_first_of("[.", i);
        const std::string name = key.substr(i, end == std::string::npos ? std::string::npos : end - i);
        // Only the first name is held against the permitted ones. Deeper names are not checked
        // here, so a misspelt last name is simply added to the object and it is left to the
        // scenario's parser to object.
        if (first && !top.count(name)) {
            std::string names;
            for (const std::string& n : top) names += (names.empty() ? "" : ", ") + n;
            throw UsageError(where, "'" + name + "' cannot be swept in a " + kind + "; sweepable keys: " + names +
                                        " and the keys inside them (receivers[1].clock_ppm)");
        }
        if (name.empty() || !node->is_object()) throw UsageError(where, "'" + key + "' names no key of the base scenario");
        const bool last = end == std::string::npos;
        // A waveform or its bursts may be swept into an emitter that has none yet.
        const bool made = !last && (name == "waveform" || name == "bursts") && key[end] == '.';
        if (!last && !node->contains(name) && !made)
            throw UsageError(where, "the base scenario has no '" + key.substr(0, end) + "'");
        if (made && !node->contains(name)) (*node)[name] = json::object();
        // For a last name that is absent, operator[] inserts a null, which the assignment after
        // the loop overwrites. Names before the last exist by now or were refused above.
        node = &(*node)[name];
        first = false;
        i = last ? key.size() : end;
    }
    *node = value;
}

// A station scenario's waveform keys are set by their path, as a physical scenario's keys.
bool stationWaveformKey(const json& scenario, const std::string& key) {
    return !isPhysical(scenario) && key.substr(0, key.find_first_of("[.")) == kWaveform;
}

}  // namespace

// Physical scenarios and station waveforms are set by path at any depth; the other station keys
// have the fixed form of parseKey, with defaults and position formats handled here.
void applySweepValue(json& scenario, const std::string& key, const json& value, const std::string& where) {
    if (isPhysical(scenario)) return setPathKey(scenario, key, value, where, kPhysicalSweepable, "physical scenario");
    if (stationWaveformKey(scenario, key))
        return setPathKey(scenario, key, value, where, {kWaveform}, "station scenario");
    const KeyPath p = parseKey(key, where);
    // A key without suffix replaces the whole entry, whether or not the base has it.
    if (!p.index && p.component.empty()) {
        scenario[p.name] = value;
        return;
    }
    // An absent key becomes null here. The steps below depend on that: a pair is filled with
    // defaults, while a list or a position is refused.
    json* target = &scenario[p.name];
    if (p.index) {
        if (p.shape == Shape::Pair) {
            // Unset pairs start from their defaults; one number means both.
            if (target->is_null()) *target = p.name == kSnr ? json::array({10, 10}) : json::array({0, 0});
            // With a base snr of 20, setting snr[1] to 5 first widens it to [20, 20] and then
            // gives [20, 5].
            if (!target->is_array()) *target = json::array({*target, *target});
        }
        if (!target->is_array() || *p.index >= target->size())
            throw UsageError(where, "the base scenario has no " + p.name + "[" + std::to_string(*p.index) + "]");
        target = &(*target)[*p.index];
    }
    if (p.component.empty()) {
        *target = value;
        return;
    }
    // A swept satellite is rewritten whole as a geostationary one at the new longitude; nothing of
    // the old element is kept.
    if (p.name == "satellites") {
        *target = "geo:" + formatExact(componentValue(value, where));
        return;
    }
    if (target->is_null()) throw UsageError(where, "the base scenario has no " + p.name + " to change");
    // The old position is read first because two of its numbers survive: "8.65,49.87,150" with
    // height 300 becomes [8.65, 49.87, 300].
    json g = geoArray(*target, where);
    const size_t c = p.component == "longitude" ? 0 : p.component == "latitude" ? 1 : 2;
    g[c] = componentValue(value, where);
    *target = std::move(g);
}

Campaign Campaign::read(const std::string& path) {
    const json j = readJsonFile(path, "campaign file");
    // The file's own folder is passed on, so a base scenario's name is resolved from there and not
    // from the working directory.
    return fromJson(j, path, fs::path(path).parent_path().string());
}

// The order matters: seed, base and sweeps have to be in place before the first call of
// complete(), which uses the seed and the sweeps even for a trial value.
Campaign Campaign::fromJson(const json& j, const std::string& where, const std::string& folder) {
    if (!j.is_object()) throw UsageError(where, "a campaign is a JSON object");
    for (const auto& [key, value] : j.items())
        if (key != "description" && key != "seed" && key != "base" && key != "sweeps")
            throw UsageError(where, "unknown key '" + key + "' (a campaign has description, seed, base, sweeps)");
    Campaign c;
    c.where_ = where;
    if (j.contains("description")) {
        if (!j["description"].is_string()) throw UsageError(where + ": description", "expected a string");
        c.description_ = j["description"].get<std::string>();
    }
    if (!j.contains("seed"))
        throw UsageError(where, "the key 'seed' is needed: every job's seed follows from it and the job's number");
    const json& seed = j["seed"];
    // Negative numbers and numbers written with a fraction are not unsigned in the JSON library,
    // so they are refused here along with those above 32 bits.
    if (!seed.is_number_unsigned() || seed.get<uint64_t>() > 0xFFFFFFFFu)
        throw UsageError(where + ": seed", "expected a whole number from 0 to 4294967295, got " + jsonExcerpt(seed));
    c.seed_ = static_cast<uint32_t>(seed.get<uint64_t>());

    const json base = j.contains("base") ? j["base"] : json("default");
    if (base.is_object()) {
        c.base_ = base;
    } else if (base.is_string() && base.get<std::string>() == "default") {
        c.base_ = scenarioToJson(defaultScenario());
        c.base_.erase("description");
    } else if (base.is_string() && !base.get<std::string>().empty()) {
        // Joining paths this way lets an absolute name replace the folder altogether.
        const fs::path p = fs::path(folder) / base.get<std::string>();
        c.base_ = readJsonFile(p.string(), "base scenario");
    } else {
        throw UsageError(where + ": base", "expected a scenario object, a scenario file's name or \"default\"");
    }
    if (c.base_.contains("seed"))
        throw UsageError(where + ": base: seed", "the campaign's seed gives each job its own; remove the base's");

    if (j.contains("sweeps")) {
        const json& sweeps = j["sweeps"];
        if (!sweeps.is_array()) throw UsageError(where + ": sweeps", "expected a list of sweeps");
        for (size_t k = 0; k < sweeps.size(); ++k)
            c.sweeps_.push_back(Sweep::fromJson(sweeps[k], where + ": sweeps[" + std::to_string(k) + "]"));
    }
    c.count_ = jobCountOf(c.sweeps_, where + ": sweeps");

    // Each value alone must make a scenario, so that a misspelt one stops
    // the campaign here rather than in job 80000. (A range is checked at
    // its ends; everything between is a number of the same kind.)
    c.complete(0, c.base_, where + ": base");
    for (const Sweep& s : c.sweeps_) {
        // Called only for its refusal, so that a bad key is reported at the sweep itself and not
        // at its first value.
        if (!isPhysical(c.base_) && !stationWaveformKey(c.base_, s.key())) parseKey(s.key(), s.where());
        std::vector<uint64_t> picks;
        // Sweeps are tried singly, so the cost is the sum of their sizes and not the product: two
        // sweeps of 100 values take 200 trials, not 10000. Values that clash only in combination
        // are refused when that job is built.
        if (s.size() <= 10000) {
            for (uint64_t i = 0; i < s.size(); ++i) picks.push_back(i);
        } else {
            picks = {0, s.size() - 1};
        }
        for (uint64_t i : picks) {
            json scenario = c.base_;
            const json v = s.value(i);
            const std::string w = s.where() + " value " + jsonExcerpt(v);
            applySweepValue(scenario, s.key(), v, w);
            // The job made is discarded; what counts is that complete() throws on a value that
            // makes no valid scenario.
            c.complete(0, std::move(scenario), w);
        }
    }
    return c;
}

std::vector<json> Campaign::values(uint64_t job) const {
    const std::vector<uint64_t> digits = decodeJob(sweeps_, job);
    std::vector<json> out;
    out.reserve(sweeps_.size());
    for (size_t k = 0; k < sweeps_.size(); ++k) out.push_back(sweeps_[k].value(digits[k]));
    return out;
}

// When two sweeps share a key the later value stays, which agrees with the order in which
// scenarioOf() applies them.
json Campaign::parameters(uint64_t job) const {
    json p = json::object();
    const std::vector<json> v = values(job);
    for (size_t k = 0; k < sweeps_.size(); ++k) p[sweeps_[k].key()] = v[k];
    return p;
}

// Sweeps are applied in the file's order to a copy of the base. A sweep of "snr" followed by one
// of "snr[1]" keeps both effects; the other way round the whole pair would overwrite the element.
json Campaign::scenarioOf(uint64_t job) const {
    json scenario = base_;
    const std::vector<json> v = values(job);
    for (size_t k = 0; k < sweeps_.size(); ++k) applySweepValue(scenario, sweeps_[k].key(), v[k], sweeps_[k].where());
    return scenario;
}

CampaignJob Campaign::job(uint64_t number) const {
    return complete(number, scenarioOf(number), where_ + ": job " + std::to_string(number));
}

// Parses and checks a scenario that has no seed yet, then writes the job's seed into both the
// parsed form and the JSON, so that the two describe the same run.
CampaignJob Campaign::complete(uint64_t number, json scenario, const std::string& where) const {
    CampaignJob job;
    job.number = number;
    job.seed = jobSeed(seed_, number);
    job.parameters = parameters(number);
    if (isPhysical(scenario)) {
        PhysicalFile f = physicalFromJson(scenario, where);
        physicalGeometry(f, where);
        f.seed = job.seed;
        // Copied before f is moved from below. For a physical job these two are the only fields of
        // parsed taken from the scenario; the rest is in job.physical.
        job.parsed.outputs = f.outputs;
        job.parsed.format = f.format;
        job.physical = std::move(f);
        scenario["seed"] = job.seed;
        job.scenario = std::move(scenario);
        return job;
    }
    job.parsed = scenarioFromJson(scenario, where);
    completeScenario(job.parsed, where);
    job.pair = job.parsed.pair;
    // Without a reference rate the main rate stands in for it, so both kinds of file are held to
    // the length limit.
    for (const int64_t rate : {job.parsed.sampleRate, job.parsed.referenceSampleRate.value_or(job.parsed.sampleRate)})
        if (const std::string problem = signalLengthProblem(rate, job.parsed.durationMs); !problem.empty())
            throw UsageError(where + ": duration",
                             formatDuration(job.parsed.durationMs) + " at " + formatRate(rate) + " " + problem);
    job.parsed.seed = job.seed;
    scenario["seed"] = job.seed;
    job.scenario = std::move(scenario);
    return job;
}

std::string Campaign::jobFolder(uint64_t number) { return "job-" + std::to_string(number); }

// Gives the same JSON as job(number).scenario but skips the parsing and the checks.
json Campaign::seededScenario(uint64_t job) const {
    json scenario = scenarioOf(job);
    scenario["seed"] = jobSeed(seed_, job);
    return scenario;
}

// Counts the samples of all the job's output files together, not those of one file.
int64_t jobSamples(const CampaignJob& job) {
    if (job.physical)
        return std::llround(job.physical->scenario.duration * job.physical->scenario.sampleRate) *
               static_cast<int64_t>(job.physical->outputs.size());
    const Scenario& s = job.parsed;
    // Splitting the rate keeps the products small while the result is still rate * ms / 1000
    // rounded down: 44100 for 1500 ms gives 44 * 1500 + 100 * 1500 / 1000 = 66150.
    const auto perFile = [&](int64_t rate) { return rate / 1000 * s.durationMs + rate % 1000 * s.durationMs / 1000; };
    return perFile(s.sampleRate) * static_cast<int64_t>(s.outputs.size()) +
           perFile(s.referenceSampleRate.value_or(s.sampleRate)) * static_cast<int64_t>(s.referenceOutputs.size());
}

}  // namespace corvane::cli
