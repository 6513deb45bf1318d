// The delay line's and phase law's kernels, written once and compiled by
// line_kernels_baseline.cpp and line_kernels_avx2.cpp for their targets.
// Only the sine and cosine polynomials fuse (kernels_math.h); internal
// linkage throughout, see kernels_simd.h.
#pragma once

#include "kernels/kernels_math.h"
#include "kernels/kernels_simd.h"
#include "kernels/line_kernels.h"

#ifndef CORVANE_KERNEL_AVX2
#error "define CORVANE_KERNEL_AVX2 to 0 or 1 before including line_kernels_impl.h"
#endif

namespace corvane::kernels {
namespace {

void rotateByTurns(const double2* in, double2* out, int32_t n, double first, double phase, double b1, double b2,
                   double b3) {
    constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
    constexpr double kTwoPi = 6.283185307179586;
    constexpr uint64_t kSign = 0x8000000000000000ull;
    forEachFour(in, out, n, first, [&](vd j, vd& re, vd& im) {
        const vd quarters = (phase + j * (b1 + j * (b2 + j * b3))) * 4.0;
        const vd shifted = quarters + kRound;
        const vu64 quadrant = bits(shifted);  // low bits: the nearest quarter turn, mod 4
        const vd rest = (quarters - (shifted - kRound)) * 0.25;  // exact, at most 1/8 turn
        vd sn, cs;
        sincosv(rest * kTwoPi, sn, cs);
        // Times i^quadrant: (c, s), (-s, c), (-c, -s), (s, -c).
        const vu64 odd = 0 - (quadrant & 1);
        const vu64 high = 0 - ((quadrant >> 1) & 1);
        const vd u = fromBits(bits(select(odd, sn, cs)) ^ ((odd ^ high) & kSign));
        const vd w = fromBits(bits(select(odd, cs, sn)) ^ (high & kSign));
        rotatev(re, im, u, w);
    });
}

// The four lanes of one output's real and imaginary products, summed over
// the window: lane l holds taps l, l + 4, ... in two halves.
inline void windowSums(const vd* c, const double* r, const double* m, vd& sr, vd& si) {
    constexpr int32_t K = kInterpolatorTaps;
    vd ar = splat(0.0), ai = splat(0.0), br = splat(0.0), bi = splat(0.0);
    for (int32_t g = 0; g < K / 4; g += 2) {
        ar += c[g] * load(r + 4 * g);
        ai += c[g] * load(m + 4 * g);
        br += c[g + 1] * load(r + 4 * g + 4);
        bi += c[g + 1] * load(m + 4 * g + 4);
    }
    sr = ar + br;
    si = ai + bi;
}

// [sum a, sum b, sum c, sum d], each (x0 + x1) + (x2 + x3): the order of
// a single output's sum, four outputs at a time.
inline vd laneSums(vd a, vd b, vd c, vd d) {
    const vd p = __builtin_shufflevector(a, b, 0, 4, 2, 6) + __builtin_shufflevector(a, b, 1, 5, 3, 7);
    const vd q = __builtin_shufflevector(c, d, 0, 4, 2, 6) + __builtin_shufflevector(c, d, 1, 5, 3, 7);
    return __builtin_shufflevector(p, q, 0, 1, 4, 5) + __builtin_shufflevector(p, q, 2, 3, 6, 7);
}

void interpolate(const double* re, const double* im, const double* taps, const int64_t* start,
                 const int32_t* phase, const double* frac, int32_t n, double2* out) {
    constexpr int32_t K = kInterpolatorTaps;
    static_assert(K % 8 == 0);
    // The blended taps are kept while phase and fraction repeat, as they do
    // for a constant delay: the same values, so the same bits.
    vd c[K / 4] = {};
    int32_t lastPhase = -1;
    double lastFrac = 0.0;
    auto sumsOf = [&](int32_t k, vd& sr, vd& si) {
        if (phase[k] != lastPhase || frac[k] != lastFrac) {
            lastPhase = phase[k];
            lastFrac = frac[k];
            const double* row = taps + 2 * K * static_cast<int64_t>(lastPhase);
            const vd f = splat(lastFrac);
            for (int32_t g = 0; g < K / 4; ++g) c[g] = load(row + 4 * g) + f * load(row + K + 4 * g);
        }
        windowSums(c, re + start[k], im + start[k], sr, si);
    };
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        vd r[4], m[4];
        for (int32_t q = 0; q < 4; ++q) sumsOf(k + q, r[q], m[q]);
        join(&out[k].x, laneSums(r[0], r[1], r[2], r[3]), laneSums(m[0], m[1], m[2], m[3]));
    }
    for (; k < n; ++k) {
        vd sr, si;
        sumsOf(k, sr, si);
        out[k] = {(sr[0] + sr[1]) + (sr[2] + sr[3]), (si[0] + si[1]) + (si[2] + si[3])};
    }
}

constexpr LineTable kLineTable = {
    CORVANE_KERNEL_AVX2 ? "avx2" : "baseline",
    rotateByTurns,
    interpolate,
};

}  // namespace
}  // namespace corvane::kernels
