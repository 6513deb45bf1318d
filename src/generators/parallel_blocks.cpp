#include "generators/parallel_blocks.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "ipp/ipp_buffer.h"
#include "ipp/ipps.h"
#include "parallel/thread_shortfall.h"
#include "samples/sample_formats.h"

namespace corvane {

// One block in flight: the impulses it is made of, with those before it
// that its filter needs; its seeds; its filter, whose output is the block;
// the stage output and the records.
struct ParallelBlocks::Slot {
    std::unique_ptr<FirStream> fir;
    IppBuffer<double2> copy;                  // [L] when a step delays
    IppBuffer<ipp::Ipp8u> records;                 // [writes x L] records, one buffer: large enough for huge pages
    int64_t blockBytes = 0;                   // L records
    void* recordsOf(size_t w) const { return records.get() + w * static_cast<size_t>(blockBytes); }
    std::vector<uint32_t> seeds;              // [seeds per block], in request order
    std::unique_ptr<double[]> re, im;         // [H + M]: H impulses before the block, then its m
    Part part = Part::Middle;
    int32_t m = 0;  // the block's impulses
    int32_t n = 0;  // the samples it gives
    int64_t t = 0;  // stream index of its first sample
    bool ready = false;
    size_t unwritten = 0;  // writers yet to append it
};

ParallelBlocks::ParallelBlocks(const StreamSizing& sizing, const Waveform& waveform, const SinkProgram& program,
                               int slots, int workers)
    : sizing_(sizing), waveform_(waveform), program_(program), drawer_(waveform), slotCount_(slots), pool_(workers) {}

bool ParallelBlocks::allocate() {
    const SinkProgram& program = program_;
    const int32_t L = sizing_.blockSamples, M = sizing_.blockSymbols;
    bool allocated = true;
    // One writer per output: a program writing one output twice keeps its order.
    const std::vector<size_t>& outputs = program.writeOutputs();
    for (size_t w = 0; w < outputs.size(); ++w) {
        auto same = std::find_if(stepsOfWriter_.begin(), stepsOfWriter_.end(),
                                 [&](const std::vector<size_t>& steps) { return outputs[steps.front()] == outputs[w]; });
        if (same == stepsOfWriter_.end())
            stepsOfWriter_.push_back({w});
        else
            same->push_back(w);
    }
    // A program that writes nothing still has its blocks retired in order.
    if (stepsOfWriter_.empty()) stepsOfWriter_.emplace_back();
    for (int k = 0; k < slotCount_; ++k) {
        auto s = std::make_unique<Slot>();
        Slot* raw = s.get();
        s->fir = makePulseFilter(waveform_, L, [this, raw](double2* block, int32_t n) {
            // The count is known beforehand (it placed the block and chose
            // its seeds): a filter giving another breaks the stream.
            if (n != raw->n) throw std::logic_error("a block gave an unexpected number of samples");
            struct Port final : BlockPort {
                ReplayedSeeds replay;
                Slot& slot;
                Port(Slot& s) : replay(s.seeds.data()), slot(s) {}
                SeedSource& seeds() override { return replay; }
                void* records(size_t w) override { return slot.recordsOf(w); }
                Status written(size_t) override { return Status::ok(); }
            } port(*raw);
            if (Status s = program_.run(block, raw->copy.get(), n, raw->t, port); !s)
                throw std::runtime_error(s.message());
        });
        historyImpulses_ = s->fir->impulsesOfHistory(sizing_.samplesPerSymbol);
        withhold_ = s->fir->tapCount() / 2;
        if (program.usesCopy()) {
            s->copy.reset(ipp::ippsMalloc_64fc(L));
            allocated = allocated && s->copy;
        }
        s->blockBytes = L * bytesPerSample(program.storage().format);
        const auto writes = static_cast<int64_t>(program.writeOutputs().size());
        if (writes > 0) {
            s->records.reset(ipp::ippsMalloc_8u(writes * s->blockBytes));
            allocated = allocated && s->records;
        }
        s->seeds.resize(static_cast<size_t>(program.seedsPerBlock()));
        s->re = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(historyImpulses_ + M));
        s->im = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(historyImpulses_ + M));
        slots_.push_back(std::move(s));
        free_.push_back(static_cast<size_t>(k));
    }
    return allocated;
}

ParallelBlocks::~ParallelBlocks() { stop(); }

bool ParallelBlocks::startWriters() {
    try {
        for (size_t w = 0; w < stepsOfWriter_.size(); ++w) writers_.emplace_back([this, w] { writeInOrder(w); });
    } catch (const std::system_error&) {
        recordThreadShortfall(static_cast<int>(stepsOfWriter_.size()), static_cast<int>(writers_.size()));
        stop();
        writers_.clear();
        return false;
    }
    return true;
}

