// The kernels, written once and compiled by kernels_baseline.cpp and
// kernels_avx2.cpp for their targets. Every operation is spelled out; only
// fmadd() fuses, in the AVX2 build: in polynomials, and where the logarithm
// takes a product's exact rounding error (which the baseline gets another
// way, to the same bits). Internal linkage throughout, see kernels_simd.h.
#pragma once

// The including file includes every system header first (see
// kernels_avx2.cpp), so that none is compiled for the AVX2 target.
#include "kernels/kernels.h"
#include "kernels/kernels_simd.h"
#include "kernels/kernels_math.h"
#include "kernels/log_table.h"

#ifndef CORVANE_KERNEL_AVX2
#error "define CORVANE_KERNEL_AVX2 to 0 or 1 before including kernels_impl.h"
#endif
#ifndef CORVANE_KERNEL_NAME
#error "define CORVANE_KERNEL_NAME (the build's name) before including kernels_impl.h"
#endif

namespace corvane::kernels {
namespace {

inline vd sqrtv(vd v) {
#if CORVANE_KERNEL_AVX2
    return reinterpret_cast<vd>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(v)));
#else
    const __m128d lo = _mm_sqrt_pd(__m128d{v[0], v[1]});
    const __m128d hi = _mm_sqrt_pd(__m128d{v[2], v[3]});
    return vd{lo[0], lo[1], hi[0], hi[1]};
#endif
}

// The conversion rule of samples/conversion.h, kept here with internal
// linkage so that no AVX2 copy of an inline function escapes this file.
inline int16_t toStoredScalar(double v) {
    if (!(v == v)) return 0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<int16_t>(v);
}

// ---------------------------------------------------------------- MT19937

void mtRefill(uint32_t* s, uint32_t* out) {
    constexpr int kN = 624, kM = 397;
    constexpr uint32_t kUpper = 0x80000000u, kLower = 0x7fffffffu, kMatrix = 0x9908b0dfu;
    auto one = [&](int i, uint32_t next, uint32_t far) {
        const uint32_t y = (s[i] & kUpper) | (next & kLower);
        s[i] = far ^ (y >> 1) ^ ((0u - (y & 1u)) & kMatrix);
    };
    auto eight = [&](int i, const uint32_t* far) {
        const vu32 y = (load(s + i) & kUpper) | (load(s + i + 1) & kLower);
        store(s + i, load(far) ^ (y >> 1) ^ ((0u - (y & 1u)) & kMatrix));
    };
    // Words 0..226 take their far word from the old state, 227..623 from
    // words already renewed; 227 and more apart, so 8 at a time is safe.
    int i = 0;
    for (; i + 8 <= kN - kM; i += 8) eight(i, s + i + kM);
    for (; i < kN - kM; ++i) one(i, s[i + 1], s[i + kM]);
    for (; i + 8 <= kN - 1; i += 8) eight(i, s + i + kM - kN);
    for (; i < kN - 1; ++i) one(i, s[i + 1], s[i + kM - kN]);
    one(kN - 1, s[0], s[kM - 1]);
    for (int k = 0; k < kN; k += 8) {
        vu32 y = load(s + k);
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        store(out + k, y);
    }
}

// ---------------------------------------------------------- polar method

// Pairs of outputs (the first the low half) as 64-bit fractions, converted
// with one rounding and mapped to [-1, 1]: 2 (x 2^-64) - 1 as drawCanonical
// and the polar method compute it, w1 + w2 * 2^32 being the fraction x (the
// scaling by 2^-63 is exact, so it is one step here).
inline vd uniformPm1(vu64 fraction) {
    const vu32 words = reinterpret_cast<vu32>(fraction);
    const vu32 k84 = reinterpret_cast<vu32>(vu64{} + 0x4530000000000000ull);
    const vu32 k52 = reinterpret_cast<vu32>(vu64{} + 0x4330000000000000ull);
    // Each word under the exponent of 2^84 (high, scaled by 2^32) or 2^52 (low).
    const vd high = reinterpret_cast<vd>(__builtin_shufflevector(words, k84, 1, 9, 3, 11, 5, 13, 7, 15));
    const vd low = reinterpret_cast<vd>(__builtin_shufflevector(words, k52, 0, 9, 2, 11, 4, 13, 6, 15));
    const vd x = (high - 19342813118337666422669312.0) + low;  // 2^84 + 2^52
    return fmadd(x, 0x1p-63, -1.0);  // the product is exact: fused or not, the same bits
}

