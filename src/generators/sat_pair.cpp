// Two stations, each through its own satellite.
#include <cmath>
#include <utility>

#include "generators/copy_stages.h"
#include "generators/generation_loop.h"
#include "generators/generators.h"

namespace corvane {

namespace {
constexpr double kStation2OffsetHz = 120.0;
constexpr double kSnrDb = 10.0;
}  // namespace

Status generateSatPair(const EcefPosition& sat1, const EcefPosition& sat2, const GeoPosition& station1,
                       const GeoPosition& station2, const GeoPosition& emitter, int64_t sampleRate,
                       int32_t durationMs, const char* file1, const char* file2, double& delayOut,
                       const JobOptions& options) {
    const double tau = -pathDelayDifference(sat1, sat2, station1, station2, emitter);
    delayOut = tau;
    if (!std::isfinite(tau)) return Status::invalid("the positions give no finite delay");
    using B = SinkProgram::Buffer;
    GenerationJob job;
    job.sampleRate = sampleRate;
    job.durationMs = durationMs;
    job.orderAbove22 = 22;  // long recordings in blocks of 2^22 samples
    job.outputs = {file1, file2};
    // Station 2's copy is taken before station 1's noise is added.
    if (Status s = delayedCopy(job, tau, kStation2OffsetHz, 1, options); !s) return s;
    job.program.noise(B::Block, kSnrDb)
        .write(B::Block, 0)
        .noise(B::Copy, kSnrDb)
        .write(B::Copy, 1);
    return runGeneration(std::move(job), options);
}

}  // namespace corvane
