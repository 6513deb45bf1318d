#include "generators/generation_loop.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "dsp/delay_stage.h"
#include "dsp/symbols.h"
#include "ipp/ipps.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"

namespace corvane {

namespace {

struct IppDeleter {
    void operator()(void* p) const { ipp::ippsFree(p); }
};
template <class T>
using IppBuffer = std::unique_ptr<T, IppDeleter>;

}  // namespace

SymbolStream::SymbolStream(const StreamSizing& sizing, Mt19937& symbolGen)
    : sizing_(sizing),
      symbolGen_(symbolGen),
      symbols_(static_cast<size_t>(sizing.blockSymbols)),
      impulseRe_(static_cast<size_t>(sizing.blockSymbols)),
      impulseIm_(static_cast<size_t>(sizing.blockSymbols)) {
    // The four impulses, from the mapping itself: symbol v is sample 4v of
    // the train that mapSymbols makes of 0, 1, 2, 3.
    const int32_t values[4] = {0, 1, 2, 3};
    double2 train[4 * kSamplesPerSymbol];
    int32_t trainLength = 0;
    mapSymbols(values, 4, kPhaseOffset, train, trainLength);
    for (int v = 0; v < 4; ++v) points_[v] = train[v * kSamplesPerSymbol];
    int32_t tapCount = 0;
    const std::vector<double> taps = designPulse(kRollOff, tapCount);
    fir_ = std::make_unique<FirStream>(taps.data(), tapCount, sizing.blockSamples, [this](double2* b, int32_t n) {
        if (!stopped_) stopped_ = !(*sink_)(b, n);
    });
}

SymbolStream::~SymbolStream() = default;

void SymbolStream::run(const Sink& sink) {
    sink_ = &sink;
    for (int64_t done = 0; done < sizing_.symbols && !stopped_;) {
        const auto m = static_cast<int32_t>(std::min<int64_t>(sizing_.blockSymbols, sizing_.symbols - done));
        drawUniformInts(symbolGen_, 0, 3, symbols_.data(), m);
        for (int32_t i = 0; i < m; ++i) {
            const double2 p = points_[symbols_[static_cast<size_t>(i)]];
            impulseRe_[static_cast<size_t>(i)] = p.x;
            impulseIm_[static_cast<size_t>(i)] = p.y;
        }
        fir_->pushImpulses(impulseRe_.data(), impulseIm_.data(), m, kSamplesPerSymbol);
        done += m;
    }
    if (!stopped_) fir_->finish();
    sink_ = nullptr;
}

namespace {

// Answers seed requests with seeds drawn beforehand, in their order.
class ReplayedSeeds final : public SeedSource {
public:
    explicit ReplayedSeeds(const uint32_t* seeds) : next_(seeds) {}
    uint32_t next() override { return *next_++; }

private:
    const uint32_t* next_;
};

// The sink program as it runs on every block, whoever runs it.
class Program {
public:
    Program(const std::vector<SinkStep>& steps, const std::vector<std::unique_ptr<DelayStage>>& stages)
        : steps_(steps), stages_(stages) {
        for (size_t k = 0; k < steps.size(); ++k) {
            if (steps[k].kind == SinkStep::Kind::Write) writeOutputs_.push_back(static_cast<size_t>(steps[k].index));
            if (steps[k].kind == SinkStep::Kind::Noise) seedsPerBlock_ += 2;
            // A noise step whose samples are written next is done in one pass
            // with the conversion; the noisy samples are kept only if a later
            // step reads them.
            bool keep = false;
            for (size_t j = k + 2; j < steps.size(); ++j)
                keep = keep || steps[j].buffer == steps[k].buffer ||
                       (steps[j].kind == SinkStep::Kind::Delay && steps[k].buffer == SinkStep::Buffer::Block);
            keepNoisy_.push_back(keep);
        }
    }

    int seedsPerBlock() const { return seedsPerBlock_; }
    bool hasDelay() const { return !stages_.empty(); }
    // The output of each write step, in order.
    const std::vector<size_t>& writeOutputs() const { return writeOutputs_; }

