// Vector types and the few operations the kernels need, as the vector
// extensions GCC and clang share: 4 doubles or 8 32-bit words per vector,
// whatever the target.
// The baseline build runs each as two SSE2 operations, the AVX2 build as one.
// Only for the kernel files, each of which includes it once after choosing
// its target: everything here has internal linkage, so the two builds of an
// inline helper never meet at link time.
#pragma once

#include <cstdint>
#include <cstring>

// The 32-byte vectors never cross a call that is not inlined; their
// argument-passing convention does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace corvane::kernels {
namespace {

typedef double vd __attribute__((vector_size(32)));
typedef float vf __attribute__((vector_size(32)));
typedef float vf4 __attribute__((vector_size(16)));
typedef uint64_t vu64 __attribute__((vector_size(32)));
typedef int64_t vi64 __attribute__((vector_size(32)));
typedef uint32_t vu32 __attribute__((vector_size(32)));
typedef int32_t vi32x4 __attribute__((vector_size(16)));
typedef uint32_t vu32x4 __attribute__((vector_size(16)));

inline vd load(const double* p) {
    vd v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, vd v) { std::memcpy(p, &v, sizeof v); }
inline vf load(const float* p) {
    vf v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline vu32 load(const uint32_t* p) {
    vu32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(uint32_t* p, vu32 v) { std::memcpy(p, &v, sizeof v); }

inline vd splat(double a) { return vd{a, a, a, a}; }
inline vu64 bits(vd v) { return (vu64)v; }
inline vd fromBits(vu64 v) { return (vd)v; }
// A comparison's lanes (all ones or zero) as a bit mask.
inline vu64 maskOf(vi64 m) { return (vu64)m; }
inline vd select(vu64 mask, vd a, vd b) { return fromBits((mask & bits(a)) | (~mask & bits(b))); }
inline vd abs(vd v) { return fromBits(bits(v) & 0x7fffffffffffffffull); }
inline bool any(vu64 mask) { return (mask[0] | mask[1] | mask[2] | mask[3]) != 0; }

// Exact conversion of 32-bit unsigned words to double.
inline vd toDouble(vu32x4 w) {
    const vi32x4 s = reinterpret_cast<vi32x4>(w ^ 0x80000000u);
    return __builtin_convertvector(s, vd) + 2147483648.0;
}

// Small non-negative integers held in the low bits of each lane, as double.
inline vd smallToDouble(vu64 k) { return fromBits(k | 0x4330000000000000ull) - 4503599627370496.0; }

// Deinterleaves 4 complex samples into real and imaginary parts, and back.
inline void split(const double* p, vd& re, vd& im) {
    const vd a = load(p), b = load(p + 4);
    re = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    im = __builtin_shufflevector(a, b, 1, 3, 5, 7);
}
inline void join(double* p, vd re, vd im) {
    store(p, __builtin_shufflevector(re, im, 0, 4, 1, 5));
    store(p + 4, __builtin_shufflevector(re, im, 2, 6, 3, 7));
}

}  // namespace
}  // namespace corvane::kernels
