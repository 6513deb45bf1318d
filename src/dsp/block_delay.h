// The block-circular delay as a stage: each block delayed by itself through
// the DelayStage engine, planned for the stream's blocks when prepared.
#pragma once

#include <memory>

#include "dsp/delay_stage.h"
#include "dsp/stage.h"

namespace corvane {

class BlockCircularDelay final : public Stage {
public:
    BlockCircularDelay(double delaySeconds, double freqOffsetHz) : delay_(delaySeconds), freqOffset_(freqOffsetHz) {}

    // Blocks of 2^k samples (blockSamples a power of two); a stream of more
    // than one block turns its bins by rotors computed here once, a stream
    // of one block spreads that block's steps over `pool` when there is one.
    Status prepare(const StreamShape& shape, WorkerPool* pool) override;
    Status process(const double2* src, double2* dst, int32_t count, int64_t t, BlockPort& port) const override;

private:
    double delay_, freqOffset_;
    std::unique_ptr<DelayStage> engine_;
    WorkerPool* onlyBlockPool_ = nullptr;  // one block: one process() call, none beside it
};

}  // namespace corvane
