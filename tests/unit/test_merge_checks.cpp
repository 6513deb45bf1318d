// The merge exports' checks, their order and their codes, against real files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>

#include "merge_helpers.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// Negative marks for the `bytes` column, so they can't collide with a real size, which is zero or
// more. `kMissing` has no branch of its own in `Inputs`: the name is built, nothing is created,
// and the path leads to no file.
constexpr int64_t kMissing = -1, kDirectory = -2, kNullPath = -3;
// The ends of the 64-bit range serve as centres and as an output rate. `kMin / -1` is the one
// quotient of two nonzero int64_t values that doesn't fit, as 2^63 is one above `kMax`.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();

// One row of either table. Rows for `Export::Two` give two centres and two sizes; aggregate
// initialisation sets the third of each to 0, which is a valid size and not a mark, so `Inputs`
// prepares an empty third file for them.
struct CheckCase {
    const char* what;
    Export fn;
    int64_t inputRate, outputRate;
    // In hertz, relative to the middle of the output band. A band reaches half the input rate to
    // each side: 1 MHz inside 4 MHz leaves centres from -1500000 to 1500000, so -1500001 is
    // outside. Two such bands must lie more than 1000000 apart: -500000 and 500000 count as
    // overlapping, -500001 and 500000 do not.
    int64_t centres[3];
    int64_t bytes[3];  // zero-filled inputs of these sizes, or kMissing / kDirectory / kNullPath
    // The exact result expected. Where a row breaks several rules, this is the code of the check
    // that comes first, which is how the table pins the order: an overlap with all files missing
    // must still give `MergeBandsOverlap`.
    int32_t code;
    // Left out in rejected rows, where it stays 0 and is not read.
    int64_t outputBytes = 0;  // for admitted requests
};

constexpr int64_t R = 1000000;
constexpr int64_t k4M = 4 * R;

// Inputs as a case describes them, in a fresh folder.
struct Inputs {
    // `paths` points into this object's own `names`, so use it where it was built: a copy would
    // still point at the strings of the original.
    explicit Inputs(const TempDir& dir, const CheckCase& c) {
        for (int k = 0; k < 3; ++k) {
            names[k] = dir.file("in" + std::to_string(k + 1) + ".iq");
            // Zero counts as a size here, so only the negative marks skip the file.
            if (c.bytes[k] >= 0) writeSparse(names[k], c.bytes[k]);
            // The path then exists but can't be read as a recording, which a mere test for
            // existence would let through.
            if (c.bytes[k] == kDirectory) std::filesystem::create_directory(names[k]);
            // Taken once `names[k]` has its final value, since a later assignment to the string
            // could invalidate the pointer.
            paths[k] = c.bytes[k] == kNullPath ? nullptr : names[k].c_str();
        }
    }
    std::string names[3];
    const char* paths[3];
};

