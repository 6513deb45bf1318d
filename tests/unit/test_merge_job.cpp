// The merge as an internal job: messages, progress, stopping, and inputs
// that change under it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "api/merge_result.h"
#include "merge_helpers.h"

using namespace corvane;
using namespace corvane::test;

namespace {

struct Job {
    explicit Job(const TempDir& dir, int64_t bytes = 4 * 250000) {
        for (int k = 0; k < 3; ++k) {
            names[k] = dir.file("in" + std::to_string(k + 1) + ".iq");
            writeSparse(names[k], bytes);
        }
        out = dir.file("out.iq");
    }
    Status run(MergeEngine engine, int64_t inputRate, int64_t outputRate, const int64_t (&centres)[3],
                     const JobOptions& options = {}) const {
        const MergeInput inputs[] = {{names[0].c_str(), centres[0]}, {names[1].c_str(), centres[1]},
                                     {names[2].c_str(), centres[2]}};
        return mergeBands(engine, inputRate, inputs, outputRate, out.c_str(), options);
    }
    std::string names[3], out;
};

const int64_t kCentres[3] = {-1500000, 0, 1500000};

}  // namespace

TEST(MergeJob, MessagesNameWhatFailed) {
    TempDir dir;
    Job job(dir);
    const struct {
        int64_t outputRate;
        int64_t centres[3];
        int32_t code;
        const char* message;
    } cases[] = {
        {5000000, {-1500000, -600000, 1500000}, MergeBandsOverlap, "bands 1 and 2 overlap"},
        {5000000, {-1500000, 1500000, 900000}, MergeBandsOverlap, "bands 2 and 3 overlap"},
        {5000000, {-1500000, 0, 2000001}, MergeBandOutside, "band 3"},
        {5500000, {-1500000, 0, 1500000}, MergeBadRates, "whole number from 4"},
    };
    for (const auto& c : cases) {
        const Status o = job.run(MergeEngine::Dft, 1000000, c.outputRate, c.centres);
        EXPECT_EQ(mergeResultOf(o), c.code);
        EXPECT_NE(o.message().find(c.message), std::string::npos) << o.message();
    }
    std::filesystem::remove(job.names[1]);
    const Status missing = job.run(MergeEngine::Dft, 1000000, 5000000, kCentres);
    EXPECT_EQ(mergeResultOf(missing), MergeFileError);
    EXPECT_NE(missing.message().find("input 2"), std::string::npos) << missing.message();

    std::set<std::string> meanings;
    for (int32_t code = MergeOk; code <= MergeResourceError; ++code) meanings.insert(mergeResultMessage(code));
    EXPECT_EQ(meanings.size(), 7u);
    EXPECT_STREQ(mergeResultMessage(7), "unknown result");
}

// Progress counts input samples per input, up to the samples merged: a grid
// merge's dropped last block is not counted.
TEST(MergeJob, ProgressCountsInputSamples) {
    const struct {
        MergeEngine engine;
        int64_t inputRate, outputRate, samples;
        std::vector<int64_t> reports;
    } cases[] = {
        {MergeEngine::Dft, 1000000, 5000000, 250000, {100000, 200000, 250000}},
        {MergeEngine::Grid, 3062500, 12250000, 765625 + 24, {765625}},
        {MergeEngine::Grid, 3062500, 12250000, 765625 + 26, {765625, 765625 + 26}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Job job(dir, 4 * c.samples);
        std::vector<std::pair<int64_t, int64_t>> seen;
        JobOptions o;
        o.progress = [&](int64_t done, int64_t total) {
            seen.emplace_back(done, total);
            return true;
        };
        const int64_t centres[3] = {-4000000, 0, 4000000};
        ASSERT_EQ(mergeResultOf(job.run(c.engine, c.inputRate, c.outputRate,
                                        c.engine == MergeEngine::Dft ? kCentres : centres, o)),
                  MergeOk);
        ASSERT_EQ(seen.size(), c.reports.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].first, c.reports[i]);
            EXPECT_EQ(seen[i].second, c.reports.back());
        }
    }
}