#if CORVANE_KERNEL_AVX2
// The candidates of a group sit in lanes 0, 2, 1, 3 (deinterleaving within
// 128-bit halves is cheaper). For each 4-bit mask of accepted lanes, the
// 32-bit lane indices that move the accepted doubles to the front in
// candidate order.
struct PackTable {
    alignas(32) int32_t index[16][8];
    constexpr PackTable() : index{} {
        constexpr int kLaneOf[4] = {0, 2, 1, 3};
        for (int m = 0; m < 16; ++m) {
            int k = 0;
            for (int c = 0; c < 4; ++c) {
                const int lane = kLaneOf[c];
                if (m & (1 << lane)) {
                    index[m][2 * k] = 2 * lane;
                    index[m][2 * k + 1] = 2 * lane + 1;
                    ++k;
                }
            }
        }
    }
};
constexpr PackTable kPack;

inline void packStore(double* dst, vd v, const __m256i& perm) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                        _mm256_permutevar8x32_epi32(reinterpret_cast<__m256i>(v), perm));
}
#endif

// The four candidates of 16 outputs; lanes hold candidates 0, 2, 1, 3.
struct CandidateGroup {
    vd u, v, s;
    vu64 accepted;
};

inline CandidateGroup candidateGroup(const uint32_t* w) {
    // Candidate c: u from fraction 2c, v from fraction 2c + 1.
    vu64 fa, fb;
    std::memcpy(&fa, w, sizeof fa);
    std::memcpy(&fb, w + 8, sizeof fb);
    const vd a = uniformPm1(fa), b = uniformPm1(fb);
    CandidateGroup c;
    c.u = __builtin_shufflevector(a, b, 0, 4, 2, 6);
    c.v = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    const vd uu = c.u * c.u, vv = c.v * c.v;
    c.s = uu + vv;
#if CORVANE_KERNEL_AVX2
    // 0 < s < 1 in one integer comparison (s >= +0 always): bits(s) - 1
    // below bits(1) - 1 unsigned, that is signed with the sign bit flipped.
    c.accepted = maskOf(reinterpret_cast<vi64>(bits(c.s) + 0x7fffffffffffffffull) < 0x3feffffffffffffell - INT64_MAX - 1);
#else
    c.accepted = maskOf(c.s < 1.0) & maskOf(c.s != 0.0);
#endif
    return c;
}

int32_t polarAccepted(const uint32_t* w, int32_t groups, int32_t limit, double* u, double* v, double* s,
                      int32_t* used) {
    int32_t count = 0;
    if (groups <= 0) {
        *used = 0;
        return 0;
    }
    // Each group is formed one step ahead of its packing, which waits on
    // the mask.
    CandidateGroup next = candidateGroup(w);
    for (int32_t g = 0; g < groups; ++g) {
        const CandidateGroup c = next;
        if (g + 1 < groups) next = candidateGroup(w + 16 * (g + 1));
        const int32_t before = count;
#if CORVANE_KERNEL_AVX2
        const int m = _mm256_movemask_pd(reinterpret_cast<__m256d>(c.accepted));
        const __m256i perm = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPack.index[m]));
        packStore(u + count, c.u, perm);
        packStore(v + count, c.v, perm);
        packStore(s + count, c.s, perm);
        count += __builtin_popcount(static_cast<unsigned>(m));
#else
        constexpr int kLaneOf[4] = {0, 2, 1, 3};
        int m = 0;
        for (int k : kLaneOf) {
            u[count] = c.u[k], v[count] = c.v[k], s[count] = c.s[k];
            count += static_cast<int32_t>(c.accepted[k] & 1);
            m |= static_cast<int>(c.accepted[k] & 1) << k;
        }
#endif
        if (count >= limit) {
            // The last candidate taken: the (limit - before)-th accepted one of this group.
            const int inOrder = (m & 9) | ((m & 2) << 1) | ((m & 4) >> 1);
            int k = 0;
            for (int seen = 0;; ++k)
                if ((seen += (inOrder >> k) & 1) == limit - before) break;
            *used = 16 * g + 4 * (k + 1);
            return limit;
        }
    }
    *used = 16 * groups;
    return count;
}

