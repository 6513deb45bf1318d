// The kernels for processors with AVX2. System headers come first, before
// the target changes: their inline functions must stay baseline code.
#include <emmintrin.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/kernels.h"

#pragma GCC push_options
#pragma GCC target("avx2")
#define CORVANE_KERNEL_AVX2 1
#include "dsp/kernels_impl.h"

namespace corvane::kernels {

// Only reached after the processor was found to support AVX2.
const Table& avx2TableUnchecked() { return kTable; }

}  // namespace corvane::kernels
#pragma GCC pop_options
