// Running the chosen jobs of a campaign into one folder: each job locked,
// kept when a manifest line still vouches for it, made (and recorded)
// otherwise, its failure recorded without stopping the rest.
#pragma once

#include <string>

#include "campaign/campaign_file.h"
#include "campaign/job_selection.h"
#include "job_runner.h"

namespace corvane::cli {

struct CampaignRunOptions {
    std::string file;  // the campaign's, for messages
    std::string outDir;
    std::string manifest;  // "" for OUT/ the selection's manifest name
    bool sizesOnly = false;
    bool json = false;
    int parallelJobs = 0;  // jobs made at once; 0 chooses from the cores and the jobs' size
    CommonOptions common;
};

// Checks the chosen jobs first (when there are at most a million of them),
// then makes them in order, or claims them largest first, several at once
// when that pays, each with a share of the threads. Throws UsageError
// before anything is written, Interrupted, or at the end JobFailure naming
// the jobs that failed.
void runCampaign(const Campaign& campaign, const JobSelection& selection, const CampaignRunOptions& options);

}  // namespace corvane::cli
