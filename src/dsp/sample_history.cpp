/*
 * Keeps the newest samples in two parallel rings, real and imaginary parts, with stream index i at
 * place i mod span. append writes in stretches that stop at the ring's end, copies the head behind
 * it for contiguous reads, then moves the view forward. Until reserve succeeds the span is 0 and
 * append does nothing.
 */
#include "dsp/sample_history.h"

#include <algorithm>
#include <new>

namespace corvane {

namespace {

// Division truncates toward zero, so a negative k with a remainder needs one less: k = -1, m = 8
// gives q = -1 and the result -8.
int64_t floorToMultiple(int64_t k, int64_t m) {
    const int64_t q = k / m - (k % m < 0 ? 1 : 0);
    return q * m;
}

}  // namespace

bool SampleHistory::reserve(int64_t span) {
    re_.clear();
    im_.clear();
    view_ = {};
    if (span < 1) return false;
    try {
        re_.assign(static_cast<size_t>(span + kRun - 1), 0.0);
        im_.assign(static_cast<size_t>(span + kRun - 1), 0.0);
    } catch (const std::bad_alloc&) {
        re_ = {};
        im_ = {};
        return false;
    }
    view_.re = re_.data();
    view_.im = im_.data();
    view_.span = span;
    return true;
}

void SampleHistory::append(const double2* x, int64_t count, int64_t first) {
    const int64_t span = view_.span;
    if (span == 0 || count <= 0) return;
    if (first != view_.next) view_.zeroBefore = first;
    // Only the last span samples survive the call.
    const int64_t skip = count > span ? count - span : 0;
    int64_t index = first + skip;
    const int64_t end = first + count;
    while (index < end) {
        const int64_t p = index - floorToMultiple(index, span);
        const int64_t run = std::min(end - index, span - p);
        const double2* src = x + (index - first);
        double* re = re_.data() + p;
        double* im = im_.data() + p;
        for (int64_t i = 0; i < run; ++i) {
            re[i] = src[i].x;
            im[i] = src[i].y;
        }
        // The repeated head after the ring's end.
        for (int64_t i = 0; i < run && p + i < kRun - 1; ++i) {
            re_[static_cast<size_t>(span + p + i)] = src[i].x;
            im_[static_cast<size_t>(span + p + i)] = src[i].y;
        }
        index += run;
    }
    view_.next = end;
    // For span 8 and end 19 this is 16, so position() puts index 18 at 2 and the older 15 at -1 +
    // 8 = 7.
    view_.lapStart = floorToMultiple(end - 1, span);
}

}  // namespace corvane
