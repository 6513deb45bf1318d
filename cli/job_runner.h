// What every writing subcommand shares: its common options, the seed, and
// running one library job with progress, Ctrl-C and failures handled.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "core/job_options.h"
#include "core/status.h"
#include "outputs.h"
#include "samples/sample_formats.h"

namespace corvane::cli {

struct CommonOptions {
    bool quiet = false;
    bool noSigmf = false;
    int threads = 0;
    std::string format;  // --format, for the commands that take it; "" when not given
};

// --quiet, --no-sigmf, --threads.
void addCommonOptions(CLI::App& command, CommonOptions& options);

// --seed N. Without it a seed is drawn from the operating system and
// reported, so that every run can be repeated.
void addSeedOption(CLI::App& command, std::string& seedText);
uint32_t resolveSeed(const std::string& seedText);

// Runs `job` with a progress bar labelled `label`; throws Interrupted,
// UsageError or JobFailure when it did not succeed.
void runJob(const std::string& label, const CommonOptions& options, SeedSource* seeds,
            const std::function<Status(const JobOptions&)>& job);

// Commits the plan (metadata written) unless Ctrl-C came meanwhile, then
// prints one line per file written, with its duration at the rate its
// record gives, the files holding `format`.
void finishOutputs(OutputPlan& plan, SampleFormat format = SampleFormat::Ci16Le);

// Samples in a written IQ file.
int64_t samplesIn(const std::string& path, SampleFormat format = SampleFormat::Ci16Le);

}  // namespace corvane::cli
