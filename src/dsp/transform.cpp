/*
 * Plans a complex transform in one of three forms and sends each later call to the engine that was
 * made. The constructor picks the form and leaves a failure in status_, which forward() and
 * inverse() return before they touch any data.
 */
#include "dsp/transform.h"

#include <algorithm>
#include <bit>

#include "core/expect.h"
#include "ipp/ipps.h"

namespace corvane {

namespace {
constexpr int32_t kMaxOrder = 30;
constexpr int kFastHint = ipp::ippAlgHintFast;
}  // namespace

Transform::Transform(Family family, int32_t length, bool divideInverse) : length_(length) {
    const int flag = divideInverse ? ipp::IPP_FFT_DIV_INV_BY_N : ipp::IPP_FFT_NODIV_BY_ANY;
    if (family == Family::AnyLength) {
        dft_ = std::make_unique<IfeCTCDFT>();
        status_ = dft_->init(length, flag, kFastHint);
        return;
    }
    // The order is read below as the count of trailing zero bits, which is log2 only when a single
    // bit is set: 1024 gives 10, but 1536 would give 9.
    if (length <= 0 || !std::has_single_bit(static_cast<uint32_t>(length))) {
        status_ = ipp::ippStsFftOrderErr;
        return;
    }
    const int order = std::countr_zero(static_cast<uint32_t>(length));
    if (order > kMaxOrder) {
        status_ = ipp::ippStsFftOrderErr;
    } else if (order >= kSplitOrder) {
        split_ = std::make_unique<SplitFft>(order);
        if (!split_->planned()) status_ = ipp::ippStsMemAllocErr;
    } else {
        fft_ = std::make_unique<IfeCTCFFT>();
        status_ = fft_->init(order, flag, kFastHint);
    }
}

Transform::~Transform() = default;

int Transform::forward(const double2* src, double2* dst, WorkerPool* pool) {
    if (status_ != 0) return status_;
    if (split_) {
        CORVANE_EXPECT(dst != nullptr && src != nullptr);
        // The split form works on one buffer, so the input is copied into dst and a separate src
        // stays as it was.
        if (src != dst) std::copy(src, src + length_, dst);
        split_->forward(dst, pool);
        return 0;
    }
    // With status 0 and no split form, exactly one of the two engines exists, so dft_ is set
    // whenever fft_ is null.
    return fft_ ? fft_->forward(src, dst) : dft_->forward(src, dst);
}

int Transform::inverse(const double2* src, double2* dst, WorkerPool* pool) {
    if (status_ != 0) return status_;
    if (split_) {
        if (src != dst) std::copy(src, src + length_, dst);
        split_->inverse(dst, pool);
        return 0;
    }
    return fft_ ? fft_->inverse(src, dst) : dft_->inverse(src, dst);
}

}  // namespace corvane
