/*
 * Cuts a stream into blocks with known sizes and positions, then produces each block's samples in
 * a slot of its own. The constructor makes the plan, allocate makes the slots, and draw then
 * filter fill a slot for one block. draw advances state shared by all slots, namely the generators
 * and the newest impulses, so it must run one block at a time in order. filter needs only what
 * draw left in the slot, so different slots may filter in any order. A slot must be finished with
 * before it is drawn again.
 */
#include "generators/symbol_blocks.h"

#include <algorithm>

#include "generators/sink_program.h"
#include "generators/synth_stream.h"
#include "ipp/ipp_buffer.h"
#include "ipp/ipps.h"

namespace corvane {

// Sample counts follow from the filter's delay, and t is their running sum. With 20 symbols of 4
// samples, 8 symbols a block, withhold 12 and firstIndex 0, the blocks hold 20, 32, 16 and a tail
// of 12 samples, starting at 0, 20, 52 and 68: 80 in all.
std::vector<BlockPlan> planBlocks(const StreamSizing& sizing, int32_t withhold, int64_t firstIndex,
                                  int64_t zeroSamples) {
    using Part = BlockPlan::Part;
    std::vector<BlockPlan> plan;
    int64_t t = firstIndex;
    auto add = [&](Part part, int64_t m, int64_t n) {
        plan.push_back({part, static_cast<int32_t>(m), static_cast<int32_t>(n), t});
        t += n;
    };
    const int32_t P = sizing.samplesPerSymbol;
    for (int64_t done = 0; done < sizing.symbols;) {
        const int64_t m = std::min<int64_t>(sizing.blockSymbols, sizing.symbols - done);
        // A first push shorter than the withholding gives nothing; the tail
        // then gives what the stream holds.
        add(done == 0 ? Part::First : Part::Middle, m, done == 0 ? std::max<int64_t>(0, m * P - withhold) : m * P);
        done += m;
    }
    // With 2 symbols of 4 samples and withhold 12, the first block is empty and the tail gives all
    // 8.
    if (sizing.symbols > 0) add(Part::Tail, 0, std::min<int64_t>(withhold, sizing.symbols * P));
    for (int64_t left = zeroSamples; left > 0;) {
        const int64_t n = std::min<int64_t>(sizing.blockSamples, left);
        add(Part::Zeros, 0, n);
        left -= n;
    }
    return plan;
}

// With blocks of 16, 40 samples become 16, 16 and 8. The zeros open a new block rather than fill
// up the short one. m stays 0, so draw takes no symbols.
std::vector<BlockPlan> planSynthBlocks(const StreamSizing& sizing, int64_t firstIndex, int64_t zeroSamples) {
    std::vector<BlockPlan> plan;
    int64_t t = firstIndex;
    auto add = [&](BlockPlan::Part part, int64_t total) {
        for (int64_t left = total; left > 0;) {
            const int64_t n = std::min<int64_t>(sizing.blockSamples, left);
            plan.push_back({part, 0, static_cast<int32_t>(n), t});
            t += n;
            left -= n;
        }
    };
    add(BlockPlan::Part::Synth, sizing.samples);
    add(BlockPlan::Part::Zeros, zeroSamples);
    return plan;
}

// The filter's callback holds the slot's address, so a slot must stay where it was made; slots_
// therefore holds pointers, which may move when it grows.
struct SymbolBlocks::Slot final : BlockPort {
    std::unique_ptr<FirStream> fir;
    double2* filtered = nullptr;  // what the filter last gave: its own buffer
    int32_t got = 0;
    IppBuffer<double2> own;    // [L] for zero rolls and the synthesiser's samples
    IppBuffer<double2> copy;   // [L] when a stage writes the copy
    IppBuffer<ipp::Ipp8u> recordBuffer;  // [writes x L] records, one buffer: large enough for huge pages
    int64_t blockBytes = 0;               // L records
    std::vector<uint32_t> seedList;  // [seeds per block], in request order
    ReplayedSeeds replay{nullptr};
    std::unique_ptr<double[]> re, im;  // [H + M]: H impulses before the block, then its m

    SeedSource& seeds() override { return replay; }
    void* records(size_t w) override { return recordBuffer.get() + w * static_cast<size_t>(blockBytes); }
    // Nothing to do here: the records stay in the slot and are fetched through
    // SymbolBlocks::records.
    Status written(size_t) override { return Status::ok(); }
};

SymbolBlocks::SymbolBlocks(const StreamSizing& sizing, const Waveform& waveform, int64_t firstIndex,
                           int64_t zeroSamples, const SynthStream* synth)
    : sizing_(sizing),
      waveform_(waveform),
      synth_(synth),
      drawer_(waveform),
      symbols_(size_t(std::max(sizing.blockSymbols, 0))) {
    // This filter has no receiver and processes nothing; it only tells the history length and tap
    // count the plan needs.
    const auto fir = makePulseFilter(waveform, std::max(sizing.blockSamples, 1), {});
    historyImpulses_ = synth ? 0 : fir->impulsesOfHistory(sizing.samplesPerSymbol);
    plan_ = synth ? planSynthBlocks(sizing, firstIndex, zeroSamples)
                  : planBlocks(sizing, fir->tapCount() / 2, firstIndex, zeroSamples);
    // Zeros stand for the impulses before the stream, until enough symbols have been drawn to push
    // them out.
    lastRe_.assign(size_t(historyImpulses_), 0.0);
    lastIm_.assign(size_t(historyImpulses_), 0.0);
}

SymbolBlocks::~SymbolBlocks() = default;

bool SymbolBlocks::allocate(int slots, bool copy, size_t writes, int64_t recordBytes, int seeds) {
    const int32_t L = sizing_.blockSamples, M = synth_ ? 0 : sizing_.blockSymbols, H = historyImpulses_;
    // Zero blocks come last in a plan, so looking at the final one is enough.
    const bool own = synth_ || (!plan_.empty() && plan_.back().part == BlockPlan::Part::Zeros);
    bool ok = true;
    for (int k = 0; k < slots; ++k) {
        auto s = std::make_unique<Slot>();
        Slot* raw = s.get();
        // Each call replaces got instead of adding to it, so filter compares the count of the last
        // call only.
        s->fir = makePulseFilter(waveform_, L, [raw](double2* samples, int32_t n) {
            raw->filtered = samples;
            raw->got = n;
        });
        s->blockBytes = L * recordBytes;
        if (own) s->own.reset(ipp::ippsMalloc_64fc(L));
        if (copy) s->copy.reset(ipp::ippsMalloc_64fc(L));
        if (writes > 0) s->recordBuffer.reset(ipp::ippsMalloc_8u(static_cast<int64_t>(writes) * s->blockBytes));
        // Only buffers that were asked for count as failures. After false the slots exist but may
        // lack buffers, so they must not be used.
        ok = ok && (!own || s->own) && (!copy || s->copy) && (writes == 0 || s->recordBuffer);
        s->seedList.resize(static_cast<size_t>(seeds));
        s->re = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(H + M));
        s->im = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(H + M));
        slots_.push_back(std::move(s));
    }
    return ok;
}

