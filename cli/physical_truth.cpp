/*
 * Derives the expected delay and frequency offset of recording B against recording A from the
 * truth in their metadata. physicalTruthOf has emittersOf validate each side into a map by emitter
 * number, checks that both carry the same job, then subtracts A's middle-instant values from B's.
 * Missing truth, differing jobs or no shared emitter give nullopt, while malformed truth throws
 * UsageError naming the metadata path.
 */
#include "physical_truth.h"

#include <cmath>
#include <map>

#include "errors.h"

namespace corvane::cli {

namespace {

using nlohmann::json;

constexpr const char* kTruth = "corvane:truth";

// Keeps a reference to where, so it must not outlive the string given to emittersOf.
struct Reader {
    const std::string& where;
    double number(const json& object, const char* key, const std::string& path) const {
        auto it = object.find(key);
        if (it == object.end() || !it->is_number() || !std::isfinite(it->get<double>()))
            throw UsageError(where, path + "." + key + " must be a finite number" +
                                        (it == object.end() ? "" : ", got " + it->dump().substr(0, 40)));
        return it->get<double>();
    }
    const json& object(const json& parent, const char* key, const std::string& path) const {
        auto it = parent.find(key);
        if (it == parent.end() || !it->is_object()) throw UsageError(where, path + "." + key + " must be an object");
        return *it;
    }
};

struct Middle {
    double tdoa, tdoaRate, fdoa, delayRate, frequencyRate;
    std::string name;
    std::optional<std::pair<double, double>> band;
};

std::map<int, Middle> emittersOf(const json& truth, const std::string& where) {
    const Reader r{where};
    // A missing version reads as null, which is not 1, so it is refused too.
    if (truth.value("version", json()) != json(1))
        throw UsageError(where, std::string(kTruth) + ".version must be 1");
    auto list = truth.find("emitters");
    if (list == truth.end() || !list->is_array() || list->empty())
        throw UsageError(where, std::string(kTruth) + ".emitters must be a list of one or more");
    std::map<int, Middle> out;
    for (size_t i = 0; i < list->size(); ++i) {
        const json& e = (*list)[i];
        const std::string path = std::string(kTruth) + ".emitters[" + std::to_string(i) + "]";
        if (!e.is_object()) throw UsageError(where, path + " must be an object");
        const double id = r.number(e, "emitter", path);
        if (id != std::trunc(id) || id < 1) throw UsageError(where, path + ".emitter must be a whole number, 1 or more");
        const json& m = r.object(e, "middle", path);
        const std::string mp = path + ".middle";
        Middle v{r.number(m, "tdoa_s", mp), r.number(m, "tdoa_rate", mp), r.number(m, "fdoa_hz", mp),
                 r.number(m, "delay_rate", mp), r.number(m, "frequency_rate_hz_per_s", mp),
                 e.value("name", std::string()), std::nullopt};
        // The band is optional, but one that is present must be well formed; equal edges are
        // refused.
        if (auto b = e.find("band_hz"); b != e.end()) {
            if (!b->is_array() || b->size() != 2 || !(*b)[0].is_number() || !(*b)[1].is_number() ||
                !((*b)[0].get<double>() < (*b)[1].get<double>()))
                throw UsageError(where, path + ".band_hz must be [low, high] in Hz, low below high");
            v.band = std::pair{(*b)[0].get<double>(), (*b)[1].get<double>()};
        }
        // If an emitter number is repeated, the later entry replaces the earlier.
        out[static_cast<int>(id)] = v;
    }
    return out;
}

}  // namespace

std::optional<PhysicalTruth> physicalTruthOf(const std::optional<json>& metaA, const std::optional<json>& metaB,
                                             const std::string& metaPathA, const std::string& metaPathB) {
    if (!metaA || !metaB) return std::nullopt;
    // A const operator[] does not insert, so both metas must already have "global".
    const json& ga = (*metaA)["global"];
    const json& gb = (*metaB)["global"];
    auto ta = ga.find(kTruth), tb = gb.find(kTruth);
    if (ta == ga.end() || tb == gb.end()) return std::nullopt;
    if (!ta->is_object()) throw UsageError(metaPathA, std::string(kTruth) + " must be an object");
    if (!tb->is_object()) throw UsageError(metaPathB, std::string(kTruth) + " must be an object");
    const std::map<int, Middle> ea = emittersOf(*ta, metaPathA), eb = emittersOf(*tb, metaPathB);
    const json jobA = ga.value("corvane:job", json()), jobB = gb.value("corvane:job", json());
    // Two records without a job compare equal, null to null, and go on. The truths are validated
    // before this, so a malformed one throws even when the jobs differ.
    if (jobA != jobB) return std::nullopt;
    PhysicalTruth out;
    out.basis = "receivers " + ta->value("receiver", json()).dump() + " and " + tb->value("receiver", json()).dump() +
                " of one physical run";
    for (const auto& [id, b] : eb) {
        auto a = ea.find(id);
        if (a == ea.end()) continue;
        EmitterTruth t;
        t.emitter = id;
        t.name = b.name;
        // Both values are against receiver 1, which cancels: 0.003 s for B less 0.001 s for A
        // gives 0.002 s.
        t.tdoaSeconds = b.tdoa - a->second.tdoa;
        t.tdoaRate = b.tdoaRate - a->second.tdoaRate;
        t.fdoaHz = b.fdoa - a->second.fdoa;
        // B's delay keeps changing during the lag itself, so lag = tdoa + delayRate * lag, solved
        // here. A tdoa of 0.002 s at a rate of 1e-6 gives 0.002000002 s.
        t.lagSeconds = t.tdoaSeconds / (1.0 - b.delayRate);
        // B's frequency drifts over the lag as well: 10 Hz plus 5 Hz/s over 0.002 s gives 10.01
        // Hz.
        t.lagOffsetHz = t.fdoaHz + b.frequencyRate * t.lagSeconds;
        t.bandB = b.band;
        out.emitters.push_back(t);
    }
    if (out.emitters.empty()) return std::nullopt;
    return out;
}

}  // namespace corvane::cli
