// The continuous delay line and the phase-law shifter as stages of a block
// chain, for a copy that is a true delay and a frequency offset of any real
// size.
#pragma once

#include <cstdint>
#include <functional>

#include "dsp/continuous_delay.h"
#include "dsp/phase_law.h"
#include "dsp/stage.h"

namespace corvane {

// The stream delayed by a law of the output index, read from its true past.
// Output index = input index - latency(): block t's outputs are t -
// latency() onward. Keeps the past itself, so its blocks come in stream
// order; the pool given to prepare() renders each block's outputs in parts.
class ContinuousDelayStage final : public Stage {
public:
    // The law of outputs first .. first + count - 1, asked once per block
    // in stream order: a delay that follows a path.
    using LawOfBlock = std::function<DelayLaw(int64_t first, int32_t count)>;

    // range bounds every law the stage is given, in samples.
    ContinuousDelayStage(const ContinuousDelay::Settings& range, const DelayLaw& law);
    ContinuousDelayStage(const ContinuousDelay::Settings& range, LawOfBlock lawOfBlock);

    // The law for the blocks that follow (within the range).
    void setLaw(const DelayLaw& law) { line_.setLaw(law); }

    Status prepare(const StreamShape& shape, WorkerPool* pool) override;
    Status process(const double2* src, double2* dst, int32_t count, int64_t t, BlockPort& port) const override;
    bool keepsPast() const override { return true; }
    int64_t latency() const override { return line_.latency(); }
    int64_t preRoll() const override { return line_.preRoll(); }

private:
    mutable ContinuousDelay line_;  // its history follows the blocks
    LawOfBlock lawOfBlock_;         // empty: the law set
    WorkerPool* pool_ = nullptr;
};

// Turns sample t + j by the law at index t + j - indexOrigin: a stream that
// starts before the reference's first sample (a pre-roll) keeps the phase of
// the reference's indices.
class PhaseShiftStage final : public Stage {
public:
    // The law of samples first .. first + count - 1 (indices less the
    // origin), asked once per block; blocks may come in any order.
    using LawOfBlock = std::function<PhaseLaw(int64_t first, int32_t count)>;

    explicit PhaseShiftStage(const PhaseLaw& law, int64_t indexOrigin = 0) : shifter_(law), origin_(indexOrigin) {}
    PhaseShiftStage(LawOfBlock lawOfBlock, int64_t indexOrigin = 0)
        : shifter_(PhaseLaw{}), origin_(indexOrigin), lawOfBlock_(std::move(lawOfBlock)) {}

    void setLaw(const PhaseLaw& law) { shifter_.setLaw(law); }

    // pool, when not null, turns each block in parts: a sample's turn
    // depends on its index alone, so the bits are the same.
    Status prepare(const StreamShape&, WorkerPool* pool) override;
    Status process(const double2* src, double2* dst, int32_t count, int64_t t, BlockPort&) const override;

private:
    PhaseShifter shifter_;
    int64_t origin_;
    LawOfBlock lawOfBlock_;  // empty: the shifter's law
    WorkerPool* pool_ = nullptr;
};

}  // namespace corvane
