// The merges' public result codes, made from the job's status here at the
// C boundary and nowhere below it.
#pragma once

#include <cstdint>

#include "core/status.h"
#include "corvane.h"

namespace corvane {

// A refusal gives the code of the rule it broke; an interruption, like any
// file failure, MergeFileError; memory, plans and anything unexpected
// MergeResourceError.
MergeResult mergeResultOf(const Status& s);

// What a MergeResult means, in a few words; "unknown result" for other values.
const char* mergeResultMessage(int32_t code);

}  // namespace corvane
