// A recording pair with a given time and frequency difference.
#include <cmath>
#include <utility>

#include "generators/copy_stages.h"
#include "generators/generation_loop.h"
#include "generators/generators.h"
#include "generators/synth_stream.h"

namespace corvane {

namespace {

// The copy is made, noised and written first; then the block itself.
// powerDb < 0: the noise follows each block's measured power.
Status runPair(GenerationJob job, double dt, double df, int32_t snr2Db, int32_t snr1Db, double powerDb,
               const JobOptions& options) {
    // NaN and infinities are turned away before any step is added to the job's program.
    if (!std::isfinite(dt)) return Status::invalid("the delay is not a finite number");
    if (!std::isfinite(df)) return Status::invalid("the frequency offset is not a finite number");
    using B = SinkProgram::Buffer;
    if (Status s = delayedCopy(job, dt, df, 1, options); !s) return s;
    // The steps run in the order they are chained. Noise goes onto the copy and the block
    // separately, and the block gets its own only after the copy was taken, so neither output
    // carries the other's noise.
    job.program.noise(B::Copy, snr2Db, powerDb).write(B::Copy, 1).noise(B::Block, snr1Db, powerDb).write(B::Block, 0);
    return runGeneration(std::move(job), options);
}

}  // namespace

Status generatePair(const char* file1, const char* file2, int64_t sampleRate, int32_t durationMs, double dt,
                    double df, int32_t snr2Db, int32_t snr1Db, const JobOptions& options) {
    GenerationJob job;
    job.sampleRate = sampleRate;
    job.durationMs = durationMs;
    job.orderAbove22 = 18;
    // The position here is the output number the write steps use: file1 is 0 and takes the
    // undelayed block, file2 is 1 and takes the copy, noised at snr2Db.
    job.outputs = {file1, file2};
    return runPair(std::move(job), dt, df, snr2Db, snr1Db, -1.0, options);
}

Status generateWaveformPair(const char* file1, const char* file2, int64_t sampleRate, int32_t durationMs, double dt,
                            double df, int32_t snr2Db, int32_t snr1Db, const WaveformSpec& waveform,
                            double amplitude, const JobOptions& options) {
    GenerationJob job;
    job.sampleRate = sampleRate;
    job.durationMs = durationMs;
    job.orderAbove22 = 18;
    job.outputs = {file1, file2};
    if (Status s = useWaveform(job, waveform, amplitude, options); !s) return s;
    // The amplitude is known here, so the noise is set from it instead of from each block: 1000
    // gives 20 * 3 = 60 dB.
    return runPair(std::move(job), dt, df, snr2Db, snr1Db, 20.0 * std::log10(amplitude), options);
}

}  // namespace corvane
