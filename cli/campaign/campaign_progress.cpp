/*
 * Keeps one redrawn status line on stderr. jobDone and clear share a mutex that neither may be
 * called with, and drawn_ tells clear whether there is a line to wipe.
 */
#include "campaign/campaign_progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "progress.h"

namespace corvane::cli {

CampaignProgress::CampaignProgress(uint64_t chosen, bool quiet)
    : chosen_(chosen), enabled_(!quiet && ::isatty(STDERR_FILENO) == 1) {
    // Milliseconds to seconds: 1500 gives 1.5. Text that is no number gives 0, which draws from
    // the first job.
    if (const char* after = std::getenv("CORVANE_PROGRESS_AFTER_MS")) afterSeconds_ = std::atof(after) / 1000.0;
}

CampaignProgress::~CampaignProgress() { clear(); }

void CampaignProgress::jobDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (!enabled_) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    if (elapsed < afterSeconds_) return;
    const double rate = elapsed > 0.0 ? static_cast<double>(done_) / elapsed : 0.0;
    // With 20 of 100 done in 10 s, 80 / 2 leaves 40 s. The comparison keeps the unsigned
    // subtraction from wrapping; -1 means unknown.
    const double left = rate > 0.0 && chosen_ >= done_ ? static_cast<double>(chosen_ - done_) / rate : -1.0;
    std::fprintf(stderr, "\r\033[Kcampaign: %llu of %llu jobs  %.2f jobs/s  %s left",
                 static_cast<unsigned long long>(done_), static_cast<unsigned long long>(chosen_), rate,
                 clockText(left).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void CampaignProgress::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace corvane::cli