    // Runs the steps on block[0 .. n-1] at stream index t; write step w
    // stores into records(w) and then calls written(w), which returns false
    // to stop.
    template <class Records, class Written>
    bool run(double2* block, double2* copy, int32_t n, int64_t t, SeedSource& seeds, Records records,
             Written written) const {
        for (size_t k = 0, w = 0; k < steps_.size(); ++k) {
            const SinkStep& step = steps_[k];
            double2* samples = step.buffer == SinkStep::Buffer::Block ? block : copy;
            switch (step.kind) {
                case SinkStep::Kind::Delay:
                    stages_[static_cast<size_t>(step.index)]->apply(block, copy, n, t);
                    break;
                case SinkStep::Kind::Noise:
                    if (k + 1 < steps_.size() && steps_[k + 1].kind == SinkStep::Kind::Write &&
                        steps_[k + 1].buffer == step.buffer) {
                        addNoiseAndStore(samples, n, -1.0, step.snrDb, seeds, records(w), keepNoisy_[k]);
                        ++k;
                        if (!written(w++)) return false;
                    } else {
                        addNoise(samples, n, -1.0, step.snrDb, seeds);
                    }
                    break;
                case SinkStep::Kind::Write:
                    toStored(samples, records(w), n);
                    if (!written(w++)) return false;
                    break;
            }
        }
        return true;
    }

private:
    const std::vector<SinkStep>& steps_;
    const std::vector<std::unique_ptr<DelayStage>>& stages_;
    std::vector<size_t> writeOutputs_;
    std::vector<bool> keepNoisy_;
    int seedsPerBlock_ = 0;
};

// One block in flight: its filtered samples, seeds and records.
struct BlockSlot {
    IppBuffer<double2> block;                 // [L] the filtered samples
    IppBuffer<double2> copy;                  // [L] stage output, when a step delays
    std::vector<IppBuffer<short2>> records;   // [writes][L]
    std::vector<uint32_t> seeds;              // [seeds per block], in request order
    int32_t n = 0;
    int64_t t = 0;
    bool ready = false;
};

// Blocks spread over workers: this thread runs the stream and hands each
// block with its seeds (drawn here, in order) to a worker; a writer thread
// appends finished blocks in stream order. At most `slots` blocks are in
// flight.
class ParallelSink {
public:
    // append(output, records, n) returns false to stop.
    using Append = std::function<bool(size_t output, const short2* records, int32_t n)>;

    ParallelSink(const Program& program, int32_t blockSamples, int slots, int workers)
        : program_(program), slots_(static_cast<size_t>(slots)), pool_(workers) {
        for (BlockSlot& s : slots_) {
            s.block.reset(ipp::ippsMalloc_64fc(blockSamples));
            allocated_ = allocated_ && s.block;
            if (program.hasDelay()) {
                s.copy.reset(ipp::ippsMalloc_64fc(blockSamples));
                allocated_ = allocated_ && s.copy;
            }
            for (size_t w = 0; w < program.writeOutputs().size(); ++w) {
                s.records.emplace_back(ipp::ippsMalloc_16sc(blockSamples));
                allocated_ = allocated_ && s.records.back();
            }
            s.seeds.resize(static_cast<size_t>(program.seedsPerBlock()));
        }
        for (size_t i = 0; i < slots_.size(); ++i) free_.push_back(i);
    }
    ~ParallelSink() { stop(); }

    bool allocated() const { return allocated_; }

    // Starts the writer; append runs on it.
    void start(Append append) {
        append_ = std::move(append);
        writer_ = std::thread([this] { writeInOrder(); });
    }

    // The stream's sink; false once an append failed.
    bool take(const double2* samples, int32_t n, SeedSource& seeds) {
        size_t i;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            freed_.wait(lock, [&] { return failed_ || !free_.empty(); });
            if (failed_) return false;
            i = free_.front();
            free_.pop_front();
        }
        BlockSlot& s = slots_[i];
        std::copy(samples, samples + n, s.block.get());
        // The requests the block's noise steps make; an empty block makes none.
        if (n > 0)
            for (uint32_t& seed : s.seeds) seed = seeds.next();
        s.n = n;
        s.t = t_;
        t_ += n;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            s.ready = false;
            inFlight_.push_back(i);
        }
        pool_.submit([this, &s] {
            // Marked ready even if the work throws: the pool keeps the exception.
            struct Ready {
                ParallelSink& sink;
                BlockSlot& slot;
                ~Ready() {
                    std::lock_guard<std::mutex> lock(sink.mutex_);
                    slot.ready = true;
                    sink.done_.notify_all();
                }
            } ready{*this, s};
            ReplayedSeeds replay(s.seeds.data());
            program_.run(s.block.get(), s.copy.get(), s.n, s.t, replay, [&](size_t w) { return s.records[w].get(); },
                         [](size_t) { return true; });
        });
        return true;
    }

    // Lets the writer append what is in flight and waits for it; false if
    // an append failed.
    bool finish() {
        stop();
        pool_.rethrow();
        return !failed_;
    }

    // Stops taking and appending: what is in flight is dropped.
    void abandon() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failed_ = true;
        }
        done_.notify_all();
        freed_.notify_all();
        stop();
    }

