// One axis of a campaign: a key of the base scenario and the values it
// takes, listed or as an arithmetic range. Values are computed from their
// index, so a range of a million values costs nothing until one is asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::cli {

class Sweep {
public:
    // {"key": K, "values": [...]} or {"key": K, "range": {"from": A, "to": B,
    // "step": S | "count": N, "unit": U}}. A range includes B when a step
    // lands on it; with a unit its values are strings such as "20ms".
    static Sweep fromJson(const nlohmann::json& j, const std::string& where);

    const std::string& key() const { return key_; }
    uint64_t size() const { return isRange_ ? count_ : values_.size(); }

    // Value i, as the scenario file would give it.
    nlohmann::json value(uint64_t i) const;

    // What a message names: "sweeps[2] (emitter.longitude)".
    const std::string& where() const { return where_; }

private:
    std::string key_;
    std::string where_;
    std::vector<nlohmann::json> values_;
    bool isRange_ = false;
    double from_ = 0.0;
    double to_ = 0.0;
    double step_ = 0.0;  // 0 with a count: evenly spaced from `from` to `to`
    uint64_t count_ = 0;
    std::string unit_;
};

// Mixed-radix decoding: the value index of each sweep for job `job`, the
// last sweep varying fastest (nested loops in the file's order).
std::vector<uint64_t> decodeJob(const std::vector<Sweep>& sweeps, uint64_t job);

// The product of the sizes; throws UsageError beyond 2^53 jobs.
uint64_t jobCountOf(const std::vector<Sweep>& sweeps, const std::string& where);

}  // namespace corvane::cli
