#include "dsp/delay_stage.h"

#include <algorithm>
#include <limits>

#include "dsp/rotation.h"
#include "ipp/ipps.h"
#include "kernels/kernels.h"

namespace corvane {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr int32_t kMaxOrder = 30;
}  // namespace

namespace {

// out[k] = in[k] turned by (startIndex + 1 + k) * omega / rate: the index
// converted to double first, then multiplied and divided, as ever.
void shiftInto(const double2* in, double2* out, int32_t n, int64_t sampleRate, int32_t freqHz, int64_t startIndex) {
    const double omega = static_cast<double>(freqHz) * kTwoPi;
    kernels::table().rotateByIndex(in, out, n, static_cast<double>(startIndex + 1), omega,
                                   static_cast<double>(sampleRate));
}

}  // namespace

void shiftFrequency(double2* block, int32_t n, int64_t sampleRate, int32_t freqHz, int64_t startIndex) {
    if (n <= 0) return;
    shiftInto(block, block, n, sampleRate, freqHz, startIndex);
}

int32_t wholeHertz(double freqOffset) {
    if (!(freqOffset == freqOffset)) return 0;
    if (freqOffset >= 2147483648.0) return std::numeric_limits<int32_t>::max();
    if (freqOffset <= -2147483649.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(freqOffset);
}

DelayStage::DelayStage(int32_t order) : fft_(std::make_unique<IfeCTCFFT>()) {
    // Unscaled both ways: the inverse's 1/N, a power of two and so exact,
    // rides on the ramp instead of costing a pass of its own.
    status_ = fft_->init(order, ipp::IPP_FFT_NODIV_BY_ANY, 1);
    if (status_ == 0 && (order < 0 || order > kMaxOrder)) status_ = ipp::ippStsFftOrderErr;
    if (status_ == 0) fftLength_ = int32_t{1} << order;
}

void DelayStage::apply(const double2* input, double2* work, int32_t n, int64_t startIndex) {
    if (status_ != 0) return;
    n = std::clamp(n, 0, fftLength_);
    // A non-number offset is "not 0" too; wholeHertz then makes it no shift.
    if (freqOffset != 0.0 && n > 0)
        shiftInto(input, work, n, sampleRate, wholeHertz(freqOffset), startIndex);
    else
        std::copy(input, input + n, work);
    delayInPlace(work, n, startIndex);
}

void DelayStage::applyStored(const short2* input, double2* work, int32_t n, int64_t startIndex) {
    if (status_ != 0) return;
    n = std::clamp(n, 0, fftLength_);
    if (freqOffset != 0.0 && n > 0) {
        const double omega = static_cast<double>(wholeHertz(freqOffset)) * kTwoPi;
        kernels::table().rotateStoredByIndex(input, work, n, static_cast<double>(startIndex + 1), omega,
                                             static_cast<double>(sampleRate));
    } else {
        kernels::table().fromStored(input, work, n);
    }
    delayInPlace(work, n, startIndex);
}

void DelayStage::delayInPlace(double2* work, int32_t n, int64_t startIndex) {
    const int32_t N = fftLength_;
    std::fill(work + n, work + N, double2{0.0, 0.0});
    fft_->forward(work, work);
    // The ramp over the centred spectrum, position p holding bin p - N/2,
    // applied where each bin lies without moving it: bin q sits at p = (q +
    // N/2) mod N. Skipping the move multiplies output j by (-1)^j, which is
    // exactly the (-1)^(startIndex + j) that undoes the centring, up to
    // (-1)^startIndex, folded into the scale with the inverse's 1/N.
    const kernels::Table& k = kernels::table();
    const double rate = static_cast<double>(sampleRate);
    const double slope = delay * -kTwoPi * rate;  // times (p + 1), over N
    const Rotor centring = rotorFor(delay * kPi * rate);
    const double scale = (startIndex % 2 != 0 ? -1.0 : 1.0) / static_cast<double>(N);
    const int32_t half = N / 2;
    k.rampByIndex(work, half, half + 1.0, slope, static_cast<double>(N), centring.u, centring.w, scale);
    k.rampByIndex(work + half, N - half, 1.0, slope, static_cast<double>(N), centring.u, centring.w, scale);
    fft_->inverse(work, work);
    // At indices beyond 2^24 the turn by (startIndex + j) * -pi is no longer
    // exactly a sign: rounding leaves a turn of a few ulps, kept as the
    // documented phase has it.
    if (startIndex + n > (int64_t{1} << 24)) k.halfTurnResidual(work, n, static_cast<double>(startIndex), 1.0);
}

}  // namespace corvane
