/*
 * Gathers the builds this processor can run and settles on one for the process.
 */
#include "kernels/line_kernels.h"

#include "kernels/kernels.h"

namespace corvane::kernels {

const LineTable& avx2LineTableUnchecked();    // kernels_avx2.cpp
const LineTable& avx512LineTableUnchecked();  // kernels_avx512.cpp

const LineTable* avx2LineTable() { return avx2Table() ? &avx2LineTableUnchecked() : nullptr; }
const LineTable* avx512LineTable() { return avx512Table() ? &avx512LineTableUnchecked() : nullptr; }

std::vector<const LineTable*> runnableLineTables() {
    std::vector<const LineTable*> t{&baselineLineTable()};
    // Narrowest first: lineTable() takes the last entry, and the baseline keeps back() valid.
    for (const LineTable* wider : {avx2LineTable(), avx512LineTable()})
        if (wider) t.push_back(wider);
    return t;
}

const LineTable& lineTable() {
    // Set once, on the first call; it refers to the table itself, so the temporary vector may go.
    static const LineTable& chosen = *runnableLineTables().back();
    return chosen;
}

}  // namespace corvane::kernels
