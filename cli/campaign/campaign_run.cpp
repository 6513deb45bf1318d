#include "campaign/campaign_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "campaign/buffer_reuse.h"
#include "campaign/campaign_job.h"
#include "campaign/campaign_progress.h"
#include "campaign/fingerprint.h"
#include "campaign/job_lock.h"
#include "campaign/job_seed.h"
#include "campaign/job_workers.h"
#include "campaign/manifest.h"
#include "campaign/sweep.h"
#include "errors.h"
#include "progress.h"

namespace corvane::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Beyond this many chosen jobs, each is checked as it is made instead of
// all before the first (a million take about ten seconds).
constexpr uint64_t kCheckedAhead = 1000000;
// Failed job numbers the final message names.
constexpr size_t kNamedFailures = 20;

using Clock = std::chrono::system_clock;

double now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

void writeLine(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fputc('\n', stdout);
}

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// Removes the job's folder and the folders inside it where they are empty,
// deepest first: a job that failed or was interrupted leaves no empty
// folder behind. Links are never followed.
void removeEmptyFolders(const std::string& jobDir) {
    struct stat st {};
    if (::lstat(jobDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    std::error_code ec;
    std::vector<fs::path> dirs;
    for (auto it = fs::recursive_directory_iterator(jobDir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) dirs.push_back(it->path());
    std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& d : dirs) ::rmdir(d.c_str());
    ::rmdir(jobDir.c_str());
}

struct CheckedJobs {
    std::optional<std::vector<uint64_t>> order;  // none beyond kCheckedAhead jobs
    int64_t largest = 0;                         // samples of the largest job checked
};

// The chosen jobs, checked, and for claiming workers in the order they are
// claimed: the largest (most samples) first, ties by number. Beyond
// kCheckedAhead jobs only the first is looked at, for its size.
CheckedJobs checkedJobs(const Campaign& c, const JobSelection& sel, bool withSigmf) {
    CheckedJobs checked;
    if (sel.size() > kCheckedAhead) {
        sel.forEach([&](uint64_t j) {
            try {
                checked.largest = jobSamples(c.job(j));
            } catch (const std::exception&) {  // recorded as failed when its turn comes
            }
            return false;
        });
        return checked;
    }
    std::vector<std::pair<int64_t, uint64_t>> sized;
    sized.reserve(sel.size());
    sel.forEach([&](uint64_t j) {
        if (interruptRequested()) throw Interrupted();
        const CampaignJob job = c.job(j);
        jobOutputs(c, job, withSigmf);
        sized.emplace_back(-jobSamples(job), j);
        return true;
    });
    if (sel.claims()) std::sort(sized.begin(), sized.end());
    std::vector<uint64_t> order;
    order.reserve(sized.size());
    for (const auto& s : sized) {
        order.push_back(s.second);
        checked.largest = std::max(checked.largest, -s.first);
    }
    checked.order = std::move(order);
    return checked;
}

class Runner {
public:
    // `jobOptions` are each job's: with jobs side by side, a share of the
    // threads and no bar of its own.
    Runner(const Campaign& c, const JobSelection& sel, const CampaignRunOptions& o, const std::string& manifest,
           const CommonOptions& jobOptions)
        : c_(c),
          sel_(sel),
          o_(o),
          jobOptions_(jobOptions),
          index_(o.outDir, manifest),
          writer_(manifest),
          locks_(o.outDir),
          progress_(sel.size(), o.common.quiet || o.json) {
        if (const char* run = std::getenv("SLURM_ARRAY_JOB_ID"); run && *run) run_ = run;
    }

    // Makes (or keeps) job `j`; with `claiming`, passes over a job another
    // worker holds or one that failed in this run. Jobs side by side call
    // this from their own threads, each with a job of its own.
    void attempt(uint64_t j, bool claiming);
    void summary();
    void throwIfFailed() const;

private:
    struct Prepared {
        std::optional<CampaignJob> job;
        std::vector<std::string> outputs;
        std::string fingerprint;
        std::string problem;  // why the job cannot be made, found as it is prepared
    };
    Prepared prepare(uint64_t j) const;
    bool failedThisRun(const json& line) const;
    void settle(uint64_t j, bool claiming);
    void make(uint64_t j, const Prepared& p);
    void fail(uint64_t j, const Prepared& p, const std::string& message);
    void say(uint64_t j, const std::string& what);
    void append(const json& line);
    void count(uint64_t Runner::*counter);

    const Campaign& c_;
    const JobSelection& sel_;
    const CampaignRunOptions& o_;
    const CommonOptions jobOptions_;
    std::mutex indexMutex_;  // the index and the writer: jobs side by side share them
    ManifestIndex index_;
    ManifestWriter writer_;
    JobLocks locks_;
    mutable std::mutex outMutex_;  // the counts and what is printed
    CampaignProgress progress_;
    const double start_ = now();
    std::string run_;  // the Slurm array job all tasks of this run share, if any
    uint64_t made_ = 0, kept_ = 0, taken_ = 0, failed_ = 0;
    std::vector<uint64_t> failedJobs_;
};

void Runner::say(uint64_t j, const std::string& what) {
    if (o_.json) return;
    std::lock_guard<std::mutex> lock(outMutex_);
    progress_.clear();
    std::printf("job %llu: %s\n", ull(j), what.c_str());
    std::fflush(stdout);
}

void Runner::append(const json& line) {
    std::lock_guard<std::mutex> lock(indexMutex_);
    writer_.append(line);
}

void Runner::count(uint64_t Runner::*counter) {
    {
        std::lock_guard<std::mutex> lock(outMutex_);
        ++(this->*counter);
    }
    progress_.jobDone();
}

Runner::Prepared Runner::prepare(uint64_t j) const {
    Prepared p;
    try {
        const json scenario = c_.seededScenario(j);
        p.fingerprint = jobFingerprint(scenario, scenario["seed"].get<uint32_t>());
        p.job = c_.job(j);
        p.outputs = jobOutputs(c_, *p.job, !o_.common.noSigmf);
    } catch (const std::exception& e) {  // a combination past the checks ahead, memory
        p.job.reset();
        p.problem = e.what();
    }
    return p;
}

bool Runner::failedThisRun(const json& line) const {
    const json run = line.value("run", json());
    if (!run_.empty() && run == json(run_)) return true;
    const json t = line.value("time", json());
    return t.is_number() && t.get<double>() >= start_;
}

void Runner::attempt(uint64_t j, bool claiming) {
    if (interruptRequested()) throw Interrupted();
    std::optional<JobLock> lock = locks_.tryLock(j);
    if (!lock && claiming) return count(&Runner::taken_);
    const bool waited = !lock;
    if (waited) {
        say(j, "being made by another process; waiting for it");
        lock.emplace(locks_.wait(j));
    }
    // Another process may have finished the job since the manifests were read.
    std::vector<json> lines;
    {
        std::lock_guard<std::mutex> lock(indexMutex_);
        index_.refresh(waited);
        lines = index_.lines(j);
    }
    const Prepared p = prepare(j);
    const JobStanding s = judgeJob(lines, p.fingerprint, p.outputs, o_.outDir, o_.sizesOnly);
    if (s.kind == JobStanding::Kind::Complete) {
        if (o_.json) {
            std::lock_guard<std::mutex> out(outMutex_);
            writeLine(s.line.dump());
            std::fflush(stdout);
        } else {
            say(j, "complete, kept");
        }
        return count(&Runner::kept_);
    }
    // Another worker of this run tried it; a later run tries again.
    if (s.kind == JobStanding::Kind::Failed && claiming && failedThisRun(s.line)) return count(&Runner::taken_);
    if (!p.job) return fail(j, p, p.problem);
    if (s.kind == JobStanding::Kind::Changed) say(j, "campaign changed, made again");
    if (s.kind == JobStanding::Kind::FilesChanged) say(j, "files changed, made again");
    if (s.kind == JobStanding::Kind::Failed) say(j, "failed before, made again");
    make(j, p);
}

void Runner::make(uint64_t j, const Prepared& p) {
    const std::string jobDir = (fs::path(o_.outDir) / Campaign::jobFolder(j)).string();
    // Held until the job's line is in the manifest: a signal between the
    // commit of its files and that line would otherwise end the command
    // there, and a complete job would be made again for want of its line.
    const KeepFilesTidy untilRecorded;
    json line;
    try {
        line = runCampaignJob(c_, *p.job, o_.outDir, jobOptions_);
        line["fingerprint"] = p.fingerprint;
        line["output_version"] = kOutputVersion;
        line["build"] = buildRecord();
        append(line);
    } catch (const Interrupted&) {
        removeEmptyFolders(jobDir);
        throw;
    } catch (const std::exception& e) {
        // Whatever the reason (a file, memory, an argument the library
        // refused), the job is recorded and the rest goes on.
        removeEmptyFolders(jobDir);
        return fail(j, p, e.what());
    }
    {
        std::lock_guard<std::mutex> lock(outMutex_);
        progress_.clear();
        if (o_.json) {
            writeLine(line.dump());
        } else {
            std::printf("job %llu: made in %.3f s:", ull(j), line["elapsed_s"].get<double>());
            for (const json& o : line["outputs"]) std::printf(" %s", o["file"].get<std::string>().c_str());
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    count(&Runner::made_);
}

void Runner::fail(uint64_t j, const Prepared& p, const std::string& message) {
    {
        std::lock_guard<std::mutex> lock(outMutex_);
        progress_.clear();
        // The named ones are the lowest: with jobs side by side they fail in no set order.
        failedJobs_.insert(std::upper_bound(failedJobs_.begin(), failedJobs_.end(), j), j);
        if (failedJobs_.size() > kNamedFailures) failedJobs_.pop_back();
        std::fprintf(stderr, "corvane: job %llu: %s\n", ull(j), message.c_str());
        std::fflush(stderr);
    }
    json line = {{"job", j},
                 {"seed", jobSeed(c_.seed(), j)},
                 {"folder", Campaign::jobFolder(j)},
                 {"fingerprint", p.fingerprint.empty() ? json() : json(p.fingerprint)},
                 {"output_version", kOutputVersion},
                 {"failed", message},
                 {"outputs", json::array()},
                 {"time", now()},
                 {"run", run_.empty() ? json() : json(run_)},
                 {"build", buildRecord()}};
    std::string unrecorded;
    try {
        append(line);
    } catch (const JobFailure& e) {
        unrecorded = e.what();
    }
    {
        std::lock_guard<std::mutex> lock(outMutex_);
        if (!unrecorded.empty())
            std::fprintf(stderr, "corvane: job %llu: its failure could not be recorded: %s\n", ull(j),
                         unrecorded.c_str());
        if (o_.json) writeLine(line.dump(-1, ' ', false, json::error_handler_t::replace));
        std::fflush(stdout);
        std::fflush(stderr);
    }
    count(&Runner::failed_);
}

void Runner::summary() {
    progress_.clear();
    if (o_.json) return;
    std::printf("%llu made, %llu already complete, %llu failed", ull(made_), ull(kept_), ull(failed_));
    if (sel_.claims()) std::printf(", %llu taken by other workers", ull(taken_));
    std::printf("; manifest %s\n", writer_.path().c_str());
    std::fflush(stdout);
}

void Runner::throwIfFailed() const {
    if (failed_ == 0) return;
    std::string names;
    for (const uint64_t j : failedJobs_) names += (names.empty() ? "" : ", ") + std::to_string(j);
    if (failed_ > failedJobs_.size()) names += " and " + std::to_string(failed_ - failedJobs_.size()) + " more";
    throw JobFailure(std::string(failed_ == 1 ? "job " : "jobs ") + names + " failed (" + std::to_string(failed_) +
                     " of " + std::to_string(sel_.size()) + "); run the same command again to retry them");
}

}  // namespace

void runCampaign(const Campaign& c, const JobSelection& sel, const CampaignRunOptions& o) {
    // Every chosen job must make a scenario before any is written.
    const CheckedJobs checked = checkedJobs(c, sel, !o.common.noSigmf);
    const std::optional<std::vector<uint64_t>>& order = checked.order;
    std::error_code ec;
    if (fs::exists(o.outDir, ec) && !fs::is_directory(o.outDir, ec))
        throw UsageError("--out-dir", "'" + o.outDir + "' is not a folder");
    fs::create_directories(o.outDir, ec);
    if (ec) throw JobFailure("cannot create the folder '" + o.outDir + "': " + ec.message());
    const std::string manifest = o.manifest.empty() ? (fs::path(o.outDir) / sel.manifestName()).string() : o.manifest;

    if (!sel.note().empty()) std::fprintf(stderr, "corvane: %s\n", sel.note().c_str());
    const SideBySide side = sideBySide(o.parallelJobs, o.common.threads, usableCores(), checked.largest, sel.size(),
                                       physicalMemory());
    CommonOptions jobOptions = o.common;
    jobOptions.threads = side.threadsEach;
    jobOptions.quiet = o.common.quiet || side.jobs > 1;  // one bar per job would garble the line
    const BufferReuse reuse;
    Runner runner(c, sel, o, manifest, jobOptions);
    if (!o.json) {
        std::printf("campaign %s: %s, into %s", o.file.c_str(), sel.describe().c_str(), o.outDir.c_str());
        if (side.jobs > 1) std::printf(", %d jobs at once, %d thread%s each", side.jobs, side.threadsEach,
                        side.threadsEach == 1 ? "" : "s");
        std::printf("\n");
    }
    std::fflush(stdout);
    runWorkers(
        side.jobs,
        [&](const std::function<bool(uint64_t)>& give) {
            if (order) {
                for (const uint64_t j : *order)
                    if (interruptRequested() || !give(j)) break;
            } else {
                sel.forEach([&](uint64_t j) { return !interruptRequested() && give(j); });
            }
            if (interruptRequested()) throw Interrupted();
        },
        [&](uint64_t j) { runner.attempt(j, sel.claims()); });
    runner.summary();
    runner.throwIfFailed();
}

}  // namespace corvane::cli
