// A generation's stream as the blocks its pulse filter gives, each of which
// a slot filters apart from the others, given the impulses before it: the
// first push (less the filter's withholding), one push per block of
// symbols, the tail the filter's finish gives, then the zero rolls. The
// same samples, bit for bit, as one filter over the whole stream. Or the
// waveform synthesiser's stream, whose samples are a function of their
// index: blocks of the sizing's length, then the zero rolls.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/seed_source.h"
#include "core/status.h"
#include "dsp/random.h"
#include "dsp/stage.h"
#include "generators/stream_sizing.h"
#include "generators/symbol_stream.h"

namespace corvane {

class SynthStream;

struct BlockPlan {
    enum class Part { First, Middle, Tail, Synth, Zeros } part = Part::First;
    int32_t m = 0;  // symbols drawn for the block
    int32_t n = 0;  // samples it holds
    int64_t t = 0;  // stream index of its first sample
};

// The blocks of `sizing`'s symbols, the first at stream index firstIndex,
// then zeroSamples zeros in blocks of at most a block's length; withhold is
// the filter's (half its taps).
std::vector<BlockPlan> planBlocks(const StreamSizing& sizing, int32_t withhold, int64_t firstIndex,
                                  int64_t zeroSamples);
// The synthesiser's: blocks of the sizing's length, then the zeros.
std::vector<BlockPlan> planSynthBlocks(const StreamSizing& sizing, int64_t firstIndex, int64_t zeroSamples);

class SymbolBlocks {
public:
    // synth, when not null, makes the stream instead of the symbols.
    SymbolBlocks(const StreamSizing& sizing, const Waveform& waveform, int64_t firstIndex, int64_t zeroSamples,
                 const SynthStream* synth = nullptr);
    ~SymbolBlocks();

    // `slots` slots, each with a copy buffer when `copy` is set, records of
    // recordBytes for `writes` writes and room for `seeds` seeds; false
    // without memory.
    bool allocate(int slots, bool copy, size_t writes, int64_t recordBytes, int seeds);

    int64_t blocks() const { return static_cast<int64_t>(plan_.size()); }
    const BlockPlan& plan(int64_t block) const { return plan_[static_cast<size_t>(block)]; }

    // In block order: the block's symbols, after those its filter needs
    // from before it, and its seeds (none for an empty block).
    void draw(int slot, int64_t block, Mt19937& symbolGen, SeedSource& seeds);
    // In any order once drawn: the block's samples, into block(slot).
    Status filter(int slot, int64_t block);

    double2* block(int slot) const;
    double2* copy(int slot) const;
    // The block's seeds as drawn, and its write records.
    BlockPort& port(int slot) const;
    const void* records(int slot, size_t write) const;

private:
    struct Slot;
    StreamSizing sizing_;
    const Waveform& waveform_;
    const SynthStream* synth_;
    SymbolDrawer drawer_;
    std::vector<BlockPlan> plan_;
    int32_t historyImpulses_ = 0;  // impulses before a block that its filter needs
    std::vector<double> lastRe_, lastIm_;  // the newest of them drawn so far
    std::vector<int32_t> symbols_;         // [M] the draw's scratch
    std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace corvane
