#include "generators/generation_loop.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "generators/symbol_blocks.h"
#include "generators/synth_stream.h"
#include "parallel/block_pipeline.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"
#include "samples/sample_formats.h"

namespace corvane {

Status useWaveform(GenerationJob& job, const WaveformSpec& waveform, double amplitude, const JobOptions& options) {
    if (options.delayModel != DelayModel::Continuous)
        return Status::invalid("a waveform other than the exports' QPSK needs the continuous delay model");
    if (!(amplitude >= 1.0 && std::isfinite(amplitude))) return Status::invalid("the amplitude must be at least 1");
    if (Status s = validateWaveform(waveform, static_cast<double>(job.sampleRate)); !s) return s;
    job.waveform = sampleWaveform();
    job.synth = waveform;
    job.synthAmplitude = amplitude;
    return Status::ok();
}

int64_t wholeSymbolSamples(int64_t samples, const Waveform& waveform) {
    const int64_t P = waveform.samplesPerSymbol;
    return samples <= 0 ? 0 : (samples + P - 1) / P * P;
}

namespace {

// What each output keeps of the records its writes make: S of them, from
// its window's start on.
class OutputWindows {
public:
    OutputWindows(OutputSet& out, const GenerationJob& job, int64_t preRoll, int64_t samples, int64_t recordBytes)
        : out_(out), from_(job.outputs.size(), preRoll), seen_(job.outputs.size(), 0), samples_(samples),
          recordBytes_(recordBytes) {
        for (size_t k = 0; k < from_.size() && k < job.lag.size(); ++k) from_[k] += job.lag[k];
    }
    // Calls for different outputs may come from different threads.
    Status append(size_t output, const void* records, int64_t n) {
        const int64_t a = seen_[output], b = a + n;
        seen_[output] = b;
        const int64_t lo = std::max(a, from_[output]), hi = std::min(b, from_[output] + samples_);
        return hi > lo ? out_.appendBytes(output, static_cast<const char*>(records) + (lo - a) * recordBytes_,
                                          (hi - lo) * recordBytes_)
                       : Status::ok();
    }

private:
    OutputSet& out_;
    std::vector<int64_t> from_, seen_;
    int64_t samples_;
    int64_t recordBytes_;
};

}  // namespace

Status runGeneration(GenerationJob job, const JobOptions& options) {
    StreamSizing sizing = sizeStream(job.sampleRate, job.durationMs, job.orderAbove22, job.waveform);
    OutputSet out;
    if (sizing.symbols == 0) {
        if (Status s = out.open(job.outputs); !s) return s;
        return out.close();
    }
    // The rolls of signal lengthen the symbol stream; zeros follow it.
    const int64_t fileSamples = sizing.samples;
    const int64_t pre = job.zeroRolls ? 0 : wholeSymbolSamples(job.preRoll, job.waveform);
    const int64_t flush = job.zeroRolls ? std::max<int64_t>(job.postRoll, 0) : 0;
    if (const int64_t more = pre + (job.zeroRolls ? 0 : wholeSymbolSamples(job.postRoll, job.waveform)); more > 0) {
        sizing.symbols += more / sizing.samplesPerSymbol;
        sizing.samples = sizing.symbols * sizing.samplesPerSymbol;
    }
    const int64_t streamSamples = sizing.samples + flush;
    SinkProgram& program = job.program;
    program.storeAs(options.storage);
    const int64_t recordBytes = bytesPerSample(options.storage.format);
    OutputWindows windows(out, job, pre, fileSamples, recordBytes);
    OsSeedSource os;
    SeedSource& seeds = seedsOf(options, os);
    const uint32_t streamSeed = seeds.next();
    Mt19937 symbolGen(streamSeed);

    // Everything is allocated and planned before any output is opened.
    // Several blocks of symbols go through the pipeline a few per thread at
    // once; stages that read the stream's past take them in order, with the
    // pool rendering each block. A job of one block spreads that block's
    // steps over the pool instead, with the same bits (one block gained
    // nothing measurable beyond four threads on 2^21 samples).
    const int32_t L = sizing.blockSamples;
    const int threads = jobThreads(options);
    const bool oneBlock = sizing.symbols <= sizing.blockSymbols;
    constexpr int kOneBlockThreads = 4;
    std::unique_ptr<WorkerPool> pool;
    if (threads > 1) pool = std::make_unique<WorkerPool>((oneBlock ? std::min(threads, kOneBlockThreads) : threads) - 1);
    // One thread takes each block's steps in a row: one slot is all it uses.
    const bool alone = oneBlock || threads == 1;
    // The synthesiser's stream instead of the symbols'. Blocks made at once
    // make their samples each on its own thread, as the filter does: spans
    // of them on the pool too only crowd the stages that take it in order.
    std::unique_ptr<SynthStream> synth;
    if (job.synth) try {
            synth = std::make_unique<SynthStream>(sizing, *job.synth, job.synthAmplitude,
                                                  static_cast<double>(job.sampleRate), streamSeed, pre,
                                                  alone ? pool.get() : nullptr);
        } catch (const std::invalid_argument& e) {
            return Status::invalid(e.what());
        }
    SymbolBlocks blocks(sizing, job.waveform, -pre, flush, synth.get());
    // Threads + 1 slots keep every thread busy; each slot more is a block of
    // memory more to fault in, which costs more than it gains.
    BlockPipeline pipeline(alone ? 1 : threads, alone ? 1 : static_cast<int>(std::min<int64_t>(threads + 1, blocks.blocks())));
    if (Status s = program.prepare({job.sampleRate, streamSamples, L}, pool.get(), pipeline.threads() > 1); !s) return s;
    if (!blocks.allocate(pipeline.slots(), program.usesCopy(), program.writeOutputs().size(), recordBytes,
                         program.seedsPerBlock()))
        return Status::resource("not enough memory for the blocks in flight");

    // Symbols and seeds in order; the filter and the stages between those
    // with a past on any thread; the writes of each output in order, one
    // output's beside another's.
    using Order = BlockPipeline::Order;
    std::vector<BlockPipeline::Step> steps;
    steps.push_back({Order::Stream, [&](int slot, int64_t k) {
                         blocks.draw(slot, k, symbolGen, seeds);
                         return Status::ok();
                     }});
    steps.push_back({Order::Any, [&](int slot, int64_t k) { return blocks.filter(slot, k); }});
    for (const SinkProgram::Segment& segment : program.segments())
        steps.push_back({segment.inOrder ? Order::Stream : Order::Any, [&, segment](int slot, int64_t k) {
                             const BlockPlan& p = blocks.plan(k);
                             if (p.n == 0) return Status::ok();
                             return program.run(segment, blocks.block(slot), blocks.copy(slot), p.n, p.t,
                                                blocks.port(slot));
                         }});
    const std::vector<size_t>& outputs = program.writeOutputs();
    for (size_t output = 0; output < job.outputs.size(); ++output) {
        std::vector<size_t> writes;  // a program writing one output twice keeps its order
        for (size_t w = 0; w < outputs.size(); ++w)
            if (outputs[w] == output) writes.push_back(w);
        if (writes.empty()) continue;
        steps.push_back({Order::Stream, [&, output, writes](int slot, int64_t k) {
                             for (size_t w : writes)
                                 if (Status s = windows.append(output, blocks.records(slot, w), blocks.plan(k).n); !s)
                                     return s;
                             return Status::ok();
                         }});
    }

    if (Status s = out.open(job.outputs); !s) return s;
    int64_t done = 0;
    const Status s = pipeline.run(blocks.blocks(), steps, [&](int64_t k) {
        done += blocks.plan(k).n;
        return keepGoing(options, done, streamSamples);
    });
    if (!s) {
        out.abandon();
        return s;
    }
    return out.close();
}

}  // namespace corvane
