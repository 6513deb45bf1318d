// The delay line's and phase law's kernels, written once and compiled by
// kernels_baseline.cpp and kernels_avx2.cpp beside kernels_impl.h.
// Only the sine and cosine polynomials fuse (kernels_math.h); internal
// linkage throughout, see kernels_simd.h.
#pragma once

#include "kernels/kernels_math.h"
#include "kernels/kernels_simd.h"
#include "kernels/line_kernels.h"

#ifndef CORVANE_KERNEL_AVX2
#error "define CORVANE_KERNEL_AVX2 to 0 or 1 before including line_kernels_impl.h"
#endif
#ifndef CORVANE_KERNEL_NAME
#error "define CORVANE_KERNEL_NAME (the build's name) before including line_kernels_impl.h"
#endif

namespace corvane::kernels {
namespace {

// (cos, sin) of 2 pi theta, theta in turns: split exactly into quarter
// turns and a rest of at most an eighth, so multiples of a quarter turn are
// exact.
inline void unitTurn(vd theta, vd& u, vd& w) {
    constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
    constexpr double kTwoPi = 6.283185307179586;
    constexpr uint64_t kSign = 0x8000000000000000ull;
    const vd quarters = theta * 4.0;
    const vd shifted = quarters + kRound;
    const vu64 quadrant = bits(shifted);  // low bits: the nearest quarter turn, mod 4
    const vd rest = (quarters - (shifted - kRound)) * 0.25;  // exact, at most 1/8 turn
    vd sn, cs;
    sincosCore(rest * kTwoPi, sn, cs);  // at most pi/4: no reduction
    // Times i^quadrant: (c, s), (-s, c), (-c, -s), (s, -c).
    const vu64 odd = 0 - (quadrant & 1);
    const vu64 high = 0 - ((quadrant >> 1) & 1);
    u = fromBits(bits(select(odd, sn, cs)) ^ ((odd ^ high) & kSign));
    w = fromBits(bits(select(odd, cs, sn)) ^ (high & kSign));
}

void rotateByTurns(const double2* in, double2* out, int32_t n, double first, double phase, double b1, double b2,
                   double b3) {
    forEachFour(in, out, n, first, [&](vd j, vd& re, vd& im) {
        vd u, w;
        unitTurn(phase + j * (b1 + j * (b2 + j * b3)), u, w);
        rotatev(re, im, u, w);
    });
}

// (a + ib)(c + id) into a, b.
inline void times(vd& a, vd& b, vd c, vd d) {
    const vd x = a * c - b * d, y = a * d + b * c;
    a = x;
    b = y;
}

void turnAndAdd(const double2* in, double2* sum, int32_t n, double first, double phase, double b1, double b2,
                double b3, double gain, bool add) {
    // The turns of four samples at a time; from one four to the next the
    // turn moves by the turn over four samples (s), which moves by its own
    // difference (t), which moves by a constant (v): theta's differences of
    // 4 samples, theta being a cubic. Each taken once by unitTurn.
    const vd j = first + vd{0.0, 1.0, 2.0, 3.0};
    vd ru, rw, su, sw, tu, tw, vu, vw;
    unitTurn(phase + j * (b1 + j * (b2 + j * b3)), ru, rw);
    unitTurn(4.0 * b1 + b2 * (8.0 * j + 16.0) + b3 * ((12.0 * j + 48.0) * j + 64.0), su, sw);
    unitTurn(32.0 * b2 + b3 * (96.0 * j + 384.0), tu, tw);
    unitTurn(splat(384.0 * b3), vu, vw);
    const auto group = [&](const double* p, double* q) {
        vd re, im, sr, si;
        split(p, re, im);
        times(re, im, ru, rw);
        if (add) {
            split(q, sr, si);
            join(q, gain * re + sr, gain * im + si);
        } else {
            join(q, gain * re, gain * im);
        }
        times(ru, rw, su, sw);
        times(su, sw, tu, tw);
        times(tu, tw, vu, vw);
    };
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) group(&in[i].x, &sum[i].x);
    if (i < n) {  // the last few through padded copies, with the same arithmetic
        double p[8] = {}, q[8] = {};
        const size_t bytes = static_cast<size_t>(n - i) * sizeof(double2);
        std::memcpy(p, &in[i], bytes);
        std::memcpy(q, &sum[i], bytes);
        group(p, q);
        std::memcpy(&sum[i], q, bytes);
    }
}

// floor(x) for |x| < 2^51, as a double and as the integer itself.
inline vd floorv(vd x, vi64& whole) {
    constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52
    vd r = (x + kRound) - kRound;                  // to nearest
    r = select(maskOf(r > x), r - 1.0, r);
    whole = reinterpret_cast<vi64>(bits(r + kRound) - bits(splat(kRound)));
    return r;
}

bool delayPoints(const double* law, double t0, int64_t first, int32_t count, double lo, double hi, int32_t phases,
                 int64_t* windowStart, int32_t* phase, double* frac) {
    constexpr int64_t kBefore = kInterpolatorTaps / 2 - 1;
    const double scale = phases;
    vu64 outside = vu64{} + 0;
    for (int32_t k = 0; k < count; k += 4) {
        const vd lane = vd{0.0, 1.0, 2.0, 3.0} + static_cast<double>(k);
        const vd t = t0 + lane;
        const vd d = ((law[3] * t + law[2]) * t + law[1]) * t + law[0];
        const vu64 valid = maskOf(lane < static_cast<double>(count));
        const vu64 inside = maskOf(d >= lo) & maskOf(d <= hi);  // NaN is not
        outside |= valid & ~inside;
        const vd safe = select(valid & inside, d, splat(0.0));
        vi64 whole;
        const vd rest = safe - floorv(safe, whole);  // exact but for a D a hair below a whole number under 0
        // n - D = (n - whole) - rest: i = n - whole - 1 and mu = 1 - rest
        // when rest > 0, unless 1 - rest rounds to 1 (then i + 1, mu 0).
        const vu64 below = maskOf(rest > 0.0);
        vd mu = select(below, 1.0 - rest, splat(0.0));
        const vu64 whole1 = maskOf(mu >= 1.0);
        mu = select(whole1, splat(0.0), mu);
        const vi64 n = first + k + vi64{0, 1, 2, 3};
        const vi64 i = n - whole - reinterpret_cast<vi64>(below & 1) + reinterpret_cast<vi64>(whole1 & 1);
        const vd u = mu * scale;  // exact
        vi64 p;
        const vd f = u - floorv(u, p);
        if (count - k >= 4) {
            const vi64 ws = i - kBefore;
            const vi32x4 ph = __builtin_convertvector(p, vi32x4);
            std::memcpy(windowStart + k, &ws, sizeof ws);
            std::memcpy(phase + k, &ph, sizeof ph);
            store(frac + k, f);
        } else {
            for (int32_t q = 0; q < count - k; ++q) {
                windowStart[k + q] = i[q] - kBefore;
                phase[k + q] = static_cast<int32_t>(p[q]);
                frac[k + q] = f[q];
            }
        }
    }
    return !any(outside);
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

// [a0 + a1, a2 + a3, a4 + a5, a6 + a7, b0 + b1, ...].
inline vf pairSums(vf a, vf b) {
    return __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14) +
           __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
}
// Lane q: the sum of a[q]'s lanes, ((0 + 1) + (2 + 3)) + ((4 + 5) + (6 + 7)),
// as laneSum8 adds them.
inline vf laneSums8(const vf* a) {
    const vf p01 = pairSums(a[0], a[1]), p23 = pairSums(a[2], a[3]), p45 = pairSums(a[4], a[5]),
             p67 = pairSums(a[6], a[7]);
    return pairSums(pairSums(p01, p23), pairSums(p45, p67));
}
inline float laneSum8(vf a) { return ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7])); }

