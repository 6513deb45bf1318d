/*
 * Ends a command on SIGINT or SIGTERM and draws a job's progress on stderr. Handler and ordinary
 * code share three lock-free atomics: the interrupt flag, the count of guards and whether the
 * outputs are in place. With no guard held the handler exits on the spot; otherwise it only sets
 * the flag, the progress callback then answers false, and the destructor of the last guard exits
 * once the files are dealt with.
 */
#include "progress.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace corvane::cli {

namespace {

std::atomic<bool> gInterrupted{false};
std::atomic<int> gTidying{0};  // live KeepFilesTidy
// An atomic built on a lock could deadlock if the signal arrived while the interrupted thread held
// that lock.
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "the count is read from a signal handler");

std::atomic<bool> gInPlace{false};  // the last outputs begun are committed
static_assert(std::atomic<bool>::is_always_lock_free, "the state is read from a signal handler");

constexpr char kRemoved[] = "corvane: interrupted; the files this run started were removed\n";
constexpr char kInPlace[] = "corvane: interrupted after the files of this run were completed: they are in place\n";
constexpr size_t kPrefix = sizeof "corvane: " - 1;

// Async-signal-safe: a write and _exit.
[[noreturn]] void exitInterrupted() {
    // _exit runs no atexit handlers and flushes no stdio, neither of which is allowed in a signal
    // handler. 130 is 128 + SIGINT's 2, used for SIGTERM as well.
    const bool inPlace = gInPlace.load(std::memory_order_seq_cst);
    ssize_t ignored = ::write(STDERR_FILENO, inPlace ? kInPlace : kRemoved, (inPlace ? sizeof kInPlace : sizeof kRemoved) - 1);
    (void)ignored;
    ::_exit(130);
}

extern "C" void onInterrupt(int) {
    // The flag is set before the count is read, while the guard's destructor lowers the count
    // before it reads the flag. Under seq_cst at least one side sees the other, so no interrupt
    // falls between them.
    gInterrupted.store(true, std::memory_order_seq_cst);
    if (gTidying.load(std::memory_order_seq_cst) == 0) exitInterrupted();
}

}  // namespace

std::string clockText(double seconds) {
    // The negated test also catches NaN. 359999 s is 99:59:59, and draw passes -1 for an unknown
    // time.
    if (!(seconds >= 0.0) || seconds > 359999.0) return "--:--";
    // Rounds before splitting, so 59.6 s reads 1:00 and not 0:60.
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

namespace {

std::string perSecond(double rate) {
    char buf[32];
    if (rate >= 1e6)
        std::snprintf(buf, sizeof buf, "%.1f MS/s", rate / 1e6);
    else if (rate >= 1e3)
        std::snprintf(buf, sizeof buf, "%.1f kS/s", rate / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.0f S/s", rate);
    return buf;
}

}  // namespace

void installInterruptHandler() {
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // file I/O in flight carries on; the job stops at its next block
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool interruptRequested() { return gInterrupted.load(std::memory_order_relaxed); }

void setOutputsInPlace(bool inPlace) { gInPlace.store(inPlace, std::memory_order_seq_cst); }

std::string interruptedMessage() {
    const std::string m = gInPlace.load(std::memory_order_seq_cst) ? kInPlace : kRemoved;
    // Drops the 9 characters of "corvane: " and the final newline.
    return m.substr(kPrefix, m.size() - kPrefix - 1);
}

KeepFilesTidy::KeepFilesTidy() { gTidying.fetch_add(1, std::memory_order_seq_cst); }
// While an exception unwinds (Interrupted, say) the command's own handlers
// tidy up on the way out, and main reports it.
KeepFilesTidy::~KeepFilesTidy() {
    if (!held_) return;
    // fetch_sub returns the count before the decrement, so 1 means this was the last guard.
    if (gTidying.fetch_sub(1, std::memory_order_seq_cst) == 1 && gInterrupted.load(std::memory_order_seq_cst) &&
        std::uncaught_exceptions() == 0)
        exitInterrupted();
}

void KeepFilesTidy::release() {
    // held_ makes a second release, and the destructor after one, leave the count alone.
    if (held_) gTidying.fetch_sub(1, std::memory_order_seq_cst);
    held_ = false;
}

ProgressBar::ProgressBar(std::string label, bool quiet)
    : label_(std::move(label)), enabled_(!quiet && ::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {
    // "250" means 0.25 s; text that atof cannot read gives 0, so the bar shows from the first
    // update.
    if (const char* after = std::getenv("CORVANE_PROGRESS_AFTER_MS")) afterSeconds_ = std::atof(after) / 1000.0;
    lastDraw_ = start_;
}

ProgressBar::~ProgressBar() { clear(); }

ProgressFn ProgressBar::callback() {
    // The function holds a pointer to this bar, which must outlive the job.
    return [this](int64_t done, int64_t total) { return update(done, total); };
}

bool ProgressBar::update(int64_t done, int64_t total) {
    // Checked before enabled_, so a quiet job can be interrupted too.
    if (interruptRequested()) return false;
    if (!enabled_) return true;
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // Redraws at most every 100 ms, except for the first draw and the finished state.
    const bool due = !drawn_ || now - lastDraw_ >= std::chrono::milliseconds(100) || done >= total;
    if (elapsed >= afterSeconds_ && due) {
        draw(done, total, elapsed);
        lastDraw_ = now;
    }
    return true;
}

void ProgressBar::draw(int64_t done, int64_t total, double elapsed) {
    constexpr int kWidth = 30;
    const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<size_t>(kWidth), ' ');
    for (int i = 0; i < filled && i < kWidth; ++i) bar[static_cast<size_t>(i)] = '=';
    // At half way, cells 0 to 14 are '=' and cell 15 is the arrow; a full bar has no cell left for
    // it.
    if (filled < kWidth) bar[static_cast<size_t>(filled)] = '>';
    const double rate = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
    const double left = rate > 0.0 ? static_cast<double>(total - done) / rate : -1.0;
    std::fprintf(stderr, "\r\033[K%s [%s] %3.0f%%  %s  %s left", label_.c_str(), bar.c_str(), fraction * 100.0,
                 perSecond(rate).c_str(), clockText(left).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::clear() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace corvane::cli