bool ParallelBlocks::run(Mt19937& symbolGen, SeedSource& seeds, Append append) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        append_ = std::move(append);
    }
    const int32_t H = historyImpulses_;
    // The newest H impulses drawn so far; zeros before the stream, as the
    // filter's own history starts.
    std::vector<double> lastRe(static_cast<size_t>(H), 0.0), lastIm(static_cast<size_t>(H), 0.0);
    std::vector<int32_t> symbols(static_cast<size_t>(sizing_.blockSymbols));
    int64_t t = 0;
    bool ok = true;
    auto place = [&](size_t i, Part part, int32_t m, int32_t n) {
        Slot& s = *slots_[i];
        s.part = part;
        s.m = m;
        s.n = n;
        s.t = t;
        t += n;
        std::copy(lastRe.begin(), lastRe.end(), s.re.get());
        std::copy(lastIm.begin(), lastIm.end(), s.im.get());
        if (m > 0) {
            drawer_.draw(symbolGen, m, symbols.data(), s.re.get() + H, s.im.get() + H);
            // The last H of (history, new impulses).
            std::copy(s.re.get() + m, s.re.get() + m + H, lastRe.begin());
            std::copy(s.im.get() + m, s.im.get() + m + H, lastIm.begin());
        }
        if (n > 0)
            for (uint32_t& seed : s.seeds) seed = seeds.next();
        dispatch(i);
    };
    for (int64_t done = 0; done < sizing_.symbols && ok;) {
        const auto m = static_cast<int32_t>(std::min<int64_t>(sizing_.blockSymbols, sizing_.symbols - done));
        const size_t i = acquire();
        ok = i != std::numeric_limits<size_t>::max();
        if (!ok) break;
        const int32_t samples = m * sizing_.samplesPerSymbol;
        if (done == 0)
            place(i, Part::First, m, samples - withhold_);
        else
            place(i, Part::Middle, m, samples);
        done += m;
    }
    if (ok) {
        const size_t i = acquire();
        ok = i != std::numeric_limits<size_t>::max();
        if (ok) place(i, Part::Tail, 0, withhold_);
    }
    if (!ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
    }
    stop();
    pool_.rethrow();
    std::lock_guard<std::mutex> lock(mutex_);
    return !failed_;
}

size_t ParallelBlocks::acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return failed_ || !free_.empty(); });
    if (failed_) return std::numeric_limits<size_t>::max();
    const size_t i = free_.front();
    free_.pop_front();
    return i;
}

void ParallelBlocks::dispatch(size_t i) {
    Slot& s = *slots_[i];
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s.ready = false;
        s.unwritten = stepsOfWriter_.size();
        inFlight_.push_back(i);
    }
    pool_.submit([this, &s] {
        // Marked ready even if the work throws: the pool keeps the exception.
        struct Ready {
            ParallelBlocks& blocks;
            Slot& slot;
            ~Ready() {
                std::lock_guard<std::mutex> lock(blocks.mutex_);
                slot.ready = true;
                blocks.done_.notify_all();
            }
        } ready{*this, s};
        try {
        compute(s);
        } catch (...) {
            // Nothing more is taken or appended: the block's records are not whole.
            {
                std::lock_guard<std::mutex> lock(mutex_);
                failed_ = true;
            }
            freed_.notify_all();
            throw;
        }
    });
}

void ParallelBlocks::compute(Slot& s) {
    const int32_t stride = sizing_.samplesPerSymbol;
    const int32_t H = historyImpulses_;
    switch (s.part) {
        case Part::First:
            s.fir->restart();
            s.fir->pushImpulses(s.re.get() + H, s.im.get() + H, s.m, stride);
            break;
        case Part::Middle:
            s.fir->resumeAfterImpulses(s.re.get(), s.im.get(), H, stride);
            s.fir->pushImpulses(s.re.get() + H, s.im.get() + H, s.m, stride);
            break;
        case Part::Tail:
            s.fir->resumeAfterImpulses(s.re.get(), s.im.get(), H, stride);
            s.fir->finish();
            break;
    }
}

void ParallelBlocks::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    done_.notify_all();
    for (std::thread& w : writers_)
        if (w.joinable()) w.join();
    // Blocks still computing use their slots: wait for them.
    std::unique_lock<std::mutex> lock(mutex_);
    for (size_t i : inFlight_) done_.wait(lock, [&] { return slots_[i]->ready; });
}

void ParallelBlocks::writeInOrder(size_t writer) {
    // Every writer goes through the blocks in order, so the block all of
    // them have written is always the oldest one in flight.
    for (int64_t next = 0;; ++next) {
        size_t i;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            auto position = [&] { return static_cast<size_t>(next - frontSequence_); };
            done_.wait(lock, [&] {
                return failed_ || (position() < inFlight_.size() && slots_[inFlight_[position()]]->ready) ||
                       (stopping_ && position() == inFlight_.size());
            });
            if (failed_ || position() == inFlight_.size()) return;
            i = inFlight_[position()];
        }
        Slot& s = *slots_[i];
        bool ok = true;
        for (size_t k = 0; k < stepsOfWriter_[writer].size() && ok; ++k) {
            const size_t w = stepsOfWriter_[writer][k];
            ok = append_(program_.writeOutputs()[w], s.recordsOf(w), s.n);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (--s.unwritten == 0) {
                inFlight_.pop_front();
                ++frontSequence_;
                free_.push_back(i);
            }
            failed_ = failed_ || !ok;
        }
        freed_.notify_all();
        if (!ok) {
            done_.notify_all();
            return;
        }
    }
}

}  // namespace corvane