// kWidth the taps a row, or 0 for `width` taps: a constant lets the
// compiler unroll the common spans.
template <int32_t kWidth>
inline void shapeSumsOf(const float* re, const float* im, const float* taps, int32_t width, const int32_t* start,
                        const int32_t* phase, const float* blend, int32_t n, double2* out) {
    static_assert(kWidth % 8 == 0);
    const int32_t w = kWidth ? kWidth : width;
    // Every output has its own phase and blend: no taps to keep.
    auto sumsOf = [&](int32_t k, vf& sr, vf& si) {
        const float* row = taps + 2 * w * static_cast<int64_t>(phase[k]);
        const float f = blend[k];
        const float* r = re + start[k];
        const float* m = im + start[k];
        vf c = load(row) + f * load(row + w);
        sr = c * load(r);
        si = c * load(m);
        for (int32_t g = 1; g < w / 8; ++g) {
            c = load(row + 8 * g) + f * load(row + w + 8 * g);
            sr += c * load(r + 8 * g);
            si += c * load(m + 8 * g);
        }
    };
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        vf r[8], m[8];
        for (int32_t q = 0; q < 8; ++q) sumsOf(k + q, r[q], m[q]);
        const vf sr = laneSums8(r), si = laneSums8(m);
        for (int32_t q = 0; q < 8; ++q) out[k + q] = {static_cast<double>(sr[q]), static_cast<double>(si[q])};
    }
    for (; k < n; ++k) {
        vf sr, si;
        sumsOf(k, sr, si);
        out[k] = {static_cast<double>(laneSum8(sr)), static_cast<double>(laneSum8(si))};
    }
}

