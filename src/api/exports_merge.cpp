/*
 * Exposes band merging as C functions that differ only in the number of inputs and the engine they
 * pick. Each packs its file names and centre frequencies into an array, and the shared template
 * takes the band count from the array's length. The job's status then goes through mergeResultOf,
 * so callers see a MergeResult and no exception.
 */
#include "api/export_guard.h"
#include "api/merge_result.h"
#include "corvane.h"
#include "merge/merge.h"

using namespace corvane;

namespace {

// A failure caught at the boundary can only be memory running out.
template <size_t B>
MergeResult merge(MergeEngine engine, int64_t inputRate, const MergeInput (&inputs)[B], int64_t outputRate,
                  const char* outFile) {
    // The conversion runs inside the guard too. The fallback has the same type as the lambda's
    // result, as guarded needs to deduce a single R.
    return guarded([&] { return mergeResultOf(mergeBands(engine, inputRate, inputs, outputRate, outFile, {})); },
                   MergeResult{MergeResourceError});
}

}  // namespace

extern "C" {

// Two bands through the Fft engine; B is deduced as 2.
MergeResult mergeSignals(int64_t inputRate, const char* inFile1, int64_t centreFreq1, const char* inFile2,
                         int64_t centreFreq2, int64_t outputRate, const char* outFile) {
    const MergeInput inputs[] = {{inFile1, centreFreq1}, {inFile2, centreFreq2}};
    return merge(MergeEngine::Fft, inputRate, inputs, outputRate, outFile);
}

MergeResult mergeSignalsEx(int64_t inputRate, const char* inFile1, int64_t centreFreq1, const char* inFile2,
                           int64_t centreFreq2, const char* inFile3, int64_t centreFreq3, int64_t outputRate,
                           const char* outFile) {
    const MergeInput inputs[] = {{inFile1, centreFreq1}, {inFile2, centreFreq2}, {inFile3, centreFreq3}};
    return merge(MergeEngine::Fft, inputRate, inputs, outputRate, outFile);
}

// Takes the same arguments as mergeSignalsEx but runs the Dft engine.
MergeResult mergeSignalsEx_MN(int64_t inputRate, const char* inFile1, int64_t centreFreq1, const char* inFile2,
                              int64_t centreFreq2, const char* inFile3, int64_t centreFreq3, int64_t outputRate,
                              const char* outFile) {
    const MergeInput inputs[] = {{inFile1, centreFreq1}, {inFile2, centreFreq2}, {inFile3, centreFreq3}};
    return merge(MergeEngine::Dft, inputRate, inputs, outputRate, outFile);
}

// The three-band call again, on the Grid engine.
MergeResult mergeSignalsEx_M(int64_t inputRate, const char* inFile1, int64_t centreFreq1, const char* inFile2,
                             int64_t centreFreq2, const char* inFile3, int64_t centreFreq3, int64_t outputRate,
                             const char* outFile) {
    const MergeInput inputs[] = {{inFile1, centreFreq1}, {inFile2, centreFreq2}, {inFile3, centreFreq3}};
    return merge(MergeEngine::Grid, inputRate, inputs, outputRate, outFile);
}

}  // extern "C"
