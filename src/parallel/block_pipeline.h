// The block loop of every writer: the blocks of a stream go through a list
// of steps on a few threads, each block in a slot of its own (block k in
// slot k % slots, so at most `slots` blocks are in flight). A step taken in
// stream order runs for one block at a time, in block order: a read, a
// stage that keeps the stream's past, an append. The other steps run for
// any blocks at once. Blocks retire in order once their last step is done,
// and progress is reported on the calling thread after each one. The first
// failed step, or a stop asked by the progress, ends the run once the steps
// in flight are done; no other step starts. On one thread, each block's
// steps run in a row on the caller: the same loop, with one worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/status.h"
#include "parallel/worker_pool.h"

namespace corvane {

struct PipelineRun;

class BlockPipeline {
public:
    enum class Order { Stream, Any };
    struct Step {
        Order order;
        // Works on block `block` in slot `slot`; a failure ends the run.
        std::function<Status(int slot, int64_t block)> run;
    };
    // After block `block` retired, before its slot is taken again; false
    // stops the run as interrupted.
    using Retired = std::function<bool(int64_t block)>;

    // The caller and up to threads - 1 threads of the pipeline's own: one
    // the system refuses leaves fewer, noted as the pool notes it.
    BlockPipeline(int threads, int slots);

    int slots() const { return slots_; }
    int threads() const { return pool_.workers() + 1; }

    // Runs blocks 0 .. blocks - 1 through steps; the first failure, or
    // Interrupted. What a step throws is its failure.
    Status run(int64_t blocks, const std::vector<Step>& steps, const Retired& retired);

    // From the first step of block `block`, taken in stream order: the
    // stream ends before it (an input that ended early), so the block and
    // those after it are not run; for a run of an unknown number of blocks.
    void endStreamAt(int64_t block);

private:
    int slots_;
    WorkerPool pool_;
    std::shared_ptr<PipelineRun> current_;  // the run going on
};

}  // namespace corvane
