// Making one job of a campaign: its scenario generated with its seed into
// the job's folder, then the manifest line that vouches for the files.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "campaign/campaign_file.h"
#include "job_runner.h"

namespace corvane::cli {

// The files a job leaves, relative to the campaign's folder: data files,
// channel order, reference set first, then their metadata. Throws
// UsageError when two of them would be one file.
std::vector<std::string> jobOutputs(const Campaign& campaign, const CampaignJob& job, bool withSigmf);

// Writes the job's data files under temporary names (NAME.part), renames
// each into place once complete and synced, adds the metadata, and returns
// the manifest line. On a failure or an interrupt the temporary files are
// removed and the exception passes on, so no unfinished file has its
// final name.
nlohmann::json runCampaignJob(const Campaign& campaign, const CampaignJob& job, const std::string& folder,
                              const CommonOptions& common);

}  // namespace corvane::cli
