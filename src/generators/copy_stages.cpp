/*
 * Turns one delay and frequency shift into stages that fill the copy buffer from the block, and
 * notes in the job what the generation loop must add around the stream. Continuous jobs get a
 * phase shifter followed by a delay line. Block-circular ones get the plain delay stage, unless
 * the delay spans a block or more, when they get that same line or plain silence. It has to run
 * before runGeneration(), which reads the rolls and lags.
 */
#include "generators/copy_stages.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "dsp/continuous_stages.h"
#include "dsp/delay_stage.h"
#include "dsp/interpolator_table.h"
#include "generators/stream_sizing.h"

namespace corvane {

namespace {

// A copy that reads nothing of the stream: all zeros.
class SilentCopy final : public Stage {
public:
    Status prepare(const StreamShape&, WorkerPool*) override { return Status::ok(); }
    Status process(const double2*, double2* dst, int32_t count, int64_t, BlockPort&) const override {
        std::fill(dst, dst + count, double2{0.0, 0.0});
        return Status::ok();
    }
};

}  // namespace

Status delayedCopy(GenerationJob& job, double dt, double df, size_t output, const JobOptions& options) {
    using B = SinkProgram::Buffer;
    const double D = dt * static_cast<double>(job.sampleRate);
    const bool continuous = options.delayModel == DelayModel::Continuous;
    if (continuous && !(std::fabs(D) <= kLongestContinuous))
        return Status::invalid("the delay exceeds the continuous line's 2^27 samples; the block-circular model "
                               "takes it");
    if (!continuous) {
        const StreamSizing sizing = sizeStream(job.sampleRate, job.durationMs, job.orderAbove22, job.waveform);
        // MENDED (long delay): the block-circular stage would carry such a
        // delay modulo its block, a different delay from the one reported.
        if (!(std::fabs(D) >= static_cast<double>(sizing.blockSamples)) || sizing.symbols == 0) {
            job.program.delay(dt, df);
            return Status::ok();
        }
        // Beyond the stream on either side the copy reads only zeros.
        if (!(std::fabs(D) < static_cast<double>(sizing.samples + kInterpolatorHalf))) {
            // The interpolator's half-width is counted in, so silence is chosen only when not even
            // its outermost tap reaches the stream.
            job.program.then(std::make_unique<SilentCopy>(), B::Block, B::Copy);
            return Status::ok();
        }
        // Applies to the whole job: the loop then makes no pre-roll and turns postRoll into zeros
        // after the stream.
        job.zeroRolls = true;
    }
    const PhaseLaw law = continuous ? PhaseLaw::offset(df, options.freqDriftHzPerSecond, job.sampleRate)
                                    : PhaseLaw::offset(wholeHertz(df), 0.0, job.sampleRate);
    auto line = std::make_unique<ContinuousDelayStage>(ContinuousDelay::Settings{D, D}, DelayLaw::constant(D));
    if (job.lag.size() <= output) job.lag.resize(output + 1, 0);
    // The loop starts this output's window that many samples later, which cancels the line's
    // latency in the file.
    job.lag[output] = line->latency();
    // Takes the larger value because several copies share one stream.
    job.postRoll = std::max(job.postRoll, line->latency());
    if (continuous) job.preRoll = std::max(job.preRoll, line->preRoll());
    // The shift writes to the copy, leaving the block intact for further copies; the line then
    // works in place. `line` is empty after the move, so its latency is read above.
    job.program.then(std::make_unique<PhaseShiftStage>(law), B::Block, B::Copy).then(std::move(line), B::Copy, B::Copy);
    return Status::ok();
}

}  // namespace corvane
