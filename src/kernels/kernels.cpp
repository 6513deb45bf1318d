/*
 * Settles once per process which kernel build runs: each accessor checks the processor before
 * handing out its table, and table() tries the widest first.
 */
#include "kernels/kernels.h"

namespace corvane::kernels {

const Table& avx2TableUnchecked();    // kernels_avx2.cpp
const Table& avx512TableUnchecked();  // kernels_avx512.cpp

const Table* avx2Table() {
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported ? &avx2TableUnchecked() : nullptr;
}

const Table* avx512Table() {
    // The avx2Table() test also covers FMA, which the AVX-512 build is compiled with too.
    static const bool supported = avx2Table() && __builtin_cpu_supports("avx512f") &&
                                  __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    return supported ? &avx512TableUnchecked() : nullptr;
}

const Table& table() {
    // Both calls in a branch agree, since each accessor's answer is fixed at its first call.
    static const Table& chosen = avx512Table() ? *avx512Table() : avx2Table() ? *avx2Table() : baselineTable();
    return chosen;
}

}  // namespace corvane::kernels
