// How many samples a merge writes: ratio x the shortest input, block by block.
#include <gtest/gtest.h>

#include "merge_helpers.h"
#include "merge/merge_layout.h"

using namespace corvane;
using namespace corvane::test;

namespace {

struct LengthCase {
    const char* what;
    Export fn;
    int64_t inputRate, outputRate;
    int64_t centres[3];
    int64_t inputBytes[3];
    int64_t outputSamples;
};

void expectLengths(const LengthCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const LengthCase& c = cases[i];
        SCOPED_TRACE(std::string(exportName(c.fn)) + ": " + c.what);
        TempDir dir;
        std::string names[3];
        const char* paths[3];
        for (int k = 0; k < 3; ++k) {
            names[k] = dir.file("in" + std::to_string(k) + ".iq");
            writeSparse(names[k], c.inputBytes[k]);
            paths[k] = names[k].c_str();
        }
        const std::string out = dir.file("out.iq");
        ASSERT_EQ(callExport(c.fn, c.inputRate, paths, c.centres, c.outputRate, out.c_str()), MergeOk);
        EXPECT_EQ(sizeOf(out), 4 * c.outputSamples);
    }
}

constexpr int64_t kGridBand = 765625;  // N at 3062500 samples/s

}  // namespace

TEST(MergeLengths, FftMergers) {
    const LengthCase cases[] = {
        {"only the shorter input counts", Export::Two, 1000000, 4000000, {-1500000, 1500000}, {10000000, 12000000},
         10000000},
        // N = 2^20 at ratio 8: one full block of 2^23, then 5 x 8.
        {"N + 5 samples", Export::Two, 1000000, 8000000, {-1500000, 1500000},
         {4 * ((1 << 20) + 5), 4 * ((1 << 20) + 6)}, (1 << 23) + 40},
        {"the smallest of three", Export::Ex, 1000000, 4000000, {-1500000, 0, 1500000}, {8000000, 4000000, 6000000},
         4000000},
    };
    expectLengths(cases, std::size(cases));
}

TEST(MergeLengths, DftMergers) {
    const LengthCase cases[] = {
        {"blocks of 100000, 100000, 50000", Export::MN, 1000000, 5000000, {-1500000, 0, 1500000},
         {1000000, 1000000, 1000000}, 1250000},
        // A last block of 24 or 25 samples would yield fewer than 100 and is
        // dropped; 26 yield 104; 100 yield 399, as G falls just below 400.
        {"last block of 24", Export::M, 3062500, 12250000, {-4000000, 0, 4000000},
         {4 * (kGridBand + 24), 4 * (kGridBand + 24), 4 * (kGridBand + 30)}, 3062500},
        {"last block of 25", Export::M, 3062500, 12250000, {-4000000, 0, 4000000},
         {4 * (kGridBand + 25), 4 * (kGridBand + 25), 4 * (kGridBand + 25)}, 3062500},
        {"last block of 26", Export::M, 3062500, 12250000, {-4000000, 0, 4000000},
         {4 * (kGridBand + 26), 4 * (kGridBand + 26), 4 * (kGridBand + 26)}, 3062500 + 104},
        {"last block of 100", Export::M, 3062500, 12250000, {-4000000, 0, 4000000},
         {4 * (kGridBand + 100) + 3, 4 * (kGridBand + 100), 4 * (kGridBand + 101)}, 3062500 + 399},
        {"750000 samples at 3000000", Export::M, 3000000, 12250000, {-4000000, 0, 4000000},
         {3000000, 3000000, 3000000}, 3062500},
    };
    expectLengths(cases, std::size(cases));
}

// Every centre that is a whole number of bins lands exactly on its bin, for
// each engine (a double-precision placement drops some of them one bin).
TEST(MergeLayoutPlacement, WholeBinCentresLandOnTheirBin) {
    const struct {
        MergeEngine engine;
        int64_t inputRate, outputRate;
    } cases[] = {
        {MergeEngine::Dft, 1000000, 5000000},
        {MergeEngine::Grid, 3000000, 12250000},
        {MergeEngine::Fft, 2097152, 8388608},
    };
    for (const auto& c : cases) {
        const auto layout = admitRates(c.engine, c.inputRate, c.outputRate);
        ASSERT_TRUE(layout.has_value());
        const int64_t spacing = c.outputRate / layout->wideLength;
        ASSERT_EQ(spacing * layout->wideLength, c.outputRate) << "whole-hertz spacing";
        int64_t wrong = 0;
        for (int64_t bin = 0; bin <= layout->wideLength; ++bin) {
            const int64_t centre = bin * spacing - c.outputRate / 2;
            wrong += layout->bandStart(centre) + layout->bandLength / 2 != bin;
        }
        EXPECT_EQ(wrong, 0) << "engine " << int(c.engine);
        // Between bins the centre is lowered to the bin below.
        EXPECT_EQ(layout->bandStart(spacing / 2) + layout->bandLength / 2, layout->wideLength / 2);
        EXPECT_EQ(layout->bandStart(-1) + layout->bandLength / 2, layout->wideLength / 2 - 1);
    }
}
