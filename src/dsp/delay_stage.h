// Frequency shift and fractional delay of sample blocks, with phases that run
// on across the blocks of a stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/transform.h"
#include "core/sample_types.h"
#include "core/storage.h"

namespace corvane {

class WorkerPool;

struct DelaySettings {
    int64_t sampleRate = 0;  // samples per second
    double delay = 0;        // seconds, positive is later
    double freqOffset = 0;   // hertz, applied in whole hertz
};

// Multiplies sample k by e^(2 pi i freqHz (startIndex + k + 1) / sampleRate):
// one sample ahead of its own index. Each phase comes straight from its
// index, so splitting a block changes nothing and no error accumulates.
// A sampleRate of 0 gives a non-finite block.
void shiftFrequency(double2* block, int32_t n, int64_t sampleRate, int32_t freqHz, int64_t startIndex);

// Hertz as applied: truncated toward zero, saturated to the 32-bit range
// beyond it (so ±infinity gives the range's ends). A non-number gives 0, no
// shift, as a non-number sample stores 0.
int32_t wholeHertz(double freqOffset);

// Delays each block by itself by delay·sampleRate samples (any real number)
// through a linear phase ramp over the FFT of the zero-padded block, after an
// optional shift by wholeHertz(freqOffset). For output j < n the result is
// the block delayed circularly within fftLength samples, times the constant
// e^(-2 pi i D / fftLength), times -1 when startIndex is odd. A non-finite
// delay gives a non-finite block.
class DelayStage {
public:
    // Plans a power-of-two Transform of 2^order points, unscaled both ways
    // (split from Transform::kSplitOrder up).
    static constexpr int32_t kSplitOrder = Transform::kSplitOrder;
    DelayStage(int32_t order, const DelaySettings& settings);
    ~DelayStage();

    int status() const { return status_; }  // 0 = planned, else the engine's error
    int32_t fftLength() const { return fftLength_; }  // 0 when the order is out of range

    const DelaySettings& settings() const { return settings_; }

    // input[0 .. n-1] is read; work holds fftLength samples and on return
    // work[0 .. n-1] is the delayed block (the rest is scratch). n is clamped
    // to [0, fftLength]. An unplanned stage leaves work untouched. pool,
    // when not null, shares the block's steps, with the same result.
    void apply(const double2* input, double2* work, int32_t n, int64_t startIndex, WorkerPool* pool = nullptr);

    // apply() of stored records of inputFormat, converted exactly on the way in.
    void applyStored(const void* input, double2* work, int32_t n, int64_t startIndex,
                     SampleFormat inputFormat = SampleFormat::Ci16Le);

    // Computes the ramp's per-bin rotors once, for a stage that will see
    // many blocks: apply() then reads them instead of a sine and cosine per
    // bin, with the same result. Costs fftLength rotors of memory; call
    // before the blocks. False without memory.
    // pool, when not null, shares the work.
    bool cacheRamp(WorkerPool* pool = nullptr);

    // The same in steps, for callers that spread one block over threads.
    // The element-wise steps take any span [from, to) of their range, in any
    // order or at the same time, with the same result; the transforms take
    // the whole block. apply() is loadSpan over [0, fftLength), forward,
    // rampSpan over [0, fftLength), inverse and finishSpan over [0, n). All
    // assume a planned stage and n within [0, fftLength].
    void loadSpan(const double2* input, double2* work, int32_t n, int64_t startIndex, int32_t from, int32_t to);
    void loadStoredSpan(const void* input, double2* work, int32_t n, int64_t startIndex, int32_t from, int32_t to,
                        SampleFormat inputFormat = SampleFormat::Ci16Le);
    // pool, when not null, may run parts of a split transform.
    void forward(double2* work, WorkerPool* pool = nullptr);
    void rampSpan(double2* work, int64_t startIndex, int32_t from, int32_t to) const;
    void inverse(double2* work, WorkerPool* pool = nullptr);
    void finishSpan(double2* work, int32_t n, int64_t startIndex, int32_t from, int32_t to) const;

    // applyStored() with the output stored as `storage` says in records
    // output[0 .. n-1] (which may be input: every input record is read
    // before the first output is stored), the same bits as the steps above. With a split transform the element-wise
    // steps ride on its passes, three passes over work instead of eight;
    // pool, when not null, runs them.
    void applyStoredToStored(const void* input, void* output, double2* work, int32_t n, int64_t startIndex,
                             WorkerPool* pool, const Storage& storage = {},
                             SampleFormat inputFormat = SampleFormat::Ci16Le);

private:
    // loadStoredSpan's samples [from, to) written to out[0 .. to - from).
    void loadStoredInto(const void* input, SampleFormat inputFormat, double2* out, int32_t n, int64_t startIndex,
                        int32_t from, int32_t to) const;
    void transformAndRamp(double2* work, int64_t startIndex);

    // Ramps positions [from, to), or with rotorsOnly writes the first turn's
    // rotors there.
    void rampPositions(double2* work, int64_t startIndex, int32_t from, int32_t to, bool rotorsOnly) const;
    // The same for one stretch where bin p + 1 runs from `first` by `step`.
    void rampRun(double2* work, int32_t from, int32_t to, double first, double step, int64_t startIndex,
                 bool rotorsOnly) const;

    const DelaySettings settings_;
    std::unique_ptr<double2[]> rampRotors_;  // [fftLength + 4] when cached, by position
    std::unique_ptr<Transform> transform_;
    const SplitFft* split_ = nullptr;  // the transform's, from kSplitOrder up
    int32_t fftLength_ = 0;
    int status_ = 0;
};

}  // namespace corvane
