// Jobs made side by side in one process: how many at once pays, and the
// workers that take them one at a time from a feed. A job of one block
// keeps about one thread busy, so small jobs gain from running together
// what a large job gains from its own threads.
#pragma once

#include <cstdint>
#include <functional>

namespace corvane::cli {

struct SideBySide {
    int jobs = 1;         // made at once
    int threadsEach = 0;  // each job's --threads (0: what pays, for a job alone)
};

// `requested` is --parallel-jobs (0: chosen here), `threads` --threads (0:
// every core), `cores` those the process may run on, `largest` the samples
// (all files) of the largest chosen job, `chosen` how many jobs there are,
// `memory` the machine's bytes. Never more jobs than threads or chosen
// jobs; a chosen count also keeps their buffers within a quarter of memory.
SideBySide sideBySide(int requested, int threads, int cores, int64_t largest, uint64_t chosen, uint64_t memory);

// The threads a job alone would take: the cores this process may run on,
// at most CORVANE_THREADS when that is set.
int usableCores();
// The machine's memory in bytes.
uint64_t physicalMemory();

// Runs `feed(give)` on this thread, each give(j) handing job j to one of
// `workers` threads that run `work(j)`, and returns when all are done. Once
// a worker throws, give() returns false and takes no more jobs, and the
// first exception is rethrown here after the others have finished theirs.
// One worker runs everything on this thread.
void runWorkers(int workers, const std::function<void(const std::function<bool(uint64_t)>&)>& feed,
                const std::function<void(uint64_t)>& work);

}  // namespace corvane::cli
