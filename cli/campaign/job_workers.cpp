#include "campaign/job_workers.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/job_options.h"

namespace corvane::cli {

namespace {

// Samples (all files of a job) that keep one thread busy: a job's blocks
// grow with its files up to 2^22 samples each, so a two-station job below
// that is a single block per file and gains little from more threads.
constexpr int64_t kSamplesPerThread = int64_t{1} << 22;
// Bytes a job holds per sample of its files at its peak (blocks, spectra,
// noise, the writers' buffers), measured on two-station jobs of one block.
constexpr int64_t kBytesPerSample = 32;
// Above this many samples per job the buffers stop growing (blocks of at
// most 2^22 samples, a few in flight per file).
constexpr int64_t kHeldSamples = int64_t{1} << 25;

}  // namespace

int usableCores() { return jobThreads(JobOptions{}); }

uint64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : uint64_t{1} << 32;
}

SideBySide sideBySide(int requested, int threads, int cores, int64_t largest, uint64_t chosen, uint64_t memory) {
    const int total = threads > 0 ? threads : std::max(cores, 1);
    int64_t n = requested;
    if (n <= 0) {
        const int64_t samples = std::max<int64_t>(largest, 1);
        n = std::max<int64_t>(1, static_cast<int64_t>(total) * kSamplesPerThread / samples);
        const int64_t held = std::min(samples, kHeldSamples) * kBytesPerSample;
        n = std::min<int64_t>(n, std::max<int64_t>(1, static_cast<int64_t>(memory / 4) / held));
        n = std::min<int64_t>(n, total);
    }
    n = std::clamp<int64_t>(n, 1, static_cast<int64_t>(std::max<uint64_t>(chosen, 1)));
    n = std::min<int64_t>(n, 1024);
    SideBySide s;
    s.jobs = static_cast<int>(n);
    // One job alone keeps --threads as given (0 still lets it choose).
    s.threadsEach = s.jobs == 1 ? threads : std::max(1, total / s.jobs);
    return s;
}

void runWorkers(int workers, const std::function<void(const std::function<bool(uint64_t)>&)>& feed,
                const std::function<void(uint64_t)>& work) {
    if (workers <= 1) {
        feed([&](uint64_t j) {
            work(j);
            return true;
        });
        return;
    }
    std::mutex m;
    std::condition_variable ready, space;
    std::deque<uint64_t> queue;
    bool fed = false;
    std::exception_ptr failure;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers));
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (;;) {
                uint64_t j = 0;
                {
                    std::unique_lock<std::mutex> lock(m);
                    ready.wait(lock, [&] { return !queue.empty() || fed || failure; });
                    if (failure || queue.empty()) return;
                    j = queue.front();
                    queue.pop_front();
                }
                space.notify_one();
                try {
                    work(j);
                } catch (...) {
                    std::lock_guard<std::mutex> lock(m);
                    if (!failure) failure = std::current_exception();
                    ready.notify_all();
                    space.notify_all();
                    return;
                }
            }
        });
    // Only a few jobs wait in the queue: a job handed out is one a worker
    // starts next, as it would be in order.
    const size_t depth = static_cast<size_t>(workers);
    try {
        feed([&](uint64_t j) {
            std::unique_lock<std::mutex> lock(m);
            space.wait(lock, [&] { return queue.size() < depth || failure; });
            if (failure) return false;
            queue.push_back(j);
            ready.notify_one();
            return true;
        });
    } catch (...) {
        std::lock_guard<std::mutex> lock(m);
        if (!failure) failure = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(m);
        fed = true;
    }
    ready.notify_all();
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace corvane::cli
