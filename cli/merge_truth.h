// What a merged recording says of its bands: one SigMF annotation per band,
// at the centre the band landed on and input-rate wide, carrying its
// input's ground truth (the input's corvane: fields), and the input's own
// annotations moved onto the merged file's samples and frequencies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::cli {

struct MergedBand {
    std::string source;                    // file name of the input
    std::optional<nlohmann::json> record;  // the input's SigMF record
    int64_t requestedCentreHz = 0;
    double centreHz = 0.0;  // where it landed
};

// Input samples per block and output samples per block: an input sample s
// becomes output sample s * outputBlock / inputBlock.
struct MergeTiming {
    int64_t inputRate = 0;
    int64_t inputBlock = 0;
    int64_t outputBlock = 0;
    int64_t outputSamples = 0;  // in the merged file
};

nlohmann::json mergedAnnotations(const std::vector<MergedBand>& bands, const MergeTiming& timing);

}  // namespace corvane::cli
