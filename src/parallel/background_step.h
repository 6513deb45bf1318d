// One step of a job run on a thread of its own while the caller goes on: the
// read of the next block and the write of the last one, beside the
// transforms of this one.
#pragma once

#include <functional>
#include <thread>

#include "core/status.h"

namespace corvane {

class BackgroundStep {
public:
    BackgroundStep() = default;
    ~BackgroundStep() { wait(); }
    BackgroundStep(const BackgroundStep&) = delete;
    BackgroundStep& operator=(const BackgroundStep&) = delete;

    // Waits for the step before, then starts this one; on the caller's
    // thread, done before start returns, when no thread can be started.
    void start(std::function<Status()> step);
    // The started step's status once it has finished; ok when none was started.
    Status wait();

private:
    std::thread thread_;
    Status result_;
};

}  // namespace corvane
