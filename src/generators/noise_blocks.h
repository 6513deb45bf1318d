// The noise recording in blocks. Which MT19937 outputs become values
// depends on the data, so each stream's candidates are drawn in order, block
// after block (the two streams beside each other); turning a block's
// accepted candidates into values and records depends on nothing else, so
// blocks do that in any order. The file is the one a single loop of
// NormalSource draws would write, byte for byte.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/random.h"
#include "core/job_options.h"
#include "core/sample_types.h"

namespace corvane {

class NoiseBlocks {
public:
    static constexpr int32_t kBlock = int32_t{1} << 17;  // samples per block of work and per write

    // total samples: real parts from (gx, sx), imaginary from (gy, sy). The
    // generators must be fresh (at the start of a twist).
    // The records are stored as `storage` says.
    NoiseBlocks(Mt19937& gx, Mt19937& gy, const NormalSource& sx, const NormalSource& sy, int64_t total,
                const Storage& storage);
    ~NoiseBlocks();
    NoiseBlocks(const NoiseBlocks&) = delete;
    NoiseBlocks& operator=(const NoiseBlocks&) = delete;

    // `slots` blocks in flight; false when memory is short.
    bool allocate(int slots);

    int64_t blocks() const { return (total_ + kBlock - 1) / kBlock; }
    int32_t sizeOf(int64_t block) const;
    // In block order, for each stream apart: its candidates for the block.
    void draw(int stream, int slot, int64_t block);
    // Any order once drawn: the block's records.
    void make(int slot, int64_t block);
    const void* records(int slot) const;
    int64_t recordBytes() const;

private:
    struct Slot;
    class CandidateStream;
    const NormalSource& sx_;
    const NormalSource& sy_;
    int64_t total_;
    Storage storage_;
    std::unique_ptr<CandidateStream> streams_[2];
    std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace corvane
