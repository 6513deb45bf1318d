#include "generators/generation_loop.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "dsp/delay_stage.h"
#include "generators/parallel_blocks.h"
#include "ipp/ipp_buffer.h"
#include "ipp/ipps.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"

namespace corvane {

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
    const SinkProgram program(job.steps, stages);
    // Blocks in parallel when there are two or more of them: a few per
    // worker in flight, never the whole signal.
    const int64_t blocks = (sizing.samples + L - 1) / L;
    const int threads = jobThreads(options);
    std::unique_ptr<ParallelBlocks> parallel;
    if (threads > 1 && blocks > 1) {
        const int workers = threads - 1;
        const auto slots = static_cast<int>(std::min<int64_t>(workers + 2, blocks + 1));
        parallel = std::make_unique<ParallelBlocks>(sizing, program, slots, workers);
        if (!parallel->allocated()) return Status::resource("not enough memory for the blocks in flight");
    }
    // A stage that sees many blocks turns its bins by rotors computed once.
    if (blocks > 1)
        for (auto& stage : stages)
            if (!stage->cacheRamp(parallel ? &parallel->pool() : nullptr))
                return Status::resource("not enough memory for the delay stage's rotors");
    // A job of one block spreads its delay steps over a few threads instead
    // (beyond four they gained nothing measurable on 2^21 samples), with the
    // same bits.
    constexpr int kOneBlockThreads = 4;
    std::unique_ptr<WorkerPool> helpers;
    if (threads > 1 && blocks == 1 && !stages.empty())
        helpers = std::make_unique<WorkerPool>(std::min(threads, kOneBlockThreads) - 1);
    std::unique_ptr<SymbolStream> stream;  // the plain path's
    IppBuffer<double2> copy;    // [L] stage output, shared by the stages
    IppBuffer<short2> staging;  // [L] conversion, shared by the outputs
    if (!parallel) {
        stream = std::make_unique<SymbolStream>(sizing, symbolGen);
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
        parallel->run(symbolGen, seeds, [&](size_t output, const short2* records, int32_t n) {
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
    } else {
        int64_t t = 0;  // stream index of the block the sink handles
        stream->run([&](double2* block, int32_t n) {
            const bool ok = program.run(
                block, copy.get(), n, t, seeds, [&](size_t) { return staging.get(); },
                [&](size_t w) { return bool(failure = out.append(program.writeOutputs()[w], staging.get(), n)); },
                helpers.get());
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
