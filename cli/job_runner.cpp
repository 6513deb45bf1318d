/*
 * Runs one library job for a subcommand and reports what it wrote. runJob builds the job's options
 * from the command line, the progress bar and the active output plan, then turns the returned
 * status or a Ctrl-C into an exception. finishOutputs comes after the jobs that fill the plan: it
 * commits the files, and only then counts their samples and prints them.
 */
#include "job_runner.h"

#include <charconv>
#include <chrono>
#include <cstdio>

#include "dsp/random.h"
#include "errors.h"
#include "parallel/thread_shortfall.h"
#include "progress.h"
#include "samples/iq_file.h"
#include "sigmf.h"
#include "units.h"

namespace corvane::cli {

void addCommonOptions(CLI::App& command, CommonOptions& options) {
    command.add_flag("-q,--quiet", options.quiet, "No progress bar (it is only drawn on a terminal anyway)");
    command.add_flag("--no-sigmf", options.noSigmf, "Write no NAME.sigmf-meta beside the data files");
    command.add_option("--threads", options.threads, "Worker threads: 0 picks what pays, 1 the plain path")
        ->check(CLI::Range(0, 4096))
        ->type_name("N");
}

void addSeedOption(CLI::App& command, std::string& seedText) {
    command.add_option("--seed", seedText, "Seed, 0 to 4294967295: the same seed gives byte-identical files")
        ->type_name("N");
}

uint32_t resolveSeed(const std::string& seedText) {
    if (seedText.empty()) return seedFromOs();
    uint64_t v = 0;
    // from_chars takes neither spaces nor a sign, so "-1" fails here, and "7x" leaves `end` short
    // of the text's end. Parsing into 64 bits lets 4294967296 be read and then refused by the
    // range check.
    auto [end, ec] = std::from_chars(seedText.data(), seedText.data() + seedText.size(), v);
    if (ec != std::errc() || end != seedText.data() + seedText.size() || v > 0xFFFFFFFFu)
        throw UsageError("--seed", "'" + seedText + "' is not a whole number from 0 to 4294967295");
    return static_cast<uint32_t>(v);
}

namespace {

// Progress that also starts the disk on the outputs every so often, on the
// thread that reports progress: a sync of 128 MB at the commit took 40 to
// 75 ms here, a quarter of a 15-thread job.
constexpr std::chrono::milliseconds kWritebackEvery{20};

ProgressFn withWriteback(ProgressFn shown, const OutputPlan& plan) {
    using Clock = std::chrono::steady_clock;
    // The plan is held by reference and must outlive the callback. `last` starts at the callback's
    // creation, so the first writeback comes at least 20 ms later; the lambda is mutable because
    // it moves `last` on.
    return [shown = std::move(shown), &plan, last = Clock::now()](int64_t done, int64_t total) mutable {
        if (const Clock::time_point now = Clock::now(); now - last >= kWritebackEvery) {
            plan.startWriteback();
            last = now;
        }
        // The wrapped callback's answer is passed on unchanged; with no callback the answer is
        // true.
        return !shown || shown(done, total);
    };
}

}  // namespace

void runJob(const std::string& label, const CommonOptions& options, SeedSource* seeds,
            const std::function<Status(const JobOptions&)>& job) {
    ProgressBar bar(label, options.quiet);
    JobOptions o;
    o.seeds = seeds;
    o.progress = bar.callback();
    o.threads = options.threads;
    const OutputPlan* plan = OutputPlan::active();
    // Without an active plan the job keeps the bar's own callback and the default storage
    // settings.
    if (plan) {
        o.progress = withWriteback(std::move(o.progress), *plan);
        o.storage = plan->storage();
        o.writeBehind = true;
    }
    // The result is dropped on purpose: the call after the job should report this job's shortfall,
    // not one left from earlier.
    takeThreadShortfall();
    const Status s = job(o);
    // The bar goes before anything is printed to stderr, so that messages do not land on its line.
    bar.clear();
    if (const std::optional<ThreadShortfall> fewer = takeThreadShortfall())
        std::fprintf(stderr, "corvane: note: %s ran on fewer threads than planned: the system started %d of %d\n",
                     label.c_str(), fewer->started, fewer->wanted);
    // Checked before the status, so Ctrl-C wins whatever the job returned, even success.
    if (interruptRequested()) throw Interrupted();
    try {
        throwIfFailed(s);
    } catch (const UsageError& e) {
        if (!plan) throw;
        // The argument is left empty because e.what() already carries any "argument: " prefix;
        // passing it again would print it twice.
        throw UsageError("", plan->withFinalNames(e.what()));
    } catch (const JobFailure& e) {
        if (!plan) throw;
        throw JobFailure(plan->withFinalNames(e.what()));
    }
}

int64_t samplesIn(const std::string& path, SampleFormat format) {
    // A count that cannot be had is reported as 0 samples.
    return sampleCountOfPath(path.c_str(), format).value_or(0);
}

void finishOutputs(OutputPlan& plan, SampleFormat format) {
    // The last check before the commit: an interrupt seen here leaves the plan uncommitted.
    if (interruptRequested()) throw Interrupted();
    plan.commit();
    for (size_t i = 0; i < plan.size(); ++i) {
        const int64_t n = samplesIn(plan.path(i), format);
        std::string line = "wrote " + plan.path(i) + ": " + std::to_string(n) + " samples";
        const std::optional<int64_t> sampleRate = sigmfSampleRate(plan.record(i));
        if (sampleRate) {
            char buf[64];
            // 5000000 samples at a rate of 10000000 give 0.5 s.
            std::snprintf(buf, sizeof buf, " (%.6g s at %s)", static_cast<double>(n) / static_cast<double>(*sampleRate),
                          formatRate(*sampleRate).c_str());
            line += buf;
        }
        if (plan.withSigmf() && plan.regular(i)) line += ", metadata " + metaPathFor(plan.path(i));
        std::printf("%s\n", line.c_str());
    }
    // Flushed so that the notes on stderr follow the lines on stdout when both go to one place.
    std::fflush(stdout);
    for (size_t i = 0; i < plan.size(); ++i)
        if (!plan.regular(i))
            std::fprintf(stderr, "corvane: note: %s is not a regular file: written directly, without metadata\n",
                         plan.path(i).c_str());
}

}  // namespace corvane::cli
