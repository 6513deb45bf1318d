#include "kernels/line_kernels.h"

#include "kernels/kernels.h"

namespace corvane::kernels {

const LineTable& avx2LineTableUnchecked();  // kernels_avx2.cpp

const LineTable* avx2LineTable() { return avx2Table() ? &avx2LineTableUnchecked() : nullptr; }

const LineTable& lineTable() {
    static const LineTable& chosen = avx2LineTable() ? *avx2LineTable() : baselineLineTable();
    return chosen;
}

}  // namespace corvane::kernels
