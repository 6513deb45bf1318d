/*
 * Takes a merge from request to written file in a fixed order: check, open inputs, allocate and
 * plan, open the output, run. A failure in the first three steps returns before the output path is
 * touched.
 */
#include "merge/merge.h"

#include <array>
#include <vector>

#include "merge/band_merger.h"
#include "merge/merge_checks.h"
#include "parallel/worker_pool.h"
#include "samples/iq_file.h"

namespace corvane {

Status mergeBands(MergeEngine engine, int64_t inputRate, std::span<const MergeInput> inputs,
                        int64_t outputRate, const char* outFile, const JobOptions& options) {
    MergeAdmission admitted = checkMerge(engine, inputRate, inputs, outputRate);
    if (!admitted.status) return admitted.status;

    // Readers, band starts and formats share one index: entry k of each belongs to inputs[k], and
    // BandMerger::run pairs them by it.
    std::vector<IqReader> readers(inputs.size());
    std::vector<FileIdentity> identities;
    std::vector<int64_t> bandStarts;
    for (size_t k = 0; k < inputs.size(); ++k) {
        if (Status s = readers[k].open(inputs[k].path, inputs[k].format); !s) return s;
        identities.push_back(readers[k].identity());
        bandStarts.push_back(admitted.layout.bandStart(inputs[k].centreFreq));
    }

    std::vector<SampleFormat> formats;
    for (const MergeInput& input : inputs) formats.push_back(input.format);
    BandMerger merger(admitted.layout);
    if (!merger.prepare(jobThreads(options), formats, options.storage))
        return Status::resource("not enough memory for the merge buffers or transform plans");

    // Refuses an output that is one of the inputs before truncating anything.
    OutputSet out;
    const std::array<const char*, 1> paths{outFile};
    if (Status s = out.open(paths, identities); !s) return s;
    // sampleCount comes from the shortest input: with 1000 and 1200 samples it is 1000, and the
    // longer one's tail is never merged.
    return merger.run(readers, bandStarts, out, admitted.sampleCount, options);
}

}  // namespace corvane
