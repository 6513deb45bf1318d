// A time and frequency difference applied to an existing recording.
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/delay_stage.h"
#include "generators/generators.h"
#include "ipp/ipps.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"

namespace corvane {

namespace {
constexpr int32_t kOrder = 22;
constexpr int32_t kBlock = int32_t{1} << kOrder;  // samples per block, the FFT length
constexpr int32_t kSpan = int32_t{1} << 16;       // samples per piece of an element-wise step

struct IppDeleter {
    void operator()(void* p) const { ipp::ippsFree(p); }
};
template <class T>
using IppBuffer = std::unique_ptr<T, IppDeleter>;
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

    // One block at a time, each step of it spread over the threads: the
    // element-wise steps in spans, the transforms by strips and rows (the
    // stage's split transform). One thread: the same steps in a row. The
    // records go into the stage as they are read (no block of doubles
    // between) and the output records take their place.
    IppBuffer<short2> records(ipp::ippsMalloc_16sc(kBlock));  // [kBlock] read, then written
    IppBuffer<double2> work(ipp::ippsMalloc_64fc(kBlock));    // [kBlock] the stage's work array
    if (!records || !work) return Status::resource("not enough memory for the blocks");
    DelayStage stage(kOrder);
    if (stage.status() != 0) return Status::resource("cannot plan the delay stage's transform");
    stage.sampleRate = sampleRate;
    stage.delay = dt;
    stage.freqOffset = df;
    // Several blocks: the ramp's rotors once, instead of a sine and cosine
    // per bin and block.
    if (*total > kBlock && !stage.cacheRamp()) return Status::resource("not enough memory for the delay stage's rotors");

    // Refused before anything is truncated: "wb" on the input would destroy it.
    OutputSet out;
    const std::array<const char*, 1> paths{outFile};
    const std::array<FileIdentity, 1> inputs{in.identity()};
    if (Status s = out.open(paths, inputs); !s) return s;

    const int threads = jobThreads(options);
    WorkerPool pool(threads - 1);
    WorkerPool* helpers = threads > 1 ? &pool : nullptr;
    constexpr int64_t kSpans = kBlock / kSpan;
    for (int64_t t = 0;;) {
        int64_t got = 0;
        if (Status s = in.read(records.get(), kBlock, got); !s) {
            out.abandon();
            return s;
        }
        if (got == 0) break;
        const auto n = static_cast<int32_t>(got);
        auto spans = [&](auto step) {
            pool.forEach(kSpans, [&](int64_t i) {
                const auto from = static_cast<int32_t>(i * kSpan);
                step(from, static_cast<int32_t>(from + kSpan));
            });
        };
        spans([&](int32_t from, int32_t to) { stage.loadStoredSpan(records.get(), work.get(), n, t, from, to); });
        stage.forward(work.get(), helpers);
        spans([&](int32_t from, int32_t to) { stage.rampSpan(work.get(), t, from, to); });
        stage.inverse(work.get(), helpers);
        spans([&](int32_t from, int32_t to) {
            stage.finishSpan(work.get(), n, t, from, to);
            to = std::min(to, n);
            if (from < to) toStored(work.get() + from, records.get() + from, to - from);
        });
        t += n;
        if (Status s = out.append(0, records.get(), n); !s) return s;
        if (!keepGoing(options, t, std::max(*total, t))) {
            out.abandon();
            return Status::interrupted();
        }
    }
    return out.close();
}

}  // namespace corvane
