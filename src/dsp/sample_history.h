// The recent past of a sample stream, held by stream index for a delay line
// to read: the latest span() samples, split into real and imaginary parts,
// and zero before the first sample supplied.
#pragma once

#include <cstdint>
#include <vector>

#include "samples/sample_types.h"

namespace corvane {

class SampleHistory {
public:
    // Any run of this many consecutive held samples lies contiguously in
    // real() and imag() from position(first).
    static constexpr int64_t kRun = 32;

    // Holds span samples from now on, all forgotten; false without memory
    // (then nothing is held). span >= 1.
    bool reserve(int64_t span);
    int64_t span() const { return span_; }

    // Appends x[0 .. count-1] as stream indices first, first + 1, ... A first
    // other than next() starts the stream afresh there: what came before
    // reads as zero.
    void append(const double2* x, int64_t count, int64_t first);

    int64_t next() const { return next_; }            // one past the last index supplied
    int64_t zeroBefore() const { return zeroBefore_; }  // indices below it read as zero
    // The first index whose sample is still held: older ones are gone.
    int64_t oldestHeld() const { return next_ - span_; }

    // Where index lies in real() and imag(), for oldestHeld() <= index < next().
    int64_t position(int64_t index) const {
        const int64_t p = index - lapStart_;
        return p < 0 ? p + span_ : p;
    }
    const double* real() const { return re_.data(); }
    const double* imag() const { return im_.data(); }

private:
    std::vector<double> re_, im_;  // [span + kRun - 1]: a ring, its first kRun - 1 repeated after its end
    int64_t span_ = 0;
    int64_t next_ = 0;
    int64_t zeroBefore_ = 0;
    int64_t lapStart_ = 0;  // the multiple of span_ that next_ - 1 lies in
};

}  // namespace corvane
