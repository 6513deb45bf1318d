// A campaign's progress on stderr: jobs done of those chosen, jobs per
// second and the time left, drawn on a terminal after each job once the run
// has gone on for a second (CORVANE_PROGRESS_AFTER_MS), never with --quiet.
// Safe to call from the workers of a run that makes jobs side by side.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace corvane::cli {

class CampaignProgress {
public:
    CampaignProgress(uint64_t chosen, bool quiet);
    ~CampaignProgress();
    CampaignProgress(const CampaignProgress&) = delete;
    CampaignProgress& operator=(const CampaignProgress&) = delete;

    // One job more is settled (made, kept, failed or left to another worker).
    void jobDone();
    // Clears the line before other output is printed; the next job draws it again.
    void clear();

private:
    using Clock = std::chrono::steady_clock;
    std::mutex mutex_;
    uint64_t chosen_, done_ = 0;
    bool enabled_;
    bool drawn_ = false;
    double afterSeconds_ = 1.0;
    Clock::time_point start_ = Clock::now();
};

}  // namespace corvane::cli
