#include "generators/synth_stream.h"

#include <algorithm>
#include <future>
#include <stdexcept>
#include <system_error>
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

void SynthStream::fill(int64_t first, int64_t n, double2* buffer) const {
    inSpans(pool_, n, [&](int64_t from, int64_t to) {
        WaveformSynth synth = synth_;  // a window of its own; the pulse table is shared
        double2* out = buffer + from;
        synth.render(first + from, to - from, out);
        for (int64_t i = 0; i < to - from; ++i) out[i] = {amplitude_ * out[i].x, amplitude_ * out[i].y};
        if (bursts_) bursts_->apply(first + from, to - from, out);
    });
}

void SynthStream::run(const SymbolStream::Sink& sink) {
    const int32_t L = sizing_.blockSamples;
    // Several blocks at a time, so that their spans keep every worker busy;
    // the next chunk is made while the sink takes this one.
    constexpr int64_t kAheadSamples = 16 * kSpan;
    const int64_t ahead = std::max<int64_t>(1, kAheadSamples / L) * L;
    const auto size = static_cast<size_t>(std::min(ahead, sizing_.samples));
    std::vector<double2> buffers[2] = {std::vector<double2>(size), std::vector<double2>(size)};
    const auto length = [&](int64_t first) { return std::min(ahead, sizing_.samples - first); };
    if (sizing_.samples > 0) fill(0, length(0), buffers[0].data());
    for (int64_t first = 0, c = 0; first < sizing_.samples; first += ahead, ++c) {
        const int64_t following = first + ahead;
        double2* next = buffers[(c + 1) % 2].data();
        std::future<void> making;
        bool madeAhead = false;
        if (following < sizing_.samples) {
            try {
                making = std::async(std::launch::async, [this, following, next, &length] {
                    fill(following, length(following), next);
                });
                madeAhead = true;
            } catch (const std::system_error&) {
                // No thread to spare: made after this chunk instead.
            }
        }
        double2* chunk = buffers[c % 2].data();
        bool going = true;
        for (int64_t b = 0; going && b < length(first); b += L)
            going = sink(chunk + b, static_cast<int32_t>(std::min<int64_t>(L, length(first) - b)));
        if (madeAhead) making.get();
        if (!going) return;
        if (following < sizing_.samples && !madeAhead) fill(following, length(following), next);
    }
}

}  // namespace corvane
