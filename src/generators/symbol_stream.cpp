/*
 * Turns random symbols into a pulse-shaped sample stream, block by block. Each pass of run draws
 * indices, looks up their constellation points and pushes them into the filter, whose callback
 * hands finished blocks to the sink. The callback reads sink_ and stopped_ from the object, so the
 * filter may emit only while run is active.
 */
#include "generators/symbol_stream.h"

#include <algorithm>


namespace corvane {

void SymbolDrawer::draw(Mt19937& gen, int32_t m, int32_t* symbols, double* re, double* im) const {
    drawUniformInts(gen, 0, static_cast<int32_t>(points_.size()) - 1, symbols, m);
    for (int32_t i = 0; i < m; ++i) {
        const double2 p = points_[symbols[i]];
        re[i] = p.x;
        im[i] = p.y;
    }
}

std::unique_ptr<FirStream> makePulseFilter(const Waveform& waveform, int32_t blockSamples, BlockSink sink) {
    return std::make_unique<FirStream>(waveform.pulse.data(), static_cast<int32_t>(waveform.pulse.size()),
                                       blockSamples, std::move(sink));
}

SymbolStream::SymbolStream(const StreamSizing& sizing, const Waveform& waveform, Mt19937& symbolGen)
    : sizing_(sizing),
      symbolGen_(symbolGen),
      drawer_(waveform),
      symbols_(static_cast<size_t>(sizing.blockSymbols)),
      impulseRe_(static_cast<size_t>(sizing.blockSymbols)),
      impulseIm_(static_cast<size_t>(sizing.blockSymbols)) {
    fir_ = makePulseFilter(waveform, sizing.blockSamples, [this](double2* b, int32_t n) {
        // Once the sink refuses a block, later ones from the same push are dropped here.
        if (!stopped_) stopped_ = !(*sink_)(b, n);
    });
}

SymbolStream::~SymbolStream() = default;

void SymbolStream::run(const Sink& sink) {
    sink_ = &sink;
    for (int64_t done = 0; done < sizing_.symbols && !stopped_;) {
        // Ten symbols in blocks of four go out as 4, 4 and 2.
        const auto m = static_cast<int32_t>(std::min<int64_t>(sizing_.blockSymbols, sizing_.symbols - done));
        drawer_.draw(symbolGen_, m, symbols_.data(), impulseRe_.data(), impulseIm_.data());
        fir_->pushImpulses(impulseRe_.data(), impulseIm_.data(), m, sizing_.samplesPerSymbol);
        done += m;
    }
    // stopped_ is not cleared, so after a refusal a later run draws nothing.
    if (!stopped_) fir_->finish();
    sink_ = nullptr;
}

}  // namespace corvane
