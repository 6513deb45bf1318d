// Progress on stderr and Ctrl-C: a job asks `callback()` after each block;
// the answer is false once the person pressed Ctrl-C.
#pragma once

#include <chrono>
#include <string>

#include "core/job_options.h"

namespace corvane::cli {

// SIGINT and SIGTERM end the command at once (exit 130) wherever it is:
// checking its input, reading a FIFO, measuring a file. While something
// holds a KeepFilesTidy, that is while temporaries exist, they only raise a
// flag that the running job polls, so it stops between blocks and the
// command removes what it started before it exits.
void installInterruptHandler();
bool interruptRequested();

// What an interruption leaves, for its message: true once the outputs of a
// job are committed, false again when a job begins new ones.
void setOutputsInPlace(bool inPlace);
// "interrupted; the files this run started were removed", or, after a
// commit, that they were completed and are in place.
std::string interruptedMessage();

class KeepFilesTidy {
public:
    KeepFilesTidy();
    ~KeepFilesTidy();  // the last one ends a command interrupted meanwhile (unless unwinding)...
    KeepFilesTidy(const KeepFilesTidy&) = delete;
    KeepFilesTidy& operator=(const KeepFilesTidy&) = delete;

    // ...unless released: the files are complete and in place, so the
    // command finishes, and a job loop stops at its next check.
    void release();

private:
    bool held_ = true;
};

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
