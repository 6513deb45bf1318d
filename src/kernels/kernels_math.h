// The arithmetic that several kernel files share: fused multiply-add,
// sine and cosine four lanes at a time, rotation, and the loop over samples
// four at a time. For kernel files only, included after choosing the target
// and defining CORVANE_KERNEL_AVX2; internal linkage, as kernels_simd.h.
#pragma once

#include "kernels/kernels_simd.h"
#include "core/sample_types.h"

#ifndef CORVANE_KERNEL_AVX2
#error "define CORVANE_KERNEL_AVX2 to 0 or 1 before including kernels_math.h"
#endif

namespace corvane::kernels {
namespace {

// a * b + c: fused in the AVX2 build (one rounding), two operations in the
// baseline. In polynomials, where either is within an ulp.
inline vd fmadd(vd a, vd b, vd c) {
#if CORVANE_KERNEL_AVX2
    return reinterpret_cast<vd>(_mm256_fmadd_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b),
                                                reinterpret_cast<__m256d>(c)));
#else
    return a * b + c;
#endif
}
inline vd fmadd(vd a, double b, double c) { return fmadd(a, splat(b), splat(c)); }
inline vd fmadd(vd a, vd b, double c) { return fmadd(a, b, splat(c)); }

// Beyond this the three-part reduction by pi/2 loses bits: std:: takes over.
constexpr double kReducible = 67108864.0;  // 2^26

// Sine and cosine of |z| <= pi/4 by Cephes' polynomials (sin.c, cos.c).
inline void sincosCore(vd z, vd& S, vd& C) {
    constexpr double kS0 = 1.58962301576546568060e-10, kS1 = -2.50507477628578072866e-8,
                     kS2 = 2.75573136213857245213e-6, kS3 = -1.98412698295895385996e-4,
                     kS4 = 8.33333333332211858878e-3, kS5 = -1.66666666666666307295e-1;
    constexpr double kC0 = -1.13585365213876817300e-11, kC1 = 2.08757008419747316778e-9,
                     kC2 = -2.75573141792967388112e-7, kC3 = 2.48015872888517045348e-5,
                     kC4 = -1.38888888888730564116e-3, kC5 = 4.16666666666665929218e-2;
    const vd zz = z * z;
    const vd ps = fmadd(fmadd(fmadd(fmadd(fmadd(zz, kS0, kS1), zz, kS2), zz, kS3), zz, kS4), zz, kS5);
    const vd pc = fmadd(fmadd(fmadd(fmadd(fmadd(zz, kC0, kC1), zz, kC2), zz, kC3), zz, kC4), zz, kC5);
    S = fmadd(z * zz, ps, z);
    C = fmadd(zz * zz, pc, 1.0 - 0.5 * zz);
}

// Sine and cosine (error about 1 ulp) for |x| <= kReducible, reduced by
// pi/2 in three parts; lanes beyond are computed by std::sin and std::cos.
inline void sincosv(vd x, vd& sn, vd& cs) {
    constexpr double kDp1 = 7.85398125648498535156e-1, kDp2 = 3.77489470793079817668e-8,
                     kDp3 = 2.69515142907905952645e-15;  // pi/4 in three parts
    constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
    const vd shifted = x * 0.63661977236758134308 + kRound;
    const vu64 quadrant = bits(shifted);  // low bits: round(2x/pi) mod 4
    const vd q = shifted - kRound;
    const vd q2 = q + q;  // multiples of pi/4
    vd S, C;
    sincosCore(((x - q2 * kDp1) - q2 * kDp2) - q2 * kDp3, S, C);
    const vu64 odd = 0 - (quadrant & 1);
    const vu64 high = 0 - ((quadrant >> 1) & 1);
    constexpr uint64_t kSign = 0x8000000000000000ull;
    sn = fromBits(bits(select(odd, C, S)) ^ (high & kSign));
    cs = fromBits(bits(select(odd, S, C)) ^ ((odd ^ high) & kSign));
    const vu64 outside = ~maskOf(abs(x) <= kReducible);  // NaN included
    if (any(outside)) {
        for (int k = 0; k < 4; ++k)
            if (outside[k]) {
                sn[k] = std::sin(x[k]);
                cs[k] = std::cos(x[k]);
            }
    }
}

inline void rotatev(vd& re, vd& im, vd u, vd w) {
    const vd x = re, y = im;
    re = x * u - y * w;
    im = x * w + y * u;
}

// Runs body(index vector, re, im) over n samples of in, 4 at a time, into
// out (which may be in); the last partial group through a padded copy so
// that it gets the same arithmetic.
template <class Body>
inline void forEachFour(const double2* in, double2* out, int32_t n, double first, Body body, double by = 1.0) {
    const double* p = &in[0].x;
    double* q = &out[0].x;
    const vd step = splat(4.0 * by);
    vd index = vd{first, first + by, first + 2.0 * by, first + 3.0 * by};
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, p += 8, q += 8, index += step) {
        vd re, im;
        split(p, re, im);
        body(index, re, im);
        join(q, re, im);
    }
    if (i < n) {
        double pad[8] = {};
        const size_t bytes = static_cast<size_t>(n - i) * 2 * sizeof(double);
        std::memcpy(pad, p, bytes);
        vd re, im;
        split(pad, re, im);
        body(index, re, im);
        join(pad, re, im);
        std::memcpy(q, pad, bytes);
    }
}

}  // namespace
}  // namespace corvane::kernels
