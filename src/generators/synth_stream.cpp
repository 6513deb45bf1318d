#include "generators/synth_stream.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "parallel/worker_pool.h"

namespace corvane {

const Waveform& sampleWaveform() {
    static const Waveform w{{{1.0, 0.0}}, 1, {1.0}};
    return w;
}

SynthStream::SynthStream(const StreamSizing& sizing, const WaveformSpec& spec, double amplitude, double sampleRate,
                         uint32_t seed, int64_t origin, WorkerPool* pool)
    : sizing_(sizing), synth_(spec, sampleRate, seed), amplitude_(amplitude), pool_(pool) {
    if (spec.bursts) {
        BurstSchedule b;
        if (Status st = scheduleOf(*spec.bursts, sampleRate, origin, sizing.samples, b); !st)
            throw std::invalid_argument(st.message());
        bursts_ = std::move(b);
    }
}

void SynthStream::run(const SymbolStream::Sink& sink) {
    const int32_t L = sizing_.blockSamples;
    std::vector<double2> block(static_cast<size_t>(L));
    for (int64_t first = 0; first < sizing_.samples; first += L) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(L, sizing_.samples - first));
        inSpans(pool_, n, [&](int64_t from, int64_t to) {
            WaveformSynth synth = synth_;  // a window of its own; the pulse table is shared
            double2* out = block.data() + from;
            synth.render(first + from, to - from, out);
            for (int64_t i = 0; i < to - from; ++i) out[i] = {amplitude_ * out[i].x, amplitude_ * out[i].y};
            if (bursts_) bursts_->apply(first + from, to - from, out);
        });
        if (!sink(block.data(), n)) return;
    }
}

}  // namespace corvane