// The table entries of the four lanes' pieces: invc, logcHi, logcLo.
// `offset` is the entry's index times its size.
inline void logEntries(vu64 offset, vd& invc, vd& logcHi, vd& logcLo) {
    const char* base = reinterpret_cast<const char*>(kLogTable);
    const LogEntry& e0 = *reinterpret_cast<const LogEntry*>(base + offset[0]);
    const LogEntry& e1 = *reinterpret_cast<const LogEntry*>(base + offset[1]);
    const LogEntry& e2 = *reinterpret_cast<const LogEntry*>(base + offset[2]);
    const LogEntry& e3 = *reinterpret_cast<const LogEntry*>(base + offset[3]);
#if CORVANE_KERNEL_AVX2
    // Four rows loaded whole and transposed: cheaper than three gathers.
    const __m256d a = _mm256_load_pd(&e0.invc), b = _mm256_load_pd(&e1.invc);
    const __m256d c = _mm256_load_pd(&e2.invc), d = _mm256_load_pd(&e3.invc);
    const __m256d ab0 = _mm256_unpacklo_pd(a, b), ab1 = _mm256_unpackhi_pd(a, b);
    const __m256d cd0 = _mm256_unpacklo_pd(c, d), cd1 = _mm256_unpackhi_pd(c, d);
    invc = reinterpret_cast<vd>(_mm256_permute2f128_pd(ab0, cd0, 0x20));
    logcHi = reinterpret_cast<vd>(_mm256_permute2f128_pd(ab1, cd1, 0x20));
    logcLo = reinterpret_cast<vd>(_mm256_permute2f128_pd(ab0, cd0, 0x31));
#else
    invc = vd{e0.invc, e1.invc, e2.invc, e3.invc};
    logcHi = vd{e0.logcHi, e1.logcHi, e2.logcHi, e3.logcHi};
    logcLo = vd{e0.logcLo, e1.logcLo, e2.logcLo, e3.logcLo};
#endif
}

// z * invc - 1 as r + rLow exactly, r rounded to nearest, for z within a
// piece of its table entry. With a fused multiply-add: the product's head
// less 1 (exact, near 1) plus its rounding error. Without: z in halves of 26
// and 27 bits, whose products with the 26-bit invc are exact (the first near
// 1, so that subtracting 1 is exact too), summed exactly. Both builds give
// the same bits.
inline void reducedArgument(vd z, vd invc, vd& r, vd& rLow) {
#if CORVANE_KERNEL_AVX2
    const vd p = z * invc;
    const vd e = fmadd(z, invc, 0.0 - p);
    const vd a = p - 1.0;
    r = a + e;
    rLow = (a - r) + e;  // |a| >= |e| unless a = 0
#else
    const vd zh = fromBits(bits(z) & ~((uint64_t{1} << 27) - 1));
    const vd a = zh * invc - 1.0, b = (z - zh) * invc;
    r = a + b;
    const vd bb = r - a;
    rLow = (a - (r - bb)) + (b - bb);
#endif
}

// Natural logarithm of positive normal numbers (error about 0.52 ulp) with
// no division: x = 2^k z, z in [0.705, 1.41) falls in one of 128 pieces;
// log x = k ln2 + log(1/invc) + log1p(z invc - 1), |z invc - 1| < 2^-8, the
// last by its series to r^7. Head and tail summed so that only the final
// addition rounds visibly.
inline vd logv(vd x) {
    constexpr uint64_t kBias = uint64_t{1024} << 52;  // keeps k + 1024 positive
    constexpr double kC2 = -0.5, kC3 = 1.0 / 3.0, kC4 = -0.25, kC5 = 0.2, kC6 = -1.0 / 6.0, kC7 = 1.0 / 7.0;
    const vu64 ix = bits(x);
    const vu64 t = ix + (kBias - kLogOffset);
    const vd z = fromBits(ix - (t & 0xfff0000000000000ull) + kBias);
    const vd k = smallToDouble(t >> 52) - 1024.0;
    vd invc, logcHi, logcLo;
    static_assert(sizeof(LogEntry) == 32);
    logEntries((t >> 40) & (127 * 32), invc, logcHi, logcLo);
    vd r, rLow;
    reducedArgument(z, invc, r, rLow);
    const vd r2 = r * r;
    const vd p = fmadd(r2 * r2, fmadd(r, kC7, kC6), fmadd(r2, fmadd(r, kC5, kC4), fmadd(r, kC3, kC2)));
    const vd w = k * kLn2Hi + logcHi;  // exact: both on the grid of 2^-43
    const vd hi = w + r;
    const vd lo = (w - hi) + r;  // exact: |w| >= |r| unless w = 0
    // log1p(r + rLow) = log1p(r) + rLow (1 - r) + O(rLow r^2).
    const vd small = (lo + fmadd(k, splat(kLn2Lo), logcLo)) + fmadd(0.0 - rLow, r, rLow);
    return hi + fmadd(r2, p, small);
}

