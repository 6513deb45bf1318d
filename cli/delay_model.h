// --delay-model and --df-rate: how the delaying commands make their copies.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "core/job_options.h"

namespace corvane::cli {

struct DelayModelOptions {
    std::string model = "continuous";
    std::string dfRate = "0";  // Hz/s, continuous only
};

// --delay-model continuous|block-circular; with drift, --df-rate too.
void addDelayModelOptions(CLI::App& command, DelayModelOptions& options, bool drift);

DelayModel parseDelayModel(const std::string& option, const std::string& text);
const char* delayModelName(DelayModel model);

struct ModelChoice {
    DelayModel model = DelayModel::Continuous;
    double driftHzPerSecond = 0;
    JobOptions on(JobOptions o) const {
        o.delayModel = model;
        o.freqDriftHzPerSecond = driftHzPerSecond;
        return o;
    }
};

// The options' model and drift; refuses a fractional df or a drift under
// the block-circular model, whose stage applies whole hertz.
ModelChoice chooseDelayModel(const DelayModelOptions& options, double df);

// An offset as the reports print it: exact, with its sign (+0 for none).
std::string signedHz(double hz);

// What --df-rate says, in Hz/s.
double parseDriftRate(const DelayModelOptions& options);

}  // namespace corvane::cli
