#include "parallel/background_step.h"

#include <exception>
#include <new>

namespace corvane {

void BackgroundStep::start(std::function<Status()> step) {
    wait();
    result_ = Status::ok();
    thread_ = std::thread([this, step = std::move(step)] {
        try {
            result_ = step();
        } catch (const std::bad_alloc&) {
            result_ = Status::resource("out of memory");
        } catch (const std::exception& e) {
            result_ = Status::internal(e.what());
        } catch (...) {
            result_ = Status::internal("unknown exception");
        }
    });
}

Status BackgroundStep::wait() {
    if (thread_.joinable()) thread_.join();
    Status s = result_;
    result_ = Status::ok();
    return s;
}

}  // namespace corvane
