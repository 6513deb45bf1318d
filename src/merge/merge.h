// Band merging as an internal job: the C exports and the command call this.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/job_options.h"
#include "core/status.h"
#include "core/storage.h"

namespace corvane {

// Fft: mergeSignals (2 inputs) and mergeSignalsEx (3); Dft: mergeSignalsEx_MN;
// Grid: mergeSignalsEx_M.
enum class MergeEngine { Fft, Dft, Grid };

struct MergeInput {
    const char* path;
    int64_t centreFreq;  // Hz from the centre of the output band
    // Read at its own precision: a cf32_le input as floats, not rounded to int16.
    SampleFormat format = SampleFormat::Ci16Le;
};

// The rule a refused request broke (Status::rule() of an invalid argument),
// in the order the checks are made.
enum class MergeRule : int32_t { None, Rates, BandRange, Overlap, Length };

// Checks the request in the exports' fixed order, then merges the inputs
// (any number from one up; the exports pass two or three) into outFile.
// options.progress sees input samples done of the samples merged; a false
// return stops the merge, leaves the output empty and gives Interrupted.
// A missing or unreadable input is a file error; the refusals are invalid
// arguments naming their MergeRule, a cf32_le sample that is not a finite
// number an invalid argument naming none.
Status mergeBands(MergeEngine engine, int64_t inputRate, std::span<const MergeInput> inputs,
                        int64_t outputRate, const char* outFile, const JobOptions& options);

}  // namespace corvane
