/*
 * Runs queued tasks on a fixed set of threads and spreads indexed loops over them, with the
 * calling thread taking part. submit() fills queue_ under mutex_ and loop() empties it in order;
 * with no threads, submit() runs the task itself. forEach() builds on submit() but keeps a
 * counter, lock and exception per call, so what fn throws reaches its caller directly and not
 * through rethrow().
 */
#include "parallel/worker_pool.h"

#include "parallel/thread_shortfall.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

namespace corvane {

WorkerPool::WorkerPool(int workers) {
    try {
        threads_.reserve(static_cast<size_t>(std::max(workers, 0)));
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { loop(); });
    } catch (const std::exception& e) {
        // The exception has to end here: leaving the constructor would destroy threads still
        // joinable in threads_, which terminates the program.
        started_ = Status::resource("started " + std::to_string(threads_.size()) + " of " + std::to_string(workers) +
                                    " threads: " + e.what());
        recordThreadShortfall(workers, static_cast<int>(threads_.size()));  // for the caller to report
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> task) {
    if (threads_.empty()) {
        try {
            task();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::rethrow() {
    std::exception_ptr e;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied, not cleared, so a later call throws the same exception again.
        e = failure_;
    }
    if (e) std::rethrow_exception(e);
}

void WorkerPool::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, nothing left
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            task();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
    }
}

void inSpans(WorkerPool* pool, int64_t length, const std::function<void(int64_t from, int64_t to)>& fn) {
    // Rounded up: a length of 65537 gives 2 spans, [0, 65536) and [65536, 65537), and 0 gives
    // none.
    const int64_t spans = (length + kSpan - 1) / kSpan;
    auto span = [&](int64_t i) { fn(i * kSpan, std::min(length, (i + 1) * kSpan)); };
    if (pool != nullptr)
        pool->forEach(spans, span);
    else
        for (int64_t i = 0; i < spans; ++i) span(i);
}

void WorkerPool::forEach(int64_t count, const std::function<void(int64_t)>& fn) {
    if (count <= 0) return;
    // The caller takes items too. Helpers that start after it has finished
    // leave at once: the state lives as long as the last of them, and only
    // helpers that started before the end may use fn.
    struct State {
        std::atomic<int64_t> next{0};
        std::mutex mutex;
        std::condition_variable idle;
        int active = 0;
        bool closed = false;
        std::exception_ptr failure;
    };
    auto state = std::make_shared<State>();
    auto work = [count, &fn](State& st) {
        try {
            // fetch_add hands each index to one thread; a thread that draws count or more is done.
            for (int64_t i; (i = st.next.fetch_add(1)) < count;) fn(i);
        } catch (...) {
            st.next.store(count);  // the others stop at their next item
            std::lock_guard<std::mutex> lock(st.mutex);
            if (!st.failure) st.failure = std::current_exception();
        }
    };
    // One fewer than the items, as the caller takes its share: 3 items on 8 workers submit 2
    // helpers.
    const int64_t helpers = std::min<int64_t>(workers(), count - 1);
    for (int64_t h = 0; h < helpers; ++h)
        submit([state, work] {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                if (state->closed) return;
                ++state->active;
            }
            work(*state);
            std::lock_guard<std::mutex> lock(state->mutex);
            if (--state->active == 0) state->idle.notify_all();
        });
    work(*state);
    std::unique_lock<std::mutex> lock(state->mutex);
    // Set under the lock that guards active, so a helper is either counted and waited for, or
    // leaves without touching fn. Helpers still queued are not waited for, so a forEach() called
    // from inside a pool task does not block on them.
    state->closed = true;
    state->idle.wait(lock, [&] { return state->active == 0; });
    if (state->failure) std::rethrow_exception(state->failure);
}

}  // namespace corvane
