#include "sigmf_truth.h"

#include <cmath>

#include "errors.h"
#include "sigmf.h"

namespace corvane::cli {

namespace {

using nlohmann::json;

enum class Kind { Rate, Text, Whole, Finite, Object };

struct Field {
    const char* key;
    Kind kind;
};

// What each field must be, for the message and the check.
const char* describe(Kind k) {
    switch (k) {
    case Kind::Rate: return "a positive whole number of samples per second";
    case Kind::Text: return "a string";
    case Kind::Whole: return "a whole number, 0 or more";
    case Kind::Finite: return "a finite number";
    case Kind::Object: return "an object";
    }
    return "";
}

bool fits(const json& v, Kind k) {
    switch (k) {
    case Kind::Rate: {
        if (!v.is_number()) return false;
        const double r = v.get<double>();
        return r > 0.0 && r < 9.2e18 && std::nearbyint(r) == r;
    }
    case Kind::Text: return v.is_string();
    case Kind::Whole: return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
    case Kind::Finite: return v.is_number() && std::isfinite(v.get<double>());
    case Kind::Object: return v.is_object();
    }
    return false;
}

const Field kTopFields[] = {
    {"core:sample_rate", Kind::Rate},
    {"corvane:job", Kind::Text},
    {"corvane:source", Kind::Text},
    {"corvane:set", Kind::Text},
    {"corvane:seed", Kind::Whole},
    {"corvane:channel", Kind::Whole},
    {"corvane:delay_s", Kind::Finite},
    {"corvane:delay_samples", Kind::Finite},
    {"corvane:frequency_offset_hz", Kind::Finite},
    {"corvane:run", Kind::Object},
    {"corvane:origin", Kind::Object},
};
// Inside corvane:run and corvane:origin, without the prefix.
const Field kNestedFields[] = {
    {"job", Kind::Text},          {"source", Kind::Text},          {"set", Kind::Text},
    {"seed", Kind::Whole},        {"channel", Kind::Whole},        {"delay_s", Kind::Finite},
    {"delay_samples", Kind::Finite}, {"frequency_offset_hz", Kind::Finite},
};

template <size_t N>
void checkFields(const json& object, const Field (&fields)[N], const std::string& prefix, const std::string& where) {
    for (const Field& f : fields) {
        auto it = object.find(f.key);
        if (it == object.end() || fits(*it, f.kind)) continue;
        std::string shown = it->dump();
        if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
        throw UsageError(where, prefix + f.key + " must be " + describe(f.kind) + ", got " + shown);
    }
}

std::optional<double> number(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

json field(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? json() : *it;
}

std::string key(const char* name) { return std::string(kExtension) + ":" + name; }

std::optional<FileTruth> fileTruth(const json& object, const char* fileKey, const char* delayKey,
                                   const char* offsetKey) {
    const json file = field(object, fileKey);
    const auto d = number(object, delayKey), f = number(object, offsetKey);
    if (!file.is_string() || !d || !f) return std::nullopt;
    return FileTruth{file.get<std::string>(), *d, *f};
}

}  // namespace

void checkSigmfFields(const json& record, const std::string& metaPath) {
    const json& global = record.at("global");
    checkFields(global, kTopFields, "", metaPath);
    for (const char* nested : {"run", "origin"})
        if (auto it = global.find(key(nested)); it != global.end())
            checkFields(*it, kNestedFields, key(nested) + ".", metaPath);
}

std::optional<RunChannel> runChannelOf(const json& global) {
    if (auto it = global.find(key("run")); it != global.end() && it->is_object()) {
        const json& r = *it;
        const auto d = number(r, "delay_s"), f = number(r, "frequency_offset_hz");
        if (!d || !f || !field(r, "job").is_string()) return std::nullopt;
        return RunChannel{field(r, "job"), field(r, "seed"), field(r, "set"), field(r, "channel"), *d, *f};
    }
    const json job = field(global, key("job").c_str());
    if (!job.is_string() || job.get<std::string>() == "shift") return std::nullopt;
    const auto d = number(global, key("delay_s").c_str()), f = number(global, key("frequency_offset_hz").c_str());
    if (!d || !f) return std::nullopt;
    return RunChannel{job, field(global, key("seed").c_str()), field(global, key("set").c_str()),
                      field(global, key("channel").c_str()), *d, *f};
}

std::optional<FileTruth> sourceTruthOf(const json& global) {
    return fileTruth(global, key("source").c_str(), key("delay_s").c_str(), key("frequency_offset_hz").c_str());
}

std::optional<FileTruth> originTruthOf(const json& global) {
    auto it = global.find(key("origin"));
    if (it == global.end() || !it->is_object()) return std::nullopt;
    return fileTruth(*it, "source", "delay_s", "frequency_offset_hz");
}

// A copy delayed by dt and shifted by df of a recording that is itself
// delayed by d and shifted by f carries d + dt and f + df (the offset's
// phase at the extra delay is a constant).
void setComposedTruth(json& record, const std::optional<json>& input, double dt, double df, double rate) {
    if (!input) return;
    const json& g = input->at("global");
    if (const auto run = runChannelOf(g)) {
        json r = {{"job", run->job},
                  {"channel", run->channel},
                  {"delay_s", run->delaySeconds + dt},
                  {"delay_samples", (run->delaySeconds + dt) * rate},
                  {"frequency_offset_hz", jsonNumber(run->offsetHz + df)}};
        if (!run->seed.is_null()) r["seed"] = run->seed;
        if (!run->set.is_null()) r["set"] = run->set;
        setTruth(record, "run", std::move(r));
    }
    std::optional<FileTruth> from = originTruthOf(g);
    if (!from) from = sourceTruthOf(g);
    if (from)
        setTruth(record, "origin",
                 {{"source", from->file},
                  {"delay_s", from->delaySeconds + dt},
                  {"delay_samples", (from->delaySeconds + dt) * rate},
                  {"frequency_offset_hz", jsonNumber(from->offsetHz + df)}});
}

}  // namespace corvane::cli
