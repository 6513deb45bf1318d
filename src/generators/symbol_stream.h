// The symbol stream of every generator: symbols drawn in order, each the
// impulse of its waveform's constellation, shaped by the waveform's pulse in
// a streaming filter, in blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dsp/fir_stream.h"
#include "dsp/random.h"
#include "dsp/waveform.h"
#include "generators/stream_sizing.h"
#include "core/sample_types.h"

namespace corvane {

// Draws symbols from the symbol generator and writes the impulse each one
// makes: the first sample of its stretch of the mapped train.
class SymbolDrawer {
public:
    explicit SymbolDrawer(const Waveform& waveform) : points_(waveform.constellation) {}
    // m symbols into symbols[0 .. m-1], their impulses into re and im.
    void draw(Mt19937& gen, int32_t m, int32_t* symbols, double* re, double* im) const;

private:
    std::vector<double2> points_;  // the impulse of each symbol value
};

// The waveform's pulse filter, unbound to any sink yet.
std::unique_ptr<FirStream> makePulseFilter(const Waveform& waveform, int32_t blockSamples, BlockSink sink);

// The symbol stream alone: draws M symbols per block, maps and filters
// them (as the impulse train they make, without its zeros), and hands every
// filtered block (the tail included) to a sink that returns false to stop.
// Allocates at construction, nothing while running.
class SymbolStream {
public:
    using Sink = std::function<bool(double2*, int32_t)>;
    SymbolStream(const StreamSizing& sizing, const Waveform& waveform, Mt19937& symbolGen);
    ~SymbolStream();
    void run(const Sink& sink);

private:
    StreamSizing sizing_;
    Mt19937& symbolGen_;
    SymbolDrawer drawer_;
    std::vector<int32_t> symbols_;    // [M]
    std::vector<double> impulseRe_;  // [M] the mapped symbols, one impulse each
    std::vector<double> impulseIm_;  // [M]
    const Sink* sink_ = nullptr;
    bool stopped_ = false;
    std::unique_ptr<FirStream> fir_;
};

}  // namespace corvane
