#include "generators/channel_set.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "generators/generation_loop.h"

namespace corvane {

Status genChannelSet(int64_t sampleRate, int32_t durationMs, const char* file1, const char* file2,
                     const char* file3, double delay2, double delay3, double freqOffset2, double freqOffset3,
                     const JobOptions& options) {
    if (!std::isfinite(delay2) || !std::isfinite(delay3)) return Status::invalid("a delay is not a finite number");
    if (!std::isfinite(freqOffset2) || !std::isfinite(freqOffset3))
        return Status::invalid("a frequency offset is not a finite number");
    using B = SinkStep::Buffer;
    GenerationJob job;
    job.sampleRate = sampleRate;
    job.durationMs = durationMs;
    job.orderAbove22 = 18;
    job.outputs = {file1, file2, file3};
    job.stages = {{delay2, freqOffset2}, {delay3, freqOffset3}};
    // Both stages read the same unchanged block.
    job.steps = {SinkStep::delay(0), SinkStep::write(B::Copy, 1), SinkStep::delay(1), SinkStep::write(B::Copy, 2),
                 SinkStep::write(B::Block, 0)};
    return runGeneration(job, options);
}

void drawJitter(int32_t jitterUs, SeedSource& seeds, double& j2, double& j3) {
    // MENDED (jitter symmetry): the bound is clamped to 2^31 - 1 and the
    // 2a + 1 values counted in 32 unsigned bits, so that every bound gives
    // jitter in [-a, a]; below 2^30 the draws are those of [0, 2a] as before.
    const int64_t a = std::min<int64_t>(std::llabs(static_cast<int64_t>(jitterUs)), INT32_MAX);
    j2 = j3 = 0.0;
    if (a == 0) return;
    const auto n = static_cast<uint32_t>(2 * a + 1);
    Mt19937 g(seeds.next());
    const int64_t u2 = drawBelow(g, n);
    const int64_t u3 = drawBelow(g, n);
    j2 = static_cast<double>(u2 - a) * 1e-6;
    j3 = static_cast<double>(u3 - a) * 1e-6;
}

}  // namespace corvane
