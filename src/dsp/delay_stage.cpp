#include "dsp/delay_stage.h"

#include <algorithm>
#include <limits>

#include "core/math_constants.h"
#include "dsp/rotation.h"
#include "ipp/ipps.h"
#include "kernels/kernels.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"
#include "samples/sample_formats.h"

namespace corvane {

namespace {
constexpr double kTwoPi = 6.283185307179586;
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

DelayStage::DelayStage(int32_t order, const DelaySettings& settings) : settings_(settings) {
    // Unscaled both ways: the inverse's 1/N, a power of two and so exact,
    // rides on the ramp instead of costing a pass of its own.
    if (order < 0 || order > kMaxOrder) {
        status_ = ipp::ippStsFftOrderErr;
    } else {
        transform_ = std::make_unique<Transform>(Transform::Family::PowerOfTwo, int32_t{1} << order, false);
        status_ = transform_->status();
        split_ = transform_->split();
    }
    if (status_ == 0) fftLength_ = int32_t{1} << order;
}

DelayStage::~DelayStage() = default;

void DelayStage::apply(const double2* input, double2* work, int32_t n, int64_t startIndex, WorkerPool* pool) {
    if (status_ != 0) return;
    n = std::clamp(n, 0, fftLength_);
    if (!pool) {
        loadSpan(input, work, n, startIndex, 0, fftLength_);
        transformAndRamp(work, startIndex);
        finishSpan(work, n, startIndex, 0, n);
        return;
    }
    inSpans(pool, fftLength_, [&](int32_t from, int32_t to) { loadSpan(input, work, n, startIndex, from, to); });
    forward(work, pool);
    inSpans(pool, fftLength_, [&](int32_t from, int32_t to) { rampSpan(work, startIndex, from, to); });
    inverse(work, pool);
    inSpans(pool, n, [&](int32_t from, int32_t to) { finishSpan(work, n, startIndex, from, to); });
}

void DelayStage::applyStored(const void* input, double2* work, int32_t n, int64_t startIndex,
                             SampleFormat inputFormat) {
    if (status_ != 0) return;
    n = std::clamp(n, 0, fftLength_);
    loadStoredSpan(input, work, n, startIndex, 0, fftLength_, inputFormat);
    transformAndRamp(work, startIndex);
    finishSpan(work, n, startIndex, 0, n);
}

void DelayStage::transformAndRamp(double2* work, int64_t startIndex) {
    forward(work);
    rampSpan(work, startIndex, 0, fftLength_);
    inverse(work);
}

void DelayStage::loadSpan(const double2* input, double2* work, int32_t n, int64_t startIndex, int32_t from,
                          int32_t to) {
    const int32_t end = std::min(n, to);
    if (from < end) {
        // A non-number offset is "not 0" too; wholeHertz then makes it no shift.
        if (settings_.freqOffset != 0.0)
            shiftInto(input + from, work + from, end - from, settings_.sampleRate, wholeHertz(settings_.freqOffset), startIndex + from);
        else
            std::copy(input + from, input + end, work + from);
    }
    std::fill(work + std::clamp(n, from, to), work + to, double2{0.0, 0.0});
}

void DelayStage::loadStoredSpan(const void* input, double2* work, int32_t n, int64_t startIndex, int32_t from,
                                int32_t to, SampleFormat inputFormat) {
    loadStoredInto(input, inputFormat, work + from, n, startIndex, from, to);
}

void DelayStage::loadStoredInto(const void* records, SampleFormat inputFormat, double2* out, int32_t n,
                                int64_t startIndex, int32_t from, int32_t to) const {
    const int32_t end = std::min(n, to);
    const auto* input = static_cast<const short2*>(records);
    if (from < end && inputFormat != SampleFormat::Ci16Le) {
        // The other formats are decoded first and turned where they lie.
        fromFormat(inputFormat, static_cast<const char*>(records) + from * bytesPerSample(inputFormat), out, end - from);
        if (settings_.freqOffset != 0.0)
            shiftInto(out, out, end - from, settings_.sampleRate, wholeHertz(settings_.freqOffset), startIndex + from);
    } else if (from < end) {
        if (settings_.freqOffset != 0.0) {
            const double omega = static_cast<double>(wholeHertz(settings_.freqOffset)) * kTwoPi;
            kernels::table().rotateStoredByIndex(input + from, out, end - from,
                                                 static_cast<double>(startIndex + 1 + from), omega,
                                                 static_cast<double>(settings_.sampleRate));
        } else {
            kernels::table().fromStored(input + from, out, end - from);
        }
    }
    std::fill(out + (std::clamp(n, from, to) - from), out + (to - from), double2{0.0, 0.0});
}

void DelayStage::applyStoredToStored(const void* input, void* output, double2* work, int32_t n,
                                     int64_t startIndex, WorkerPool* pool, const Storage& storage,
                                     SampleFormat inputFormat) {
    if (status_ != 0) return;
    n = std::clamp(n, 0, fftLength_);
    if (!split_) {
        applyStored(input, work, n, startIndex, inputFormat);
        store(storage, work, output, n);
        return;
    }
    const int64_t recordBytes = bytesPerSample(storage.format);
    // The load in long spans of natural order: its sines and cosines cost
    // less in long runs than in the strips' short ones.
    inSpans(pool, fftLength_, [&](int64_t from, int64_t to) {
        loadStoredSpan(input, work, n, startIndex, static_cast<int32_t>(from), static_cast<int32_t>(to), inputFormat);
    });
    split_->forwardColumns(work, pool);
    const int64_t bundle = SplitFft::kStrip * split_->columns();
    split_->eachBundle(pool, [&](int64_t first) {
        split_->forwardRows(work, first);
        rampSpan(work, startIndex, static_cast<int32_t>(first), static_cast<int32_t>(first + bundle));
        split_->inverseRows(work, first);
    });
    constexpr auto kRun = static_cast<int32_t>(SplitFft::kStrip);
    const bool residual = startIndex + n > (int64_t{1} << 24);
    split_->inverseColumns(work, pool, [&](int64_t at, double2* run) {
        const int32_t count = std::min(kRun, n - static_cast<int32_t>(at));
        if (count <= 0) return;
        if (residual) kernels::table().halfTurnResidual(run, count, static_cast<double>(startIndex + at), 1.0);
        store(storage, run, static_cast<char*>(output) + at * recordBytes, count);
    });
}

void DelayStage::forward(double2* work, WorkerPool* pool) { transform_->forward(work, work, pool); }

void DelayStage::inverse(double2* work, WorkerPool* pool) { transform_->inverse(work, work, pool); }

void DelayStage::rampRun(double2* work, int32_t from, int32_t to, double first, double step, int64_t startIndex,
                         bool rotorsOnly) const {
    if (from >= to) return;
    const double rate = static_cast<double>(settings_.sampleRate);
    const double slope = settings_.delay * -kTwoPi * rate;  // times (p + 1), over N
    const double N = static_cast<double>(fftLength_);
    const kernels::Table& k = kernels::table();
    if (rotorsOnly) {
        // Ones turned by the first turn alone: its cosines and sines, exactly.
        k.rampByIndex(work + from, to - from, first, step, slope, N, 1.0, 0.0, 1.0);
        return;
    }
    const Rotor centring = rotorFor(settings_.delay * kPi * rate);
    const double scale = (startIndex % 2 != 0 ? -1.0 : 1.0) / N;
    if (rampRotors_)
        k.rampByTable(work + from, rampRotors_.get() + from, to - from, centring.u, centring.w, scale);
    else
        k.rampByIndex(work + from, to - from, first, step, slope, N, centring.u, centring.w, scale);
}

bool DelayStage::cacheRamp(WorkerPool* pool) {
    if (status_ != 0) return false;
    rampRotors_.reset();
    std::unique_ptr<double2[]> rotors;
    try {
        rotors = std::make_unique_for_overwrite<double2[]>(static_cast<size_t>(fftLength_) + 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Ones turned by the first turn alone, span by span: the same rotors
    // wherever the spans are cut, on as many threads as the caller has.
    inSpans(pool, int64_t{fftLength_} + 4, [&](int64_t from, int64_t to) {
        std::fill(rotors.get() + from, rotors.get() + to, double2{1.0, 0.0});
        rampPositions(rotors.get(), 0, static_cast<int32_t>(from), static_cast<int32_t>(std::min<int64_t>(to, fftLength_)),
                      true);
    });
    rampRotors_ = std::move(rotors);
    return true;
}

void DelayStage::rampSpan(double2* work, int64_t startIndex, int32_t from, int32_t to) const {
    rampPositions(work, startIndex, from, to, false);
}

void DelayStage::rampPositions(double2* work, int64_t startIndex, int32_t from, int32_t to, bool rotorsOnly) const {
    // The ramp over the centred spectrum, position p holding bin p - N/2,
    // applied where each bin lies without moving it: bin q sits at p = (q +
    // N/2) mod N. Skipping the move multiplies output j by (-1)^j, which is
    // exactly the (-1)^(startIndex + j) that undoes the centring, up to
    // (-1)^startIndex, folded into the scale with the inverse's 1/N.
    const int32_t N = fftLength_;
    const int32_t half = N / 2;
    if (!split_) {
        // Natural order: bins below N/2 sit at p = q + N/2, the others at q - N/2.
        rampRun(work, from, std::min(to, half), static_cast<double>(from + half) + 1.0, 1.0, startIndex, rotorsOnly);
        const int32_t upper = std::max(from, half);
        rampRun(work, upper, to, static_cast<double>(upper - half) + 1.0, 1.0, startIndex, rotorsOnly);
        return;
    }
    // Split order: row r, column c holds bin q = r + R c, so p = r + R ((c +
    // C/2) mod C): two runs of step R per row.
    const auto R = static_cast<int32_t>(split_->rows()), C = static_cast<int32_t>(split_->columns());
    for (int32_t row = from / C; row * C < to; ++row) {
        const int32_t a = std::max(from, row * C) - row * C, b = std::min(to, (row + 1) * C) - row * C;
        const int32_t mid = std::clamp(C / 2, a, b);
        rampRun(work, row * C + a, row * C + mid, static_cast<double>(row) + 1.0 + static_cast<double>(R) * (a + C / 2),
                R, startIndex, rotorsOnly);
        const int32_t c0 = std::max(a, C / 2);
        rampRun(work, row * C + c0, row * C + b, static_cast<double>(row) + 1.0 + static_cast<double>(R) * (c0 - C / 2),
                R, startIndex, rotorsOnly);
    }
}

void DelayStage::finishSpan(double2* work, int32_t n, int64_t startIndex, int32_t from, int32_t to) const {
    // At indices beyond 2^24 the turn by (startIndex + j) * -pi is no longer
    // exactly a sign: rounding leaves a turn of a few ulps, kept as the
    // documented phase has it.
    to = std::min(to, n);
    if (from < to && startIndex + n > (int64_t{1} << 24))
        kernels::table().halfTurnResidual(work + from, to - from, static_cast<double>(startIndex + from), 1.0);
}

}  // namespace corvane
