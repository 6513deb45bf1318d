// A time and frequency difference applied to an existing recording.
#include <array>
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
#include "parallel/block_relay.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"
#include "samples/sample_formats.h"

namespace corvane {

namespace {
constexpr int32_t kOrder = 22;
constexpr int32_t kBlock = int32_t{1} << kOrder;  // samples per block, the FFT length

// Continuous: the line over the recording's own stream, zeros before its
// first sample and after its last; a copy of the same length. Block by block
// on this thread, each block's outputs rendered over the pool.
Status shiftContinuous(IqReader& in, OutputSet& out, int64_t total, int64_t sampleRate, double D, const PhaseLaw& law,
                       const JobOptions& options) {
    constexpr int32_t kLineBlock = int32_t{1} << 18;
    const int threads = jobThreads(options);
    WorkerPool pool(threads - 1);
    PhaseShiftStage shifter(law);
    ContinuousDelayStage line({D, D}, DelayLaw::constant(D));
    if (Status s = line.prepare({sampleRate, total, kLineBlock}, threads > 1 ? &pool : nullptr); !s) return s;
    std::vector<short2> records(kLineBlock);
    std::vector<char> stored(static_cast<size_t>(kLineBlock * bytesPerSample(options.storage.format)));
    std::vector<double2> block(kLineBlock);
    struct NoPort final : BlockPort {
        SeedSource& seeds() override { return source; }
        void* records(size_t) override { return nullptr; }
        Status written(size_t) override { return Status::ok(); }
        OsSeedSource source;
    } port;
    const int64_t lag = line.latency();
    int64_t written = 0;
    for (int64_t t = 0; written < total; ) {
        int64_t got = 0;
        if (t < total) {
            if (Status s = in.read(records.data(), std::min<int64_t>(kLineBlock, total - t), got); !s) return s;
            if (got <= 0) return Status::file("the input ended before its last sample");
            fromStored(records.data(), block.data(), got);
        } else {
            got = std::min<int64_t>(kLineBlock, total + lag - t);  // the zeros after the recording
            std::fill(block.begin(), block.begin() + got, double2{0.0, 0.0});
        }
        const auto n = static_cast<int32_t>(got);
        (void)shifter.process(block.data(), block.data(), n, t, port);
        if (Status s = line.process(block.data(), block.data(), n, t, port); !s) return s;
        // Outputs t - lag onward; the copy keeps 0 .. total - 1.
        const int64_t from = std::max<int64_t>(0, lag - t), to = std::min<int64_t>(n, total + lag - t);
        if (to > from) {
            store(options.storage, block.data() + from, stored.data(), to - from);
            if (Status s = out.appendBytes(0, stored.data(), (to - from) * bytesPerSample(options.storage.format)); !s)
                return s;
            written += to - from;
        }
        t += n;
        if (!keepGoing(options, written, total)) return Status::interrupted();
    }
    return Status::ok();
}

}  // namespace

Status shiftRecording(const char* inFile, const char* outFile, int64_t sampleRate, double dt, double df,
                      const JobOptions& options) {
    if (inFile == nullptr || !isRegularFile(inFile)) return Status::file("the input is not a regular file");
    const std::optional<int64_t> total = sampleCountOfPath(inFile);
    if (!total || *total < 1) return Status::file(std::string("the input '") + inFile + "' holds no sample");
    if (sampleRate <= 0) return Status::invalid("the sample rate must be positive");
    if (!std::isfinite(dt)) return Status::invalid("the delay is not a finite number");
    if (!std::isfinite(df)) return Status::invalid("the frequency offset is not a finite number");

    IqReader in;
    if (Status s = in.open(inFile); !s) return s;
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
    // this one is computed (three blocks of records), the first read beside
    // the planning; one thread: the same steps in a row, one block of records.
    const int threads = jobThreads(options);
    std::array<IppBuffer<short2>, 3> records;  // [kBlock] each: read, then written (ci16_le)
    std::array<IppBuffer<ipp::Ipp8u>, 3> converted;  // [kBlock] each: written, in another storage
    const Storage& storage = options.storage;
    const int64_t recordBytes = bytesPerSample(storage.format);
    const auto written = [&](int k) -> void* {
        return storage.plain() ? static_cast<void*>(records[size_t(k)].get()) : converted[size_t(k)].get();
    };
    IppBuffer<double2> work(ipp::ippsMalloc_64fc(kBlock));  // [kBlock] the stage's work array
    std::unique_ptr<DelayStage> stage;
    WorkerPool pool(threads - 1);
    WorkerPool* helpers = threads > 1 ? &pool : nullptr;
    OutputSet out;
    BlockRelay relay(threads > 1 && *total > kBlock,
                     {.read = [&](int k, int64_t& got) { return in.read(records[size_t(k)].get(), kBlock, got); },
                      .compute =
                          [&](int k, int64_t n, int64_t t) {
                              stage->applyStoredToStored(records[size_t(k)].get(), written(k), work.get(),
                                                         static_cast<int32_t>(n), t, helpers, storage);
                          },
                      .write = [&](int k, int64_t n) { return out.appendBytes(0, written(k), n * recordBytes); },
                      .progress = [&](int64_t t) { return keepGoing(options, t, std::max(*total, t)); }});
    for (int k = 0; k < relay.slots(); ++k) {
        records[size_t(k)].reset(ipp::ippsMalloc_16sc(kBlock));
        if (!storage.plain()) converted[size_t(k)].reset(ipp::ippsMalloc_8u(kBlock * recordBytes));
        if (!records[size_t(k)] || (!storage.plain() && !converted[size_t(k)]))
            return Status::resource("not enough memory for the blocks");
    }
    if (!work) return Status::resource("not enough memory for the blocks");
    relay.startFirstRead();

    stage = std::make_unique<DelayStage>(kOrder, DelaySettings{sampleRate, dt, df});
    if (stage->status() != 0) return Status::resource("cannot plan the delay stage's transform");
    // Several blocks: the ramp's rotors once, instead of a sine and cosine
    // per bin and block.
    if (*total > kBlock && !stage->cacheRamp(helpers))
        return Status::resource("not enough memory for the delay stage's rotors");

    // Refused before anything is truncated: "wb" on the input would destroy it.
    const std::array<const char*, 1> paths{outFile};
    const std::array<FileIdentity, 1> inputs{in.identity()};
    if (Status s = out.open(paths, inputs); !s) return s;
    if (Status s = relay.run(); !s) {
        out.abandon();
        return s;
    }
    return out.close();
}

}  // namespace corvane
