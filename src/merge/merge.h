// Band merging as an internal job: the C exports and the command call this.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "api/job_options.h"
#include "corvane.h"

namespace corvane {

// Fft: mergeSignals (2 inputs) and mergeSignalsEx (3); Dft: mergeSignalsEx_MN;
// Grid: mergeSignalsEx_M.
enum class MergeEngine { Fft, Dft, Grid };

struct MergeInput {
    const char* path;
    int64_t centreFreq;  // Hz from the centre of the output band
};

struct MergeOutcome {
    int32_t code;         // a MergeResult
    std::string message;  // a sentence a person can read
};

// Checks the request in the exports' fixed order, then merges the inputs
// (any number from one up; the exports pass two or three) into outFile.
// options.progress sees input samples done of the samples merged; a false
// return stops the merge, leaves the output empty and gives MergeFileError
// with the message "interrupted".
MergeOutcome mergeBands(MergeEngine engine, int64_t inputRate, std::span<const MergeInput> inputs,
                        int64_t outputRate, const char* outFile, const JobOptions& options);

// What a MergeResult means, in a few words; "unknown result" for other values.
const char* mergeResultMessage(int32_t code);

}  // namespace corvane
