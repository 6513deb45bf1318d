// How many campaign jobs one process makes at once, and the workers that
// take them: every job once, the first failure handed on, no job taken after it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "campaign/job_workers.h"

using corvane::cli::runWorkers;
using corvane::cli::SideBySide;
using corvane::cli::sideBySide;

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr int64_t kBase = 4000000;  // two stations of 2,000,000 samples

// Each row gives the arguments of sideBySide and the split expected from them. A 0 for `requested`
// or `threads` leaves that choice to the function; a 0 in `threadsEach` goes with a single job
// that may use every thread. Otherwise the threads are divided among the jobs, rounding down but
// not below one: 15 cores over 4 jobs give 3 each, and 2 threads over 4 requested jobs still give
// 1.
TEST(SideBySide, ChosenFromTheThreadsTheJobsAndTheMemory) {
    const struct {
        const char* what;
        int requested, threads, cores;
        // Samples in the largest job; together with `memory`, in bytes, it limits how many jobs
        // fit side by side.
        int64_t largest;
        uint64_t chosen, memory;
        int jobs, threadsEach;
    } cases[] = {
        {"small jobs fill the cores", 0, 0, 15, kBase, 60, 24 * kGiB, 15, 1},
        {"fewer jobs than cores", 0, 0, 15, kBase, 4, 24 * kGiB, 4, 3},
        {"--threads is the process's", 0, 4, 15, kBase, 60, 24 * kGiB, 4, 1},
        {"--threads 1 is one at a time", 0, 1, 15, kBase, 60, 24 * kGiB, 1, 1},
        {"a job of many blocks alone on every thread", 0, 0, 15, int64_t{1} << 30, 60, 24 * kGiB, 1, 0},
        {"medium jobs share", 0, 0, 16, int64_t{1} << 25, 60, 24 * kGiB, 2, 8},
        {"memory bounds them", 0, 0, 15, kBase, 60, kGiB, 2, 7},
        {"asked for", 5, 0, 15, kBase, 60, 24 * kGiB, 5, 3},
        {"asked for beyond the jobs", 8, 0, 15, kBase, 3, 24 * kGiB, 3, 5},
        {"asked for beyond the threads: one each", 4, 2, 15, kBase, 60, 24 * kGiB, 4, 1},
        {"one asked for keeps --threads", 1, 6, 15, kBase, 60, 24 * kGiB, 1, 6},
        {"no jobs", 0, 0, 15, kBase, 0, 24 * kGiB, 1, 0},
    };
    for (const auto& c : cases) {
        const SideBySide s = sideBySide(c.requested, c.threads, c.cores, c.largest, c.chosen, c.memory);
        EXPECT_EQ(s.jobs, c.jobs) << c.what;
        EXPECT_EQ(s.threadsEach, c.threadsEach) << c.what;
    }
}

TEST(SideBySide, EveryJobOnceOnEveryWorkerCount) {
    for (int workers : {1, 2, 7}) {
        // The workers call the job function concurrently, so the insert needs the lock. The reads
        // below take none, which relies on runWorkers returning only after its workers are done.
        std::mutex m;
        // A multiset keeps duplicates, so a job made twice shows up in the count; a plain set
        // would hide it.
        std::multiset<uint64_t> made;
        runWorkers(
            workers,
            [](const std::function<bool(uint64_t)>& give) {
                for (uint64_t j = 0; j < 100; ++j) ASSERT_TRUE(give(j));
            },
            [&](uint64_t j) {
                std::lock_guard<std::mutex> lock(m);
                made.insert(j);
            });
        ASSERT_EQ(made.size(), 100u) << workers;
        for (uint64_t j = 0; j < 100; ++j) EXPECT_EQ(made.count(j), 1u) << workers << " workers, job " << j;
    }
}

TEST(SideBySide, TheFirstFailureStopsTheFeedAndIsHandedOn) {
    for (int workers : {1, 3}) {
        std::atomic<int> started{0};
        // Only the feed writes this, and it is read after runWorkers has returned, so unlike the
        // other two it is not atomic.
        uint64_t offered = 0;
        std::atomic<bool> refused{false};
        EXPECT_THROW(runWorkers(
                         workers,
                         [&](const std::function<bool(uint64_t)>& give) {
                             for (uint64_t j = 0; j < 1000; ++j) {
                                 // Counted before the offer is made, so a refused job is included.
                                 ++offered;
                                 if (!give(j)) {
                                     refused = true;
                                     return;
                                 }
                             }
                         },
                         [&](uint64_t j) {
                             ++started;
                             // Job 0 fails while the jobs beside it spin until the feed has seen a
                             // refusal. None of them can finish early and make room for more,
                             // which keeps the number handed out bounded.
                             if (j == 0) throw std::runtime_error("job 0");
                             while (!refused) std::this_thread::yield();  // the others still running
                         }),
                     std::runtime_error)
            << workers;
        // One worker stops at once; with more, those running and the few
        // queued were handed out, and the next offer was refused.
        if (workers == 1) EXPECT_EQ(offered, 1u);
        else EXPECT_TRUE(refused);
        // For three workers the limit is 7 offers out of 1000: up to 6 running or queued, and the
        // refused one.
        EXPECT_LE(offered, 2u * static_cast<uint64_t>(workers) + 1u) << workers;
        EXPECT_LE(started.load(), static_cast<int>(offered)) << workers;
    }
}

}  // namespace
