// The one generation loop every signal generator drives: symbols, pulse,
// streaming filter, and a sink that runs the generator's own short program
// of delay, noise and write steps on every filtered block.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/job_options.h"
#include "core/status.h"
#include "generators/sink_program.h"
#include "dsp/waveform_synth.h"
#include "generators/symbol_stream.h"

namespace corvane {

struct GenerationJob {
    int64_t sampleRate = 0;
    int32_t durationMs = 0;
    int32_t orderAbove22 = 18;         // block order used when ceil(log2 S) exceeds 22
    Waveform waveform = qpskWaveform();
    std::vector<const char*> outputs;  // opened together, in this order
    SinkProgram program;               // run on every block; writes name outputs by position
    // Rolls, for a program whose stages read beyond the reference's span (a
    // continuous delay line): the stream starts preRoll samples (a whole
    // number of symbols) before the reference's first sample and runs on
    // postRoll samples after its last, as more signal or, with zeroRolls,
    // as zeros. Output k's records start lag[k] samples after the
    // reference's first (a stage's latency); every output keeps S records.
    int64_t preRoll = 0;
    int64_t postRoll = 0;
    bool zeroRolls = false;
    std::vector<int64_t> lag;  // by output; missing ones 0
    // The stream made by the waveform synthesiser instead of the QPSK
    // symbols, at this amplitude (waveform then sampleWaveform(), so that
    // the stream counts samples); its blocks are made on any thread.
    std::optional<WaveformSpec> synth;
    double synthAmplitude = 0;
};

// Makes `job` stream `waveform` at RMS `amplitude` while on instead of the
// QPSK symbols; refused under a delay model other than the continuous one
// (the block-circular stage keeps the exports' QPSK), with an amplitude
// below 1, or a waveform that does not fit the job's rate.
Status useWaveform(GenerationJob& job, const WaveformSpec& waveform, double amplitude, const JobOptions& options);

// samples rounded up to whole symbols of the waveform.
int64_t wholeSymbolSamples(int64_t samples, const Waveform& waveform);

// The whole job: seeds the symbol generator from the job's seed source,
// prepares every buffer and plan, opens the outputs, runs the stream.
// Rate or duration giving no symbol: every output is created empty.
Status runGeneration(GenerationJob job, const JobOptions& options);

}  // namespace corvane
