#include "generators/generation_loop.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "generators/parallel_blocks.h"
#include "generators/synth_stream.h"
#include "ipp/ipp_buffer.h"
#include "ipp/ipps.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"
#include "samples/sample_formats.h"

namespace corvane {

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
    const int32_t L = sizing.blockSamples;
    // Blocks in parallel when there are two or more of them: a few per
    // worker in flight, never the whole signal. A program that reads the
    // stream's past takes its blocks in order, on this thread.
    const int64_t blocks = (sizing.samples + L - 1) / L;
    const int threads = jobThreads(options);
    std::unique_ptr<ParallelBlocks> parallel;
    if (threads > 1 && blocks > 1 && !program.needsHistory() && !job.synth) {
        const int workers = threads - 1;
        const auto slots = static_cast<int>(std::min<int64_t>(workers + 2, blocks + 1));
        parallel = std::make_unique<ParallelBlocks>(sizing, job.waveform, program, slots, workers);
    }
    // A program taken in order, or a job of one block, spreads each block's
    // steps over threads of its own instead, with the same bits (one block
    // gained nothing measurable beyond four threads on 2^21 samples).
    constexpr int kOneBlockThreads = 4;
    std::unique_ptr<WorkerPool> helpers;
    if (!parallel && threads > 1 && (program.needsHistory() || blocks == 1 || job.synth))
        helpers = std::make_unique<WorkerPool>((program.needsHistory() ? threads : std::min(threads, kOneBlockThreads)) - 1);
    WorkerPool* pool = parallel ? &parallel->pool() : helpers.get();
    if (Status s = program.prepare({job.sampleRate, streamSamples, L}, pool); !s) return s;
    if (parallel && !parallel->allocate()) return Status::resource("not enough memory for the blocks in flight");
    // Threads the process may not start leave the job on the threads it
    // has: the writers' missing, or every worker, on this one.
    if (parallel && (parallel->pool().workers() == 0 || !parallel->startWriters())) parallel.reset();
    std::unique_ptr<SymbolStream> stream;  // the plain path's
    std::unique_ptr<SynthStream> synthStream;  // or the synthesiser's
    IppBuffer<double2> copy;    // [L] stage output, shared by the stages
    IppBuffer<ipp::Ipp8u> staging;   // [L] records, shared by the outputs
    IppBuffer<double2> zeros;   // [L] the zero rolls
    if (!parallel) {
        try {
            if (job.synth)
                synthStream = std::make_unique<SynthStream>(sizing, *job.synth, job.synthAmplitude,
                                                            static_cast<double>(job.sampleRate), streamSeed, pre, pool);
            else
                stream = std::make_unique<SymbolStream>(sizing, job.waveform, symbolGen);
        } catch (const std::invalid_argument& e) {
            return Status::invalid(e.what());
        }
        copy.reset(ipp::ippsMalloc_64fc(L));
        staging.reset(ipp::ippsMalloc_8u(L * recordBytes));
        if (flush > 0) zeros.reset(ipp::ippsMalloc_64fc(L));
        if (!copy || !staging || (flush > 0 && !zeros)) return Status::resource("not enough memory for the generation buffers");
    }

    if (Status s = out.open(job.outputs); !s) return s;

    Status failure;
    std::mutex failureMutex;  // the writer may set failure
    if (parallel) {
        // The writer appends and reports progress after each block, as the
        // plain path does.
        int64_t appended = 0;
        parallel->run(symbolGen, seeds, [&](size_t output, const void* records, int32_t n) {
            Status s = windows.append(output, records, n);
            if (s && output == program.writeOutputs().back()) {
                appended += n;
                if (!keepGoing(options, appended, streamSamples)) s = Status::interrupted();
            }
            if (!s) {
                std::lock_guard<std::mutex> lock(failureMutex);
                failure = s;
                return false;
            }
            return true;
        });
    } else {
        // Stream index of the block the sink handles: the reference's first
        // sample is 0, the pre-roll before it.
        int64_t t = -pre;
        // Every write stores into the one staging buffer and is appended at once.
        struct Port final : BlockPort {
            SeedSource& source;
            void* staging;
            std::function<Status(size_t)> append;
            Port(SeedSource& s, void* st, std::function<Status(size_t)> a)
                : source(s), staging(st), append(std::move(a)) {}
            SeedSource& seeds() override { return source; }
            void* records(size_t) override { return staging; }
            Status written(size_t w) override { return append(w); }
        };
        int32_t blockLength = 0;
        Port port(seeds, staging.get(), [&](size_t w) {
            return windows.append(program.writeOutputs()[w], staging.get(), blockLength);
        });
        const auto runBlock = [&](double2* block, int32_t n) {
            blockLength = n;
            if (Status s = program.run(block, copy.get(), n, t, port); !s) {
                failure = s;
                return false;
            }
            t += n;
            if (!keepGoing(options, t, streamSamples)) {
                failure = Status::interrupted();
                return false;
            }
            return true;
        };
        if (synthStream)
            synthStream->run(runBlock);
        else
            stream->run(runBlock);
        if (failure && flush > 0) {
            // Zeros after the stream, for the outputs that lag it.
            for (int64_t left = flush; failure && left > 0;) {
                const auto n = static_cast<int32_t>(std::min<int64_t>(L, left));
                std::fill(zeros.get(), zeros.get() + n, double2{0.0, 0.0});
                if (!runBlock(zeros.get(), n)) break;
                left -= n;
            }
        }
    }
    if (!failure) {
        out.abandon();
        return failure;
    }
    return out.close();
}

}  // namespace corvane
