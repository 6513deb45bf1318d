// The kernels for processors with AVX2 and FMA. System headers come first, before
// the target changes: their inline functions must stay baseline code.
#include <emmintrin.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernels/kernels.h"
#include "kernels/target_region.h"

CORVANE_TARGET_BEGIN("avx2,fma")
#define CORVANE_KERNEL_AVX2 1
#define CORVANE_KERNEL_NAME "avx2"
#include "kernels/kernels_impl.h"
#include "kernels/line_kernels_impl.h"

namespace corvane::kernels {

// Only reached after the processor was found to support AVX2.
const Table& avx2TableUnchecked() { return kTable; }
const LineTable& avx2LineTableUnchecked() { return kLineTable; }

}  // namespace corvane::kernels
CORVANE_TARGET_END