private:
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        done_.notify_all();
        if (writer_.joinable()) writer_.join();
        // Blocks still computing use their slots: wait for them.
        std::unique_lock<std::mutex> lock(mutex_);
        for (size_t i : inFlight_) done_.wait(lock, [&] { return slots_[i].ready; });
    }

    void writeInOrder() {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                done_.wait(lock, [&] {
                    return failed_ || (!inFlight_.empty() && slots_[inFlight_.front()].ready) ||
                           (stopping_ && inFlight_.empty());
                });
                if (failed_ || inFlight_.empty()) return;
                i = inFlight_.front();
            }
            BlockSlot& s = slots_[i];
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

    const Program& program_;
    std::vector<BlockSlot> slots_;
    std::deque<size_t> free_, inFlight_;  // guarded by mutex_
    std::mutex mutex_;
    std::condition_variable done_;   // a block finished, or the writer should look
    std::condition_variable freed_;  // a slot came free
    bool failed_ = false, stopping_ = false;
    bool allocated_ = true;
    int64_t t_ = 0;                      // stream index of the next block taken
    Append append_;
    std::thread writer_;
    WorkerPool pool_;  // last: joined first, while the slots still exist
};

}  // namespace

Status runGeneration(const GenerationJob& job, const JobOptions& options) {
    const StreamSizing sizing = sizeStream(job.sampleRate, job.durationMs, job.orderAbove22);
    OutputSet out;
    if (sizing.symbols == 0) {
        if (Status s = out.open(job.outputs); !s) return s;
        return out.close();
    }
    OsSeedSource os;
    SeedSource& seeds = seedsOf(options, os);
    Mt19937 symbolGen(seeds.next());

    // Everything is allocated and planned before any output is opened.
    SymbolStream stream(sizing, symbolGen);
    const int32_t L = sizing.blockSamples;
    std::vector<std::unique_ptr<DelayStage>> stages;
    for (const DelaySettings& d : job.stages) {
        auto stage = std::make_unique<DelayStage>(sizing.order);
        if (stage->status() != 0) return Status::resource("cannot plan the delay stage's transform");
        stage->sampleRate = job.sampleRate;
        stage->delay = d.delay;
        stage->freqOffset = d.freqOffset;
        stages.push_back(std::move(stage));
    }
    const Program program(job.steps, stages);
    // A stage that sees many blocks turns its bins by rotors computed once.
    const int64_t blocks = (sizing.samples + L - 1) / L;
    if (blocks > 1)
        for (auto& stage : stages)
            if (!stage->cacheRamp()) return Status::resource("not enough memory for the delay stage's rotors");

    // Blocks in parallel when there are two or more of them: a few per
    // worker in flight, never the whole signal.
    const int threads = jobThreads(options);
    std::unique_ptr<ParallelSink> parallel;
    if (threads > 1 && blocks > 1) {
        const int workers = threads - 1;
        const auto slots = static_cast<int>(std::min<int64_t>(workers + 2, blocks + 1));
        parallel = std::make_unique<ParallelSink>(program, L, slots, workers);
        if (!parallel->allocated()) return Status::resource("not enough memory for the blocks in flight");
    }
    IppBuffer<double2> copy;    // [L] stage output, shared by the stages
    IppBuffer<short2> staging;  // [L] conversion, shared by the outputs
    if (!parallel) {
        copy.reset(ipp::ippsMalloc_64fc(L));
        staging.reset(ipp::ippsMalloc_16sc(L));
        if (!copy || !staging) return Status::resource("not enough memory for the generation buffers");
    }

    if (Status s = out.open(job.outputs); !s) return s;

    Status failure;
    std::mutex failureMutex;  // the writer may set failure
    if (parallel) {
        // The writer appends and reports progress after each block, as the
        // plain path does.
        int64_t appended = 0;
        parallel->start([&](size_t output, const short2* records, int32_t n) {
            Status s = out.append(output, records, n);
            if (s && output == program.writeOutputs().back()) {
                appended += n;
                if (!keepGoing(options, appended, sizing.samples)) s = Status::interrupted();
            }
            if (!s) {
                std::lock_guard<std::mutex> lock(failureMutex);
                failure = s;
                return false;
            }
            return true;
        });
        stream.run([&](double2* block, int32_t n) { return parallel->take(block, n, seeds); });
        bool stopped;
        {
            std::lock_guard<std::mutex> lock(failureMutex);
            stopped = !failure;
        }
        if (stopped)
            parallel->abandon();
        else
            parallel->finish();
    } else {
        int64_t t = 0;  // stream index of the block the sink handles
        stream.run([&](double2* block, int32_t n) {
            const bool ok = program.run(
                block, copy.get(), n, t, seeds, [&](size_t) { return staging.get(); },
                [&](size_t w) { return bool(failure = out.append(program.writeOutputs()[w], staging.get(), n)); });
            if (!ok) return false;
            t += n;
            if (!keepGoing(options, t, sizing.samples)) {
                failure = Status::interrupted();
                return false;
            }
            return true;
        });
    }
    if (!failure) {
        out.abandon();
        return failure;
    }
    return out.close();
}

}  // namespace corvane
