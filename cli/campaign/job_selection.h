// Which jobs of a campaign one run makes: all, one shard of N (jobs I,
// I+N, ...), or a list; and whether it makes them in that order or claims
// them one at a time. Without --shard or --jobs, a Slurm array task is its
// own shard when the array's variables describe a contiguous array, and a
// claiming worker over every job when they do not.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::cli {

class JobSelection {
public:
    // `shard` "I/N", `jobs` "17,42,100-199" (at most one of them), `claim`
    // for --claim, `count` the campaign's jobs, `env` the environment
    // (std::getenv in the command). Throws UsageError naming the option or
    // variable.
    static JobSelection choose(const std::string& shard, const std::string& jobs, bool claim, uint64_t count,
                               const std::function<const char*(const char*)>& env);

    // Calls `f` for each chosen job in ascending order; stops when it
    // returns false.
    void forEach(const std::function<bool(uint64_t)>& f) const;
    uint64_t size() const;

    // Jobs are claimed (the next one neither complete nor locked) rather
    // than made in order.
    bool claims() const { return claim_; }
    // Why this run claims though --claim was not given ("" otherwise).
    const std::string& note() const { return note_; }

    // manifest.jsonl, manifest-shard-2-of-8.jsonl, manifest-jobs.jsonl or
    // manifest-claim.jsonl.
    std::string manifestName() const;
    // "all 12 jobs", "shard 2/8 (Slurm array task): 13 jobs", "3 jobs chosen".
    std::string describe() const;

private:
    enum class Kind { All, Shard, List };
    Kind kind_ = Kind::All;
    uint64_t count_ = 0;
    uint64_t index_ = 0;
    uint64_t shards_ = 1;
    bool fromSlurm_ = false;
    bool claim_ = false;
    std::string note_;
    // --jobs as sorted, disjoint, inclusive ranges: never expanded, so
    // 0-4294967294 costs sixteen bytes.
    std::vector<std::pair<uint64_t, uint64_t>> ranges_;
};

}  // namespace corvane::cli
