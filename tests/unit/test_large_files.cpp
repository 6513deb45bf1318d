// Inputs beyond 4 GiB, as sparse files: sizes and sample counts are carried
// in 64 bits through the merge checks and genSignalWithDtDf's probe. Each
// test reads no more than a block of them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "corvane.h"
#include "generators/generators.h"
#include "merge/merge_checks.h"
#include "merge_helpers.h"

using namespace corvane;
using namespace corvane::test;

namespace {

constexpr int64_t kFourGiB = int64_t{1} << 32;

bool stillSparse(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && int64_t(st.st_blocks) * 512 < (int64_t{1} << 20);
}

// Two inputs of 4 GiB + 4000 bytes, which a size cut to 32 bits would make
// 4000 bytes and too short, beside one small input: every export admits the
// request and merges the small input's length.
TEST(LargeFiles, MergesMeasureInputsBeyondFourGibibytes) {
    for (Export e : {Export::Two, Export::Ex, Export::MN, Export::M}) {
        SCOPED_TRACE(exportName(e));
        TempDir dir;
        const std::string big1 = dir.file("big1.iq"), big2 = dir.file("big2.iq"), small = dir.file("small.iq"),
                          out = dir.file("out.iq");
        writeSparse(big1, kFourGiB + 4000);
        writeSparse(big2, kFourGiB + 4000);
        writeIq(small, tones(25000, 100000, {{4000, 77}}));
        // The small input last: mergeSignals takes two inputs.
        const char* in[3] = {big1.c_str(), e == Export::Two ? small.c_str() : big2.c_str(), small.c_str()};
        const bool grid = e == Export::M;
        const int64_t centres[3] = {grid ? -1000000 : -1500000, 0, grid ? 1000000 : 1500000};
        const int64_t inputRate = grid ? 612500 : 1000000;
        const int64_t outputRate = grid ? 3062500 : e == Export::MN ? 5000000 : 4000000;
        ASSERT_EQ(callExport(e, inputRate, in, centres, outputRate, out.c_str()), MergeOk);
        EXPECT_EQ(sizeOf(out), grid ? 4 * 124999 : 4 * 25000 * (outputRate / inputRate));
        EXPECT_TRUE(stillSparse(big1) && stillSparse(big2));
    }
}

// The length check divides sizes beyond 4 GiB in double precision: at 5e10
// samples/s an input needs 5e9 bytes. 4 GiB + 4 bytes is too short, 5 GiB
// is not, and the sample count of 5 GiB is 1342177280, beyond 2^31.
TEST(LargeFiles, LengthCheckBeyondFourGibibytes) {
    TempDir dir;
    const std::string a = dir.file("a.iq"), b = dir.file("b.iq"), c = dir.file("c.iq"), out = dir.file("out.iq");
    const int64_t fiveGiB = int64_t{5} << 30;
    writeSparse(a, fiveGiB);
    writeSparse(b, fiveGiB);
    writeSparse(c, kFourGiB + 4);
    const int64_t inputRate = 50000000000, outputRate = 200000000000;
    const int64_t centres[3] = {-75000000000, 0, 75000000000};
    const char* in[3] = {a.c_str(), b.c_str(), c.c_str()};
    EXPECT_EQ(callExport(Export::MN, inputRate, in, centres, outputRate, out.c_str()), MergeTooShort);
    EXPECT_EQ(sizeOf(out), -1);

    writeSparse(c, fiveGiB);
    const MergeInput inputs[3] = {{a.c_str(), centres[0]}, {b.c_str(), centres[1]}, {c.c_str(), centres[2]}};
    const MergeAdmission admitted = checkMerge(MergeEngine::Dft, inputRate, inputs, outputRate);
    EXPECT_TRUE(bool(admitted.status)) << admitted.status.message();
    EXPECT_EQ(admitted.sampleCount, fiveGiB / 4);
}

// genSignalWithDtDf's probe of 4 GiB + 3 bytes (3 bytes if cut to 32 bits,
// no sample at all) finds 2^30 samples; stopped after its first block of
// 2^22, the call leaves its output empty and the input as it was.
TEST(LargeFiles, RecordingShiftProbesBeyondFourGibibytes) {
    TempDir dir;
    const std::string in = dir.file("in.iq"), out = dir.file("out.iq");
    writeSparse(in, kFourGiB + 3);
    std::vector<std::pair<int64_t, int64_t>> seen;
    JobOptions o;
    o.progress = [&](int64_t done, int64_t total) {
        seen.emplace_back(done, total);
        return false;
    };
    EXPECT_EQ(shiftRecording(in.c_str(), out.c_str(), 8000, 0.001, 10, o).code(), Status::Code::Interrupted);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(int64_t{1} << 22, int64_t{1} << 30));
    EXPECT_EQ(sizeOf(out), 0);
    EXPECT_EQ(sizeOf(in), kFourGiB + 3);
    EXPECT_TRUE(stillSparse(in));
}

}  // namespace