void shapeSums(const float* re, const float* im, const float* taps, int32_t width, const int32_t* start,
               const int32_t* phase, const float* blend, int32_t n, double2* out) {
    if (width == 16)
        shapeSumsOf<16>(re, im, taps, width, start, phase, blend, n, out);
    else if (width == 32)
        shapeSumsOf<32>(re, im, taps, width, start, phase, blend, n, out);
    else
        shapeSumsOf<0>(re, im, taps, width, start, phase, blend, n, out);
}

// Whether the cubic law stays within [lo, hi] over t in [a, b]: at the ends
// and where it turns between them.
inline bool lawWithin(const double* c, double a, double b, double lo, double hi) {
    const auto at = [&](double t) { return ((c[3] * t + c[2]) * t + c[1]) * t + c[0]; };
    const auto inside = [&](double t) {
        const double d = at(t);
        return d >= lo && d <= hi;  // NaN is not
    };
    if (!inside(a) || !inside(b)) return false;
    // D'(t) = 3 c3 t^2 + 2 c2 t + c1.
    double turns[2];
    int n = 0;
    if (c[3] != 0.0) {
        const double disc = c[2] * c[2] - 3.0 * c[3] * c[1];
        if (disc >= 0.0) {
            const double r = std::sqrt(disc);
            turns[n++] = (-c[2] + r) / (3.0 * c[3]);
            turns[n++] = (-c[2] - r) / (3.0 * c[3]);
        }
    } else if (c[2] != 0.0) {
        turns[n++] = -c[1] / (2.0 * c[2]);
    }
    for (int i = 0; i < n; ++i)
        if (turns[i] > a && turns[i] < b && !inside(turns[i])) return false;
    return true;
}

// Four 32-bit integers as doubles, exactly: one instruction with AVX, which
// the generic conversion does not always become.
inline vd smallWholes(vi32x4 v) {
#if CORVANE_KERNEL_AVX2
    return reinterpret_cast<vd>(_mm256_cvtepi32_pd(reinterpret_cast<__m128i>(v)));
#else
    return __builtin_convertvector(v, vd);
#endif
}

