#include "dsp/sample_history.h"

#include <algorithm>
#include <new>

namespace corvane {

namespace {

int64_t floorToMultiple(int64_t k, int64_t m) {
    const int64_t q = k / m - (k % m < 0 ? 1 : 0);
    return q * m;
}

}  // namespace

bool SampleHistory::reserve(int64_t span) {
    re_.clear();
    im_.clear();
    span_ = 0;
    next_ = zeroBefore_ = lapStart_ = 0;
    if (span < 1) return false;
    try {
        re_.assign(static_cast<size_t>(span + kRun - 1), 0.0);
        im_.assign(static_cast<size_t>(span + kRun - 1), 0.0);
    } catch (const std::bad_alloc&) {
        re_ = {};
        im_ = {};
        return false;
    }
    span_ = span;
    return true;
}

void SampleHistory::append(const double2* x, int64_t count, int64_t first) {
    if (span_ == 0 || count <= 0) return;
    if (first != next_) zeroBefore_ = first;
    // Only the last span samples survive the call.
    const int64_t skip = count > span_ ? count - span_ : 0;
    int64_t index = first + skip;
    const int64_t end = first + count;
    while (index < end) {
        // Runs up to the ring's end, copied as plain loops the compiler
        // can keep in registers.
        const int64_t p = index - floorToMultiple(index, span_);
        const int64_t run = std::min(end - index, span_ - p);
        const double2* src = x + (index - first);
        double* re = re_.data() + p;
        double* im = im_.data() + p;
        for (int64_t i = 0; i < run; ++i) {
            re[i] = src[i].x;
            im[i] = src[i].y;
        }
        // The repeated head after the ring's end.
        for (int64_t i = 0; i < run && p + i < kRun - 1; ++i) {
            re_[static_cast<size_t>(span_ + p + i)] = src[i].x;
            im_[static_cast<size_t>(span_ + p + i)] = src[i].y;
        }
        index += run;
    }
    next_ = end;
    lapStart_ = floorToMultiple(next_ - 1, span_);
}

}  // namespace corvane
