/*
 * Turns a JSON sweep into an axis that is either a stored list or a range kept as a few numbers,
 * and maps job numbers onto such axes. fromJson checks the input and fixes the size, so value can
 * compute an entry from its index alone. jobCountOf multiplies the sizes, and decodeJob splits a
 * job number back into one index per axis, to be given to value on that axis. Bad input ends in a
 * UsageError that names the place.
 */
#include "campaign/sweep.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "errors.h"
#include "json_read.h"
#include "units.h"

namespace corvane::cli {

using nlohmann::json;

namespace {

constexpr uint64_t kMaxJobs = uint64_t{1} << 53;  // exact as a JSON number anywhere

double finiteNumber(const json& j, const std::string& key, const std::string& where) {
    if (!j.contains(key)) throw UsageError(where, "the key '" + key + "' is needed");
    const json& v = j[key];
    if (!v.is_number() || !std::isfinite(v.get<double>()))
        throw UsageError(where + ": " + key, "expected a finite number, got " + jsonExcerpt(v));
    return v.get<double>();
}

// from + i*step leaves digits such as 0.30000000000000004; fifteen
// significant digits give back the decimal a person meant.
double tidy(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return std::strtod(buf, nullptr);
}

}  // namespace

Sweep Sweep::fromJson(const json& j, const std::string& where) {
    if (!j.is_object()) throw UsageError(where, "a sweep is an object with 'key' and 'values' or 'range'");
    for (const auto& [k, v] : j.items())
        if (k != "key" && k != "values" && k != "range") throw UsageError(where, "unknown key '" + k + "'");
    if (!j.contains("key") || !j["key"].is_string() || j["key"].get<std::string>().empty())
        throw UsageError(where, "the key 'key' is needed: the scenario key this sweep sets, e.g. \"emitter.longitude\"");
    Sweep s;
    s.key_ = j["key"].get<std::string>();
    s.where_ = where + " (" + s.key_ + ")";
    if (j.contains("values") == j.contains("range"))
        throw UsageError(s.where_, "give either 'values' (a list) or 'range' ({\"from\", \"to\", \"step\"})");
    if (j.contains("values")) {
        const json& v = j["values"];
        if (!v.is_array() || v.empty()) throw UsageError(s.where_ + ": values", "expected a non-empty list");
        s.values_.assign(v.begin(), v.end());
        return s;
    }
    const json& r = j["range"];
    const std::string rw = s.where_ + ": range";
    if (!r.is_object()) throw UsageError(rw, "expected {\"from\": A, \"to\": B, \"step\": S} or with \"count\": N");
    for (const auto& [k, v] : r.items())
        if (k != "from" && k != "to" && k != "step" && k != "count" && k != "unit")
            throw UsageError(rw, "unknown key '" + k + "'");
    s.isRange_ = true;
    s.from_ = finiteNumber(r, "from", rw);
    s.to_ = finiteNumber(r, "to", rw);
    if (r.contains("step") == r.contains("count")) throw UsageError(rw, "give either 'step' or 'count'");
    if (r.contains("unit")) {
        if (!r["unit"].is_string()) throw UsageError(rw + ": unit", "expected a string such as \"ms\"");
        s.unit_ = r["unit"].get<std::string>();
    }
    if (r.contains("count")) {
        const json& c = r["count"];
        // A JSON 3.0 or -3 is not an unsigned integer to the parser and is refused here, as is 0.
        if (!c.is_number_unsigned() || c.get<uint64_t>() == 0 || c.get<uint64_t>() > kMaxJobs)
            throw UsageError(rw + ": count", "expected a whole number from 1, got " + jsonExcerpt(c));
        s.count_ = c.get<uint64_t>();
        if (s.count_ == 1 && s.from_ != s.to_)
            throw UsageError(rw + ": count", "one value cannot run from 'from' to a different 'to'");
        return s;
    }
    s.step_ = finiteNumber(r, "step", rw);
    const double span = s.to_ - s.from_;
    // A step of 0 is refused even when from equals to, because value reads step_ == 0 as a range
    // given by count. With equal ends, a step other than 0 passes and gives one value.
    if (s.step_ == 0.0 || (span != 0.0 && (span > 0.0) != (s.step_ > 0.0)))
        throw UsageError(rw + ": step", "a step of " + formatExact(s.step_) + " never goes from " +
                                            formatExact(s.from_) + " to " + formatExact(s.to_));
    // The last value may miss `to` by rounding: 0 to 1 by 0.1 is eleven values.
    const double steps = std::floor(span / s.step_ + 1e-9);
    // Written as a negated comparison so that NaN or infinity, from a span too large for a double,
    // is refused before the cast.
    if (!(steps < static_cast<double>(kMaxJobs))) throw UsageError(rw, "more than 2^53 values");
    // The floor counts whole steps and the start adds one: 0 to 1 by 0.3 gives 3 steps and 4
    // values, ending at 0.9.
    s.count_ = static_cast<uint64_t>(steps) + 1;
    return s;
}

json Sweep::value(uint64_t i) const {
    if (!isRange_) return values_.at(i);
    const double t = static_cast<double>(i);
    double v;
    // With a count, the position is worked out from both ends: 0 to 1 with count 5 gives 0.75 at i
    // = 3. A count of 1 is split off because count_ - 1 would divide by zero.
    if (step_ != 0.0)
        v = from_ + t * step_;
    else
        v = count_ == 1 ? from_ : from_ + (to_ - from_) * t / static_cast<double>(count_ - 1);
    v = tidy(v);
    if (!unit_.empty()) return formatExact(v) + unit_;
    // Whole results become JSON integers, 2.0 as 2; below 9e15, which is under 2^53, a double
    // holds each whole number exactly.
    if (std::nearbyint(v) == v && std::fabs(v) < 9e15) return static_cast<int64_t>(v);
    return v;
}

std::vector<uint64_t> decodeJob(const std::vector<Sweep>& sweeps, uint64_t job) {
    std::vector<uint64_t> digits(sweeps.size());
    for (size_t k = sweeps.size(); k-- > 0;) {
        // With sizes 2 and 3, job 4 gives 4 % 3 = 1 for the last sweep, then 4 / 3 = 1 and 1 % 2 =
        // 1 for the first: {1, 1}.
        digits[k] = job % sweeps[k].size();
        job /= sweeps[k].size();
    }
    return digits;
}

uint64_t jobCountOf(const std::vector<Sweep>& sweeps, const std::string& where) {
    uint64_t n = 1;
    for (const Sweep& s : sweeps) {
        // Dividing the limit avoids overflow in the product. n stays at least 1, as fromJson
        // accepts no empty sweep.
        if (s.size() > kMaxJobs / n) throw UsageError(where, "the sweeps make more than 2^53 jobs");
        n *= s.size();
    }
    return n;
}

}  // namespace corvane::cli
