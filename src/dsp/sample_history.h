// The recent past of a sample stream, held by stream index for a delay line
// to read: the latest span() samples, split into real and imaginary parts,
// and zero before the first sample supplied.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sample_types.h"

namespace corvane {

// What a history held when it was taken, to read from on any thread. It
// stays valid while the history is appended to, as long as the indices it
// is read at are not overwritten meanwhile: a history of span S taken with
// next() = t may receive up to S - (t - i) more samples before index i goes.
struct HistoryView {
    const double* re = nullptr;  // see position()
    const double* im = nullptr;
    int64_t span = 0;
    int64_t next = 0;        // one past the last index supplied
    int64_t zeroBefore = 0;  // indices below it read as zero
    int64_t lapStart = 0;    // the multiple of span that next - 1 lies in

    // The first index whose sample is still held: older ones are gone.
    int64_t oldestHeld() const { return next - span; }
    // Where index lies in re and im, for oldestHeld() <= index < next; a run
    // of SampleHistory::kRun indices from there lies contiguously.
    int64_t position(int64_t index) const {
        const int64_t p = index - lapStart;
        return p < 0 ? p + span : p;
    }
};

class SampleHistory {
public:
    static constexpr int64_t kRun = 32;

    // Holds span samples from now on, all forgotten; false without memory
    // (then nothing is held). span >= 1.
    bool reserve(int64_t span);
    int64_t span() const { return view_.span; }

    // Appends x[0 .. count-1] as stream indices first, first + 1, ... A first
    // other than next() starts the stream afresh there: what came before
    // reads as zero. Not while another thread takes a view.
    void append(const double2* x, int64_t count, int64_t first);

    int64_t next() const { return view_.next; }
    HistoryView view() const { return view_; }

private:
    std::vector<double> re_, im_;  // [span + kRun - 1]: a ring, its first kRun - 1 repeated after its end
    HistoryView view_;
};

}  // namespace corvane
