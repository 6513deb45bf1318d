#include "campaign/job_selection.h"

#include <algorithm>
#include <charconv>

#include "errors.h"

namespace corvane::cli {

namespace {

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

}  // namespace

JobSelection JobSelection::choose(const std::string& shard, const std::string& jobs, uint64_t count,
                                  const std::function<const char*(const char*)>& env) {
    JobSelection s;
    s.count_ = count;
    if (!shard.empty() && !jobs.empty()) throw UsageError("--jobs", "give --shard or --jobs, not both");
    if (!shard.empty()) {
        const size_t slash = shard.find('/');
        if (slash == std::string::npos) throw UsageError("--shard", "expected I/N, e.g. 0/4, got '" + excerpt(shard) + "'");
        s.index_ = wholeOr("--shard", std::string_view(shard).substr(0, slash), "a shard number");
        s.shards_ = wholeOr("--shard", std::string_view(shard).substr(slash + 1), "a shard count");
        if (s.shards_ == 0 || s.index_ >= s.shards_)
            throw UsageError("--shard", "'" + excerpt(shard) + "': shards are numbered 0 to N-1");
        s.kind_ = Kind::Shard;
        return s;
    }
    if (!jobs.empty()) {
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
            if (last >= count)
                throw UsageError("--jobs", "job " + std::to_string(last) + " does not exist: the campaign has jobs 0 to " +
                                               std::to_string(count - 1));
            if (last - first >= (uint64_t{1} << 32)) throw UsageError("--jobs", "'" + excerpt(item) + "' is too long a list");
            for (uint64_t j = first; j <= last; ++j) s.list_.push_back(j);
        }
        std::sort(s.list_.begin(), s.list_.end());
        s.list_.erase(std::unique(s.list_.begin(), s.list_.end()), s.list_.end());
        if (s.list_.empty()) throw UsageError("--jobs", "no job named");
        s.kind_ = Kind::List;
        return s;
    }
    const char* id = env("SLURM_ARRAY_TASK_ID");
    if (!id) return s;
    // A Slurm array, --array=A-B or A-B:STEP: task (ID - MIN) / STEP of COUNT.
    auto var = [&](const char* name) -> std::optional<uint64_t> {
        const char* v = env(name);
        if (!v) return std::nullopt;
        return wholeOr(name, v, "a whole number");
    };
    const uint64_t task = wholeOr("SLURM_ARRAY_TASK_ID", id, "a whole number");
    const uint64_t min = var("SLURM_ARRAY_TASK_MIN").value_or(0);
    const uint64_t step = var("SLURM_ARRAY_TASK_STEP").value_or(1);
    std::optional<uint64_t> n = var("SLURM_ARRAY_TASK_COUNT");
    if (const auto max = var("SLURM_ARRAY_TASK_MAX"); !n && max && *max >= min && step > 0) n = (*max - min) / step + 1;
    if (!n)
        throw UsageError("SLURM_ARRAY_TASK_ID", "is set but neither SLURM_ARRAY_TASK_COUNT nor SLURM_ARRAY_TASK_MAX; "
                                                "give --shard I/N");
    if (step == 0 || task < min || (task - min) % step != 0 || (task - min) / step >= *n || *n == 0)
        throw UsageError("SLURM_ARRAY_TASK_ID", std::to_string(task) + " is not a task of a contiguous array (" +
                                                    "--array=A-B or A-B:STEP); give --shard I/N");
    s.index_ = (task - min) / step;
    s.shards_ = *n;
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
            for (uint64_t j : list_)
                if (!f(j)) return;
            return;
    }
}

uint64_t JobSelection::size() const {
    switch (kind_) {
        case Kind::All: return count_;
        case Kind::Shard: return index_ < count_ ? (count_ - index_ - 1) / shards_ + 1 : 0;
        case Kind::List: return list_.size();
    }
    return 0;
}

std::string JobSelection::manifestName() const {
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
    switch (kind_) {
        case Kind::All: return "all " + jobs;
        case Kind::Shard:
            return "shard " + std::to_string(index_) + "/" + std::to_string(shards_) +
                   (fromSlurm_ ? " (Slurm array task)" : "") + ": " + jobs;
        case Kind::List: return jobs + " chosen";
    }
    return jobs;
}

}  // namespace corvane::cli
