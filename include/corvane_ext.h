/*
 * Corvane extensions: seeded forms of the generators that draw randomness.
 *
 * Each takes the parameters of its unseeded twin plus a 32-bit seed. The
 * seed initialises an MT19937 whose successive outputs answer the call's
 * seed requests in the order the generator makes them, so one seed gives
 * byte-identical files on every run:
 *  - genNoizesSeeded: the real-part generator, then the imaginary-part one;
 *  - the signal generators: the symbol generator first, then, for every
 *    filtered block and every noisy channel in the order the channels are
 *    written, the two noise generators of that block;
 *  - genSatSignals: the jitter generator (when the bound is not 0), then
 *    the symbol generator;
 *  - genSatSignalsWithRef: the reference set's symbol generator, the jitter
 *    generator (when the bound is not 0), the measured set's symbol
 *    generator.
 */
#ifndef CORVANE_EXT_H
#define CORVANE_EXT_H

#include "corvane.h"
#include "corvane_options.h"
#include "corvane_scenario.h"

#ifdef __cplusplus
extern "C" {
#endif

CORVANE_API void genSatSignalSeeded(const double* sat1, const double* sat2, const double* station1,
                                    const double* station2, const double* emitter,
                                    int64_t sampleRate, int32_t durationMs, const char* file1,
                                    const char* file2, double* delayOut, uint32_t seed);

CORVANE_API void genSatSignalsSeeded(const double* sat1, const double* sat2, const double* sat3,
                                     const double* station1, const double* station2,
                                     const double* station3, const double* emitter,
                                     int64_t sampleRate, int32_t durationMs, int32_t jitterUs,
                                     const double* freqOffsets, const char* file1,
                                     const char* file2, const char* file3, double* delaysOut,
                                     uint32_t seed);

CORVANE_API void genSatSignalsWithRefSeeded(
    const double* sat1, const double* sat2, const double* sat3, const double* station1,
    const double* station2, const double* station3, const double* emitter,
    const double* refEmitter, int64_t sampleRate, int64_t refSampleRate, int32_t durationMs,
    int32_t jitterUs, const double* freqOffsets, const char* file1, const char* file2,
    const char* file3, const char* refFile1, const char* refFile2, const char* refFile3,
    double* delaysOut, uint32_t seed);

CORVANE_API void genSignalsWithDtDfSeeded(const char* file1, const char* file2,
                                          int64_t sampleRate, int32_t durationMs, double dt,
                                          double df, int32_t snr2Db, int32_t snr1Db,
                                          uint32_t seed);

CORVANE_API void genNoizesSeeded(const char* outFile, int64_t sampleRate, int32_t durationMs,
                                 int32_t sigma, uint32_t seed);

/*
 * Argument checks: the rules the corvane command applies before it calls a
 * generator, for hosts that want its refusals without a copy of them. Each
 * returns 0 when the value is accepted, 1 when it is refused, with a
 * sentence saying why written to message (NUL-terminated, cut to size - 1
 * bytes; nothing is written when message is null or size is 0), and -1 when
 * the check itself could not run (no memory).
 *  - corvaneCheckGeodetic: a station or emitter, position[3] = longitude,
 *    latitude (degrees), height (m): finite, longitude from -180 to 360,
 *    latitude from -90 to 90.
 *  - corvaneCheckSatellite: position[3] = ECEF x, y, z in metres: finite and
 *    outside the Earth (at least 6378137.4 m from its centre; kilometres
 *    typed for metres are refused so).
 */
CORVANE_API int32_t corvaneCheckGeodetic(const double* position, char* message, int32_t size);
CORVANE_API int32_t corvaneCheckSatellite(const double* position, char* message, int32_t size);

/*
 * The generating jobs with options (corvane_options.h): the continuous delay
 * model by default, frequency offsets of any real size with an optional
 * drift, a seed, threads, and a progress callback that may stop the job.
 * Each returns a CORVANE_STATUS_* code; on failure the reason goes into
 * message (NUL-terminated, cut to messageSize - 1 bytes; message may be
 * NULL). options may be NULL for the defaults. Under
 * CORVANE_DELAY_BLOCK_CIRCULAR the files are those of the plain exports,
 * which apply offsets in whole hertz: a fractional offset or a drift under
 * that model is refused.
 *
 * Continuous model: a generated job emits its signal over the whole span
 * every copy needs (before the reference file's first sample and after its
 * last), so every file is full of signal for a delay of either sign, up to
 * 2^27 samples; corvane_shift's copy holds zeros where the recording has no
 * sample. corvane_shift reads its input as options->input_datatype says, at
 * that format's precision (a cf32_le input as floats; one holding a NaN or
 * an infinity is CORVANE_STATUS_INVALID_ARGUMENT, the sample named in the
 * message, nothing written). The other arguments and outputs are those of
 * the exports of the same job.
 */
CORVANE_API void corvane_options_init(corvane_options* options);

CORVANE_API int32_t corvane_pair(const char* file1, const char* file2, int64_t sampleRate,
                                 int32_t durationMs, double dt, double df, int32_t snr2Db,
                                 int32_t snr1Db, const corvane_options* options, char* message,
                                 size_t messageSize);

CORVANE_API int32_t corvane_shift(const char* inFile, const char* outFile, int64_t sampleRate,
                                  double dt, double df, const corvane_options* options,
                                  char* message, size_t messageSize);

CORVANE_API int32_t corvane_sat_signal(const double* sat1, const double* sat2,
                                       const double* station1, const double* station2,
                                       const double* emitter, int64_t sampleRate,
                                       int32_t durationMs, const char* file1, const char* file2,
                                       double* delayOut, const corvane_options* options,
                                       char* message, size_t messageSize);

CORVANE_API int32_t corvane_sat_signals(const double* sat1, const double* sat2, const double* sat3,
                                        const double* station1, const double* station2,
                                        const double* station3, const double* emitter,
                                        int64_t sampleRate, int32_t durationMs, int32_t jitterUs,
                                        const double* freqOffsets, const char* file1,
                                        const char* file2, const char* file3, double* delaysOut,
                                        const corvane_options* options, char* message,
                                        size_t messageSize);

CORVANE_API int32_t corvane_sat_signals_with_ref(
    const double* sat1, const double* sat2, const double* sat3, const double* station1,
    const double* station2, const double* station3, const double* emitter,
    const double* refEmitter, int64_t sampleRate, int64_t refSampleRate, int32_t durationMs,
    int32_t jitterUs, const double* freqOffsets, const char* file1, const char* file2,
    const char* file3, const char* refFile1, const char* refFile2, const char* refFile3,
    double* delaysOut, const corvane_options* options, char* message, size_t messageSize);

CORVANE_API int32_t corvane_noise(const char* outFile, int64_t sampleRate, int32_t durationMs,
                                  int32_t sigma, const corvane_options* options, char* message,
                                  size_t messageSize);

/*
 * A physical scenario (corvane_scenario.h): moving satellites, transponders,
 * clocks, any number of emitters and receivers; each receiver's recording
 * written to its output as 16-bit complex records, the same bytes as the
 * command's `corvane scenario` writes for the same scenario and seed.
 *
 * truth: truth_count elements the caller allocates, at least
 * receiver_count * emitter_count, truth[0].size set; filled in receiver-major
 * order (truth[r * emitter_count + e]) before the files are written.
 * options: the seed, threads and progress as for the other corvane_ forms;
 * the delay model must be the continuous one and the drift 0 (the
 * frequencies come from the geometry).
 *
 * Returns a CORVANE_STATUS_* code. Bad input (a value, a struct size, a
 * null pointer, a link below the horizon, a band beyond the recording, a
 * burst schedule that cannot be laid)
 * gives CORVANE_STATUS_INVALID_ARGUMENT with a message naming the member
 * (receivers[1].clock_ppm), and nothing is written, truth included.
 */
CORVANE_API int32_t corvane_run_scenario(const corvane_scenario* scenario, const corvane_options* options,
                                         corvane_link_truth* truth, size_t truthCount, char* message,
                                         size_t messageSize);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_EXT_H */
