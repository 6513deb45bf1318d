#include "dsp/fir_stream.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "ipp/ipps.h"
#include "kernels/kernels.h"

namespace corvane {

FirStream::FirStream(const double* taps, int32_t tapCount, int32_t blockCapacity, BlockSink sink)
    : taps_(taps, taps + std::max(tapCount, 0)),
      tapCount_(std::max(tapCount, 0)),
      blockCapacity_(std::max(blockCapacity, 0)),
      outputCapacity_(std::max({blockCapacity_, tapCount_ / 2, 1})),
      // Left unset: every sample is written before a sink sees it, and a
      // stream whose blocks are spread over threads keeps several filters.
      // The platform allocator: large buffers get huge pages, so fewer
      // faults on first touch and a faster release.
      output_(ipp::ippsMalloc_64fc(outputCapacity_)),
      historyLength_(std::max(tapCount_ - 1, 0)),
      history_(static_cast<size_t>(historyLength_), double2{0.0, 0.0}),
      sink_(std::move(sink)),
      withholdLeft_(tapCount_ / 2) {
    if (!output_) throw std::bad_alloc();
}

void FirStream::filterBlock(const double2* x, int32_t n) {
    const int32_t L = tapCount_;
    const double* h = taps_.data();
    const double2* hist = history_.data();
    // Windows that reach back into the history.
    const int32_t mixed = std::min(n, historyLength_);
    for (int32_t i = 0; i < mixed; ++i) {
        double re = 0.0, im = 0.0;
        for (int32_t k = 0; k < L; ++k) {
            const int32_t j = i - (L - 1) + k;
            const double2& s = j >= 0 ? x[j] : hist[historyLength_ + j];
            re += h[k] * s.x;
            im += h[k] * s.y;
        }
        output_.get()[i] = {re, im};
    }
    for (int32_t i = mixed; i < n; ++i) {
        const double2* w = x + (i - (L - 1));
        double re = 0.0, im = 0.0;
        for (int32_t k = 0; k < L; ++k) {
            re += h[k] * w[k].x;
            im += h[k] * w[k].y;
        }
        output_.get()[i] = {re, im};
    }
    if (n >= historyLength_) {
        std::copy(x + (n - historyLength_), x + n, history_.begin());
    } else {
        std::copy(history_.begin() + n, history_.end(), history_.begin());
        std::copy(x, x + n, history_.end() - n);
    }
}

void FirStream::filterImpulses(const double* re, const double* im, int32_t count, int32_t stride) {
    const int32_t n = count * stride;
    const int32_t L = tapCount_;
    const int32_t H = historyLength_;
    const double* h = taps_.data();
    auto input = [&](int32_t j) { return j % stride == 0 ? double2{re[j / stride], im[j / stride]} : double2{0.0, 0.0}; };
    // Windows that reach back into the history: as filterBlock does.
    const int32_t mixed = std::min(n, H);
    for (int32_t i = 0; i < mixed; ++i) {
        double x = 0.0, y = 0.0;
        for (int32_t k = 0; k < L; ++k) {
            const int32_t j = i - H + k;
            const double2 s = j >= 0 ? input(j) : history_[static_cast<size_t>(H + j)];
            x += h[k] * s.x;
            y += h[k] * s.y;
        }
        output_.get()[static_cast<size_t>(i)] = {x, y};
    }
    // The rest lies on the block alone.
    kernels::table().impulseFilter(h, L, stride, re, im, mixed - H, n - mixed, output_.get() + mixed);
    if (n >= H) {
        for (int32_t t = 0; t < H; ++t) history_[static_cast<size_t>(t)] = input(n - H + t);
    } else {
        std::copy(history_.begin() + n, history_.end(), history_.begin());
        for (int32_t t = 0; t < n; ++t) history_[static_cast<size_t>(H - n + t)] = input(t);
    }
}

void FirStream::emit(int32_t count) {
    pushedAny_ = pushedAny_ || count > 0;
    const int32_t skip = std::min(withholdLeft_, count);
    withholdLeft_ -= skip;
    if (sink_) sink_(output_.get() + skip, count - skip);
}

void FirStream::push(const double2* input, int32_t n) {
    n = std::max(n, 0);
    const int32_t piece = outputCapacity_;
    do {
        const int32_t count = std::min(n, piece);
        filterBlock(input, count);
        emit(count);
        input += count;
        n -= count;
    } while (n > 0);
}

void FirStream::pushImpulses(const double* re, const double* im, int32_t count, int32_t stride) {
    count = std::max(count, 0);
    // Pieces of whole impulses that fit the output buffer.
    const int32_t perPiece = stride > 0 ? outputCapacity_ / stride : 0;
    if (stride <= 0 || perPiece == 0 || count > std::numeric_limits<int32_t>::max() / stride) {
        // Degenerate strides: the plain path on the expanded train.
        const int32_t s = std::max(stride, 1);
        std::vector<double2> train(static_cast<size_t>(count) * static_cast<size_t>(s), double2{0.0, 0.0});
        for (int32_t i = 0; i < count; ++i) train[static_cast<size_t>(i) * static_cast<size_t>(s)] = {re[i], im[i]};
        if (stride > 0) push(train.data(), count * s);
        return;
    }
    do {
        const int32_t m = std::min(count, perPiece);
        filterImpulses(re, im, m, stride);
        emit(m * stride);
        re += m;
        im += m;
        count -= m;
    } while (count > 0);
}

void FirStream::restart() {
    std::fill(history_.begin(), history_.end(), double2{0.0, 0.0});
    withholdLeft_ = tapCount_ / 2;
    pushedAny_ = false;
}

int32_t FirStream::impulsesOfHistory(int32_t stride) const {
    return stride > 0 ? (historyLength_ + stride - 1) / stride : 0;
}

void FirStream::resumeAfterImpulses(const double* re, const double* im, int32_t count, int32_t stride) {
    // The history filterImpulses leaves: the train's last L - 1 samples,
    // the impulse at stride * i and zeros between.
    const int32_t step = std::max(stride, 1);
    const int64_t n = int64_t{std::max(count, 0)} * step;
    for (int32_t t = 0; t < historyLength_; ++t) {
        const int64_t j = n - historyLength_ + t;
        const bool impulse = j >= 0 && j % step == 0;
        const auto i = static_cast<size_t>(impulse ? j / step : 0);
        history_[static_cast<size_t>(t)] = impulse ? double2{re[i], im[i]} : double2{0.0, 0.0};
    }
    withholdLeft_ = 0;
    pushedAny_ = true;
}

void FirStream::finish() {
    const int32_t m = tapCount_ / 2;
    for (int32_t j = 0; j < m; ++j) {
        double re = 0.0, im = 0.0;
        for (int32_t k = 0; k <= tapCount_ - 2 - j; ++k) {
            re += taps_[k] * history_[j + k].x;
            im += taps_[k] * history_[j + k].y;
        }
        output_.get()[j] = {re, im};
    }
    // A stream shorter than L/2 still owes part of its withholding: it falls
    // on the tail, so that exactly as many samples leave as went in. Without
    // any input the tail is the L/2 zeros of an empty stream.
    const int32_t skip = pushedAny_ ? std::min(withholdLeft_, m) : 0;
    if (sink_) sink_(output_.get() + skip, m - skip);
}

}  // namespace corvane
