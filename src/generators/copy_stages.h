// The stages that make a generator's delayed, shifted copy of its block, by
// the job's delay model.
#pragma once

#include <cstddef>

#include "core/job_options.h"
#include "core/status.h"
#include "generators/generation_loop.h"

namespace corvane {

// Appends to job's program the stages making, from the block into the copy,
// the block delayed by dt seconds and shifted by df hertz (shift first), and
// sets the rolls and the lag of `output` that they need. BlockCircular: the
// exports' stage, or for a delay of at least its block length the
// continuous line with whole hertz and zeros outside the stream; Continuous:
// the line and the phase-law shifter (with the options' drift) over a
// stream rolled on both sides.
// Refuses a continuous delay beyond kLongestContinuous samples (its history
// and pre-roll would not fit in memory).
Status delayedCopy(GenerationJob& job, double dt, double df, size_t output, const JobOptions& options);

constexpr double kLongestContinuous = 134217728.0;  // 2^27 samples: 2 GiB of history

}  // namespace corvane
