/*
 * Corvane: emulated radio recordings of a satellite geolocation scenario.
 *
 * Plain C interface of libcorvane.so. Every function runs to completion
 * before it returns (large jobs on threads of their own as well, as many as
 * the cores, at most CORVANE_THREADS when that is set; the output does not
 * depend on their number), keeps nothing between calls and never throws or
 * aborts on the arguments a host can pass.
 *
 *   double delay;
 *   const double sat1[3] = {42164000, 0, 0}, sat2[3] = {0, 42164000, 0};
 *   const double st1[3] = {0, 0, 0}, st2[3] = {0, 0, 0}, em[3] = {0, 0, 0};
 *   genSatSignal(sat1, sat2, st1, st2, em, 4000000, 100, "a.iq", "b.iq", &delay);
 *
 * Units: sample rates in samples/s (int64), durations in ms (int32), delays
 * in seconds (positive = later), frequency offsets in Hz (applied in whole
 * Hz, truncated toward zero), centre frequencies in Hz relative to the centre
 * of the output band, SNRs in dB, jitter bounds in microseconds (magnitude).
 * Satellite positions are ECEF x, y, z in metres; station and emitter
 * positions are longitude and latitude in degrees and height in metres,
 * geodetic on an ellipsoid of a = 6378137.4 m and e^2 = 0.0066943800229,
 * not WGS84 (a = 6378137.0 m, e^2 = 0.00669437999014): for stations in
 * central Germany and Spain, an emitter near Paris and satellites at 7 and
 * 10 degrees east the delay differs from a WGS84 one by 0.149 ns; far
 * geometries differ by a few ns (at most 4 ns over random ones).
 *
 * IQ files are headerless sequences of little-endian int16 (I, Q) pairs.
 * Samples are truncated toward zero and saturate at -32768 and 32767; a
 * non-number is stored as 0.
 *
 * Output policy shared by every function that writes files:
 *  - buffers and transform plans are prepared before any output is opened;
 *  - all outputs of a call are opened before any is truncated: if one cannot
 *    be opened (a null or empty path, a missing folder, a directory, a FIFO
 *    without a reader, no permission), files the call itself created are
 *    removed, existing files are left untouched and nothing is written;
 *  - two outputs of one call that name the same file (same device and inode,
 *    or one new path named twice), or an output that names an input of the
 *    call, make the call write nothing;
 *  - every write and the final close are checked: on the first failure the
 *    call stops and truncates its outputs to zero length, so that no short
 *    file passes for a complete one.
 * The void generators cannot report failure: an empty or missing output is
 * the sign of it. Devices such as /dev/null are written like files and may
 * be named by several outputs of one call; /dev/full fails the first write.
 * Calls write their outputs in place, under the names given: two calls, in
 * one process or in several, that write one output file at the same time
 * are the caller's error, and the file may then mix both. A host that runs
 * calls concurrently gives each its own paths (or writes to temporaries of
 * its own and renames them, as the corvane command does).
 */
#ifndef CORVANE_H
#define CORVANE_H

#include <stdint.h>

#if defined(_WIN32)
#define CORVANE_API __declspec(dllexport)
#else
#define CORVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result of the merge functions. */
typedef int32_t MergeResult;
enum {
    MergeOk = 0,            /* the output file was written completely */
    MergeFileError = 1,     /* an input is missing, not a regular file, unreadable or
                               shrank during the merge; a path is null; the output
                               names an input; the output cannot be opened or written */
    MergeTooShort = 2,      /* the shortest input holds fewer than 0.1 x inputRate bytes */
    MergeBandOutside = 3,   /* an input band reaches beyond the output band */
    MergeBandsOverlap = 4,  /* two input bands overlap or touch */
    MergeBadRates = 5,      /* outputRate is not an admissible multiple of inputRate */
    MergeResourceError = 6  /* memory or a transform plan is unavailable; nothing created */
};

