// What every internal job takes besides its own arguments.
#pragma once

#include <cstdint>
#include <functional>

#include "dsp/random.h"

namespace corvane {

// Called as work proceeds with the samples done and the total; returning
// false stops the job, which then leaves its outputs empty. Calls come one
// at a time and in order, but a job on several threads may make them from
// one of its own threads.
using ProgressFn = std::function<bool(int64_t done, int64_t total)>;

struct JobOptions {
    SeedSource* seeds = nullptr;  // null: the operating system's source
    ProgressFn progress;
    int threads = 0;  // 0: as many as pay; 1: the plain single-thread path
};

// The seed source a job uses: the caller's, or the OS one held by `fallback`.
inline SeedSource& seedsOf(const JobOptions& o, OsSeedSource& fallback) {
    return o.seeds ? *o.seeds : fallback;
}

// Reports progress; false when the caller asked to stop.
inline bool keepGoing(const JobOptions& o, int64_t done, int64_t total) {
    return !o.progress || o.progress(done, total);
}

}  // namespace corvane
