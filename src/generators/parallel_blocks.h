// A generation's blocks spread over threads: this thread draws the symbols
// and seeds in stream order, workers filter and run the sink program on
// whole blocks, and a writer per output appends them in stream order. The
// same bytes as the plain path for every thread count.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dsp/fir_stream.h"
#include "dsp/random.h"
#include "generators/sink_program.h"
#include "generators/stream_sizing.h"
#include "generators/symbol_stream.h"
#include "parallel/worker_pool.h"

namespace corvane {

class ParallelBlocks {
public:
    // append(output, records, n) returns false to stop. Each output has a
    // writer thread of its own: calls for different outputs may overlap.
    using Append = std::function<bool(size_t output, const void* records, int32_t n)>;

    // At most `slots` blocks in flight. The stream must have two blocks or
    // more, so that the first one gives all its withholding.
    ParallelBlocks(const StreamSizing& sizing, const Waveform& waveform, const SinkProgram& program, int slots,
                   int workers);
    ~ParallelBlocks();

    // The slots, once the program is prepared; false without memory.
    bool allocate();
    // A writer thread per output, waiting for the blocks; false, with none
    // left running, when one cannot be started.
    bool startWriters();
    // The workers, for set-up work before run().
    WorkerPool& pool() { return pool_; }

    // Runs the whole stream, once the writers are started; false once an
    // append returned false (what was in flight is then dropped). Rethrows
    // what a worker threw.
    bool run(Mt19937& symbolGen, SeedSource& seeds, Append append);

private:
    struct Slot;
    enum class Part { First, Middle, Tail };

    size_t acquire();                 // a free slot, or SIZE_MAX once failed
    void dispatch(size_t i);          // hands slot i to a worker
    void compute(Slot& s);            // on a worker
    void writeInOrder(size_t writer);  // on each writer
    void stop();

    StreamSizing sizing_;
    const Waveform& waveform_;
    const SinkProgram& program_;
    SymbolDrawer drawer_;
    int32_t historyImpulses_ = 0;     // impulses before a block that its filter needs
    int32_t withhold_ = 0;            // outputs the stream withholds at its start
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::vector<size_t>> stepsOfWriter_;  // the write steps each writer stores, in order
    std::deque<size_t> free_, inFlight_;  // guarded by mutex_
    int64_t frontSequence_ = 0;           // block number of inFlight_.front()
    std::mutex mutex_;
    std::condition_variable done_;   // a block finished, or the writer should look
    std::condition_variable freed_;  // a slot came free
    bool failed_ = false, stopping_ = false;
    int slotCount_ = 0;
    Append append_;
    std::vector<std::thread> writers_;
    WorkerPool pool_;  // last: joined first, while the slots still exist
};

}  // namespace corvane