inline vd polarQuotient(vd l, vd s) { return (l * -2.0) / s; }
inline vd polarFactor(vd s) { return sqrtv(polarQuotient(logv(s), s)); }

// Calls use(j, factors) for the groups j = 0 .. groups - 1 of four values
// of s, in order, with polarFactor's bits. The three steps of successive
// groups are interleaved (the logarithm two groups ahead, the quotient one
// ahead of the root) so that the long latencies of division and root
// overlap other work; one group at a time they left the loop waiting.
template <class Use>
inline void forEachFactorGroup(const double* s, int32_t groups, Use use) {
    if (groups <= 0) return;
    vd q = polarQuotient(logv(load(s)), load(s));
    vd l = groups > 1 ? logv(load(s + 4)) : splat(0.0);
    int32_t j = 0;
    for (; j + 2 < groups; ++j) {
        const vd lNext = logv(load(s + 4 * (j + 2)));
        const vd qNext = polarQuotient(l, load(s + 4 * (j + 1)));
        use(j, sqrtv(q));
        q = qNext;
        l = lNext;
    }
    if (j + 1 < groups) {
        const vd qNext = polarQuotient(l, load(s + 4 * (j + 1)));
        use(j, sqrtv(q));
        q = qNext;
        ++j;
    }
    use(j, sqrtv(q));
}

void polarFactors(const double* s, double* f, int32_t n) {
    forEachFactorGroup(s, n / 4, [&](int32_t j, vd factors) { store(f + 4 * j, factors); });
    const int32_t i = n / 4 * 4;
    if (i < n) {
        double in[4] = {0.5, 0.5, 0.5, 0.5}, res[4];
        for (int32_t k = i; k < n; ++k) in[k - i] = s[k];
        store(res, polarFactor(load(in)));
        for (int32_t k = i; k < n; ++k) f[k] = res[k - i];
    }
}

void polarEmit(const double* s, const double* u, const double* v, int32_t pairs, double sigma, double mean,
               double* out) {
    const vd sg = splat(sigma), mn = splat(mean);
    auto emit = [&](vd f, const double* up, const double* vp, double* o) {
        const vd zu = f * load(up), zv = f * load(vp);
        const vd a = zu * sg + mn, b = zv * sg + mn;
        store(o, __builtin_shufflevector(a, b, 0, 4, 1, 5));
        store(o + 4, __builtin_shufflevector(a, b, 2, 6, 3, 7));
    };
    forEachFactorGroup(s, pairs / 4, [&](int32_t j, vd f) { emit(f, u + 4 * j, v + 4 * j, out + 8 * j); });
    const int32_t i = pairs / 4 * 4;
    if (i < pairs) {
        // The last one to three pairs in one padded group.
        double ps[4] = {0.5, 0.5, 0.5, 0.5}, pu[4] = {}, pv[4] = {}, po[8];
        const int32_t left = pairs - i;
        for (int32_t k = 0; k < left; ++k) ps[k] = s[i + k], pu[k] = u[i + k], pv[k] = v[i + k];
        emit(polarFactor(load(ps)), pu, pv, po);
        std::memcpy(out + 2 * i, po, static_cast<size_t>(2 * left) * sizeof(double));
    }
}

// ------------------------------------------------------------ rotations

constexpr double kZeroing = 1.4901e-8;
inline vd zeroTinyv(vd v) { return select(maskOf(abs(v) < kZeroing), splat(0.0), v); }

// Rotors of ((first + k) * num) / den for the four lanes k = 0..3.
inline void rotorsAt(vd index, double num, double den, vd& u, vd& w) {
    vd sn, cs;
    sincosv((index * num) / den, sn, cs);
    u = zeroTinyv(cs);
    w = zeroTinyv(sn);
}