/*
 * Signal generators.
 *
 * Sizing: N = floor((sampleRate / 4) * durationMs / 1000) symbols, S = 4 N
 * samples per file (16 N bytes). N <= 0 (a non-positive rate or duration,
 * both negative included, or a product below 1000) creates every output
 * empty. Long recordings are sized in 64-bit arithmetic and are exact beyond
 * 2^31 samples; nothing caps the size, so a huge rate with a positive
 * duration asks for a file that large.
 *
 * The delay of a copy is applied circularly within blocks of 2^k samples
 * (k = ceil(log2 S), at most 22 for genSatSignal, 18 above 2^22 samples for
 * the three-channel and pair generators; 22 for genSignalWithDtDf): the
 * first samples of a block come from its wrapped end, and the copy is
 * turned by the constant e^(-2 pi i D / 2^k), D the delay in samples.
 * MENDED (long delay): a delay whose magnitude is at least the block length,
 * which the blocks could only carry modulo that length, is applied as one
 * delay of the whole stream instead (a 32-tap band-limited interpolation,
 * error some 90 dB below the signal): the copy holds zeros where the delay
 * reaches before the stream's first sample or after its last, the whole-hertz
 * offset is applied before it, and there is no constant factor, so the copy's
 * carrier phase differs from the block stage's by that factor. A copy that
 * reaches wholly outside the stream is all zeros.
 *
 * Even the shortest signals (N = 1 or 2) give their 4 N samples: the filter's
 * 12-sample group delay is taken from the tail.
 *
 * Bad arguments, for every generator:
 *  - a null position, offset or delay pointer: the call returns at once,
 *    writing nothing, not even the delays;
 *  - positions with a NaN, an infinity or a value so large that no finite
 *    delay results: the delay is reported as it came out (NaN or infinite)
 *    and no file is touched;
 *  - a non-finite delay, dt, df or frequency offset: no file is touched;
 *    computed delays are still reported;
 *  - a finite delay so large that its phase (delay x sampleRate x 2 pi)
 *    overflows: the delayed copy is all non-numbers, stored as zeros;
 *  - frequency offsets beyond the 32-bit range of whole hertz saturate;
 *  - SNRs are used as given: a very low SNR gives noise that saturates every
 *    sample, a very high one adds none;
 *  - a null path, two outputs naming one file, an output that cannot be
 *    opened: nothing is written (the output policy above).
 *
 * Phases are computed from 64-bit sample indices, so they stay continuous
 * over any length; the delay stage's per-block sign rotation, computed from
 * the index times a rounded pi, drifts by about 1e-16 rad per sample index
 * (1e-6 rad after 10^10 samples).
 */

/* Two stations, each through its own satellite. Writes station 1's
 * recording (reference) and station 2's copy, delayed by *delayOut and
 * shifted by +120 Hz, both with noise 10 dB below the signal. *delayOut
 * receives -pathDelayDifference before any file is touched. */
CORVANE_API void genSatSignal(const double* sat1, const double* sat2, const double* station1,
                              const double* station2, const double* emitter, int64_t sampleRate,
                              int32_t durationMs, const char* file1, const char* file2,
                              double* delayOut);

/* Three stations, no noise. delaysOut[0..1] receive the delays of channels
 * 2 and 3 (geometry plus a whole-microsecond jitter drawn uniformly from
 * -a to a, a = |jitterUs|). INT32_MIN is taken as 2^31 - 1: the jitter
 * stays within about +-2147 s, symmetric for every bound. */
CORVANE_API void genSatSignals(const double* sat1, const double* sat2, const double* sat3,
                               const double* station1, const double* station2,
                               const double* station3, const double* emitter, int64_t sampleRate,
                               int32_t durationMs, int32_t jitterUs, const double* freqOffsets,
                               const char* file1, const char* file2, const char* file3,
                               double* delaysOut);

