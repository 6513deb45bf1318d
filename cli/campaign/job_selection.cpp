/*
 * Turns the shard, job-list and claim options, or failing those a Slurm array's variables, into
 * one selection of job numbers, then walks, counts and names it. Input is parsed and checked once
 * in choose(); the later methods rely on what it established, such as a nonzero shard count and
 * sorted, disjoint ranges. The kind picks the branch in each of them, while claiming is a separate
 * flag that changes the manifest's name and the description but not which jobs are visited.
 */
#include "campaign/job_selection.h"

#include <algorithm>
#include <charconv>

#include "errors.h"

namespace corvane::cli {

namespace {

// Accepts a number only if the whole text is digits that fit 64 bits: from_chars takes no leading
// space or sign for an unsigned value, stops at the x of 17x, and reports an overflow through its
// error code.
std::optional<uint64_t> whole(std::string_view t) {
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
}

uint64_t wholeOr(const std::string& arg, std::string_view t, const std::string& what) {
    const auto v = whole(t);
    if (!v) throw UsageError(arg, "'" + excerpt(t) + "' is not " + what);
    return *v;
}

// Each item becomes an inclusive pair, a single number being a range of itself. A comma at the end
// is accepted, since nothing is left to parse, but an empty item before another comma is refused.
std::vector<std::pair<uint64_t, uint64_t>> parseRanges(const std::string& jobs, uint64_t count) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    std::string_view rest = jobs;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t dash = item.find('-');
        const uint64_t first = wholeOr("--jobs", item.substr(0, dash), "a job number (e.g. 17,42,100-199)");
        const uint64_t last =
            dash == std::string_view::npos ? first : wholeOr("--jobs", item.substr(dash + 1), "a job number");
        if (last < first) throw UsageError("--jobs", "'" + excerpt(item) + "' runs backwards");
        // Testing the end is enough, as the start is not above it.
        if (last >= count)
            throw UsageError("--jobs", "job " + std::to_string(last) + " does not exist: the campaign has jobs 0 to " +
                                           std::to_string(count - 1));
        ranges.emplace_back(first, last);
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& r : ranges) {
        // Sorted by start, a range need only be compared with the last one merged. The +1 joins
        // neighbours too: 3-6, 5-9 and 10 become 3-10. It cannot overflow, as each end is below
        // the job count. Without merging, overlapping ranges would visit a job twice.
        if (!merged.empty() && r.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    if (merged.empty()) throw UsageError("--jobs", "no job named");
    return merged;
}

// The array a Slurm task belongs to, when its variables agree with each
// other: --array=A-B or A-B:STEP (with or without %LIMIT). A list such as
// --array=0,3,7 sets COUNT=3 with MIN=0, MAX=7, STEP=1, which describe no
// contiguous array: its tasks then claim jobs instead of taking a share.
struct SlurmArray {
    uint64_t index = 0, tasks = 0;
    std::string problem;  // why the variables describe no contiguous array
};

SlurmArray slurmArray(const char* id, const std::function<const char*(const char*)>& env) {
    auto var = [&](const char* name) -> std::optional<uint64_t> {
        const char* v = env(name);
        if (!v) return std::nullopt;
        return wholeOr(name, v, "a whole number");
    };
    const uint64_t task = wholeOr("SLURM_ARRAY_TASK_ID", id, "a whole number");
    const std::optional<uint64_t> count = var("SLURM_ARRAY_TASK_COUNT");
    const std::optional<uint64_t> min = var("SLURM_ARRAY_TASK_MIN");
    const std::optional<uint64_t> max = var("SLURM_ARRAY_TASK_MAX");
    const uint64_t step = var("SLURM_ARRAY_TASK_STEP").value_or(1);
    const uint64_t lo = min.value_or(0);
    std::optional<uint64_t> span;  // the tasks MIN, MAX and STEP describe
    // MIN=1, MAX=10, STEP=3 describe tasks 1, 4, 7 and 10: (10 - 1) / 3 + 1 = 4. MAX below MIN or
    // a zero step leaves the span unset.
    if (max && *max >= lo && step > 0) span = (*max - lo) / step + 1;
    auto text = [&](const char* name, const std::optional<uint64_t>& v) {
        return std::string(name) + "=" + (v ? std::to_string(*v) : std::string("unset"));
    };
    const std::string vars = "ID=" + std::to_string(task) + " " + text("COUNT", count) + " " + text("MIN", min) +
                             " " + text("MAX", max) + " STEP=" + std::to_string(step);
    SlurmArray a;
    // COUNT and the span must agree when both are known. For the list 0,3,7 the span is 8 but
    // COUNT is 3, so it is refused here.
    if ((!count && !span) || (max && !span) || (count && span && *count != *span))
        a.problem = "SLURM_ARRAY_TASK_" + vars + " describe no contiguous array";
    else if (task < lo || (task - lo) % step != 0 || (task - lo) / step >= count.value_or(span.value_or(0)))
        a.problem = "task " + std::to_string(task) + " is not one of the array SLURM_ARRAY_TASK_" + vars + " describe";
    if (!a.problem.empty()) return a;
    // The task's place counted from zero: ID=7 with MIN=1 and STEP=3 gives (7 - 1) / 3 = 2.
    a.index = (task - lo) / step;
    a.tasks = count.value_or(*span);
    return a;
}

}  // namespace

JobSelection JobSelection::choose(const std::string& shard, const std::string& jobs, bool claim, uint64_t count,
                                  const std::function<const char*(const char*)>& env) {
    JobSelection s;
    s.count_ = count;
    s.claim_ = claim;
    if (!shard.empty() && !jobs.empty()) throw UsageError("--jobs", "give --shard or --jobs, not both");
    if (!shard.empty() && claim)
        throw UsageError("--claim", "claiming workers share every job (or those of --jobs); give --claim or --shard");
    if (!shard.empty()) {
        const size_t slash = shard.find('/');
        if (slash == std::string::npos)
            throw UsageError("--shard", "expected I/N, e.g. 0/4, got '" + excerpt(shard) + "'");
        s.index_ = wholeOr("--shard", std::string_view(shard).substr(0, slash), "a shard number");
        s.shards_ = wholeOr("--shard", std::string_view(shard).substr(slash + 1), "a shard count");
        // 0/0 and 4/4 are refused. More shards than jobs is allowed: a shard numbered past the
        // last job is simply empty.
        if (s.shards_ == 0 || s.index_ >= s.shards_)
            throw UsageError("--shard", "'" + excerpt(shard) + "': shards are numbered 0 to N-1");
        s.kind_ = Kind::Shard;
        return s;
    }
    if (!jobs.empty()) {
        s.ranges_ = parseRanges(jobs, count);
        s.kind_ = Kind::List;
        return s;
    }
    const char* id = env("SLURM_ARRAY_TASK_ID");
    // An explicit --claim wins over the array's variables, which are then not parsed; the
    // selection stays on every job.
    if (!id || claim) return s;
    const SlurmArray a = slurmArray(id, env);
    if (!a.problem.empty()) {
        // A share computed from such variables would leave jobs unmade while
        // the array looks partly successful; claiming makes all of them.
        s.claim_ = true;
        s.note_ = a.problem + ": this task claims jobs instead of taking a fixed share";
        return s;
    }
    s.index_ = a.index;
    s.shards_ = a.tasks;
    s.fromSlurm_ = true;
    s.kind_ = Kind::Shard;
    return s;
}

void JobSelection::forEach(const std::function<bool(uint64_t)>& f) const {
    switch (kind_) {
        case Kind::All:
            for (uint64_t j = 0; j < count_; ++j)
                if (!f(j)) return;
            return;
        case Kind::Shard:
            for (uint64_t j = index_; j < count_; j += shards_)
                if (!f(j)) return;
            return;
        case Kind::List:
            // Both ends belong to a range, so the end is compared after its call; 7-7 calls once.
            for (const auto& [first, last] : ranges_)
                for (uint64_t j = first;; ++j) {
                    if (!f(j)) return;
                    if (j == last) break;
                }
            return;
    }
}

uint64_t JobSelection::size() const {
    switch (kind_) {
        case Kind::All: return count_;
        // Shard 2 of 4 over 10 jobs makes 2 and 6: (10 - 2 - 1) / 4 + 1 = 2. The test before it
        // keeps the unsigned subtraction from wrapping for an empty shard.
        case Kind::Shard: return index_ < count_ ? (count_ - index_ - 1) / shards_ + 1 : 0;
        case Kind::List: {
            uint64_t n = 0;
            for (const auto& [first, last] : ranges_) n += last - first + 1;
            return n;
        }
    }
    return 0;
}

std::string JobSelection::manifestName() const {
    // Tested before the kind, so workers claiming from every job and from a list write to the same
    // manifest name.
    if (claim_) return "manifest-claim.jsonl";
    switch (kind_) {
        case Kind::All: return "manifest.jsonl";
        case Kind::Shard:
            return "manifest-shard-" + std::to_string(index_) + "-of-" + std::to_string(shards_) + ".jsonl";
        case Kind::List: return "manifest-jobs.jsonl";
    }
    return "manifest.jsonl";
}

std::string JobSelection::describe() const {
    const std::string jobs = std::to_string(size()) + (size() == 1 ? " job" : " jobs");
    std::string what;
    switch (kind_) {
        case Kind::All: what = "all " + jobs; break;
        case Kind::Shard:
            what = "shard " + std::to_string(index_) + "/" + std::to_string(shards_) +
                   (fromSlurm_ ? " (Slurm array task)" : "") + ": " + jobs;
            break;
        case Kind::List: what = jobs + " chosen"; break;
    }
    return claim_ ? what + ", claimed one at a time" : what;
}

}  // namespace corvane::cli