void rotateByIndex(const double2* in, double2* out, int32_t n, double first, double num, double den) {
    forEachFour(in, out, n, first, [&](vd index, vd& re, vd& im) {
        vd u, w;
        rotorsAt(index, num, den, u, w);
        rotatev(re, im, u, w);
    });
}

// Four stored records as real and imaginary parts.
inline void splitStored(const short2* p, vd& re, vd& im) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Sign-extend the 16-bit halves: real parts from the low, imaginary from the high.
    const vi32x4 x = reinterpret_cast<vi32x4>(_mm_srai_epi32(_mm_slli_epi32(v, 16), 16));
    const vi32x4 y = reinterpret_cast<vi32x4>(_mm_srai_epi32(v, 16));
    re = __builtin_convertvector(x, vd);
    im = __builtin_convertvector(y, vd);
}

void rotateStoredByIndex(const short2* in, double2* out, int32_t n, double first, double num, double den) {
    const vd step = splat(4.0);
    vd index = vd{first, first + 1.0, first + 2.0, first + 3.0};
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, index += step) {
        vd re, im, u, w;
        splitStored(in + i, re, im);
        rotorsAt(index, num, den, u, w);
        rotatev(re, im, u, w);
        join(&out[i].x, re, im);
    }
    if (i < n) {
        // The ragged end through the double path, which rounds alike.
        double2 pad[4] = {};
        for (int32_t k = i; k < n; ++k) pad[k - i] = {static_cast<double>(in[k].x), static_cast<double>(in[k].y)};
        rotateByIndex(pad, out + i, n - i, index[0], num, den);
    }
}

void rampByIndex(double2* x, int32_t n, double first, double step, double num, double den, double fixedCos,
                 double fixedSin, double scale) {
    const vd fu = splat(fixedCos), fw = splat(fixedSin), sc = splat(scale);
    forEachFour(
        x, x, n, first,
        [&](vd index, vd& re, vd& im) {
            vd u, w;
            rotorsAt(index, num, den, u, w);
            rotatev(re, im, u, w);
            rotatev(re, im, fu, fw);
            re *= sc;
            im *= sc;
        },
        step);
}

void rampByTable(double2* x, const double2* rotors, int32_t n, double fixedCos, double fixedSin, double scale) {
    const vd fu = splat(fixedCos), fw = splat(fixedSin), sc = splat(scale);
    const double2* r = rotors;
    forEachFour(x, x, n, 0.0, [&](vd, vd& re, vd& im) {
        vd u, w;
        split(&r->x, u, w);
        r += 4;
        rotatev(re, im, u, w);
        rotatev(re, im, fu, fw);
        re *= sc;
        im *= sc;
    });
}

// Dekker's exact split of a double into two halves of 26 bits.
inline void splitHalves(vd a, vd& hi, vd& lo) {
    const vd t = 134217729.0 * a;  // 2^27 + 1
    hi = t - (t - a);
    lo = a - hi;
}

void halfTurnResidual(double2* x, int32_t n, double first, double sign) {
    // For k = first + j the turn by fl(k * -pi') (pi' = pi rounded to a
    // double) is (-1)^k times a turn by -eps, eps = fl(k pi') - k pi: the
    // rounding error of the product, exact by Dekker's method, plus k times
    // pi - pi'.
    constexpr double kPi = 3.141592653589793, kPiLow = 1.2246467991473532e-16;
    vd cHi, cLo;
    splitHalves(splat(kPi), cHi, cLo);
    const vd sg = splat(sign);
    forEachFour(x, x, n, first, [&](vd k, vd& re, vd& im) {
        const vd p = k * kPi;
        vd kHi, kLo;
        splitHalves(k, kHi, kLo);
        const vd productError = ((kHi * cHi - p) + kHi * cLo + kLo * cHi) + kLo * cLo;  // k pi' - p
        const vd eps = (0.0 - productError) - k * kPiLow;
        const vd e2 = eps * eps;
        const vd u = 1.0 - 0.5 * e2;
        const vd w = zeroTinyv(0.0 - (eps - eps * e2 * (1.0 / 6.0)));
        rotatev(re, im, u, w);
        re *= sg;
        im *= sg;
    });
}