TEST(MergeJob, StopRequestLeavesTheOutputEmpty) {
    TempDir dir;
    Job job(dir);
    JobOptions o;
    int calls = 0;
    o.progress = [&](int64_t, int64_t) { return ++calls < 2; };
    const Status r = job.run(MergeEngine::Dft, 1000000, 5000000, kCentres, o);
    EXPECT_EQ(mergeResultOf(r), MergeFileError);
    EXPECT_EQ(r.message(), "interrupted");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(sizeOf(job.out), 0);
}

// An input that shrinks during the merge delivers less than its block asks:
// an error, and no output that passes for complete. Input 1 cut exactly at a
// block boundary included, where the next read finds nothing at all. On one
// thread each read follows the report of the block before; with threads
// the next read runs while this band is transformed (test_overlapped_blocks).
TEST(MergeJob, InputShrinkingDuringTheMergeIsAFileError) {
    const struct {
        int input;
        int64_t keepSamples;
    } cases[] = {{1, 150000}, {0, 100000}, {2, 100000}};
    for (const auto& c : cases) {
        SCOPED_TRACE("input " + std::to_string(c.input + 1));
        TempDir dir;
        Job job(dir);
        JobOptions o;
        o.threads = 1;
        o.progress = [&](int64_t done, int64_t) {
            if (done == 100000) std::filesystem::resize_file(job.names[c.input], uintmax_t(4 * c.keepSamples));
            return true;
        };
        const Status r = job.run(MergeEngine::Dft, 1000000, 5000000, kCentres, o);
        EXPECT_EQ(mergeResultOf(r), MergeFileError);
        EXPECT_NE(r.message().find("input " + std::to_string(c.input + 1)), std::string::npos) << r.message();
        EXPECT_EQ(sizeOf(job.out), 0);
    }
}

// Sample counts beyond 2^31 are carried in 64 bits: three sparse 9 GiB inputs
// report their full length, and stopping after the first block leaves them
// untouched and the output empty.
TEST(MergeJob, NineGibibyteInputsCountInSixtyFourBits) {
    TempDir dir;
    const int64_t bytes = int64_t{9} << 30;
    Job job(dir, bytes);
    std::vector<std::pair<int64_t, int64_t>> seen;
    JobOptions o;
    o.progress = [&](int64_t done, int64_t total) {
        seen.emplace_back(done, total);
        return false;
    };
    const Status r = job.run(MergeEngine::Fft, 1000000, 4000000, kCentres, o);
    EXPECT_EQ(mergeResultOf(r), MergeFileError);
    EXPECT_EQ(r.message(), "interrupted");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(int64_t{1} << 21, bytes / 4));
    EXPECT_EQ(sizeOf(job.out), 0);
    for (const auto& n : job.names) EXPECT_EQ(sizeOf(n), bytes);
}

// The job takes any number of inputs from one up; the exports use two or three.
TEST(MergeJob, OneOrTwoInputs) {
    TempDir dir;
    Job job(dir);
    const MergeInput one[] = {{job.names[0].c_str(), 0}};
    const MergeInput two[] = {{job.names[0].c_str(), -1500000}, {job.names[1].c_str(), 1500000}};
    for (auto inputs : {std::span<const MergeInput>(one), std::span<const MergeInput>(two)}) {
        EXPECT_EQ(mergeResultOf(mergeBands(MergeEngine::Dft, 1000000, inputs, 5000000, job.out.c_str(), {})), MergeOk);
        EXPECT_EQ(sizeOf(job.out), 4 * 1250000);
    }
    EXPECT_EQ(mergeResultOf(mergeBands(MergeEngine::Dft, 1000000, {}, 5000000, job.out.c_str(), {})), MergeFileError);
}
