// A recording pair with a given time and frequency difference.
#include <cmath>

#include "generators/generation_loop.h"
#include "generators/generators.h"

namespace corvane {

Status generatePair(const char* file1, const char* file2, int64_t sampleRate, int32_t durationMs, double dt,
                    double df, int32_t snr2Db, int32_t snr1Db, const JobOptions& options) {
    if (!std::isfinite(dt)) return Status::invalid("the delay is not a finite number");
    if (!std::isfinite(df)) return Status::invalid("the frequency offset is not a finite number");
    using B = SinkStep::Buffer;
    GenerationJob job;
    job.sampleRate = sampleRate;
    job.durationMs = durationMs;
    job.orderAbove22 = 18;
    job.outputs = {file1, file2};
    job.stages = {{dt, df}};
    // The copy is made, noised and written first; then the block itself.
    job.steps = {SinkStep::delay(0), SinkStep::noise(B::Copy, snr2Db), SinkStep::write(B::Copy, 1),
                 SinkStep::noise(B::Block, snr1Db), SinkStep::write(B::Block, 0)};
    return runGeneration(job, options);
}

}  // namespace corvane
