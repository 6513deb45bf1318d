// A recording pair with a given time and frequency difference.
#include <cmath>
#include <utility>

#include "generators/copy_stages.h"
#include "generators/generation_loop.h"
#include "generators/generators.h"

namespace corvane {

Status generatePair(const char* file1, const char* file2, int64_t sampleRate, int32_t durationMs, double dt,
                    double df, int32_t snr2Db, int32_t snr1Db, const JobOptions& options) {
    if (!std::isfinite(dt)) return Status::invalid("the delay is not a finite number");
    if (!std::isfinite(df)) return Status::invalid("the frequency offset is not a finite number");
    using B = SinkProgram::Buffer;
    GenerationJob job;
    job.sampleRate = sampleRate;
    job.durationMs = durationMs;
    job.orderAbove22 = 18;
    job.outputs = {file1, file2};
    // The copy is made, noised and written first; then the block itself.
    if (Status s = delayedCopy(job, dt, df, 1, options); !s) return s;
    job.program.noise(B::Copy, snr2Db).write(B::Copy, 1).noise(B::Block, snr1Db).write(B::Block, 0);
    return runGeneration(std::move(job), options);
}

}  // namespace corvane