bool delayedInstants(const double* law, double t0, int64_t first, int32_t count, double lo, double hi, double scale,
                     double lag, int32_t phases, int64_t* whole, int32_t* start, int32_t* phase,
                     float* blend, int32_t* least, int32_t* most) {
    if (count <= 0 || !lawWithin(law, t0, t0 + (count - 1), lo, hi)) return false;
    // D(t0 + k) = e0 + k (e1 + k (e2 + k e3)), and so x_k = x_0 + k (g1 + k
    // (g2 + k g3)), x_0 split into its floor and a fraction g0.
    const double e0 = ((law[3] * t0 + law[2]) * t0 + law[1]) * t0 + law[0];
    const double e1 = (3.0 * law[3] * t0 + 2.0 * law[2]) * t0 + law[1];
    const double e2 = 3.0 * law[3] * t0 + law[2];
    const double x0 = (static_cast<double>(first) - e0) * scale - lag;
    const double w = std::floor(x0);
    *whole = static_cast<int64_t>(w);
    const double g0 = x0 - w, g1 = scale * (1.0 - e1), g2 = -scale * e2, g3 = -scale * law[3];
    const double perPhase = phases;
    // The largest double below 1: a fraction that rounds up to 1 (a hair
    // below a whole number under 0) stays in its symbol, at its end.
    constexpr double kBelowOne = 1.0 - 0x1p-53;
    // Where every xi is at least 0 (instants that move forward), its floor
    // is its truncation and its fraction below 1: the same values in fewer
    // steps.
    const double xiCubic[4] = {g0, g1, g2, g3};
    const bool nonNegative = lawWithin(xiCubic, 0.0, count - 1, 0.0, 0x1p30);
    vi32x4 lowest = vi32x4{} + 0, highest = vi32x4{} + 0;
    const auto four = [&](int32_t k, vi32x4& s, vi32x4& ph, vf4& b, auto truncates) {
        const vd j = vd{0.0, 1.0, 2.0, 3.0} + static_cast<double>(k);
        const vd xi = ((g3 * j + g2) * j + g1) * j + g0;
        vd rest;
        if constexpr (decltype(truncates)::value) {
            s = __builtin_convertvector(xi, vi32x4);
            rest = xi - smallWholes(s);
        } else {
            vi64 fl;
            rest = xi - floorv(xi, fl);
            rest = select(maskOf(rest < 1.0), rest, splat(kBelowOne));
            s = __builtin_convertvector(fl, vi32x4);
        }
        const vd u = rest * perPhase;  // exact, and in [0, phases): truncation is its floor
        ph = __builtin_convertvector(u, vi32x4);
        b = __builtin_convertvector(u - smallWholes(ph), vf4);
    };
    int32_t low = 0, high = 0;
    const auto run = [&](auto truncates) {
        int32_t k = 0;
        for (; k + 4 <= count; k += 4) {
            vi32x4 s, ph;
            vf4 b;
            four(k, s, ph, b, truncates);
            lowest = lowest < s ? lowest : s;
            highest = highest > s ? highest : s;
            std::memcpy(start + k, &s, sizeof s);
            std::memcpy(phase + k, &ph, sizeof ph);
            std::memcpy(blend + k, &b, sizeof b);
        }
        low = std::min(std::min(lowest[0], lowest[1]), std::min(lowest[2], lowest[3]));
        high = std::max(std::max(highest[0], highest[1]), std::max(highest[2], highest[3]));
        if (k < count) {
            vi32x4 s, ph;
            vf4 b;
            four(k, s, ph, b, truncates);
            for (int32_t q = 0; q < count - k; ++q) {
                start[k + q] = s[q];
                phase[k + q] = ph[q];
                blend[k + q] = b[q];
                low = std::min(low, s[q]);
                high = std::max(high, s[q]);
            }
        }
    };
    if (nonNegative)
        run(std::true_type{});
    else
        run(std::false_type{});
    *least = low;
    *most = high;
    return true;
}

int32_t countAtLeast(const double2* x, int32_t n, double limit) {
    const double* p = &x[0].x;
    vu64 over = vu64{} + 0;  // per lane: 1 for each sample over, in the low half of a pair
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        vd re, im;
        split(p + 2 * k, re, im);
        over += (maskOf(abs(re) >= limit) | maskOf(abs(im) >= limit)) & 1;
    }
    int32_t count = static_cast<int32_t>(over[0] + over[1] + over[2] + over[3]);
    for (; k < n; ++k) count += (std::fabs(x[k].x) >= limit) | (std::fabs(x[k].y) >= limit);
    return count;
}

constexpr LineTable kLineTable = {
    CORVANE_KERNEL_NAME,
    rotateByTurns,
    turnAndAdd,
    delayPoints,
    interpolate,
    delayedInstants,
    shapeSums,
    countAtLeast,
};

}  // namespace
}  // namespace corvane::kernels
