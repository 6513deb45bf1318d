#include "dsp/delay_stage.h"

#include <algorithm>
#include <limits>

#include "dsp/rotation.h"
#include "ipp/ipps.h"

namespace corvane {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr int32_t kMaxOrder = 30;
}  // namespace

void shiftFrequency(double2* block, int32_t n, int64_t sampleRate, int32_t freqHz, int64_t startIndex) {
    if (n <= 0) return;
    const double omega = static_cast<double>(freqHz) * kTwoPi;
    const double rate = static_cast<double>(sampleRate);
    for (int32_t k = 0; k < n; ++k) {
        const double theta = static_cast<double>(startIndex + 1 + k) * omega / rate;
        rotate(block[k], theta);
    }
}

int32_t wholeHertz(double freqOffset) {
    if (!(freqOffset == freqOffset)) return 0;
    if (freqOffset >= 2147483648.0) return std::numeric_limits<int32_t>::max();
    if (freqOffset <= -2147483649.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(freqOffset);
}

DelayStage::DelayStage(int32_t order) : fft_(std::make_unique<IfeCTCFFT>()) {
    status_ = fft_->init(order, 2, 1);
    if (status_ == 0 && (order < 0 || order > kMaxOrder)) status_ = ipp::ippStsFftOrderErr;
    if (status_ == 0) fftLength_ = int32_t{1} << order;
}

void DelayStage::apply(const double2* input, double2* work, int32_t n, int64_t startIndex) {
    if (status_ != 0) return;
    const int32_t N = fftLength_;
    n = std::clamp(n, 0, N);
    std::copy(input, input + n, work);
    std::fill(work + n, work + N, double2{0.0, 0.0});
    // A non-number offset is "not 0" too; wholeHertz then makes it no shift.
    if (freqOffset != 0.0) shiftFrequency(work, n, sampleRate, wholeHertz(freqOffset), startIndex);

    fft_->forward(work, work);
    // Centre the spectrum: position p holds bin p - N/2.
    std::swap_ranges(work, work + N / 2, work + N / 2);
    const double rate = static_cast<double>(sampleRate);
    const Rotor centring = rotorFor(delay * kPi * rate);
    for (int32_t p = 0; p < N; ++p) {
        rotate(work[p], delay * -kTwoPi * rate * static_cast<double>(p + 1) / static_cast<double>(N));
        rotate(work[p], centring);
    }
    fft_->inverse(work, work);
    // (-1)^(startIndex + j) undoes the centring for an even startIndex.
    for (int32_t j = 0; j < n; ++j) rotate(work[j], static_cast<double>(startIndex + j) * -kPi);
}

}  // namespace corvane
