// The one generation loop every signal generator drives: symbols, pulse,
// streaming filter, and a sink that runs the generator's own short program
// of delay, noise and write steps on every filtered block.
#pragma once

#include <cstdint>
#include <vector>

#include "core/job_options.h"
#include "core/status.h"
#include "generators/sink_program.h"
#include "generators/symbol_stream.h"

namespace corvane {

struct GenerationJob {
    int64_t sampleRate = 0;
    int32_t durationMs = 0;
    int32_t orderAbove22 = 18;         // block order used when ceil(log2 S) exceeds 22
    Waveform waveform = qpskWaveform();
    std::vector<const char*> outputs;  // opened together, in this order
    SinkProgram program;               // run on every block; writes name outputs by position
};

// The whole job: seeds the symbol generator from the job's seed source,
// prepares every buffer and plan, opens the outputs, runs the stream.
// Rate or duration giving no symbol: every output is created empty.
Status runGeneration(GenerationJob job, const JobOptions& options);

}  // namespace corvane
