// The short program of stages a generator runs on every filtered block,
// whoever runs it: a list of stages, each reading one of the block's two
// buffers and writing one, owned by the program.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/storage.h"
#include "dsp/random.h"
#include "dsp/stage.h"

namespace corvane {

// Answers seed requests with seeds drawn beforehand, in their order.
class ReplayedSeeds final : public SeedSource {
public:
    explicit ReplayedSeeds(const uint32_t* seeds) : next_(seeds) {}
    uint32_t next() override { return *next_++; }

private:
    const uint32_t* next_;
};

class SinkProgram {
public:
    // `Block` is the filtered block itself, `Copy` a second buffer of the
    // block's length, for what a stage makes of it.
    enum class Buffer { Block, Copy };

    // Appends a stage reading `from` and writing `to` (the same buffer: in place).
    SinkProgram& then(std::unique_ptr<Stage> stage, Buffer from, Buffer to);
    // The block-circular delay of the block into the copy.
    SinkProgram& delay(double delaySeconds, double freqOffsetHz);
    // Noise in place, snrDb below the buffer's measured power, or below
    // powerDb (dB of |x|^2) when that is not negative.
    SinkProgram& noise(Buffer b, double snrDb, double powerDb = -1.0);
    // The buffer converted into the records of `output`.
    SinkProgram& write(Buffer b, size_t output);
    // How every write stores its records (before prepare); plain ci16_le unless set.
    SinkProgram& storeAs(const Storage& storage);
    const Storage& storage() const { return storage_; }

    // Makes the noise and write stages (a noise step whose buffer is written
    // next becomes one pass with the conversion) and prepares every stage.
    Status prepare(const StreamShape& shape, WorkerPool* pool);

    // Seeds one non-empty block asks for; an empty block asks none.
    int seedsPerBlock() const;
    bool usesCopy() const;
    // Whether a stage reads the stream's past: such a program runs its
    // blocks in stream order, one at a time.
    bool needsHistory() const;
    // The output of each write, in the order the program writes.
    const std::vector<size_t>& writeOutputs() const { return writeOutputs_; }

    // Runs the prepared stages on block[0 .. n-1] at stream index t; copy
    // has room for a block. Stops at the first failed stage. With history,
    // blocks must come in stream order.
    Status run(double2* block, double2* copy, int32_t n, int64_t t, BlockPort& port) const;

private:
    struct Step {
        std::unique_ptr<Stage> stage;  // null for noise and write until prepared
        Buffer from, to;
        double snrDb = 0;   // noise
        double powerDb = -1.0;
        size_t output = 0;  // write
        enum class Made { Given, Noise, Write } made = Made::Given;
        // With history: the stage's source, its past first.
        mutable std::vector<double2> past;
    };
    const double2* withPast(const Step& step, const double2* src, int32_t n) const;
    std::vector<Step> steps_;
    std::vector<size_t> writeOutputs_;
    Storage storage_;
};

}  // namespace corvane
