#include "generators/symbol_stream.h"

#include <algorithm>

#include "dsp/symbols.h"

namespace corvane {

SymbolDrawer::SymbolDrawer() {
    // The four impulses, from the mapping itself: symbol v is sample 4v of
    // the train that mapSymbols makes of 0, 1, 2, 3.
    const int32_t values[4] = {0, 1, 2, 3};
    double2 train[4 * kSamplesPerSymbol];
    int32_t trainLength = 0;
    mapSymbols(values, 4, kPhaseOffset, train, trainLength);
    for (int v = 0; v < 4; ++v) points_[v] = train[v * kSamplesPerSymbol];
}

void SymbolDrawer::draw(Mt19937& gen, int32_t m, int32_t* symbols, double* re, double* im) const {
    drawUniformInts(gen, 0, 3, symbols, m);
    for (int32_t i = 0; i < m; ++i) {
        const double2 p = points_[symbols[i]];
        re[i] = p.x;
        im[i] = p.y;
    }
}

std::unique_ptr<FirStream> makePulseFilter(int32_t blockSamples, BlockSink sink) {
    int32_t tapCount = 0;
    const std::vector<double> taps = designPulse(kRollOff, tapCount);
    return std::make_unique<FirStream>(taps.data(), tapCount, blockSamples, std::move(sink));
}

SymbolStream::SymbolStream(const StreamSizing& sizing, Mt19937& symbolGen)
    : sizing_(sizing),
      symbolGen_(symbolGen),
      symbols_(static_cast<size_t>(sizing.blockSymbols)),
      impulseRe_(static_cast<size_t>(sizing.blockSymbols)),
      impulseIm_(static_cast<size_t>(sizing.blockSymbols)) {
    fir_ = makePulseFilter(sizing.blockSamples, [this](double2* b, int32_t n) {
        if (!stopped_) stopped_ = !(*sink_)(b, n);
    });
}

SymbolStream::~SymbolStream() = default;

void SymbolStream::run(const Sink& sink) {
    sink_ = &sink;
    for (int64_t done = 0; done < sizing_.symbols && !stopped_;) {
        const auto m = static_cast<int32_t>(std::min<int64_t>(sizing_.blockSymbols, sizing_.symbols - done));
        drawer_.draw(symbolGen_, m, symbols_.data(), impulseRe_.data(), impulseIm_.data());
        fir_->pushImpulses(impulseRe_.data(), impulseIm_.data(), m, kSamplesPerSymbol);
        done += m;
    }
    if (!stopped_) fir_->finish();
    sink_ = nullptr;
}

}  // namespace corvane
