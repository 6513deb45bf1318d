// Direct-form FIR filter over a stream pushed in blocks, with the group delay
// taken out so that output sample m is the response centred on input sample m.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ipp/ipp_buffer.h"
#include "core/sample_types.h"

namespace corvane {

// Receives each filtered block. The samples live in the filter's output
// buffer: the sink may rewrite them as scratch but must not keep the pointer.
using BlockSink = std::function<void(double2* samples, int32_t count)>;

class FirStream {
public:
    // Copies the taps and takes over the sink (the caller's is left empty).
    // Throws std::bad_alloc without memory for the output buffer.
    FirStream(const double* taps, int32_t tapCount, int32_t blockCapacity, BlockSink sink);

    // Filters n samples and calls the sink once. The first L/2 outputs of the
    // stream are withheld; a first push shorter than that withholds all of it
    // and the rest of the withholding falls on the next pushes. A push longer
    // than the capacity is filtered in capacity-sized pieces, one sink call each.
    void push(const double2* input, int32_t n);

    // push() of an impulse train: (re[i], im[i]) at sample stride * i, zeros
    // between, count * stride samples in all. The same output bit for bit,
    // without the products with the zeros (a quarter of the work at 4
    // samples per impulse).
    void pushImpulses(const double* re, const double* im, int32_t count, int32_t stride);

    // Hands the sink the L/2 samples that m further zero inputs would give,
    // less any withholding a stream shorter than L/2 still owes. Changes no state.
    void finish();

    // Starts the stream again as constructed: zero history, L/2 to withhold.
    void restart();

    // Starts the stream where an earlier one stood after pushing an impulse
    // train that ended with these count impulses (zeros before them when
    // the history reaches further back) and at least L/2 samples in all:
    // from here it gives the same outputs bit for bit. Lets blocks of one
    // stream be filtered apart, given the impulses before each.
    void resumeAfterImpulses(const double* re, const double* im, int32_t count, int32_t stride);

    // Impulses at this stride that decide the history: ceil((L - 1) / stride).
    int32_t impulsesOfHistory(int32_t stride) const;

    int32_t tapCount() const { return tapCount_; }
    int32_t blockCapacity() const { return blockCapacity_; }

private:
    void filterBlock(const double2* input, int32_t n);
    void filterImpulses(const double* re, const double* im, int32_t count, int32_t stride);
    void emit(int32_t count);

    std::vector<double> taps_;  // [L]
    int32_t tapCount_;
    int32_t blockCapacity_;
    int32_t outputCapacity_;                // max(blockCapacity, L/2, 1)
    IppBuffer<double2> output_;  // [outputCapacity_]
    int32_t historyLength_;        // L - 1
    std::vector<double2> history_;  // [L - 1] newest inputs, oldest first
    BlockSink sink_;
    // Outputs still to drop from the start of the stream: L/2 before the
    // first push, 0 after any first push of at least L/2 samples.
    int32_t withholdLeft_;
    bool pushedAny_ = false;  // any sample pushed so far
};

}  // namespace corvane
