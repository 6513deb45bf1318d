// What a station or pair recording of a waveform holds besides its samples:
// the waveform in corvane:waveform, and its bursts (or the whole file) as
// annotations with the band's edges.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "dsp/waveform_synth.h"

namespace corvane::cli {

// RMS of a waveform's signal while on: about that of the exports' QPSK
// (-42.4 dBFS), so that levels and SNRs read as before.
inline constexpr double kWaveformRms = 250.0;

// Records `w` into `record`, its annotations moved by `lag` samples and
// `shift` Hz (the file's delay and offset against the first file), cut to
// the file's `total` samples at `rate`.
void recordWaveform(nlohmann::json& record, const WaveformSpec& w, double rate, int64_t total, double lag,
                    double shift);

}  // namespace corvane::cli
