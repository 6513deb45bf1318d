/*
 * Narrows a job's status to the merges' public codes and gives each code a fixed text. Only an
 * invalid argument looks further, at the rule number carried by the status; the other kinds map
 * directly. Values outside the switches still get an answer: a resource error for a status,
 * "unknown result" for a code.
 */
#include "api/merge_result.h"

#include "merge/merge.h"

namespace corvane {

MergeResult mergeResultOf(const Status& s) {
    switch (s.code()) {
        case Status::Code::Ok: return MergeOk;
        case Status::Code::InvalidArgument:
            switch (static_cast<MergeRule>(s.rule())) {
                case MergeRule::Rates: return MergeBadRates;
                case MergeRule::BandRange: return MergeBandOutside;
                case MergeRule::Overlap: return MergeBandsOverlap;
                case MergeRule::Length: return MergeTooShort;
                case MergeRule::None: break;
            }
            // Reached by a refusal that names no merge rule, or a rule number not listed above.
            return MergeFileError;
        case Status::Code::FileError:
        case Status::Code::Interrupted: return MergeFileError;
        case Status::Code::ResourceError:
        case Status::Code::Internal: return MergeResourceError;
    }
    return MergeResourceError;
}

const char* mergeResultMessage(int32_t code) {
    switch (code) {
        case MergeOk: return "the output was written";
        case MergeFileError: return "a file is missing, unreadable or cannot be written";
        case MergeTooShort: return "the shortest input is too short";
        case MergeBandOutside: return "a band reaches beyond the output band";
        case MergeBandsOverlap: return "two bands overlap or touch";
        case MergeBadRates: return "the output rate is not an admissible multiple of the input rate";
        case MergeResourceError: return "memory or a transform plan is unavailable";
    }
    return "unknown result";
}

}  // namespace corvane
