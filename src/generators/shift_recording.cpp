// A time and frequency difference applied to an existing recording.
#include <array>
#include <cmath>
#include <memory>

#include "dsp/delay_stage.h"
#include "generators/generators.h"
#include "ipp/ipps.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"

namespace corvane {

namespace {
constexpr int32_t kOrder = 22;
constexpr int32_t kBlock = int32_t{1} << kOrder;  // samples per block, the FFT length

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

    // The records go into the stage as they are read: no block of doubles
    // between them.
    IppBuffer<short2> inRecords(ipp::ippsMalloc_16sc(kBlock));   // [kBlock]
    IppBuffer<double2> work(ipp::ippsMalloc_64fc(kBlock));       // [kBlock] the stage's work array
    IppBuffer<short2> outRecords(ipp::ippsMalloc_16sc(kBlock));  // [kBlock]
    if (!inRecords || !work || !outRecords) return Status::resource("not enough memory for the blocks");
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

    for (int64_t t = 0;;) {
        int64_t got = 0;
        if (Status s = in.read(inRecords.get(), kBlock, got); !s) {
            out.abandon();
            return s;
        }
        if (got == 0) break;
        const auto n = static_cast<int32_t>(got);
        stage.applyStored(inRecords.get(), work.get(), n, t);
        t += n;
        toStored(work.get(), outRecords.get(), n);
        if (Status s = out.append(0, outRecords.get(), n); !s) return s;
        if (!keepGoing(options, t, std::max(*total, t))) {
            out.abandon();
            return Status::interrupted();
        }
    }
    return out.close();
}

}  // namespace corvane
