// The one generation loop every signal generator drives: symbols, pulse,
// streaming filter, and a sink that runs the generator's own short program
// of delay, noise and write steps on every filtered block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "api/job_options.h"
#include "api/status.h"
#include "dsp/fir_stream.h"
#include "dsp/random.h"
#include "generators/stream_sizing.h"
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

struct DelaySettings {
    double delay;       // seconds
    double freqOffset;  // hertz, applied in whole hertz
};

struct GenerationJob {
    int64_t sampleRate = 0;
    int32_t durationMs = 0;
    int32_t orderAbove22 = 18;         // block order used when ceil(log2 S) exceeds 22
    std::vector<const char*> outputs;  // opened together, in this order
    std::vector<DelaySettings> stages;
    std::vector<SinkStep> steps;       // run on every block, in order
};

// The symbol stream alone: draws M symbols per block, maps and filters
// them (as the impulse train they make, without its zeros), and hands every
// filtered block (the tail included) to a sink that returns false to stop.
// Allocates at construction, nothing while running.
class SymbolStream {
public:
    using Sink = std::function<bool(double2*, int32_t)>;
    SymbolStream(const StreamSizing& sizing, Mt19937& symbolGen);
    ~SymbolStream();
    void run(const Sink& sink);

private:
    StreamSizing sizing_;
    Mt19937& symbolGen_;
    std::vector<int32_t> symbols_;    // [M]
    std::vector<double> impulseRe_;  // [M] the mapped symbols, one impulse each
    std::vector<double> impulseIm_;  // [M]
    double2 points_[4];              // the impulse of each symbol value
    const Sink* sink_ = nullptr;
    bool stopped_ = false;
    std::unique_ptr<FirStream> fir_;
};

// The whole job: seeds the symbol generator from the job's seed source,
// prepares every buffer and plan, opens the outputs, runs the stream.
// Rate or duration giving no symbol: every output is created empty.
Status runGeneration(const GenerationJob& job, const JobOptions& options);

}  // namespace corvane
