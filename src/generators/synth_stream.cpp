#include "generators/synth_stream.h"

#include <algorithm>
#include <stdexcept>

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

void SynthStream::fill(int64_t first, int64_t n, double2* buffer) const {
    auto span = [&](int64_t from, int64_t to) {
        WaveformSynth synth = synth_;  // a window of its own; the pulse table is shared
        double2* out = buffer + from;
        synth.render(first + from, to - from, out, amplitude_);
        if (bursts_) bursts_->apply(first + from, to - from, out);
    };
    // Alone, one copy renders all: no symbols drawn again at each span's start.
    if (pool_) inSpans(pool_, n, span);
    else span(0, n);
}

}  // namespace corvane
