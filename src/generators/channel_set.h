// Three channel files of one symbol stream: channel 1 undelayed, channels 2
// and 3 delayed and shifted by their own values, no noise.
#pragma once

#include <cstdint>

#include "core/job_options.h"
#include "core/status.h"
#include "generators/generators.h"

namespace corvane {

Status genChannelSet(int64_t sampleRate, int32_t durationMs, const char* const files[3], const ChannelPair& delays,
                     const ChannelPair& freqOffsets, const JobOptions& options,
                     const WaveformSignal* waveform = nullptr);

// The jitter of the three-station generators: two whole-microsecond values
// within +-|bound|, in seconds, from a generator seeded only when the bound
// is not 0. Bounds of magnitude 2^31 or more are clamped to 2^31 - 1.
void drawJitter(int32_t jitterUs, SeedSource& seeds, double& j2, double& j3);

}  // namespace corvane