// Every check fails here before the engine runs: the code is exact and no
// output is created, nor an existing one touched.
const CheckCase kRejected[] = {
    // Rates first.
    {"ratio 3 is not a power of two", Export::Two, R, 3 * R, {-1500000, 1500000}, {100000, 100000}, MergeBadRates},
    {"4x plus 1 Hz", Export::Two, R, k4M + 1, {-1500000, 1500000}, {100000, 100000}, MergeBadRates},
    {"MN ratio 3", Export::MN, R, 3 * R, {-1500000, 0, 1500000}, {100000, 100000, 100000}, MergeBadRates},
    {"MN ratio 5.5", Export::MN, R, 5500000, {-1500000, 0, 1500000}, {100000, 100000, 100000}, MergeBadRates},
    {"M 1 Hz off the grid", Export::M, 3062500, 12250001, {-4000000, 0, 4000000}, {400000, 400000, 400000},
     MergeBadRates},
    {"M outputRate below the grid", Export::M, 700000, 3062499, {-1000000, 0, 1000000}, {400000, 400000, 400000},
     MergeBadRates},
    {"rates and band range broken", Export::Two, R, 3 * R, {-5000000, 5000000}, {100000, 100000}, MergeBadRates},
    // Then the band range, inputs in order.
    {"band 1 one hertz beyond", Export::Two, R, k4M, {-1500001, 1500000}, {100000, 100000}, MergeBandOutside},
    {"band 2 one hertz beyond", Export::Two, R, k4M, {-1500000, 1500001}, {100000, 100000}, MergeBandOutside},
    {"band range broken, files missing", Export::Two, R, k4M, {-1500001, 0}, {kMissing, kMissing},
     MergeBandOutside},
    // Then overlap.
    {"bands touch at 0", Export::Two, R, k4M, {-500000, 500000}, {100000, 100000}, MergeBandsOverlap},
    {"neighbours touch", Export::Ex, R, k4M, {-1000000, 0, 1000000}, {100000, 100000, 100000}, MergeBandsOverlap},
    {"bands 2 and 3 overlap", Export::Ex, R, k4M, {-1500000, 400000, 1300000}, {100000, 100000, 100000},
     MergeBandsOverlap},
    {"overlap, files missing", Export::MN, R, 5 * R, {0, 0, 1500000}, {kMissing, kMissing, kMissing},
     MergeBandsOverlap},
    // Then presence, inputs in order.
    {"input 1 a directory", Export::Two, R, k4M, {-1500000, 1500000}, {kDirectory, 100000}, MergeFileError},
    {"input 2 missing", Export::Two, R, k4M, {-1500000, 1500000}, {100000, kMissing}, MergeFileError},
    {"input 3 missing", Export::Ex, R, k4M, {-1500000, 0, 1500000}, {100000, 100000, kMissing}, MergeFileError},
    {"input 2 null", Export::Ex, R, k4M, {-1500000, 0, 1500000}, {100000, kNullPath, 100000}, MergeFileError},
    {"missing before too short", Export::Two, R, k4M, {-1500000, 1500000}, {10, kMissing}, MergeFileError},
    // Then the length of the shortest input, in bytes.
    {"99999 bytes at 1 MHz", Export::Two, R, k4M, {-1500000, 1500000}, {100000, 99999}, MergeTooShort},
    {"one short of three", Export::M, 3062500, 12250000, {-4000000, 0, 4000000}, {400000, 306249, 400000},
     MergeTooShort},

    // Rates that would trap or overflow.
    {"inputRate 0", Export::Two, 0, k4M, {-1500000, 1500000}, {100000, 100000}, MergeBadRates},
    {"inputRate 0 (Ex)", Export::Ex, 0, k4M, {-1500000, 0, 1500000}, {100000, 100000, 100000}, MergeBadRates},
    {"inputRate 0 (MN)", Export::MN, 0, 5 * R, {-1500000, 0, 1500000}, {100000, 100000, 100000}, MergeBadRates},
    {"inputRate 0 (M)", Export::M, 0, 12250000, {-4000000, 0, 4000000}, {400000, 400000, 400000}, MergeBadRates},
    {"INT64_MIN / -1", Export::Two, -1, kMin, {-1500000, 1500000}, {100000, 100000}, MergeBadRates},
    {"INT64_MIN / -1 (MN)", Export::MN, -1, kMin, {-1500000, 0, 1500000}, {100000, 100000, 100000}, MergeBadRates},
    {"INT64_MIN / -1 (M)", Export::M, -1, kMin, {-4000000, 0, 4000000}, {400000, 400000, 400000}, MergeBadRates},
    {"negative rates", Export::Two, -R, -4 * R, {-1500000, 1500000}, {100000, 100000}, MergeBadRates},
    {"outputRate 0", Export::MN, R, 0, {-1500000, 0, 1500000}, {100000, 100000, 100000}, MergeBadRates},
    {"M binSpacing 0 divides nothing", Export::M, 1, 4, {0, 0, 0}, {400000, 400000, 400000}, MergeBadRates},
    {"power of two above 2^23", Export::Two, 1, int64_t{1} << 24, {-4000000, 4000000}, {100, 100}, MergeBadRates},
    {"MN ratio 21475: W beyond 32 bits", Export::MN, 1000, 21475000, {-9000000, 0, 9000000}, {100, 100, 100},
     MergeBadRates},
    {"MN ratio 21474 passes the rates", Export::MN, 1000, 21474000, {-11000000, 0, 9000000}, {100, 100, 100},
     MergeBandOutside},
    // Centres near the ends of the 64-bit range.
    {"centre INT64_MAX", Export::Two, R, k4M, {kMax, 0}, {100000, 100000}, MergeBandOutside},
    {"centre INT64_MIN", Export::Ex, R, k4M, {-1500000, 0, kMin}, {100000, 100000, 100000}, MergeBandOutside},
    {"centre INT64_MIN (M)", Export::M, 3062500, 12250000, {kMin, 0, kMax}, {400000, 400000, 400000},
     MergeBandOutside},
    // Odd rates: the range check passes, the band would not fit the spectrum.
    {"odd rate, upper edge (FFT)", Export::Two, 1000001, 4000004, {-1500000, 1500002}, {400000, 400000},
     MergeBandOutside},
    {"odd rate, lower edge (FFT)", Export::Two, 1000001, 4000004, {-1500002, 1500000}, {400000, 400000},
     MergeBandOutside},
    {"odd rate, lower edge (MN)", Export::MN, 1000001, 4000004, {-1500002, 0, 1500002}, {400000, 400000, 400000},
     MergeBandOutside},
    {"odd rate, upper edge (M)", Export::M, 765625, 3062500, {-1000000, 0, 1148438}, {400000, 400000, 400000},
     MergeBandOutside},
};

