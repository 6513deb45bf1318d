#include "parallel/block_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "core/expect.h"

namespace corvane {

namespace {

Status guardedStep(const BlockPipeline::Step& step, int slot, int64_t block) {
    try {
        return step.run(slot, block);
    } catch (const std::bad_alloc&) {
        return Status::resource("out of memory");
    } catch (const std::exception& e) {
        return Status::internal(e.what());
    } catch (...) {
        return Status::internal("unknown exception");
    }
}

}  // namespace

// What the threads of one run share, guarded by mutex. It lives as long as
// the last thread that holds it; threads that start after the run ended
// leave at once (closed), as only those counted in `active` use the steps.
struct PipelineRun {
    PipelineRun(int64_t blocks, const std::vector<BlockPipeline::Step>& steps, int slots)
        : blocks(blocks), steps(steps), stepOf(size_t(slots), 0), busy(size_t(slots), 0), nextInOrder(steps.size(), 0) {}

    int64_t blocks;  // lowered by an end of the stream
    const std::vector<BlockPipeline::Step>& steps;
    std::mutex mutex;
    // Helpers wait on `changed`, the caller on `callerWake`, and a thread
    // is woken only when there is a step (or a report) for it: waking every
    // thread at each step's end cost more than the hand-overs themselves.
    std::condition_variable changed, callerWake;
    std::vector<size_t> stepOf;        // by slot: its block's next step
    std::vector<char> busy;            // by slot: a step runs on it
    std::vector<int64_t> nextInOrder;  // by step: the block that may take it next, if in order
    int64_t started = 0, retired = 0;
    int64_t reported = 0;  // retired blocks the caller has reported: their slots come free
    Status failure;
    int active = 0;
    int helpersWaiting = 0;
    bool callerWaiting = false, callerAnyOrder = true;
    bool closed = false;

    int slots() const { return static_cast<int>(stepOf.size()); }
    size_t slotOf(int64_t block) const { return static_cast<size_t>(block % slots()); }
    bool over() const { return !failure || retired == blocks; }
    void fail(const Status& s) {
        if (failure) failure = s;
    }

    // The oldest block with a step it may take now (of those in stream
    // order only, unless `anyOrder`), or the next to start when a slot is
    // free; -1 when none.
    int64_t find(bool anyOrder) const {
        for (int64_t k = retired; k <= started && k < blocks; ++k) {
            if (k == started && started - reported >= slots()) break;
            if (mayTake(k, anyOrder)) return k;
        }
        return -1;
    }
    // As find, starting the block it names if it is the next.
    int64_t pick(bool anyOrder) {
        const int64_t k = find(anyOrder);
        if (k >= 0 && k == started) {
            ++started;
            stepOf[slotOf(k)] = 0;
        }
        return k;
    }

    // Whether block k, started or next to start, has a step free to take.
    bool mayTake(int64_t k, bool anyOrder) const {
        const size_t slot = slotOf(k);
        if (k < started && (busy[slot] || stepOf[slot] == steps.size())) return false;
        const size_t step = k < started ? stepOf[slot] : 0;
        return steps[step].order == BlockPipeline::Order::Stream ? nextInOrder[step] == k : anyOrder;
    }

    // Run by every thread after it changed the state, once it has taken
    // its own next step or before it waits: wakes one helper if a step is
    // left (that one hands on in turn), the caller if it has a step or a
    // report, everyone once the run is over.
    void handOn() {
        if (over()) {
            changed.notify_all();
            callerWake.notify_one();
            return;
        }
        if (helpersWaiting > 0 && find(true) >= 0) changed.notify_one();
        if (callerWaiting && (reported < retired || find(callerAnyOrder) >= 0)) callerWake.notify_one();
    }

    // Takes and runs steps until the run is over; the caller also reports
    // each retired block, in order, and stays until every one is reported.
    // A block's slot comes free once it is reported, so the report may read
    // what the block left there; a caller with helpers leaves them the
    // steps in any order (the longest), lest a report wait for one.
    // A thread goes on with the block it has just worked on when the next
    // step is one in any order (the long ones): the block's data is in its
    // caches. Steps in stream order go to whoever is free.
    void work(std::unique_lock<std::mutex>& lock, const BlockPipeline::Retired* retiredFn, bool helped) {
        const bool anyOrder = !retiredFn || !helped;
        if (retiredFn) callerAnyOrder = anyOrder;
        for (int64_t last = -1;;) {
            if (retiredFn && failure && reported < retired) {
                const int64_t k = reported;
                lock.unlock();
                const bool go = (*retiredFn)(k);
                lock.lock();
                ++reported;
                if (!go) fail(Status::interrupted());
                continue;
            }
            if (over()) return handOn();
            const bool goOn = last >= 0 && last < started && stepOf[slotOf(last)] < steps.size() &&
                              steps[stepOf[slotOf(last)]].order == BlockPipeline::Order::Any && mayTake(last, anyOrder);
            const int64_t k = goOn ? last : pick(anyOrder);
            last = -1;
            if (k < 0) {
                handOn();
                if (retiredFn) {
                    callerWaiting = true;
                    callerWake.wait(lock);
                    callerWaiting = false;
                } else {
                    ++helpersWaiting;
                    changed.wait(lock);
                    --helpersWaiting;
                }
                continue;
            }
            const size_t slot = slotOf(k), step = stepOf[slot];
            busy[slot] = 1;
            handOn();
            lock.unlock();
            const Status s = guardedStep(steps[step], static_cast<int>(slot), k);
            lock.lock();
            busy[slot] = 0;
            if (!s) fail(s);
            if (steps[step].order == BlockPipeline::Order::Stream) ++nextInOrder[step];
            ++stepOf[slot];
            if (k >= blocks) {  // the stream ended before it: dropped
                started = blocks;
                stepOf[slot] = steps.size();
            }
            while (retired < started && stepOf[slotOf(retired)] == steps.size()) ++retired;
            last = k;
        }
    }
};

BlockPipeline::BlockPipeline(int threads, int slots) : slots_(std::max(slots, 1)), pool_(std::max(threads - 1, 0)) {}

Status BlockPipeline::run(int64_t blocks, const std::vector<Step>& steps, const Retired& retired) {
    CORVANE_EXPECT(!steps.empty());
    if (blocks <= 0) return Status::ok();
    auto shared = std::make_shared<PipelineRun>(blocks, steps, slots_);
    current_ = shared;
    const int64_t tasks = blocks > INT32_MAX ? INT32_MAX : blocks * static_cast<int64_t>(steps.size());
    const int helpers = static_cast<int>(std::min<int64_t>(pool_.workers(), tasks - 1));
    for (int h = 0; h < helpers; ++h)
        pool_.submit([shared] {
            std::unique_lock<std::mutex> lock(shared->mutex);
            if (shared->closed) return;
            ++shared->active;
            shared->work(lock, nullptr, true);
            if (--shared->active == 0) shared->callerWake.notify_one();
        });
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->work(lock, &retired, helpers > 0);
    shared->closed = true;
    shared->changed.notify_all();
    shared->callerWake.wait(lock, [&] { return shared->active == 0; });
    current_.reset();
    return shared->failure;
}

void BlockPipeline::endStreamAt(int64_t block) {
    CORVANE_EXPECT(current_ != nullptr && current_->steps.front().order == Order::Stream);
    std::lock_guard<std::mutex> lock(current_->mutex);
    current_->blocks = std::min(current_->blocks, block);
}

}  // namespace corvane
