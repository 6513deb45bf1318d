// The noise recording on several threads. Which MT19937 outputs become
// values depends on the data, so each stream's draws run in order on one
// thread, block after block, ahead of the workers that turn the accepted
// candidates into values and records; the records are written in order.
// The file is the one the plain loop writes, byte for byte.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/job_options.h"
#include "core/status.h"
#include "dsp/random.h"
#include "samples/iq_file.h"

namespace corvane {

class NoisePipeline {
public:
    static constexpr int32_t kBlock = int32_t{1} << 16;  // samples per block of work and per write

    explicit NoisePipeline(int threads);  // threads >= 2
    ~NoisePipeline();
    NoisePipeline(const NoisePipeline&) = delete;
    NoisePipeline& operator=(const NoisePipeline&) = delete;

    // The blocks in flight; false when memory is short.
    bool allocate();

    // Appends `total` records to output 0 of `out`: real parts from (gx, sx),
    // imaginary from (gy, sy). The generators must be fresh (at the start of a
    // twist). Progress is reported on this thread after every `progressEvery`
    // samples written and at the end, as the plain loop reports it; a stop
    // or a failed write leaves the output empty. When the threads that draw
    // cannot all be started, nothing is drawn or written and
    // threadsUnavailable() tells the caller to write the file itself.
    Status run(OutputSet& out, Mt19937& gx, Mt19937& gy, const NormalSource& sx, const NormalSource& sy,
               int64_t total, int64_t progressEvery, const JobOptions& options);

    bool threadsUnavailable() const { return threadsUnavailable_; }

private:
    struct Slot;
    bool threadsUnavailable_ = false;
    int producers_;  // threads drawing candidates: one for both streams, or one each
    int emitters_;   // workers making records; none: the writing thread makes them
    std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace corvane
