#include "generators/generation_loop.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>

#include "generators/parallel_blocks.h"
#include "ipp/ipp_buffer.h"
#include "ipp/ipps.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"

namespace corvane {

Status runGeneration(GenerationJob job, const JobOptions& options) {
    const StreamSizing sizing = sizeStream(job.sampleRate, job.durationMs, job.orderAbove22, job.waveform);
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
    SinkProgram& program = job.program;
    // Blocks in parallel when there are two or more of them: a few per
    // worker in flight, never the whole signal. A program that reads the
    // stream's past takes its blocks in order, on this thread.
    const int64_t blocks = (sizing.samples + L - 1) / L;
    const int threads = jobThreads(options);
    std::unique_ptr<ParallelBlocks> parallel;
    if (threads > 1 && blocks > 1 && !program.needsHistory()) {
        const int workers = threads - 1;
        const auto slots = static_cast<int>(std::min<int64_t>(workers + 2, blocks + 1));
        parallel = std::make_unique<ParallelBlocks>(sizing, job.waveform, program, slots, workers);
    }
    // A job of one block spreads that block's steps over a few threads
    // instead (beyond four they gained nothing measurable on 2^21 samples),
    // with the same bits.
    constexpr int kOneBlockThreads = 4;
    std::unique_ptr<WorkerPool> helpers;
    if (threads > 1 && blocks == 1) helpers = std::make_unique<WorkerPool>(std::min(threads, kOneBlockThreads) - 1);
    WorkerPool* pool = parallel ? &parallel->pool() : helpers.get();
    if (Status s = program.prepare({job.sampleRate, sizing.samples, L}, pool); !s) return s;
    if (parallel && !parallel->allocate()) return Status::resource("not enough memory for the blocks in flight");
    // Threads the process may not start leave the job on the threads it
    // has: the writers' missing, or every worker, on this one.
    if (parallel && (parallel->pool().workers() == 0 || !parallel->startWriters())) parallel.reset();
    std::unique_ptr<SymbolStream> stream;  // the plain path's
    IppBuffer<double2> copy;    // [L] stage output, shared by the stages
    IppBuffer<short2> staging;  // [L] conversion, shared by the outputs
    if (!parallel) {
        stream = std::make_unique<SymbolStream>(sizing, job.waveform, symbolGen);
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
        // Every write stores into the one staging buffer and is appended at once.
        struct Port final : BlockPort {
            SeedSource& source;
            short2* staging;
            std::function<Status(size_t)> append;
            Port(SeedSource& s, short2* st, std::function<Status(size_t)> a)
                : source(s), staging(st), append(std::move(a)) {}
            SeedSource& seeds() override { return source; }
            short2* records(size_t) override { return staging; }
            Status written(size_t w) override { return append(w); }
        };
        int32_t blockLength = 0;
        Port port(seeds, staging.get(), [&](size_t w) {
            return out.append(program.writeOutputs()[w], staging.get(), blockLength);
        });
        stream->run([&](double2* block, int32_t n) {
            blockLength = n;
            if (Status s = program.run(block, copy.get(), n, t, port); !s) {
                failure = s;
                return false;
            }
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
