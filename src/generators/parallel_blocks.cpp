#include "generators/parallel_blocks.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "dsp/symbols.h"
#include "ipp/ipps.h"

namespace corvane {

namespace {
struct IppDeleter {
    void operator()(void* p) const { ipp::ippsFree(p); }
};
template <class T>
using IppBuffer = std::unique_ptr<T, IppDeleter>;
}  // namespace

// One block in flight: the impulses it is made of, with those before it
// that its filter needs; its seeds; its filter, whose output is the block;
// the stage output and the records.
struct ParallelBlocks::Slot {
    std::unique_ptr<FirStream> fir;
    IppBuffer<double2> copy;                  // [L] when a step delays
    std::vector<IppBuffer<short2>> records;   // [writes][L]
    std::vector<uint32_t> seeds;              // [seeds per block], in request order
    std::vector<int32_t> symbols;             // [M]
    std::vector<double> re, im;               // [H + M]: H impulses before the block, then its m
    Part part = Part::Middle;
    int32_t m = 0;  // the block's impulses
    int32_t n = 0;  // the samples it gives
    int64_t t = 0;  // stream index of its first sample
    bool ready = false;
};

ParallelBlocks::ParallelBlocks(const StreamSizing& sizing, const SinkProgram& program, int slots, int workers)
    : sizing_(sizing), program_(program), pool_(workers) {
    const int32_t L = sizing.blockSamples, M = sizing.blockSymbols;
    for (int k = 0; k < slots; ++k) {
        auto s = std::make_unique<Slot>();
        Slot* raw = s.get();
        s->fir = makePulseFilter(L, [this, raw](double2* block, int32_t n) {
            // The count is known beforehand (it placed the block and chose
            // its seeds): a filter giving another breaks the stream.
            if (n != raw->n) throw std::logic_error("a block gave an unexpected number of samples");
            ReplayedSeeds replay(raw->seeds.data());
            program_.run(
                block, raw->copy.get(), n, raw->t, replay, [raw](size_t w) { return raw->records[w].get(); },
                [](size_t) { return true; });
        });
        historyImpulses_ = s->fir->impulsesOfHistory(kSamplesPerSymbol);
        withhold_ = s->fir->tapCount() / 2;
        if (program.hasDelay()) {
            s->copy.reset(ipp::ippsMalloc_64fc(L));
            allocated_ = allocated_ && s->copy;
        }
        for (size_t w = 0; w < program.writeOutputs().size(); ++w) {
            s->records.emplace_back(ipp::ippsMalloc_16sc(L));
            allocated_ = allocated_ && s->records.back();
        }
        s->seeds.resize(static_cast<size_t>(program.seedsPerBlock()));
        s->symbols.resize(static_cast<size_t>(M));
        s->re.resize(static_cast<size_t>(historyImpulses_ + M));
        s->im.resize(static_cast<size_t>(historyImpulses_ + M));
        slots_.push_back(std::move(s));
        free_.push_back(static_cast<size_t>(k));
    }
}

ParallelBlocks::~ParallelBlocks() { stop(); }

bool ParallelBlocks::run(Mt19937& symbolGen, SeedSource& seeds, Append append) {
    append_ = std::move(append);
    writer_ = std::thread([this] { writeInOrder(); });
    const int32_t H = historyImpulses_;
    // The newest H impulses drawn so far; zeros before the stream, as the
    // filter's own history starts.
    std::vector<double> lastRe(static_cast<size_t>(H), 0.0), lastIm(static_cast<size_t>(H), 0.0);
    int64_t t = 0;
    bool ok = true;
    auto place = [&](size_t i, Part part, int32_t m, int32_t n) {
        Slot& s = *slots_[i];
        s.part = part;
        s.m = m;
        s.n = n;
        s.t = t;
        t += n;
        std::copy(lastRe.begin(), lastRe.end(), s.re.begin());
        std::copy(lastIm.begin(), lastIm.end(), s.im.begin());
        if (m > 0) {
            drawer_.draw(symbolGen, m, s.symbols.data(), s.re.data() + H, s.im.data() + H);
            // The last H of (history, new impulses).
            std::copy(s.re.begin() + m, s.re.begin() + m + H, lastRe.begin());
            std::copy(s.im.begin() + m, s.im.begin() + m + H, lastIm.begin());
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
        const int32_t samples = m * kSamplesPerSymbol;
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
    constexpr int32_t stride = kSamplesPerSymbol;
    const int32_t H = historyImpulses_;
    switch (s.part) {
        case Part::First:
            s.fir->restart();
            s.fir->pushImpulses(s.re.data() + H, s.im.data() + H, s.m, stride);
            break;
        case Part::Middle:
            s.fir->resumeAfterImpulses(s.re.data(), s.im.data(), H, stride);
            s.fir->pushImpulses(s.re.data() + H, s.im.data() + H, s.m, stride);
            break;
        case Part::Tail:
            s.fir->resumeAfterImpulses(s.re.data(), s.im.data(), H, stride);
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
    if (writer_.joinable()) writer_.join();
    // Blocks still computing use their slots: wait for them.
    std::unique_lock<std::mutex> lock(mutex_);
    for (size_t i : inFlight_) done_.wait(lock, [&] { return slots_[i]->ready; });
}

void ParallelBlocks::writeInOrder() {
    for (;;) {
        size_t i;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&] {
                return failed_ || (!inFlight_.empty() && slots_[inFlight_.front()]->ready) ||
                       (stopping_ && inFlight_.empty());
            });
            if (failed_ || inFlight_.empty()) return;
            i = inFlight_.front();
        }
        Slot& s = *slots_[i];
        bool ok = true;
        for (size_t w = 0; w < s.records.size() && ok; ++w)
            ok = append_(program_.writeOutputs()[w], s.records[w].get(), s.n);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inFlight_.pop_front();
            free_.push_back(i);
            failed_ = failed_ || !ok;
        }
        freed_.notify_all();
        if (!ok) return;
    }
}

}  // namespace corvane
