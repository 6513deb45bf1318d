// The waveform object of scenario files and the command's waveform options:
// modulation, symbol rate, roll-off, pulse and its span, carrier offset,
// APSK rings, bursts.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/job_options.h"
#include "dsp/waveform_synth.h"

namespace corvane::cli {

// {"modulation": "8psk", "symbol_rate": "1.2345M", "rolloff": 0.2, "pulse":
// "rrc", "span": 16, "carrier_hz": "1.7M", "code_rate": "3/4" or "rings":
// [2.84, 5.27], "bursts": {...}}; symbol_rate needed (except for cw).
// Messages name `arg` and the key (emitters[1].waveform.rolloff).
WaveformSpec waveformFromJson(const nlohmann::json& j, const std::string& arg);

// Bursts: {"start": "10ms", "length": "2ms", "period": "20ms", "ramp": "50us"}
// or {"intervals": [{"start": ..., "length": ...}, ...], "ramp": ...}.
BurstTimes burstsFromJson(const nlohmann::json& j, const std::string& arg);

// What --show prints and the recordings' corvane:waveform holds; reads
// back to the same waveform.
nlohmann::json waveformToJson(const WaveformSpec& w);
nlohmann::json burstsToJson(const BurstTimes& b);

Modulation modulationArg(const std::string& arg, const std::string& text);
PulseShape pulseArg(const std::string& arg, const std::string& text);
const char* pulseName(PulseShape p);
// "8PSK", "QPSK", "CW": for descriptions.
std::string modulationUpper(Modulation m);

// A waveform other than the exports' QPSK needs the continuous delay model:
// UsageError naming `arg` under any other.
void requireContinuous(DelayModel model, const std::string& arg);

// validateWaveform's sentence at `fs`, or the bursts' over a recording of
// `duration` s, as a UsageError naming the key of `prefix`
// (emitters[0].waveform.) that is wrong: symbol_rate, rolloff, span,
// carrier_hz, rings or bursts. `names` spells the keys for options
// (--symbol-rate) instead.
struct WaveformKeys {
    std::string symbolRate = "symbol_rate", rolloff = "rolloff", span = "span", carrier = "carrier_hz",
                rings = "rings", bursts = "bursts";
};
void checkWaveform(const WaveformSpec& w, double fs, double duration, const std::string& prefix,
                   const WaveformKeys& names = {});

}  // namespace corvane::cli