void SymbolBlocks::draw(int slot, int64_t block, Mt19937& symbolGen, SeedSource& seeds) {
    Slot& s = *slots_[size_t(slot)];
    const BlockPlan& p = plan(block);
    const int32_t H = historyImpulses_, m = p.m;
    // The slot takes its own copy of the history, since later draws overwrite the shared one
    // before this block may be filtered.
    std::copy(lastRe_.begin(), lastRe_.end(), s.re.get());
    std::copy(lastIm_.begin(), lastIm_.end(), s.im.get());
    if (m > 0) {
        // With H = 3 and m = 2 the slot holds a b c d e, and c d e become the next history. A
        // block shorter than H thus keeps part of the old one.
        drawer_.draw(symbolGen, m, symbols_.data(), s.re.get() + H, s.im.get() + H);
        // The last H of (history, new impulses).
        std::copy(s.re.get() + m, s.re.get() + m + H, lastRe_.begin());
        std::copy(s.im.get() + m, s.im.get() + m + H, lastIm_.begin());
    }
    // A seed taken for an empty block would shift the seeds of every later block.
    if (p.n > 0)
        for (uint32_t& seed : s.seedList) seed = seeds.next();
    // Sets the replay back to the first seed of the list for the new block.
    s.replay = ReplayedSeeds(s.seedList.data());
}

Status SymbolBlocks::filter(int slot, int64_t block) {
    Slot& s = *slots_[size_t(slot)];
    const BlockPlan& p = plan(block);
    const int32_t stride = sizing_.samplesPerSymbol, H = historyImpulses_;
    FirStream& fir = *s.fir;
    // No plan has -1 samples, so a filter that never calls back fails the check below, even where
    // 0 were expected.
    s.got = -1;
    switch (p.part) {
        // The slot's filter may still hold the state of another block, so each filtered part
        // begins with a restart or a resume.
        case BlockPlan::Part::First:
            fir.restart();
            fir.pushImpulses(s.re.get() + H, s.im.get() + H, p.m, stride);
            break;
        case BlockPlan::Part::Middle:
            fir.resumeAfterImpulses(s.re.get(), s.im.get(), H, stride);
            fir.pushImpulses(s.re.get() + H, s.im.get() + H, p.m, stride);
            break;
        // The tail has no new symbols; draw left it the last H impulses. In the short case the
        // stream's own are at the end of those, hence the offset H - all.
        case BlockPlan::Part::Tail:
            if (sizing_.symbols * stride < fir.tapCount() / 2) {
                // A stream shorter than the withholding: the filter that
                // took all of it, whose history holds every impulse.
                const auto all = static_cast<int32_t>(sizing_.symbols);
                fir.restart();
                fir.pushImpulses(s.re.get() + H - all, s.im.get() + H - all, all, stride);
            } else {
                fir.resumeAfterImpulses(s.re.get(), s.im.get(), H, stride);
            }
            fir.finish();
            break;
        // With a plan starting at 1000 and blocks of 16, the second block has t = 1016 and is
        // filled from sample 16.
        case BlockPlan::Part::Synth:
            // Stream sample 0 is the synthesiser's first.
            synth_->fill(p.t - plan_.front().t, p.n, s.own.get());
            s.filtered = s.own.get();
            s.got = p.n;
            break;
        case BlockPlan::Part::Zeros:
            // Cleared for each block, because stages working in place may have written to this
            // buffer.
            std::fill(s.own.get(), s.own.get() + p.n, double2{0.0, 0.0});
            s.filtered = s.own.get();
            s.got = p.n;
            break;
    }
    // The count is known beforehand (it placed the block and chose its
    // seeds): a filter giving another would break the stream.
    if (s.got != p.n) return Status::internal("a block gave an unexpected number of samples");
    return Status::ok();
}

// Valid only after filter has run for the slot, and may point elsewhere after the next run.
double2* SymbolBlocks::block(int slot) const { return slots_[size_t(slot)]->filtered; }
// Null unless allocate was asked for copies.
double2* SymbolBlocks::copy(int slot) const { return slots_[size_t(slot)]->copy.get(); }
BlockPort& SymbolBlocks::port(int slot) const { return *slots_[size_t(slot)]; }
const void* SymbolBlocks::records(int slot, size_t write) const { return slots_[size_t(slot)]->records(write); }

}  // namespace corvane
