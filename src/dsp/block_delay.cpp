/*
 * Fits the DelayStage engine to the stage interface: prepare() must succeed before process(),
 * which forwards to the engine built there.
 */
#include "dsp/block_delay.h"

#include <bit>

namespace corvane {

Status BlockCircularDelay::prepare(const StreamShape& shape, WorkerPool* pool) {
    const auto length = static_cast<uint32_t>(shape.blockSamples);
    // The sign needs its own test: cast to unsigned, -2^31 has a single bit too.
    if (shape.blockSamples <= 0 || !std::has_single_bit(length))
        return Status::internal("the block-circular delay needs blocks of a power of two");
    // The trailing zeros of a power of two are its log2: 4096 gives 12.
    const int32_t order = std::countr_zero(length);
    engine_ = std::make_unique<DelayStage>(order, DelaySettings{shape.sampleRate, delay_, freqOffset_});
    if (engine_->status() != 0) return Status::resource("cannot plan the delay stage's transform");
    if (shape.samples > shape.blockSamples && !engine_->cacheRamp(pool))
        return Status::resource("not enough memory for the delay stage's rotors");
    onlyBlockPool_ = shape.samples <= shape.blockSamples ? pool : nullptr;
    return Status::ok();
}

Status BlockCircularDelay::process(const double2* src, double2* dst, int32_t count, int64_t t, BlockPort&) const {
    engine_->apply(src, dst, count, t, onlyBlockPool_);
    return Status::ok();
}

}  // namespace corvane
