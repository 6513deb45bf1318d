// A time and frequency difference applied to an existing recording.
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/delay_stage.h"
#include "generators/generators.h"
#include "ipp/ipp_buffer.h"
#include "ipp/ipps.h"
#include "parallel/background_step.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"

namespace corvane {

namespace {
constexpr int32_t kOrder = 22;
constexpr int32_t kBlock = int32_t{1} << kOrder;  // samples per block, the FFT length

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

    // One block at a time, spread over the threads by the strips and rows of
    // the stage's split transform, the element-wise steps riding on them. The
    // records go into the stage as they are read (no block of doubles
    // between) and the output records take their place. With threads and
    // several blocks, the next block is read and the last one written while
    // this one is computed: three blocks of records. One thread: the same
    // steps in a row, one block of records.
    const int threads = jobThreads(options);
    const bool overlap = threads > 1 && *total > kBlock;
    const int slots = overlap ? 3 : 1;
    std::array<IppBuffer<short2>, 3> records;  // [kBlock] each: read, then written
    for (int k = 0; k < slots; ++k) {
        records[static_cast<size_t>(k)].reset(ipp::ippsMalloc_16sc(kBlock));
        if (!records[static_cast<size_t>(k)]) return Status::resource("not enough memory for the blocks");
    }
    IppBuffer<double2> work(ipp::ippsMalloc_64fc(kBlock));  // [kBlock] the stage's work array
    if (!work) return Status::resource("not enough memory for the blocks");
    // With threads the first block is read while the stage is planned and
    // its rotors computed.
    BackgroundStep reader;
    auto slot = [&](int64_t k) { return records[static_cast<size_t>(k % 3)].get(); };
    int64_t nextGot = 0;
    if (overlap) reader.start([&in, &nextGot, first = slot(0)] { return in.read(first, kBlock, nextGot); });
    DelayStage stage(kOrder, {sampleRate, dt, df});
    if (stage.status() != 0) return Status::resource("cannot plan the delay stage's transform");

    WorkerPool pool(threads - 1);
    WorkerPool* helpers = threads > 1 ? &pool : nullptr;
    // Several blocks: the ramp's rotors once, instead of a sine and cosine
    // per bin and block.
    if (*total > kBlock && !stage.cacheRamp(helpers))
        return Status::resource("not enough memory for the delay stage's rotors");

    // Refused before anything is truncated: "wb" on the input would destroy it.
    OutputSet out;
    const std::array<const char*, 1> paths{outFile};
    const std::array<FileIdentity, 1> inputs{in.identity()};
    if (Status s = out.open(paths, inputs); !s) return s;

    // The n records of the block at t, replaced by their output records.
    auto compute = [&](short2* rec, int32_t n, int64_t t) {
        stage.applyStoredToStored(rec, rec, work.get(), n, t, helpers);
    };

    if (!overlap) {
        for (int64_t t = 0;;) {
            int64_t got = 0;
            if (Status s = in.read(records[0].get(), kBlock, got); !s) {
                out.abandon();
                return s;
            }
            if (got == 0) break;
            const auto n = static_cast<int32_t>(got);
            compute(records[0].get(), n, t);
            t += n;
            if (Status s = out.append(0, records[0].get(), n); !s) return s;
            if (!keepGoing(options, t, std::max(*total, t))) {
                out.abandon();
                return Status::interrupted();
            }
        }
        return out.close();
    }

    // Block k lives in slot k % 3: while it is computed, block k + 1 is read
    // into the next slot and block k - 1 written from the one before. Each
    // step waits for the one that last used its slot; progress is reported
    // here, once a block's records are appended, as on one thread. The
    // writer is always waited for before the output is abandoned.
    BackgroundStep writer;  // after out: joined before out is destroyed
    if (Status s = reader.wait(); !s) {
        out.abandon();
        return s;
    }
    int64_t t = 0;
    for (int64_t k = 0; nextGot > 0; ++k) {
        const auto n = static_cast<int32_t>(nextGot);
        short2* rec = slot(k);
        nextGot = 0;
        reader.start([&in, &nextGot, next = slot(k + 1)] { return in.read(next, kBlock, nextGot); });
        compute(rec, n, t);
        if (Status s = writer.wait(); !s) {
            reader.wait();
            return s;  // the failed append left the output empty
        }
        if (k > 0 && !keepGoing(options, t, std::max(*total, t))) {
            reader.wait();
            out.abandon();
            return Status::interrupted();
        }
        writer.start([&out, rec, n] { return out.append(0, rec, n); });
        t += n;
        if (Status s = reader.wait(); !s) {
            writer.wait();
            out.abandon();
            return s;
        }
    }
    if (Status s = writer.wait(); !s) return s;
    if (t > 0 && !keepGoing(options, t, std::max(*total, t))) {
        out.abandon();
        return Status::interrupted();
    }
    return out.close();
}

}  // namespace corvane