// ------------------------------------------------------ impulse filter

// One output of the impulse-train filter, as the plain filter sums it: the
// taps in order, those that meet a zero sample left out.
inline double2 impulseOutput(const double* h, int32_t L, int32_t stride, const double* re, const double* im,
                             int32_t base) {
    const int32_t r = base % stride;
    int32_t q = base / stride + (r == 0 ? 0 : 1);
    double x = 0.0, y = 0.0;
    for (int32_t k = r == 0 ? 0 : stride - r; k < L; k += stride, ++q) {
        x += h[k] * re[q];
        y += h[k] * im[q];
    }
    return {x, y};
}

void impulseFilter(const double* h, int32_t L, int32_t stride, const double* re, const double* im, int32_t base,
                   int32_t count, double2* out) {
    int32_t i = 0;
    constexpr int32_t kMaxStride = 16;
    if (stride <= kMaxStride) {
        // Outputs i, i + stride, i + 2 stride, i + 3 stride meet the same
        // taps on four consecutive impulses: one lane each. Each of the
        // stride phases keeps its first tap and impulse from group to group.
        int32_t firstTap[kMaxStride], firstImpulse[kMaxStride];
        for (int32_t p = 0; p < stride; ++p) {
            const int32_t r = (base + p) % stride;
            firstTap[p] = r == 0 ? 0 : stride - r;
            firstImpulse[p] = (base + p) / stride + (r == 0 ? 0 : 1);
        }
        for (int32_t g = 0; i + 4 * stride <= count; i += 4 * stride, g += 4) {
            for (int32_t p = 0; p < stride; ++p) {
                const double* xr = re + firstImpulse[p] + g;
                const double* xi = im + firstImpulse[p] + g;
                vd x = splat(0.0), y = splat(0.0);
                for (int32_t k = firstTap[p]; k < L; k += stride, ++xr, ++xi) {
                    const vd hk = splat(h[k]);
                    x += hk * load(xr);
                    y += hk * load(xi);
                }
                double2* o = out + i + p;
                o[0] = {x[0], y[0]};
                o[stride] = {x[1], y[1]};
                o[2 * stride] = {x[2], y[2]};
                o[3 * stride] = {x[3], y[3]};
            }
        }
    }
    for (; i < count; ++i) out[i] = impulseOutput(h, L, stride, re, im, base + i);
}

// ---------------------------------------------------- power and storing

// Four outputs at once, each summed in its own order: one output's sum is
// a chain of dependent additions, four chains keep the units busy.
inline void pulseSumsOfFour(const double* const* h, const double2* a, const int64_t* at, int32_t taps,
                            double2* out) {
    const double *t0 = h[0], *t1 = h[1], *t2 = h[2], *t3 = h[3];
    const double *p0 = &a[at[0]].x, *p1 = &a[at[1]].x, *p2 = &a[at[2]].x, *p3 = &a[at[3]].x;
    vd acc0 = splat(0.0), acc1 = splat(0.0), acc2 = splat(0.0), acc3 = splat(0.0);
    for (int32_t j = 0; j < taps; j += 2) {
        const int32_t o = 2 * j;
        acc0 += vd{t0[j], t0[j], t0[j + 1], t0[j + 1]} * load(p0 + o);
        acc1 += vd{t1[j], t1[j], t1[j + 1], t1[j + 1]} * load(p1 + o);
        acc2 += vd{t2[j], t2[j], t2[j + 1], t2[j + 1]} * load(p2 + o);
        acc3 += vd{t3[j], t3[j], t3[j + 1], t3[j + 1]} * load(p3 + o);
    }
    out[0] = {acc0[0] + acc0[2], acc0[1] + acc0[3]};
    out[1] = {acc1[0] + acc1[2], acc1[1] + acc1[3]};
    out[2] = {acc2[0] + acc2[2], acc2[1] + acc2[3]};
    out[3] = {acc3[0] + acc3[2], acc3[1] + acc3[3]};
}

