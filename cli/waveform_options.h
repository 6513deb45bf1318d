// The waveform options of the commands that make a signal (pair, station scenarios):
// --modulation, --symbol-rate, --rolloff, --pulse, --span, --carrier,
// --code-rate and the burst options.
#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "dsp/waveform_synth.h"

namespace corvane::cli {

struct WaveformOptions {
    std::string modulation, symbolRate, rolloff, pulse, span, carrier, codeRate;
    std::string burstStart, burstLength, burstPeriod, burstRamp;
    // The first option given, for a message that refuses them all; "" for none.
    std::string firstGiven() const;
};

void addWaveformOptions(CLI::App& command, WaveformOptions& options);

// The waveform the options describe at `fs` over `duration` s, or none
// when no option is given; UsageError naming the option otherwise.
std::optional<WaveformSpec> waveformFromOptions(const WaveformOptions& options, double fs, double duration);

}  // namespace corvane::cli
