// Pure complex Gaussian noise recordings.
#pragma once

#include <cstdint>

#include "core/job_options.h"
#include "core/status.h"

namespace corvane {

// rate x duration / 1000 samples, formed so that it cannot overflow; 0 when
// the rate or the duration is not positive.
int64_t noiseSampleCount(int64_t sampleRate, int32_t durationMs);

// Writes the noise file; seeds: the real-part generator, then the imaginary.
Status generateNoise(const char* outFile, int64_t sampleRate, int32_t durationMs, int32_t sigma,
                     const JobOptions& options);

}  // namespace corvane
