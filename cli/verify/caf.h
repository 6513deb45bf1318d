// Cross-ambiguity estimate of the time and frequency difference of two
// recordings: b is taken as a later, frequency-shifted copy of a.
//
// Three passes over the recordings, none of which holds them whole:
//  1. coarse: over a few consecutive segments of a, placed where b holds
//     the copy for every lag searched (of either sign), FFT cross-correlation of each
//     (tapered) segment of a with a longer window of b, for every frequency
//     of a grid spaced half a segment bin, power summed over the segments;
//     the peaks of that surface, their sidelobes and its floor decide the
//     detections (several signals sharing the recordings each give one);
//  2. frequency, per detection: over the whole overlap, the product of b at
//     one lag and conj(a), shifted by the coarse frequency and summed in
//     short chunks; its transform is maximised in between grid points;
//  3. delay, per detection: a shifted by the refined frequency, the
//     cross-spectra of all segments summed coherently in blocks whose peaks
//     give the delay's drift; the correlation of the blocks moved onto it
//     is maximised between samples through its band-limited
//     (trigonometric) interpolation.
// A drift of more than a quarter sample over the overlap repeats 2 and 3
// along it. Delay and frequency hold at the middle of the overlap.
//
// Conventions: C(tau, f) = sum_j b[j + tau] conj(a[j]) e^(-2 pi i f j / rate)
// peaks at tau = delay of b in samples (b later is positive) and f = the
// frequency offset of b in hertz.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/job_options.h"
#include "core/status.h"
#include "core/sample_types.h"
#include "verify/sample_source.h"

namespace corvane::verify {

inline constexpr int kDefaultSegmentLength = 1 << 14;
inline constexpr int kMinSegmentLength = 1 << 8;
inline constexpr int kMaxSegmentLength = 1 << 20;
inline constexpr double kDefaultMaxFrequency = 2000.0;
inline constexpr double kDefaultDelayWindowSeconds = 5e-3;
inline constexpr int64_t kMinDelayWindow = 32;  // samples, so that sidelobes exist to compare with
// The coarse transform holds a segment and the window on both sides.
inline constexpr int64_t kMaxCoarseTransform = int64_t{1} << 22;
inline constexpr int64_t widestDelayWindow(int64_t segmentLength) { return (kMaxCoarseTransform - segmentLength) / 2; }

// Default delay window: kDefaultDelayWindowSeconds, but no more than half the
// overlap and no less than half a segment.
struct CafOptions {
    int64_t sampleRate = 0;            // samples per second, > 0
    double maxDelaySeconds = -1.0;     // |delay| searched up to this; negative: the default below
    double maxFrequencyHz = kDefaultMaxFrequency;  // |offset| searched up to this, below rate / 2
    int segmentLength = 0;             // coherent length in samples, a power of two; 0: the default
    int maxDetections = 1;             // peaks reported, strongest first
    ProgressFn progress;               // (samples processed, total over the three passes)
};

struct CafEstimate {
    bool detected = false;
    double delaySamples = 0.0;
    double delaySeconds = 0.0;
    double frequencyHz = 0.0;
    double frequencyBinHz = 0.0;  // rate / samples integrated: the resolution the estimate refines
    double psrDb = 0.0;           // coarse peak over the largest value outside its main lobe
    double snrDb = 0.0;           // the SNR, equal in both recordings, that explains the peak's correlation
    double peakToFloorDb = 0.0;   // coarse peak over the surface's mean
    double thresholdDb = 0.0;     // what peakToFloorDb must reach for a detection
    int64_t samplesUsed = 0;      // overlap of the two recordings
    int segmentLength = 0;
    int64_t delayWindow = 0;      // samples searched either side of 0
    // Delay and frequency hold at this sample of a (the middle of the
    // overlap); the delay drifts by delayRate samples per sample around it.
    double middleSample = 0.0;
    double delayRate = 0.0;
    // The effective SNR g1 g2 / (1 + g1 + g2) of each bin of the delay
    // pass's spectra (g: a recording's SNR in that bin), natural FFT order,
    // bins binHz apart, each holding samplesUsed / binSnr.size() looks.
    std::vector<double> binSnr;
    double binHz = 0.0;
    // The band of the signal this detection lines up, Hz in b's baseband;
    // with several detections the delay weighs this band alone.
    double bandLowHz = 0.0, bandHighHz = 0.0;
};

// Detection also needs the peak this far above its largest sidelobe (the
// largest cell outside the main lobes of all detections).
inline constexpr double kMinPsrDb = 3.0;

// The strongest detection (or the failed search) in `out`.
Status estimateCaf(SampleSource& a, SampleSource& b, const CafOptions& options, CafEstimate& out);
// Up to options.maxDetections detections, strongest first; when there is
// none, one entry with detected false describing the search.
Status estimateCafAll(SampleSource& a, SampleSource& b, const CafOptions& options, std::vector<CafEstimate>& out);
Status estimateCaf(std::span<const double2> a, std::span<const double2> b, const CafOptions& options,
                   CafEstimate& out);
// The recordings in their stored formats (their SigMF core:datatype).
Status estimateCafFiles(const char* pathA, const char* pathB, const CafOptions& options, CafEstimate& out,
                        SampleFormat formatA = SampleFormat::Ci16Le, SampleFormat formatB = SampleFormat::Ci16Le);
Status estimateCafAllFiles(const char* pathA, const char* pathB, const CafOptions& options,
                           std::vector<CafEstimate>& out, SampleFormat formatA, SampleFormat formatB);

}  // namespace corvane::verify
