// One step of a signal chain. A stage is made once with its settings, which
// do not change afterwards; it is prepared once with the shape of the stream
// it will see (and the pool it may spread set-up work over); then it turns
// blocks of the stream, one call per block, from a source buffer into a
// destination buffer, the block's first sample at stream index t.
//
// process() is const and may run for several blocks at once on different
// threads, in any order: whatever varies along the stream (a phase, a delay
// or an offset that follows a law of time) is worked out from t, so that a
// block's result depends on its place in the stream alone. A stage that
// needs the stream's past before a block says how many samples in
// history(): src[-history() .. -1] then hold them (zeros before the stream
// starts), and the chain runs such a program's blocks in stream order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sample_types.h"
#include "core/seed_source.h"
#include "core/status.h"

namespace corvane {

class WorkerPool;

// What a stage is told before the first block.
struct StreamShape {
    int64_t sampleRate = 0;    // samples per second
    int64_t samples = 0;       // in the whole stream
    int32_t blockSamples = 0;  // the most a block holds: every destination has room for this many
};

// What one block's stages draw on besides their buffers: the block's seeds,
// in the order its stages ask, and the records its write stages fill.
class BlockPort {
public:
    virtual SeedSource& seeds() = 0;
    // Where write number `write` of the program stores the block's records
    // (of the program's storage format).
    virtual void* records(size_t write) = 0;
    // Those records are complete; a failed status stops the program.
    virtual Status written(size_t write) = 0;

protected:
    ~BlockPort() = default;
};

class Stage {
public:
    virtual ~Stage() = default;

    // Plans and allocates for the stream; pool, when not null, may share the
    // work. A failure is a resource error and leaves the stage unusable.
    virtual Status prepare(const StreamShape& shape, WorkerPool* pool) = 0;

    // dst[0 .. count) from src[0 .. count) (and its history); dst may be
    // src, and dst[count .. blockSamples) is the stage's scratch.
    virtual Status process(const double2* src, double2* dst, int32_t count, int64_t t, BlockPort& port) const = 0;

    // Seed requests one non-empty block makes.
    virtual int seedsPerBlock() const { return 0; }
    // Samples of the stream's past that process() reads before src[0].
    virtual int32_t history() const { return 0; }
    // Whether process() keeps what it needs of the past inside the stage: its
    // blocks then come in stream order, one at a time, like those of a stage
    // with history.
    virtual bool keepsPast() const { return false; }
    // Lookahead: block t's outputs are stream indices t - latency() on, so
    // the stream must run latency() samples past its end for them all.
    virtual int64_t latency() const { return 0; }
    // Input samples before stream index 0 that outputs from 0 on read: a
    // generated stream emits them first for a copy full of signal.
    virtual int64_t preRoll() const { return 0; }
};

}  // namespace corvane
