/*
 * Collects signal stages through chained calls, then runs them in that order on one block and an
 * optional second buffer. prepare must come in between: until then noise and write steps are bare
 * parameters, and run expects a stage in every step. A stage that looks back in the stream reads
 * from a buffer kept in its step, which run changes although it is const, so such a program cannot
 * run two blocks at once.
 */
#include "generators/sink_program.h"

#include <algorithm>

#include "core/expect.h"
#include "dsp/block_delay.h"
#include "dsp/sink_stages.h"

namespace corvane {

SinkProgram& SinkProgram::then(std::unique_ptr<Stage> stage, Buffer from, Buffer to) {
    steps_.push_back({std::move(stage), from, to, 0, -1.0, 0, Step::Made::Given, {}});
    return *this;
}

SinkProgram& SinkProgram::delay(double delaySeconds, double freqOffsetHz) {
    return then(std::make_unique<BlockCircularDelay>(delaySeconds, freqOffsetHz), Buffer::Block, Buffer::Copy);
}

SinkProgram& SinkProgram::noise(Buffer b, double snrDb, double powerDb) {
    steps_.push_back({nullptr, b, b, snrDb, powerDb, 0, Step::Made::Noise, {}});
    return *this;
}

SinkProgram& SinkProgram::write(Buffer b, size_t output) {
    steps_.push_back({nullptr, b, b, 0, -1.0, output, Step::Made::Write, {}});
    return *this;
}

// Only prepare reads the setting, so it also covers writes appended after this call.
SinkProgram& SinkProgram::storeAs(const Storage& storage) {
    storage_ = storage;
    return *this;
}

Status SinkProgram::prepare(const StreamShape& shape, WorkerPool* pool) {
    std::vector<Step> made;
    writeOutputs_.clear();
    for (size_t k = 0; k < steps_.size(); ++k) {
        Step& step = steps_[k];
        // A noise step takes over a write of the same buffer that directly follows it, and ++k
        // skips that write. In noise(Block), write(Block, 0), write(Block, 1) the first two become
        // one stage, and keep is true because the third still reads the block.
        if (step.made == Step::Made::Noise && k + 1 < steps_.size() && steps_[k + 1].made == Step::Made::Write &&
            steps_[k + 1].from == step.from) {
            // The noisy samples are kept only if a later stage reads them.
            bool keep = false;
            for (size_t j = k + 2; j < steps_.size(); ++j) keep = keep || steps_[j].from == step.from;
            // The stage gets the write's position in writeOutputs_, not its output number, so the
            // size is read before the push.
            step.stage = std::make_unique<NoiseStage>(step.snrDb, writeOutputs_.size(), keep, storage_, step.powerDb);
            writeOutputs_.push_back(steps_[++k].output);
        } else if (step.made == Step::Made::Noise) {
            step.stage = std::make_unique<NoiseStage>(step.snrDb, step.powerDb);
        } else if (step.made == Step::Made::Write) {
            step.stage = std::make_unique<WriteStage>(writeOutputs_.size(), storage_);
            writeOutputs_.push_back(step.output);
        }
        step.made = Step::Made::Given;
        made.push_back(std::move(step));
    }
    steps_ = std::move(made);
    // Noise stages share the pool only when the blocks come one at a time.
    const bool inOrder = needsHistory();
    for (Step& step : steps_) {
        const bool noise = dynamic_cast<NoiseStage*>(step.stage.get()) != nullptr;
        if (Status s = step.stage->prepare(shape, noise && !inOrder ? nullptr : pool); !s) return s;
        // Zeros stand for the samples before the stream: a history of 4 and blocks of 16 give 20.
        if (const int32_t h = step.stage->history(); h > 0)
            step.past.assign(static_cast<size_t>(h) + static_cast<size_t>(shape.blockSamples), double2{0.0, 0.0});
    }
    return Status::ok();
}

bool SinkProgram::needsHistory() const {
    for (const Step& step : steps_)
        if (step.stage && (step.stage->history() > 0 || step.stage->keepsPast())) return true;
    return false;
}

const double2* SinkProgram::withPast(const Step& step, const double2* src, int32_t n) const {
    if (step.past.empty()) return src;
    // past holds the h samples before this block; then the block itself,
    // and afterwards the last h of both for the next block.
    const auto h = static_cast<size_t>(step.stage->history());
    double2* stream = step.past.data();
    // The stage may look back to index -h of the returned pointer. Working in place, it overwrites
    // the block but not this input.
    std::copy(src, src + n, stream + h);
    return stream + h;
}

// Unprepared noise steps count as 0, so ask after prepare.
int SinkProgram::seedsPerBlock() const {
    int seeds = 0;
    for (const Step& step : steps_) seeds += step.stage ? step.stage->seedsPerBlock() : 0;
    return seeds;
}

bool SinkProgram::usesCopy() const {
    for (const Step& step : steps_)
        if (step.from == Buffer::Copy || step.to == Buffer::Copy) return true;
    return false;
}

Status SinkProgram::run(double2* block, double2* copy, int32_t n, int64_t t, BlockPort& port) const {
    CORVANE_EXPECT(!usesCopy() || copy != nullptr);
    for (const Step& step : steps_) {
        CORVANE_EXPECT(step.stage != nullptr);  // prepared
        double2* dst = step.to == Buffer::Block ? block : copy;
        const double2* src = withPast(step, step.from == Buffer::Block ? block : copy, n);
        if (Status s = step.stage->process(src, dst, n, t, port); !s) return s;
        if (!step.past.empty()) {
            // With h = 3 and n = 5, samples 5 to 7 move to 0 to 2; with n = 1, samples 1 to 3 do,
            // keeping two older ones.
            const auto h = static_cast<size_t>(step.stage->history());
            std::copy(step.past.begin() + static_cast<std::ptrdiff_t>(n),
                      step.past.begin() + static_cast<std::ptrdiff_t>(n + h), step.past.begin());
        }
    }
    return Status::ok();
}

}  // namespace corvane
