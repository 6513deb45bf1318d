// The checks every merge export makes before it touches a file, in their
// fixed order: rates, band range, overlap, presence, sizes, length. The
// first that fails decides the result.
#pragma once

#include <cstdint>
#include <span>

#include "merge/merge.h"
#include "merge/merge_layout.h"

namespace corvane {

struct MergeAdmission {
    Status status;         // ok when every check passed
    MergeLayout layout{};  // valid when admitted
    int64_t sampleCount = 0;  // samples of the shortest input
};

MergeAdmission checkMerge(MergeEngine engine, int64_t inputRate, std::span<const MergeInput> inputs,
                          int64_t outputRate);

}  // namespace corvane