/* A reference set (refEmitter, refSampleRate, no jitter) and a measured set
 * (emitter, sampleRate, jitter), base delays 200 us and 180 us on channels
 * 2 and 3. delaysOut: [0], [1] measured, [2], [3] reference. The reference
 * files are complete before the measured files are opened. The six paths
 * are checked together first: two naming one file, a null one, or a
 * non-finite delay or offset in either set, make the call write nothing.
 * Each set is sized by its own rate: a set whose rate gives no symbol is
 * created empty while the other is written. A failure while the measured
 * set is written leaves the finished reference set in place. A call that
 * refuses (aliased or null paths, a non-finite value, a reference set that
 * cannot be written) still reports all four delays: the measured ones with
 * a jitter drawn as the call's first seed request (in a call that goes
 * ahead it is the second, after the reference set's symbols). */
CORVANE_API void genSatSignalsWithRef(const double* sat1, const double* sat2, const double* sat3,
                                      const double* station1, const double* station2,
                                      const double* station3, const double* emitter,
                                      const double* refEmitter, int64_t sampleRate,
                                      int64_t refSampleRate, int32_t durationMs, int32_t jitterUs,
                                      const double* freqOffsets, const char* file1,
                                      const char* file2, const char* file3, const char* refFile1,
                                      const char* refFile2, const char* refFile3,
                                      double* delaysOut);

/* A pair with given differences: file 2 is file 1's signal delayed by dt
 * and shifted by df; snr2Db belongs to file 2, snr1Db to file 1. */
CORVANE_API void genSignalsWithDtDf(const char* file1, const char* file2, int64_t sampleRate,
                                    int32_t durationMs, double dt, double df, int32_t snr2Db,
                                    int32_t snr1Db);

/* Applies dt and df to an existing recording, block by block (blocks of
 * 2^22 samples, each delayed circularly by itself; a delay of 2^22 samples
 * or more as one delay of the recording, zeros where it has no sample, as
 * the generators' mend above). A null, missing,
 * non-regular (directory, FIFO, device) or shorter than 4 bytes input, an
 * unreadable input, a rate of 0 or less, a non-finite dt or df, a null
 * outFile or one naming the same file as inFile (however spelled, hard
 * links and symlinks included): no output is touched. A read error leaves
 * the output empty. Trailing bytes that make no whole sample are ignored.
 * The input is read to its end as it is then: one that grows during the
 * call gives a longer output, one that shrinks a shorter one. */
CORVANE_API void genSignalWithDtDf(const char* inFile, const char* outFile, int64_t sampleRate,
                                   double dt, double df);

/* Complex white Gaussian noise of standard deviation sigma (in stored
 * units) per component: sampleRate * durationMs / 1000 samples, computed
 * without overflow; a non-positive rate or duration gives an empty file.
 * Any sigma is taken: a negative one gives the distribution of its
 * magnitude, 0 gives zeros, and large ones saturate. A null path writes
 * nothing. */
CORVANE_API void genNoizes(const char* outFile, int64_t sampleRate, int32_t durationMs,
                           int32_t sigma);

