// The threads of one call: started by the job that needs them, joined
// before it returns, nothing shared with any other call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/status.h"

namespace corvane {

class WorkerPool {
public:
    // Starts up to `workers` threads. One that cannot be started (the
    // process or user is at its thread limit) ends the starting: the pool
    // then runs on the threads it has, with none running every task on the
    // caller's thread, and started() says what happened.
    explicit WorkerPool(int workers);
    ~WorkerPool();  // finishes the queued tasks, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs task on some worker, tasks started in the order submitted. A task
    // that throws is caught; rethrow() hands the first exception on.
    void submit(std::function<void()> task);
    void rethrow();
    int workers() const { return static_cast<int>(threads_.size()); }
    // ok, or the resource failure that left the pool with fewer threads.
    const Status& started() const { return started_; }

    // fn(i) for i in [0, count), spread over the workers and the caller;
    // returns when all are done.
    void forEach(int64_t count, const std::function<void(int64_t)>& fn);

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
    Status started_;
};

// fn(from, to) over [0, length) cut into spans of kSpan, spread over the
// pool's workers and the caller, or all on the caller when pool is null.
// The spans are the same whoever runs them.
inline constexpr int64_t kSpan = int64_t{1} << 16;
void inSpans(WorkerPool* pool, int64_t length, const std::function<void(int64_t from, int64_t to)>& fn);

}  // namespace corvane
