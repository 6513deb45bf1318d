// The kernels for the baseline x86-64 (SSE2).
#include <emmintrin.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#define CORVANE_KERNEL_AVX2 0
#define CORVANE_KERNEL_NAME "baseline"
#include "kernels/kernels_impl.h"
#include "kernels/line_kernels_impl.h"

namespace corvane::kernels {

const Table& baselineTable() { return kTable; }
const LineTable& baselineLineTable() { return kLineTable; }

}  // namespace corvane::kernels
