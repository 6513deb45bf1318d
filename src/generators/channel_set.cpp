#include "generators/channel_set.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdlib>

#include "generators/copy_stages.h"
#include "generators/generation_loop.h"

namespace corvane {

Status genChannelSet(int64_t sampleRate, int32_t durationMs, const char* const files[3], const ChannelPair& delays,
                     const ChannelPair& freqOffsets, const JobOptions& options, const WaveformSignal* waveform) {
    if (!std::isfinite(delays.channel2) || !std::isfinite(delays.channel3))
        return Status::invalid("a delay is not a finite number");
    if (!std::isfinite(freqOffsets.channel2) || !std::isfinite(freqOffsets.channel3))
        return Status::invalid("a frequency offset is not a finite number");
    using B = SinkProgram::Buffer;
    GenerationJob job;
    job.sampleRate = sampleRate;
    job.durationMs = durationMs;
    job.orderAbove22 = 18;
    job.outputs = {files[0], files[1], files[2]};
    if (waveform)
        if (Status s = useWaveform(job, waveform->spec, waveform->amplitude, options); !s) return s;
    // Both delays read the same unchanged block.
    if (Status s = delayedCopy(job, delays.channel2, freqOffsets.channel2, 1, options); !s) return s;
    job.program.write(B::Copy, 1);
    if (Status s = delayedCopy(job, delays.channel3, freqOffsets.channel3, 2, options); !s) return s;
    job.program.write(B::Copy, 2).write(B::Block, 0);
    return runGeneration(std::move(job), options);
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
