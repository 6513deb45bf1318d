// The block loop shared by every merge engine.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/job_options.h"
#include "dsp/transform.h"
#include "ipp/ipp_buffer.h"
#include "ipp/split_fft.h"
#include "merge/merge.h"
#include "merge/merge_layout.h"
#include "samples/iq_file.h"

namespace corvane {


class WorkerPool;

class BandMerger {
public:
    explicit BandMerger(const MergeLayout& layout) : layout_(layout) {}

    // Allocates every buffer and plans both transforms, before any output is
    // opened; false when memory or a plan is unavailable. With threads > 1
    // the records are double-buffered, so that reading and writing overlap
    // the transforms. The output is stored as `storage` says.
    bool prepare(int threads = 1, const Storage& storage = {});

    // Merges samplesMerged(sampleCount) samples of every input into output 0
    // of `out`, and closes it. Any failure leaves the output empty.
    Status run(std::span<IqReader> inputs, std::span<const int64_t> bandStarts, OutputSet& out,
                     int64_t sampleCount, const JobOptions& options);

private:
    template <class T>
    using Buffer = IppBuffer<T>;

    // Copies rows [firstRow, firstRow + rows) of a band's spectrum (natural
    // or split order, placementRows() rows in all) to their places in the
    // split-order wide spectrum, as centring, copying and uncentring would.
    // Rows go in any order or at the same time.
    void placeRows(int64_t bandStart, int64_t firstRow, int64_t rows);
    int64_t placementRows() const;

    MergeLayout layout_;
    Buffer<short2> raw_[2];      // [N] one input block as read; the next one too, with threads
    Buffer<double2> bandTime_;   // [N] the block converted and padded (DFT layouts only)
    Buffer<double2> bandSpec_;   // [N] its spectrum, centred
    Buffer<ipp::Ipp8u> staging_[2];   // [W] stored output records; the last block's too, with threads
    Storage storage_;
    Buffer<double2> wideSpec_;   // [W] the assembled spectrum
    Buffer<double2> wideTime_;   // [W] its inverse (DFT layouts only)
    // Power-of-two transforms for the FFT layouts, inverse divided by N (or
    // split from 2^20 points up), DFTs otherwise.
    std::unique_ptr<Transform> band_, wide_;
};

// Moves 0 Hz of a spectrum in natural order to element n/2, the negative
// frequencies before it in rising order: a rotation by floor(n/2), which for
// an odd n keeps every bin next to its neighbours.
void centreSpectrum(double2* v, int32_t n);
// The inverse: element n/2 back to element 0.
void uncentreSpectrum(double2* v, int32_t n);

}  // namespace corvane
