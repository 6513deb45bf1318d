// The block loop shared by every merge engine.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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

    // Allocates every buffer for inputs stored as `formats` (one each) and
    // plans both transforms, before any output is opened; false when memory
    // or a plan is unavailable. With threads > 1 a few blocks of records are
    // kept, so that reading and writing overlap the transforms. The output
    // is stored as `storage` says.
    bool prepare(int threads, std::span<const SampleFormat> formats, const Storage& storage = {});

    // Merges samplesMerged(sampleCount) samples of every input (each read in
    // its reader's format) into output 0 of `out`, and closes it. Any
    // failure leaves the output empty.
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
    // One block of input number `band` into `into`.
    static Status readBlock(IqReader& input, size_t band, void* into, int32_t blockLen);
    // One input's block of records of `format`, transformed and placed into
    // the wide spectrum.
    Status transformBand(const void* records, SampleFormat format, int32_t blockLen, int64_t bandStart,
                         WorkerPool* helpers);
    // The wide spectrum back into m stored output samples.
    Status inverseInto(ipp::Ipp8u* stored, int32_t m, WorkerPool* helpers);

    MergeLayout layout_;
    int slots_ = 1;
    std::vector<Buffer<ipp::Ipp8u>> raw_;  // [slots] of [N] records of the widest input: a block as read
    Buffer<double2> bandTime_;   // [N] the block converted and padded (DFT layouts only)
    Buffer<double2> bandSpec_;   // [N] its spectrum, centred
    std::vector<Buffer<ipp::Ipp8u>> staging_;  // of [W] records: the stored output, by block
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