void pulseSums(const double* const* h, const double2* a, const int64_t* at, int32_t n, int32_t taps, double2* out) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) pulseSumsOfFour(h + i, a, at + i, taps, out + i);
    for (; i < n; ++i) {
        const double* t = h[i];
        const double* p = &a[at[i]].x;
        vd acc = splat(0.0);  // (x, y) of the even taps', then of the odd taps' sum
        for (int32_t j = 0; j < taps; j += 2, p += 4) {
            const vd w = {t[j], t[j], t[j + 1], t[j + 1]};
            acc += w * load(p);
        }
        out[i] = {acc[0] + acc[2], acc[1] + acc[3]};
    }
}

double power(const double2* x, int64_t n) {
    const double* p = &x[0].x;
    vd acc = splat(0.0);
    int64_t i = 0;
    for (; i + 4 <= n; i += 4, p += 8) {
        vd re, im;
        split(p, re, im);
        const vd rr = re * re, ii = im * im;
        acc += rr + ii;
    }
    double tail = 0.0;
    for (; i < n; ++i, p += 2) {
        const double rr = p[0] * p[0], ii = p[1] * p[1];
        tail += rr + ii;
    }
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + tail;
}

// toStored of four components: a non-number stores 0, the range saturates,
// the rest truncates toward zero.
inline vi32x4 storedv(vd v) {
    v = select(maskOf(v == v), v, splat(0.0));
    v = select(maskOf(v > 32767.0), splat(32767.0), v);
    v = select(maskOf(v < -32768.0), splat(-32768.0), v);
    return __builtin_convertvector(v, vi32x4);
}

// Four samples (re and im parts) to four records.
inline void storeFour(short2* out, vd re, vd im) {
    const __m128i r = reinterpret_cast<__m128i>(storedv(re));
    const __m128i m = reinterpret_cast<__m128i>(storedv(im));
    const __m128i lo = _mm_unpacklo_epi32(r, m), hi = _mm_unpackhi_epi32(r, m);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(lo, hi));
}

void addAndStore(double2* x, const double* nx, const double* ny, int32_t n, short2* out, bool keep) {
    double* p = &x[0].x;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, p += 8) {
        vd re, im;
        split(p, re, im);
        re += load(nx + i);
        im += load(ny + i);
        storeFour(out + i, re, im);
        if (keep) join(p, re, im);
    }
    for (; i < n; ++i, p += 2) {
        const double re = p[0] + nx[i], im = p[1] + ny[i];
        out[i] = {toStoredScalar(re), toStoredScalar(im)};
        if (keep) {
            p[0] = re;
            p[1] = im;
        }
    }
}

void storeParts(const double* re, const double* im, int32_t n, short2* out) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) storeFour(out + i, load(re + i), load(im + i));
    for (; i < n; ++i) out[i] = {toStoredScalar(re[i]), toStoredScalar(im[i])};
}

void toStored(const double2* in, short2* out, int64_t n) {
    const double* p = &in[0].x;
    int64_t i = 0;
    for (; i + 4 <= n; i += 4, p += 8) {
        vd re, im;
        split(p, re, im);
        storeFour(out + i, re, im);
    }
    for (; i < n; ++i, p += 2) out[i] = {toStoredScalar(p[0]), toStoredScalar(p[1])};
}

void fromStored(const short2* in, double2* out, int64_t n) {
    int64_t i = 0;
    double* p = &out[0].x;
    for (; i + 4 <= n; i += 4, p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const vi32x4 lo = reinterpret_cast<vi32x4>(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
        const vi32x4 hi = reinterpret_cast<vi32x4>(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
        store(p, __builtin_convertvector(lo, vd));
        store(p + 4, __builtin_convertvector(hi, vd));
    }
    for (; i < n; ++i, p += 2) {
        p[0] = in[i].x;
        p[1] = in[i].y;
    }
}

constexpr Table kTable = {
    .name = CORVANE_KERNEL_NAME,
    .mtRefill = mtRefill,
    .polarAccepted = polarAccepted,
    .polarFactors = polarFactors,
    .polarEmit = polarEmit,
    .rotateByIndex = rotateByIndex,
    .rotateStoredByIndex = rotateStoredByIndex,
    .rampByIndex = rampByIndex,
    .rampByTable = rampByTable,
    .halfTurnResidual = halfTurnResidual,
    .impulseFilter = impulseFilter,
    .pulseSums = pulseSums,
    .power = power,
    .addAndStore = addAndStore,
    .storeParts = storeParts,
    .toStored = toStored,
    .fromStored = fromStored,
};

}  // namespace
}  // namespace corvane::kernels
