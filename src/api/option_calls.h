// The corvane_ entry points' common part: the caller's options as a job's
// options, and the job's status as a code and a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/job_options.h"
#include "core/status.h"
#include "corvane_options.h"

namespace corvane {

// Runs job under options (null: the defaults); returns its CORVANE_STATUS_*
// code and writes the reason of a failure to message. Under the
// block-circular model a fractional offset in `offsets`, or a drift, is
// refused before the job runs.
int32_t runWithOptions(const corvane_options* options, const std::vector<double>& offsets, char* message,
                       size_t messageSize, const std::function<Status(const JobOptions&)>& job);

// A refusal of null pointers, as runWithOptions reports it.
int32_t refuseNull(char* message, size_t messageSize);

}  // namespace corvane
