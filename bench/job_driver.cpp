// Runs one export as a host would, so that the job comparison times the
// library and not an interpreter's start-up.
//
//   corvane_job pair   FILE1 FILE2 RATE MS DT DF SNR2 SNR1 [SEED]
//   corvane_job shift  IN OUT RATE DT DF
//   corvane_job noise  OUT RATE MS SIGMA [SEED]
//   corvane_job merge3 IN_RATE IN1 C1 IN2 C2 IN3 C3 OUT_RATE OUT
//
// Exits 0 when the job wrote its outputs, 2 on a usage error, and with the
// merge result otherwise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corvane.h"
#include "corvane_ext.h"

namespace {

int64_t i64(const char* s) { return std::strtoll(s, nullptr, 10); }
double f64(const char* s) { return std::strtod(s, nullptr); }

// Lists the jobs this build can run.
int usage() {
#ifdef CORVANE_BENCH_HAVE_MERGE
    std::fputs("usage: corvane_job pair|shift|noise|merge3 ARGS (see the source)\n", stderr);
#else
    std::fputs("usage: corvane_job pair|shift|noise ARGS (see the source)\n", stderr);
#endif
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string job = argv[1];
    char** a = argv + 2;
    const int n = argc - 2;
    if (job == "pair" && (n == 8 || n == 9)) {
        if (n == 9)
            genSignalsWithDtDfSeeded(a[0], a[1], i64(a[2]), static_cast<int32_t>(i64(a[3])), f64(a[4]), f64(a[5]),
                                     static_cast<int32_t>(i64(a[6])), static_cast<int32_t>(i64(a[7])),
                                     static_cast<uint32_t>(i64(a[8])));
        else
            genSignalsWithDtDf(a[0], a[1], i64(a[2]), static_cast<int32_t>(i64(a[3])), f64(a[4]), f64(a[5]),
                               static_cast<int32_t>(i64(a[6])), static_cast<int32_t>(i64(a[7])));
        return 0;
    }
    if (job == "shift" && n == 5) {
        genSignalWithDtDf(a[0], a[1], i64(a[2]), f64(a[3]), f64(a[4]));
        return 0;
    }
    if (job == "noise" && (n == 4 || n == 5)) {
        if (n == 5)
            genNoizesSeeded(a[0], i64(a[1]), static_cast<int32_t>(i64(a[2])), static_cast<int32_t>(i64(a[3])),
                            static_cast<uint32_t>(i64(a[4])));
        else
            genNoizes(a[0], i64(a[1]), static_cast<int32_t>(i64(a[2])), static_cast<int32_t>(i64(a[3])));
        return 0;
    }
#ifdef CORVANE_BENCH_HAVE_MERGE
    if (job == "merge3" && n == 9) {
        const MergeResult r =
            mergeSignalsEx(i64(a[0]), a[1], i64(a[2]), a[3], i64(a[4]), a[5], i64(a[6]), i64(a[7]), a[8]);
        if (r != MergeOk) std::fprintf(stderr, "mergeSignalsEx: %d\n", static_cast<int>(r));
        return r;
    }
#endif
    return usage();
}
