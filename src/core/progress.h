// How a job reports its progress and learns that it should stop.
#pragma once

#include <cstdint>
#include <functional>

namespace corvane {

// Called as work proceeds with the samples done and the total; returning
// false stops the job, which then leaves its outputs empty. Calls come one
// at a time and in order, but a job on several threads may make them from
// one of its own threads.
using ProgressFn = std::function<bool(int64_t done, int64_t total)>;

}  // namespace corvane
