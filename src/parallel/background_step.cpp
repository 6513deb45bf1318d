/*
 * Runs a step on a new thread, or on the calling one when the system refuses a thread, and keeps
 * its status in result_ until wait() takes it. The join orders the write of result_ before the
 * read, so no lock is needed.
 */
#include "parallel/background_step.h"

#include "parallel/thread_shortfall.h"

#include <exception>
#include <memory>
#include <new>
#include <system_error>

namespace corvane {

namespace {

Status guardedStep(const std::function<Status()>& step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return Status::resource("out of memory");
    } catch (const std::exception& e) {
        return Status::internal(e.what());
    } catch (...) {
        return Status::internal("unknown exception");
    }
}

}  // namespace

void BackgroundStep::start(std::function<Status()> step) {
    wait();
    result_ = Status::ok();
    // Shared with the lambda, so the step is still there for the catch below when std::thread
    // throws.
    auto shared = std::make_shared<std::function<Status()>>(std::move(step));
    try {
        thread_ = std::thread([this, shared] { result_ = guardedStep(*shared); });
    } catch (const std::system_error&) {
        recordThreadShortfall(1, 0);
        result_ = guardedStep(*shared);
    }
}

Status BackgroundStep::wait() {
    if (thread_.joinable()) thread_.join();
    Status s = result_;
    result_ = Status::ok();
    return s;
}

}  // namespace corvane
