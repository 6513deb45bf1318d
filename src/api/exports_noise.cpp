/*
 * Runs the noise job behind the exception guard, with default options or a caller's seed; the
 * status is dropped.
 */
#include "api/export_guard.h"
#include "corvane_ext.h"
#include "dsp/random.h"
#include "generators/noise.h"

using namespace corvane;

extern "C" {

void genNoizes(const char* outFile, int64_t sampleRate, int32_t durationMs, int32_t sigma) {
    guarded([&] { generateNoise(outFile, sampleRate, durationMs, sigma, {}); });
}

void genNoizesSeeded(const char* outFile, int64_t sampleRate, int32_t durationMs, int32_t sigma,
                     uint32_t seed) {
    guarded([&] {
        // Declared before the options that point to it, and alive until the job returns.
        SeededSource seeds(seed);
        JobOptions o;
        o.seeds = &seeds;
        generateNoise(outFile, sampleRate, durationMs, sigma, o);
    });
}

}  // extern "C"
