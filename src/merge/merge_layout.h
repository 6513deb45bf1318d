// The sizes of a merge, fixed by its engine and its rates.
//
// Every engine reads blocks of N input samples from each input, transforms
// each block forward, places its centred spectrum at the band's position in
// a centred wide spectrum of W elements, and transforms that back once per
// block into W output samples. The engines differ only in these sizes, in
// the transform they plan (power-of-two FFT in place, DFT out of place), in
// the factor that restores the amplitude and in how a short last block is
// counted.
#pragma once

#include <cstdint>
#include <optional>

#include "merge/merge.h"

namespace corvane {

struct MergeLayout {
    MergeEngine engine;
    int32_t bandLength;  // N
    int32_t wideLength;  // W
    double scale;        // applied to every output component before storing
    int64_t outputRate;

    // FFT layouts transform in place; the DFT layouts keep a time block and an
    // output block of their own.
    bool inPlace() const { return engine == MergeEngine::Fft; }

    // First element of the band's N centred bins inside the centred wide
    // spectrum; its 0 Hz lands at element bandStart + N/2. May lie outside
    // [0, W - N] for a band at an edge of the output band with an odd rate.
    // The centre must already lie within the output band.
    int64_t bandStart(int64_t centreFreq) const;
    bool fits(int64_t centreFreq) const;
    // Where the band's 0 Hz actually lands, in Hz from the middle of the
    // output band: the requested centre lowered to the wide bin grid.
    double landedCentreHz(int64_t centreFreq) const;

    // Output samples a block of blockLen input samples yields; 0 when the
    // block is dropped.
    int32_t outputSamples(int32_t blockLen) const;

    // Input samples per input that the merge takes out of sampleCount.
    int64_t samplesMerged(int64_t sampleCount) const;
};

// The export's rate rule: the layout of an admissible pair of rates, nullopt
// otherwise. Never divides by zero or overflows, whatever the rates.
std::optional<MergeLayout> admitRates(MergeEngine engine, int64_t inputRate, int64_t outputRate);

// The rule in words, for messages.
const char* rateRuleText(MergeEngine engine);

}  // namespace corvane
