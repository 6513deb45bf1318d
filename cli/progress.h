// Progress on stderr and Ctrl-C: a job asks `callback()` after each block;
// the answer is false once the person pressed Ctrl-C.
#pragma once

#include <chrono>
#include <string>

#include "core/job_options.h"

namespace corvane::cli {

// SIGINT and SIGTERM then only raise a flag that the running job polls, so
// it can stop between blocks and the command can remove what it started.
void installInterruptHandler();
bool interruptRequested();

// Seconds as M:SS or H:MM:SS; "--:--" when unknown or beyond 99 hours.
std::string clockText(double seconds);

// A bar with percentage, samples per second and time left, drawn only on a
// terminal, only once the job has run for a second (CORVANE_PROGRESS_AFTER_MS
// changes that wait), and never with `quiet`.
class ProgressBar {
public:
    ProgressBar(std::string label, bool quiet);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    ProgressFn callback();
    void clear();  // removes the bar from the terminal, if one was drawn

private:
    bool update(int64_t done, int64_t total);
    void draw(int64_t done, int64_t total, double elapsed);

    using Clock = std::chrono::steady_clock;
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
    double afterSeconds_ = 1.0;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
};

}  // namespace corvane::cli
