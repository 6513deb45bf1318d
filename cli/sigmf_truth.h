// The ground truth our records carry, read back with every field checked,
// and composed when a recording is shifted again.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::cli {

// Throws UsageError naming `metaPath` and the field when a field we read
// back (core:sample_rate, the corvane: truth fields) has the wrong type or
// an impossible value: "corvane:delay_s must be a finite number, got \"12.5us\"".
void checkSigmfFields(const nlohmann::json& record, const std::string& metaPath);

// A recording as one channel of a run (`pair`, `scenario`, `campaign`):
// what identifies the run and the channel's difference to channel 1.
struct RunChannel {
    nlohmann::json job, seed, set, channel;
    double delaySeconds = 0.0;
    double offsetHz = 0.0;
};

// From the record's own fields, or for a `shift` output from the channel it
// carries (corvane:run); nullopt when the recording belongs to no run.
std::optional<RunChannel> runChannelOf(const nlohmann::json& global);

// A difference to a named file: a `shift` output's to its input
// (corvane:source), or to where that input came from (corvane:origin).
struct FileTruth {
    std::string file;
    double delaySeconds = 0.0;
    double offsetHz = 0.0;
};
std::optional<FileTruth> sourceTruthOf(const nlohmann::json& global);
std::optional<FileTruth> originTruthOf(const nlohmann::json& global);

// The fields a `shift` output of `input` (its record, if any) records
// beyond its difference to the input: corvane:run when the input is a channel
// of a run, corvane:origin when the input was itself made from a file.
void setComposedTruth(nlohmann::json& record, const std::optional<nlohmann::json>& input, double dt, double df,
                      double rate);

}  // namespace corvane::cli
