#include "generators/sink_program.h"

namespace corvane {

SinkProgram::SinkProgram(const std::vector<SinkStep>& steps, const std::vector<std::unique_ptr<DelayStage>>& stages)
    : steps_(steps), stages_(stages) {
    for (size_t k = 0; k < steps.size(); ++k) {
        if (steps[k].kind == SinkStep::Kind::Write) writeOutputs_.push_back(static_cast<size_t>(steps[k].index));
        if (steps[k].kind == SinkStep::Kind::Noise) seedsPerBlock_ += 2;
        // A noise step whose samples are written next is done in one pass
        // with the conversion; the noisy samples are kept only if a later
        // step reads them.
        bool keep = false;
        for (size_t j = k + 2; j < steps.size(); ++j)
            keep = keep || steps[j].buffer == steps[k].buffer ||
                   (steps[j].kind == SinkStep::Kind::Delay && steps[k].buffer == SinkStep::Buffer::Block);
        keepNoisy_.push_back(keep);
    }
}

}  // namespace corvane
