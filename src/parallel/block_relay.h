// The block loop of a job that reads, computes and writes each block in
// stream order through a few slots of records. With overlap, block k + 1 is
// read and block k - 1 written while block k is computed, the read and the
// write each on a thread of its own (three slots); without it, a block's
// steps run one after another on this thread (one slot). Progress is
// reported on this thread after each block is written, in order; the first
// failed step ends the loop once the steps in flight are done.
#pragma once

#include <cstdint>
#include <functional>

#include "core/status.h"
#include "parallel/background_step.h"

namespace corvane {

struct RelaySteps {
    // Reads the next block into a slot; got 0 at the end of the input.
    std::function<Status(int slot, int64_t& got)> read;
    // Turns the slot's got samples, the first at stream index t.
    std::function<void(int slot, int64_t got, int64_t t)> compute;
    std::function<Status(int slot, int64_t got)> write;
    // The samples written so far; false stops the loop as interrupted.
    std::function<bool(int64_t written)> progress;
};

class BlockRelay {
public:
    BlockRelay(bool overlap, RelaySteps steps) : overlap_(overlap), steps_(std::move(steps)) {}
    ~BlockRelay() { reader_.wait(); }

    int slots() const { return overlap_ ? 3 : 1; }
    // With overlap, starts the first read now, so that it runs beside the
    // set-up that precedes run(); without it, does nothing.
    void startFirstRead();
    // The whole loop; the first failure, or Interrupted.
    Status run();

private:
    Status runInRow();
    Status runOverlapped();

    bool overlap_;
    RelaySteps steps_;
    BackgroundStep reader_;
    bool firstReadStarted_ = false;
    int64_t nextGot_ = 0;  // what the read in flight got
};

}  // namespace corvane
