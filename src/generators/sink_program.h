// The short program of delay, noise and write steps a generator runs on
// every filtered block, whoever runs it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/delay_stage.h"
#include "dsp/random.h"
#include "samples/conversion.h"
#include "samples/sample_types.h"

namespace corvane {

// One step of the sink. `Block` is the filtered block itself, `Copy` the
// stage output that the last Delay step wrote.
struct SinkStep {
    enum class Kind { Delay, Noise, Write };
    enum class Buffer { Block, Copy };
    Kind kind;
    int index = 0;                  // Delay: the stage; Write: the output
    Buffer buffer = Buffer::Block;  // Noise and Write: which samples
    double snrDb = 0;               // Noise: below the block's measured power

    static SinkStep delay(int stage) { return {Kind::Delay, stage, Buffer::Copy, 0}; }
    static SinkStep noise(Buffer b, double snrDb) { return {Kind::Noise, 0, b, snrDb}; }
    static SinkStep write(Buffer b, int output) { return {Kind::Write, output, b, 0}; }
};

// Answers seed requests with seeds drawn beforehand, in their order.
class ReplayedSeeds final : public SeedSource {
public:
    explicit ReplayedSeeds(const uint32_t* seeds) : next_(seeds) {}
    uint32_t next() override { return *next_++; }

private:
    const uint32_t* next_;
};

class SinkProgram {
public:
    SinkProgram(const std::vector<SinkStep>& steps, const std::vector<std::unique_ptr<DelayStage>>& stages);

    // Seeds one non-empty block asks for; an empty block asks none.
    int seedsPerBlock() const { return seedsPerBlock_; }
    bool hasDelay() const { return !stages_.empty(); }
    // The output of each write step, in order.
    const std::vector<size_t>& writeOutputs() const { return writeOutputs_; }

    // Runs the steps on block[0 .. n-1] at stream index t; write step w
    // stores into records(w) and then calls written(w), which returns false
    // to stop. pool, when not null, shares the delay steps.
    template <class Records, class Written>
    bool run(double2* block, double2* copy, int32_t n, int64_t t, SeedSource& seeds, Records records,
             Written written, WorkerPool* pool = nullptr) const {
        for (size_t k = 0, w = 0; k < steps_.size(); ++k) {
            const SinkStep& step = steps_[k];
            double2* samples = step.buffer == SinkStep::Buffer::Block ? block : copy;
            switch (step.kind) {
                case SinkStep::Kind::Delay:
                    stages_[static_cast<size_t>(step.index)]->apply(block, copy, n, t, pool);
                    break;
                case SinkStep::Kind::Noise:
                    if (k + 1 < steps_.size() && steps_[k + 1].kind == SinkStep::Kind::Write &&
                        steps_[k + 1].buffer == step.buffer) {
                        addNoiseAndStore(samples, n, -1.0, step.snrDb, seeds, records(w), keepNoisy_[k]);
                        ++k;
                        if (!written(w++)) return false;
                    } else {
                        addNoise(samples, n, -1.0, step.snrDb, seeds);
                    }
                    break;
                case SinkStep::Kind::Write:
                    toStored(samples, records(w), n);
                    if (!written(w++)) return false;
                    break;
            }
        }
        return true;
    }

private:
    const std::vector<SinkStep>& steps_;
    const std::vector<std::unique_ptr<DelayStage>>& stages_;
    std::vector<size_t> writeOutputs_;
    std::vector<bool> keepNoisy_;
    int seedsPerBlock_ = 0;
};

}  // namespace corvane
