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
constexpr int64_t kRound = 4;                     // blocks at most in flight at once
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

    // Blocks go round in groups of up to kRound, each block's element-wise
    // steps spread over the threads in spans and its transforms run side by
    // side with the other blocks'. One thread, one block per group: the
    // plain path. The records go into the stage as they are read (no block
    // of doubles between) and the output records take their place.
    const int threads = jobThreads(options);
    const int64_t blocks = (*total + kBlock - 1) / kBlock;
    const auto round = static_cast<int>(threads > 1 ? std::min<int64_t>(blocks, kRound) : 1);
    struct Slot {
        IppBuffer<short2> records;  // [kBlock] read, then written
        IppBuffer<double2> work;    // [kBlock] the stage's work array
        int32_t n = 0;
        int64_t t = 0;
    };
    std::vector<Slot> slots(static_cast<size_t>(round));
    for (Slot& slot : slots) {
        slot.records.reset(ipp::ippsMalloc_16sc(kBlock));
        slot.work.reset(ipp::ippsMalloc_64fc(kBlock));
        if (!slot.records || !slot.work) return Status::resource("not enough memory for the blocks");
    }
    DelayStage stage(kOrder);
    if (stage.status() != 0) return Status::resource("cannot plan the delay stage's transform");
    stage.sampleRate = sampleRate;
    stage.delay = dt;
    stage.freqOffset = df;

    // Refused before anything is truncated: "wb" on the input would destroy it.
    OutputSet out;
    const std::array<const char*, 1> paths{outFile};
    const std::array<FileIdentity, 1> inputs{in.identity()};
    if (Status s = out.open(paths, inputs); !s) return s;

    WorkerPool pool(threads - 1);
    const int64_t spans = kBlock / kSpan;
    for (int64_t t = 0;;) {
        int filled = 0;
        bool end = false;  // a read found nothing more
        for (Slot& slot : slots) {
            int64_t got = 0;
            if (Status s = in.read(slot.records.get(), kBlock, got); !s) {
                out.abandon();
                return s;
            }
            if (got == 0) {
                end = true;
                break;
            }
            slot.n = static_cast<int32_t>(got);
            slot.t = t;
            t += got;
            ++filled;
        }
        if (filled == 0) break;
        auto span = [&](int64_t i, auto&& step) {
            Slot& slot = slots[static_cast<size_t>(i / spans)];
            const auto from = static_cast<int32_t>(i % spans * kSpan);
            step(slot, from, static_cast<int32_t>(from + kSpan));
        };
        pool.forEach(filled * spans, [&](int64_t i) {
            span(i, [&](Slot& s, int32_t from, int32_t to) {
                stage.loadStoredSpan(s.records.get(), s.work.get(), s.n, s.t, from, to);
            });
        });
        pool.forEach(filled, [&](int64_t b) { stage.forward(slots[static_cast<size_t>(b)].work.get()); });
        pool.forEach(filled * spans, [&](int64_t i) {
            span(i, [&](Slot& s, int32_t from, int32_t to) { stage.rampSpan(s.work.get(), s.t, from, to); });
        });
        pool.forEach(filled, [&](int64_t b) { stage.inverse(slots[static_cast<size_t>(b)].work.get()); });
        pool.forEach(filled * spans, [&](int64_t i) {
            span(i, [&](Slot& s, int32_t from, int32_t to) {
                stage.finishSpan(s.work.get(), s.n, s.t, from, to);
                to = std::min(to, s.n);
                if (from < to) toStored(s.work.get() + from, s.records.get() + from, to - from);
            });
        });
        for (int b = 0; b < filled; ++b) {
            const Slot& slot = slots[static_cast<size_t>(b)];
            if (Status s = out.append(0, slot.records.get(), slot.n); !s) return s;
            if (!keepGoing(options, slot.t + slot.n, std::max(*total, slot.t + slot.n))) {
                out.abandon();
                return Status::interrupted();
            }
        }
        if (end) break;
    }
    return out.close();
}

}  // namespace corvane
