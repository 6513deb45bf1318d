// The hot loops of the signal blocks, compiled for the baseline x86-64, for
// AVX2 with FMA, and for AVX-512 (the AVX2 code given its registers, with
// the AVX2 build's bits), the widest the processor runs picked once at run
// time. The builds do the same operations in the same order and give the
// same bits, except in the polynomials of sine, cosine and logarithm, which
// the wider builds evaluate with fused multiply-adds: there they agree with
// the baseline within a few ulps.
#pragma once

#include <cstdint>

#include "core/sample_types.h"

namespace corvane::kernels {

struct Table {
    const char* name;  // "avx512", "avx2" or "baseline"

    // Twists the 624 words of an MT19937 state in place and writes their
    // 624 tempered outputs to `out`.
    void (*mtRefill)(uint32_t* state, uint32_t* out);

    // The candidates of the polar method in 16 * groups outputs (4 outputs
    // each: u from the first two, v from the next two, as drawCanonical
    // makes them; s = u*u + v*v), the accepted ones (0 < s < 1) written in
    // order to u, v and s, which hold 4 * groups + 4 values, up to the
    // limit-th accepted one (limit >= 1). Returns how many were accepted,
    // at most limit, and sets `used` to the outputs up to the last of them
    // (16 * groups when fewer than limit were accepted).
    int32_t (*polarAccepted)(const uint32_t* w, int32_t groups, int32_t limit, double* u, double* v, double* s,
                             int32_t* used);

    // f[i] = sqrt((log(s[i]) * -2) / s[i]) for 0 < s[i] < 1.
    void (*polarFactors)(const double* s, double* f, int32_t n);

    // The 2 * pairs values of accepted candidates: out[2i] = f u[i] sigma +
    // mean, out[2i + 1] = f v[i] sigma + mean, with f from s[i] as above.
    void (*polarEmit)(const double* s, const double* u, const double* v, int32_t pairs, double sigma, double mean,
                      double* out);

    // out[k] = in[k] rotated by ((first + k) * num) / den, the rotation
    // rule's zeroing included: the phases of shiftFrequency and of the delay
    // ramp. in may be out.
    void (*rotateByIndex)(const double2* in, double2* out, int32_t n, double first, double num, double den);
    // The same from stored records, converted exactly on the way.
    void (*rotateStoredByIndex)(const short2* in, double2* out, int32_t n, double first, double num, double den);

    // x[k] = rotate(rotate(x[k], ((first + step * k) * num) / den), fixed) *
    // scale: the delay stage's ramp with its constant turn and its scale
    // folded in; step > 1 where the bins lie strided. first + step * k must
    // stay a whole number below 2^53.
    void (*rampByIndex)(double2* x, int32_t n, double first, double step, double num, double den, double fixedCos,
                        double fixedSin, double scale);

    // The same ramp with the first turn's rotors (cosine, sine) given, in
    // rotors[0 .. n-1], which holds a multiple of 4 entries at least n.
    void (*rampByTable)(double2* x, const double2* rotors, int32_t n, double fixedCos, double fixedSin, double scale);

    // x[j] rotated by (first + j) * -pi (pi rounded to a double, the
    // rotation rule's zeroing included) times (-1)^(first + j), times sign:
    // the few-ulp turns that the rounding of that product leaves at large
    // indices, which below 2^24 are none at all.
    void (*halfTurnResidual)(double2* x, int32_t n, double first, double sign);

    // out[i], i < count: the filter of L taps h over an impulse train (impulse
    // q of value (re[q], im[q]) at sample stride * q, zeros between), at the
    // window whose tap 0 lies on sample base + i >= 0. Summed as the plain
    // filter sums, in tap order, the products with zeros left out.
    void (*impulseFilter)(const double* h, int32_t L, int32_t stride, const double* re, const double* im,
                          int32_t base, int32_t count, double2* out);

    // out[i], i < n: the sum over j < taps (even) of h[i][j] a[at[i] + j],
    // as two running sums of (x, y) pairs, the even taps' and the odd
    // taps', each in tap order, added at the end.
    void (*pulseSums)(const double* const* h, const double2* a, const int64_t* at, int32_t n, int32_t taps,
                      double2* out);

    // Sum of x*x + y*y over n samples.
    double (*power)(const double2* x, int64_t n);

    // out[k] = toStored(x[k] + (nx[k], ny[k])); also x[k] += noise when `keep`.
    void (*addAndStore)(double2* x, const double* nx, const double* ny, int32_t n, short2* out, bool keep);

    // out[k] = (toStored(re[k]), toStored(im[k])).
    void (*storeParts)(const double* re, const double* im, int32_t n, short2* out);

    void (*toStored)(const double2* in, short2* out, int64_t n);
    void (*fromStored)(const short2* in, double2* out, int64_t n);
};

// The widest build this processor runs.
const Table& table();
const Table& baselineTable();
const Table* avx2Table();    // null when the processor lacks AVX2
const Table* avx512Table();  // null when it lacks AVX-512 F, VL or DQ

}  // namespace corvane::kernels
