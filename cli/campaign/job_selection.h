// Which jobs of a campaign one run makes: all, one shard of N (jobs I,
// I+N, ...), or a list. Without either option, a Slurm array task is its
// own shard.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::cli {

class JobSelection {
public:
    // `shard` "I/N", `jobs` "17,42,100-199" (at most one of them), `count`
    // the campaign's jobs, `env` the environment (std::getenv in the
    // command). Throws UsageError naming the option or variable.
    static JobSelection choose(const std::string& shard, const std::string& jobs, uint64_t count,
                               const std::function<const char*(const char*)>& env);

    // Calls `f` for each chosen job in ascending order; stops when it
    // returns false.
    void forEach(const std::function<bool(uint64_t)>& f) const;
    uint64_t size() const;

    // manifest.jsonl, manifest-shard-2-of-8.jsonl or manifest-jobs.jsonl.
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
    std::vector<uint64_t> list_;
};

}  // namespace corvane::cli
