// A time and frequency difference applied to an existing recording.
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/delay_stage.h"
#include "generators/generators.h"
#include "ipp/ipp_buffer.h"
#include "ipp/ipps.h"
#include "parallel/block_relay.h"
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
    // this one is computed (three blocks of records), the first read beside
    // the planning; one thread: the same steps in a row, one block of records.
    const int threads = jobThreads(options);
    std::array<IppBuffer<short2>, 3> records;  // [kBlock] each: read, then written
    IppBuffer<double2> work(ipp::ippsMalloc_64fc(kBlock));  // [kBlock] the stage's work array
    std::unique_ptr<DelayStage> stage;
    WorkerPool pool(threads - 1);
    WorkerPool* helpers = threads > 1 ? &pool : nullptr;
    OutputSet out;
    BlockRelay relay(threads > 1 && *total > kBlock,
                     {.read = [&](int k, int64_t& got) { return in.read(records[size_t(k)].get(), kBlock, got); },
                      .compute =
                          [&](int k, int64_t n, int64_t t) {
                              short2* rec = records[size_t(k)].get();
                              stage->applyStoredToStored(rec, rec, work.get(), static_cast<int32_t>(n), t, helpers);
                          },
                      .write = [&](int k, int64_t n) { return out.append(0, records[size_t(k)].get(), n); },
                      .progress = [&](int64_t t) { return keepGoing(options, t, std::max(*total, t)); }});
    for (int k = 0; k < relay.slots(); ++k) {
        records[size_t(k)].reset(ipp::ippsMalloc_16sc(kBlock));
        if (!records[size_t(k)]) return Status::resource("not enough memory for the blocks");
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