/*
 * Band merging: two or three recordings at inputRate into one at
 * outputRate, input k occupying the band of width inputRate around
 * centreFreqK (Hz from the centre of the output band).
 *
 * Checks, in this order; the first that fails gives the result, and nothing
 * is created or truncated (hostile values included: any rate or centre from
 * INT64_MIN to INT64_MAX is compared without overflow):
 *  1. Rates (MergeBadRates). Both above 0 (two negative rates are refused,
 *     whatever their quotient), and
 *     mergeSignals, mergeSignalsEx: outputRate = inputRate x 2^k, 0 <= k <= 23;
 *     mergeSignalsEx_MN: outputRate = inputRate x r, r from 4 to 21474;
 *     mergeSignalsEx_M: outputRate = q x 3062500 with q >= 1 dividing
 *     inputRate, and outputRate / inputRate (truncated) at least 4.
 *  2. Band range (MergeBandOutside), inputs in order: band k spans
 *     centreFreqK -+ inputRate/2 (truncated) and may touch but not pass
 *     +-outputRate/2. With an odd rate a band touching an edge can still miss
 *     the wide spectrum by one bin: refused with the same code, never
 *     clipped. Centres anywhere in the 64-bit range are compared safely.
 *  3. Overlap (MergeBandsOverlap): pairs (1,2), (1,3), (2,3); bands that
 *     touch overlap.
 *  4. Presence and size (MergeFileError): each input an existing regular
 *     file (a null or empty path, a directory, a FIFO or a device is an
 *     error), its size read as 64 bits (inputs beyond 8 GiB work).
 *  5. Length (MergeTooShort): shortest input size / inputRate >= 0.1.
 * Then the inputs are opened (MergeFileError), every buffer is allocated
 * and both transforms are planned (MergeResourceError, nothing created),
 * and the output is opened (MergeFileError; also for a null or empty
 * outFile, an unreadable input, and when outFile is the same file as an
 * input however spelled, hard links included, which is refused before
 * anything is truncated).
 *
 * Each input contributes sampleCount = floor(shortest size / 4) samples,
 * in blocks of N samples (2^23 / ratio; 100000; inputRate / q), each block
 * treated as one period of a periodic signal: blocks meet without overlap
 * or window, and a short last block is padded with zeros. Every band keeps
 * its input amplitude, except in mergeSignalsEx_M, which scales by q: its
 * bands leave at inputRate / 3062500 of their input amplitude. A centre is
 * placed at floor(c / outputRate x W + W/2) bins of the W-bin wide
 * spectrum, computed exactly in integers, so a centre that is a whole
 * number of bins (outputRate / W hertz) lands on its bin and one that is
 * not is lowered to the bin below.
 * An odd N (mergeSignalsEx_M, e.g. 3062500 into 12250000: N = 765625) is
 * centred as an fftshift does: every input bin keeps its own offset.
 *
 * Output length: sampleCount x ratio, W samples per full block. In
 * mergeSignalsEx_M every full block writes W = 3062500 samples and a last
 * block of L samples writes floor(L / N x 3062500) computed in double
 * precision in that order (so it can be one sample fewer than the exact
 * quotient); when that is below 100 the block is dropped.
 *
 * Memory per call: 160 MiB plus 20 bytes per band sample (200 to 240 MiB)
 * for mergeSignals and mergeSignalsEx; 36 bytes per sample of N and of W
 * (W = ratio x 100000) for mergeSignalsEx_MN; about 110 MB plus 36 bytes
 * per band sample for mergeSignalsEx_M.
 *
 * MergeOk means the output was written completely. A write or close that
 * fails (a full disk) and an input that delivers less than it held when
 * it was measured (a file shrinking during the merge) give MergeFileError
 * and leave the output empty.
 */
CORVANE_API MergeResult mergeSignals(int64_t inputRate, const char* inFile1, int64_t centreFreq1,
                                     const char* inFile2, int64_t centreFreq2, int64_t outputRate,
                                     const char* outFile);
CORVANE_API MergeResult mergeSignalsEx(int64_t inputRate, const char* inFile1, int64_t centreFreq1,
                                       const char* inFile2, int64_t centreFreq2,
                                       const char* inFile3, int64_t centreFreq3,
                                       int64_t outputRate, const char* outFile);
CORVANE_API MergeResult mergeSignalsEx_MN(int64_t inputRate, const char* inFile1,
                                          int64_t centreFreq1, const char* inFile2,
                                          int64_t centreFreq2, const char* inFile3,
                                          int64_t centreFreq3, int64_t outputRate,
                                          const char* outFile);
CORVANE_API MergeResult mergeSignalsEx_M(int64_t inputRate, const char* inFile1,
                                         int64_t centreFreq1, const char* inFile2,
                                         int64_t centreFreq2, const char* inFile3,
                                         int64_t centreFreq3, int64_t outputRate,
                                         const char* outFile);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_H */
