// A generator's stream made by the waveform synthesiser instead of the
// QPSK symbol stream: any modulation, symbol rate and carrier, with its
// bursts, at a fixed amplitude, in blocks handed to the same sink.
#pragma once

#include <cstdint>
#include <optional>

#include "dsp/bursts.h"
#include "dsp/waveform.h"
#include "dsp/waveform_synth.h"
#include "generators/stream_sizing.h"
#include "generators/symbol_stream.h"

namespace corvane {

class WorkerPool;

// The sizing's unit for such a stream: one "symbol" a sample, so that a
// stream holds exactly rate x duration samples and rolls of any length.
const Waveform& sampleWaveform();

class SynthStream {
public:
    // Stream index i is sample i - origin of the recording; bursts are
    // scheduled in the recording's time. Throws std::invalid_argument with
    // the waveform's or the bursts' fault.
    SynthStream(const StreamSizing& sizing, const WaveformSpec& spec, double amplitude, double sampleRate,
                uint32_t seed, int64_t origin, WorkerPool* pool);
    // Stream samples [first, first + n) into buffer, in spans over the pool
    // if it was given one: a function of the indices alone, so blocks may
    // be made on any thread in any order.
    void fill(int64_t first, int64_t n, double2* buffer) const;

private:
    StreamSizing sizing_;
    WaveformSynth synth_;
    double amplitude_;
    std::optional<BurstSchedule> bursts_;
    WorkerPool* pool_;
};

}  // namespace corvane
