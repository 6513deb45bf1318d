// A time and frequency difference applied to an existing recording.
#include <array>
#include <limits>
#include <cmath>
#include <memory>
#include <algorithm>
#include <vector>

#include "dsp/continuous_stages.h"
#include "dsp/delay_stage.h"
#include "dsp/interpolator_table.h"
#include "dsp/random.h"
#include "generators/copy_stages.h"
#include "generators/generators.h"
#include "ipp/ipp_buffer.h"
#include "ipp/ipps.h"
#include "parallel/block_pipeline.h"
#include "parallel/worker_pool.h"
#include "samples/iq_file.h"
#include "samples/sample_formats.h"

namespace corvane {

namespace {
constexpr int32_t kOrder = 22;
constexpr int32_t kBlock = int32_t{1} << kOrder;  // samples per block, the FFT length

// Continuous: the line over the recording's own stream, zeros before its
// first sample and after its last; a copy of the same length. Blocks are
// read and written in order, converted and turned on any thread, and go
// through the line in order, each block's outputs rendered over the pool.
Status shiftContinuous(IqReader& in, OutputSet& out, int64_t total, int64_t sampleRate, double D, const PhaseLaw& law,
                       const JobOptions& options) {
    constexpr int32_t kLineBlock = int32_t{1} << 18;
    const int threads = jobThreads(options);
    WorkerPool pool(threads - 1);
    PhaseShiftStage shifter(law);
    ContinuousDelayStage line({D, D}, DelayLaw::constant(D));
    if (Status s = line.prepare({sampleRate, total, kLineBlock}, threads > 1 ? &pool : nullptr); !s) return s;
    const int64_t lag = line.latency();
    // The recording's blocks, then the zeros after it.
    const int64_t reads = (total + kLineBlock - 1) / kLineBlock;
    const int64_t blocks = reads + (lag + kLineBlock - 1) / kLineBlock;
    auto firstOf = [&](int64_t k) { return k < reads ? k * kLineBlock : total + (k - reads) * kLineBlock; };
    auto lengthOf = [&](int64_t k) {
        return static_cast<int32_t>(std::min<int64_t>(kLineBlock, (k < reads ? total : total + lag) - firstOf(k)));
    };
    // Outputs t - lag onward; the copy keeps 0 .. total - 1.
    auto keptOf = [&](int64_t k, int64_t& from, int64_t& to) {
        const int64_t t = firstOf(k);
        from = std::max<int64_t>(0, lag - t);
        to = std::min<int64_t>(lengthOf(k), total + lag - t);
    };
    BlockPipeline pipeline(blocks > 1 ? threads : 1, blocks > 1 ? threads + 2 : 1);
    const int64_t inBytes = bytesPerSample(in.format());
    std::vector<std::vector<char>> records(size_t(pipeline.slots()), std::vector<char>(size_t(kLineBlock * inBytes)));
    std::vector<std::vector<double2>> samples(size_t(pipeline.slots()), std::vector<double2>(kLineBlock));
    const int64_t recordBytes = bytesPerSample(options.storage.format);
    std::vector<std::vector<char>> stored(size_t(pipeline.slots()), std::vector<char>(size_t(kLineBlock * recordBytes)));
    struct NoPort final : BlockPort {
        SeedSource& seeds() override { return source; }
        void* records(size_t) override { return nullptr; }
        Status written(size_t) override { return Status::ok(); }
        OsSeedSource source;
    } port;
    using Order = BlockPipeline::Order;
    const std::vector<BlockPipeline::Step> steps{
        {Order::Stream, [&](int slot, int64_t k) {
             if (k >= reads) return Status::ok();
             int64_t got = 0;
             if (Status s = in.readStored(records[size_t(slot)].data(), lengthOf(k), got); !s) return s;
             if (got < lengthOf(k)) return Status::file("the input ended before its last sample");
             return Status::ok();
         }},
        {Order::Any, [&](int slot, int64_t k) {
             double2* block = samples[size_t(slot)].data();
             if (k < reads)
                 fromFormat(in.format(), records[size_t(slot)].data(), block, lengthOf(k));
             else
                 std::fill(block, block + lengthOf(k), double2{0.0, 0.0});
             return shifter.process(block, block, lengthOf(k), firstOf(k), port);
         }},
        {Order::Stream, [&](int slot, int64_t k) {
             double2* block = samples[size_t(slot)].data();
             return line.process(block, block, lengthOf(k), firstOf(k), port);
         }},
        {Order::Any, [&](int slot, int64_t k) {
             int64_t from = 0, to = 0;
             keptOf(k, from, to);
             if (to > from) store(options.storage, samples[size_t(slot)].data() + from, stored[size_t(slot)].data(), to - from);
             return Status::ok();
         }},
        {Order::Stream, [&](int slot, int64_t k) {
             int64_t from = 0, to = 0;
             keptOf(k, from, to);
             return to > from ? out.appendBytes(0, stored[size_t(slot)].data(), (to - from) * recordBytes) : Status::ok();
         }},
    };
    int64_t written = 0;
    return pipeline.run(blocks, steps, [&](int64_t k) {
        int64_t from = 0, to = 0;
        keptOf(k, from, to);
        written += std::max<int64_t>(0, to - from);
        return keepGoing(options, written, total);
    });
}

}  // namespace

Status shiftRecording(const char* inFile, const char* outFile, int64_t sampleRate, double dt, double df,
                      const JobOptions& options, SampleFormat inputFormat) {
    if (inFile == nullptr || !isRegularFile(inFile)) return Status::file("the input is not a regular file");
    const std::optional<int64_t> total = sampleCountOfPath(inFile, inputFormat);
    if (!total || *total < 1) return Status::file(std::string("the input '") + inFile + "' holds no sample");
    if (sampleRate <= 0) return Status::invalid("the sample rate must be positive");
    if (!std::isfinite(dt)) return Status::invalid("the delay is not a finite number");
    if (!std::isfinite(df)) return Status::invalid("the frequency offset is not a finite number");

    IqReader in;
    if (Status s = in.open(inFile, inputFormat); !s) return s;
    const double D = dt * static_cast<double>(sampleRate);
    // MENDED (long delay): the block-circular stage would carry such a delay
    // modulo its block, a different delay from the one reported.
    const bool continuous = options.delayModel == DelayModel::Continuous || std::fabs(D) >= double(kBlock);
    if (continuous) {
        if (options.delayModel == DelayModel::Continuous && !(std::fabs(D) <= kLongestContinuous))
            return Status::invalid("the delay exceeds the continuous line's 2^27 samples; the block-circular "
                                   "model takes it");
        const PhaseLaw law = options.delayModel == DelayModel::Continuous
                                 ? PhaseLaw::offset(df, options.freqDriftHzPerSecond, sampleRate)
                                 : PhaseLaw::offset(wholeHertz(df), 0.0, sampleRate);
        // A copy that reads none of the recording holds only zeros.
        const double reach = double(*total + kInterpolatorHalf);
        std::vector<char> zeros;  // records of zeros in every format
        const int64_t recordBytes = bytesPerSample(options.storage.format);
        OutputSet out;
        const std::array<const char*, 1> paths{outFile};
        const std::array<FileIdentity, 1> inputs{in.identity()};
        if (std::fabs(D) >= reach) {
            zeros.assign(static_cast<size_t>(std::min<int64_t>(*total, kBlock) * recordBytes), 0);
            if (Status s = out.open(paths, inputs); !s) return s;
            for (int64_t done = 0; done < *total;) {
                const int64_t n = std::min<int64_t>(kBlock, *total - done);
                if (Status s = out.appendBytes(0, zeros.data(), n * recordBytes); !s) {
                    out.abandon();
                    return s;
                }
                done += n;
            }
            return out.close();
        }
        if (Status s = out.open(paths, inputs); !s) return s;
        if (Status s = shiftContinuous(in, out, *total, sampleRate, D, law, options); !s) {
            out.abandon();
            return s;
        }
        return out.close();
    }

    // One block at a time, spread over the threads by the strips and rows of
    // the stage's split transform, the element-wise steps riding on them. The
    // records go into the stage as they are read (no block of doubles
    // between) and the output records take their place. With threads and
    // several blocks, the next block is read and the last one written while
    // this one is computed (three blocks of records); one thread: the same
    // steps in a row, one block of records. The input is read as it is when
    // read: a block that gets nothing ends the stream. Records of a wider
    // input format get room for themselves in the same slots.
    const int threads = jobThreads(options);
    const bool overlap = threads > 1 && *total > kBlock;
    BlockPipeline pipeline(overlap ? 3 : 1, overlap ? 3 : 1);
    std::array<IppBuffer<ipp::Ipp8u>, 3> records;  // [kBlock] records each: read, then written (ci16_le)
    std::array<IppBuffer<ipp::Ipp8u>, 3> converted;  // [kBlock] each: written, in another storage
    std::array<int64_t, 3> got{};                    // what each slot's read got
    const Storage& storage = options.storage;
    const int64_t recordBytes = bytesPerSample(storage.format);
    const int64_t slotBytes = kBlock * std::max(bytesPerSample(inputFormat), kBytesPerSample);
    const auto written = [&](int k) -> void* {
        return storage.plain() ? static_cast<void*>(records[size_t(k)].get()) : converted[size_t(k)].get();
    };
    for (int k = 0; k < pipeline.slots(); ++k) {
        records[size_t(k)].reset(ipp::ippsMalloc_8u(slotBytes));
        if (!storage.plain()) converted[size_t(k)].reset(ipp::ippsMalloc_8u(kBlock * recordBytes));
        if (!records[size_t(k)] || (!storage.plain() && !converted[size_t(k)]))
            return Status::resource("not enough memory for the blocks");
    }
    IppBuffer<double2> work(ipp::ippsMalloc_64fc(kBlock));  // [kBlock] the stage's work array
    if (!work) return Status::resource("not enough memory for the blocks");
    WorkerPool pool(threads - 1);
    WorkerPool* helpers = threads > 1 ? &pool : nullptr;
    DelayStage stage(kOrder, DelaySettings{sampleRate, dt, df});
    if (stage.status() != 0) return Status::resource("cannot plan the delay stage's transform");
    // Several blocks: the ramp's rotors once, instead of a sine and cosine
    // per bin and block.
    if (*total > kBlock && !stage.cacheRamp(helpers))
        return Status::resource("not enough memory for the delay stage's rotors");

    OutputSet out;
    using Order = BlockPipeline::Order;
    int64_t t = 0;  // stream index of the block computed next
    const std::vector<BlockPipeline::Step> steps{
        {Order::Stream, [&](int slot, int64_t k) {
             if (Status s = in.readStored(records[size_t(slot)].get(), kBlock, got[size_t(slot)]); !s) return s;
             if (got[size_t(slot)] == 0) pipeline.endStreamAt(k);
             return Status::ok();
         }},
        {Order::Stream, [&](int slot, int64_t) {
             const int64_t n = got[size_t(slot)];
             stage.applyStoredToStored(records[size_t(slot)].get(), written(slot), work.get(), static_cast<int32_t>(n), t,
                                       helpers, storage, inputFormat);
             t += n;
             return Status::ok();
         }},
        {Order::Stream,
         [&](int slot, int64_t) { return out.appendBytes(0, written(slot), got[size_t(slot)] * recordBytes); }},
    };
    // Refused before anything is truncated: "wb" on the input would destroy it.
    const std::array<const char*, 1> paths{outFile};
    const std::array<FileIdentity, 1> inputs{in.identity()};
    if (Status s = out.open(paths, inputs); !s) return s;
    int64_t done = 0;
    const Status s = pipeline.run(std::numeric_limits<int64_t>::max(), steps, [&](int64_t k) {
        done += got[size_t(k % pipeline.slots())];
        return keepGoing(options, done, std::max(*total, done));
    });
    if (!s) {
        out.abandon();
        return s;
    }
    return out.close();
}

}  // namespace corvane
