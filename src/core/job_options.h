// What every internal job takes besides its own arguments.
#pragma once

#include <cstdint>

#include "core/progress.h"
#include "core/seed_source.h"
#include "core/storage.h"
#include "core/threads.h"

namespace corvane {

// How a job delays its copies. BlockCircular is the exports' stage (each
// block delayed within its FFT; a delay of a block or more by the continuous
// line, zeros before the stream); Continuous delays the stream itself and
// emits the generated signal over every span a copy reads.
enum class DelayModel { BlockCircular, Continuous };

struct JobOptions {
    SeedSource* seeds = nullptr;  // null: the operating system's source
    ProgressFn progress;
    int threads = 0;  // 0: as many as pay; 1: the plain single-thread path
    DelayModel delayModel = DelayModel::BlockCircular;
    double freqDriftHzPerSecond = 0;  // the copy's offset drift; Continuous only
    Storage storage;  // how the outputs are stored; the exports' ci16_le by default
    bool writeBehind = false;  // the caller syncs the outputs at the end: start the disk on them as they grow
};

// The seed source a job uses: the caller's, or `fallback`.
inline SeedSource& seedsOf(const JobOptions& o, SeedSource& fallback) { return o.seeds ? *o.seeds : fallback; }

// Reports progress; false when the caller asked to stop.
inline bool keepGoing(const JobOptions& o, int64_t done, int64_t total) {
    return !o.progress || o.progress(done, total);
}

// Threads the job may use (threadsFor its setting).
inline int jobThreads(const JobOptions& o) { return threadsFor(o.threads); }

}  // namespace corvane
