// The hot loops of the continuous delay line and the phase-law shifter,
// compiled for the baseline x86-64 and for AVX2 with FMA like kernels.h, and
// for AVX-512 (the AVX2 code given its registers), picked once at run time.
// The builds give the same bits except in the sine and cosine polynomials,
// where the baseline agrees with the others within a few ulps.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sample_types.h"

namespace corvane::kernels {

// Taps of the band-limited interpolator: an output reads kInterpolatorTaps
// consecutive input samples.
inline constexpr int32_t kInterpolatorTaps = 32;

struct LineTable {
    const char* name;  // "baseline", "avx2" or "avx512"

    // out[k] = in[k] turned by 2 pi theta(first + k), theta(j) = phase + j (b1
    // + j (b2 + j b3)) in turns. theta is split exactly into quarter turns and
    // a rest of at most an eighth, so multiples of a quarter turn are exact.
    // first + k and theta stay below 2^40 in magnitude. in may be out.
    void (*rotateByTurns)(const double2* in, double2* out, int32_t n, double first, double phase, double b1,
                          double b2, double b3);

    // sum[k] = gain in[k] turned by 2 pi theta(first + k), plus sum[k] when
    // add: theta as rotateByTurns takes it, its turns taken exactly for the
    // first four samples and on from there by recurrence, within about
    // 2^-38 of each sample over a thousand. in may not be sum.
    void (*turnAndAdd)(const double2* in, double2* sum, int32_t n, double first, double phase, double b1, double b2,
                       double b3, double gain, bool add);

    // Where outputs n = first + k, k < count, read under a delay law: D =
    // ((law[3] t + law[2]) t + law[1]) t + law[0] samples at t = t0 + k (t0
    // = first less the law's origin, exact), the point n - D split into a
    // whole index i and mu in [0, 1) without forming n - D in doubles; then
    // windowStart[k] = i - (kInterpolatorTaps / 2 - 1), phase[k] and frac[k]
    // the whole and fractional parts of mu * phases (phases a power of two).
    // False when some D lies outside [lo, hi], whose magnitudes are at most
    // 2^50 (the outputs are then of no meaning).
    bool (*delayPoints)(const double* law, double t0, int64_t first, int32_t count, double lo, double hi,
                        int32_t phases, int64_t* windowStart, int32_t* phase, double* frac);

    // out[k] = sum over t < kInterpolatorTaps of c[t] (re[s + t], im[s + t]),
    // s = start[k], c[t] = row[t] + frac[k] row[kInterpolatorTaps + t], row
    // = taps + 2 kInterpolatorTaps phase[k]: a linear blend of two stored
    // phases of the interpolator. Products and sums in a fixed order.
    void (*interpolate)(const double* re, const double* im, const double* taps, const int64_t* start,
                        const int32_t* phase, const double* frac, int32_t n, double2* out);

    // Where outputs n = first + k, 0 < count <= 2^20, read a pulse under a
    // delay law: the instant x_k = (n - D) scale - lag, D as
    // delayPoints takes it. *whole = floor(x_0) and, relative to it, start[k]
    // = floor(x_k) - *whole and phase[k], blend[k] the whole and fractional
    // parts of (x_k - floor(x_k)) * phases (a power of two), the fraction
    // rounded to float; *least and
    // *most the extremes of start. x_k is taken as x_0 plus a cubic in k, so
    // each lies within a few ulps of x_0's magnitude of its value.
    // |first| and |x| below 2^51 and |x_k - x_0| below 2^30; false
    // when D leaves [lo, hi] between the first output and the last.
    bool (*delayedInstants)(const double* law, double t0, int64_t first, int32_t count, double lo, double hi,
                            double scale, double lag, int32_t phases, int64_t* whole, int32_t* start,
                            int32_t* phase, float* blend, int32_t* least, int32_t* most);

    // interpolate's sums in single precision over `width` taps (a multiple
    // of 8): rows of 2 width values a phase, the blend in float; each
    // output's sum over lanes l, l + 8, ..., then the 8 lanes pairwise.
    void (*shapeSums)(const float* re, const float* im, const float* taps, int32_t width, const int32_t* start,
                      const int32_t* phase, const float* blend, int32_t n, double2* out);

    // How many of x[k], k < n, have a part of magnitude limit or more.
    int32_t (*countAtLeast)(const double2* x, int32_t n, double limit);
};

// The widest build this processor runs.
const LineTable& lineTable();
const LineTable& baselineLineTable();
const LineTable* avx2LineTable();    // null when the processor lacks AVX2
const LineTable* avx512LineTable();  // null when it lacks AVX-512 F, VL or DQ
// Every build this processor runs, the baseline first.
std::vector<const LineTable*> runnableLineTables();

}  // namespace corvane::kernels
