// The kernels for processors with AVX2 and FMA. System headers come first, before
// the target changes: their inline functions must stay baseline code.
#include <emmintrin.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/kernels.h"

// clang has no target pragma: the attribute goes on every function instead.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
#define CORVANE_KERNEL_AVX2 1
#define CORVANE_KERNEL_NAME "avx2"
#include "kernels/kernels_impl.h"
#include "kernels/line_kernels_impl.h"

namespace corvane::kernels {

// Only reached after the processor was found to support AVX2.
const Table& avx2TableUnchecked() { return kTable; }
const LineTable& avx2LineTableUnchecked() { return kLineTable; }

}  // namespace corvane::kernels
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
