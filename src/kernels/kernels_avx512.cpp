// The AVX2 kernels, the signal blocks' and the delay line's, compiled again
// for processors with AVX-512 (F, VL, DQ): the same 256-bit vectors and
// operations, so the same bits, with 32 vector registers and mask registers
// to allocate (the phase rotation 20 % faster on Zen 4). System headers come
// first, before the target changes: their inline functions must stay
// baseline code.
#include <emmintrin.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernels/kernels.h"
#include "kernels/line_kernels.h"
#include "kernels/target_region.h"

CORVANE_TARGET_BEGIN("avx2,fma,avx512f,avx512vl,avx512dq")
#define CORVANE_KERNEL_AVX2 1
#define CORVANE_KERNEL_NAME "avx512"
#include "kernels/kernels_impl.h"
#include "kernels/line_kernels_impl.h"

namespace corvane::kernels {

// Only reached after the processor was found to support AVX-512 F, VL and DQ.
const Table& avx512TableUnchecked() { return kTable; }
const LineTable& avx512LineTableUnchecked() { return kLineTable; }

}  // namespace corvane::kernels
CORVANE_TARGET_END