// Requests that pass every check, with the output length they give.
const CheckCase kAdmitted[] = {
    {"band at the lower edge, 100000 bytes at 1 MHz", Export::Two, R, k4M, {-1500000, 1500000}, {100000, 100000},
     MergeOk, 400000},
    {"bands 1 Hz apart from touching", Export::Two, R, k4M, {-500001, 500000}, {100000, 120000}, MergeOk, 400000},
    {"three bands side by side", Export::Ex, R, k4M, {-1500000, 0, 1500000}, {100000, 100000, 100000}, MergeOk,
     400000},
    {"MN ratio 5", Export::MN, R, 5 * R, {-1500000, 0, 1500000}, {400000, 400000, 400000}, MergeOk, 2000000},
    {"M at 3062500", Export::M, 3062500, 12250000, {-4000000, 0, 4000000}, {3062500, 3062500, 3062500}, MergeOk,
     12250000},
    {"M at 3000000", Export::M, 3000000, 12250000, {-4000000, 0, 4000000}, {3000000, 3000000, 3000000}, MergeOk,
     12250000},
    {"ratio 2^23, one-element bands", Export::Two, 2, int64_t{1} << 24, {-4194300, 4194300}, {4, 4}, MergeOk,
     int64_t{4} << 23},
    {"odd rate, a hertz inside each edge (FFT)", Export::Two, 1000001, 4000004, {-1500001, 1500001},
     {400000, 400000}, MergeOk, 1600000},
    {"odd rate, band ending on the last element (M)", Export::M, 765625, 3062500, {-1000000, 0, 1148437},
     {3062500, 3062500, 3062500}, MergeOk, 12250000},
};

}  // namespace

// Calls the export twice for each row, because each call shows something the other can't. The
// first, with no output present, shows that none is created; the second shows that an existing one
// is neither truncated, rewritten nor removed after the failure.
TEST(MergeChecks, RejectionsInOrderCreateNothing) {
    for (const auto& c : kRejected) {
        SCOPED_TRACE(std::string(exportName(c.fn)) + ": " + c.what);
        // A new folder for each row keeps an earlier row's inputs from standing in for a file that
        // this row wants missing.
        TempDir dir;
        Inputs in(dir, c);
        const std::string out = dir.file("out.iq");
        EXPECT_EQ(callExport(c.fn, c.inputRate, in.paths, c.centres, c.outputRate, out.c_str()), c.code);
        // Has to come before `writeBytes`, which puts a file at this very path.
        EXPECT_FALSE(exists(out));
        // An existing output is left as it was.
        writeBytes(out, "earlier recording");
        EXPECT_EQ(callExport(c.fn, c.inputRate, in.paths, c.centres, c.outputRate, out.c_str()), c.code);
        EXPECT_EQ(readBytes(out), "earlier recording");
    }
}

// Checks the size alone, not the samples. The result code is asserted, as the size means nothing
// after a failed merge, so the first row with a wrong code ends the whole test and the rows after
// it don't run.
TEST(MergeChecks, AdmittedRequestsWriteTheirLength) {
    for (const auto& c : kAdmitted) {
        SCOPED_TRACE(std::string(exportName(c.fn)) + ": " + c.what);
        TempDir dir;
        Inputs in(dir, c);
        const std::string out = dir.file("out.iq");
        ASSERT_EQ(callExport(c.fn, c.inputRate, in.paths, c.centres, c.outputRate, out.c_str()), c.code);
        // The shortest input decides: 100000 and 120000 bytes at ratio 4 give 400000. For the row
        // at 3000000, 3000000 bytes are 750000 samples of 4 bytes, which become 750000 x 12250000
        // / 3000000 = 3062500 samples, or 12250000 bytes.
        EXPECT_EQ(sizeOf(out), c.outputBytes);
    }
}

// Everything but the output path is admissible, so the code can only come from the null: ratio 5
// is whole, the bands lie apart within 2500000 Hz of the middle, and 400000 bytes are well over
// the 100000 that suffice at 1 MHz.
TEST(MergeChecks, NullOutputPathIsAFileError) {
    TempDir dir;
    const std::string a = dir.file("a.iq"), b = dir.file("b.iq"), c = dir.file("c.iq");
    for (const auto& p : {a, b, c}) writeSparse(p, 400000);
    EXPECT_EQ(mergeSignalsEx_MN(R, a.c_str(), -1500000, b.c_str(), 0, c.c_str(), 1500000, 5 * R, nullptr),
              MergeFileError);
    // With no output name to look for, the test counts the folder's entries instead: the three
    // inputs and nothing else.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}
