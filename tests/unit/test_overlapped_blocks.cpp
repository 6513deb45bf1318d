// The shifter and the merges read the next block and write the last one
// while they compute this one when they have threads: the same bytes for
// every thread count and pattern of blocks, progress after each block, and
// a failed write or a stop request still leaves the output empty.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "api/merge_result.h"
#include "dsp/delay_stage.h"
#include "generators/generators.h"
#include "ipp/ipps.h"
#include "ipp/split_fft.h"
#include "merge/merge.h"
#include "samples/conversion.h"
#include "support/iq_io.h"
#include "support/temp_dir.h"

using namespace corvane;
using corvane::test::TempDir;

namespace {

constexpr int64_t kBlock = int64_t{1} << 22;  // the shifter's block
constexpr int64_t kBand = int64_t{1} << 21;   // a 1 to 4 Msps merge's input block
constexpr int kThreadCounts[] = {1, 2, 3, 15};

std::vector<short2> noise(int64_t n, unsigned seed, int amplitude) {
    std::mt19937 g(seed);
    std::uniform_int_distribution<int> u(-amplitude, amplitude);
    std::vector<short2> v(static_cast<size_t>(n));
    for (auto& s : v) s = {int16_t(u(g)), int16_t(u(g))};
    return v;
}

JobOptions withThreads(int threads) {
    JobOptions o;
    o.threads = threads;
    return o;
}

// Files this process writes stop growing at `bytes` while it lives: a
// write beyond fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, handler_);
    }

private:
    rlimit saved_{};
    sighandler_t handler_ = SIG_DFL;
};

struct MergeFiles {
    std::vector<std::string> paths;
    std::vector<MergeInput> inputs(const std::vector<int64_t>& centres) const {
        std::vector<MergeInput> in;
        for (size_t k = 0; k < paths.size(); ++k) in.push_back({paths[k].c_str(), centres[k]});
        return in;
    }
};

MergeFiles mergeInputs(const TempDir& dir, int64_t samples, unsigned seed) {
    MergeFiles f;
    for (unsigned k = 0; k < 3; ++k) {
        f.paths.push_back(dir.file("band" + std::to_string(k) + ".iq"));
        test::writeIq(f.paths.back(), noise(samples, seed + k, 2000));
    }
    return f;
}

const std::vector<int64_t> kCentres{-1500000, 0, 1500000};

}  // namespace

// A whole number of samples of delay turns each block circularly within
// itself (the constant phase factor stays far below a step here), so the
// shifted blocks can be checked sample by sample.
TEST(OverlappedBlocks, ShiftGivesTheSameBytesForEveryThreadCount) {
    const struct {
        int64_t samples;
        double dt, df;
        bool wholeSampleDelay;  // 3 samples at 4 Msps, no frequency shift
    } cases[] = {
        {4097, 1.23456e-4, 120.0, false},      // one short block
        {kBlock, 2.5e-7, -333.0, false},       // exactly one block
        {2 * kBlock + 7, 7.5e-7, 0.0, true},   // two blocks and a short third
        {2 * kBlock, 1.23456e-4, 120.0, false},  // whole blocks only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " samples");
        TempDir dir;
        const std::string in = dir.file("in.iq");
        const std::vector<short2> input = noise(c.samples, 11, 8000);
        test::writeIq(in, input);
        std::string plain;
        for (int threads : kThreadCounts) {
            const std::string out = dir.file(std::to_string(threads) + ".iq");
            ASSERT_TRUE(bool(shiftRecording(in.c_str(), out.c_str(), 4000000, c.dt, c.df, withThreads(threads))));
            const std::string bytes = test::readBytes(out);
            if (threads == 1) plain = bytes;
            ASSERT_EQ(bytes.size(), size_t(4 * c.samples));
            EXPECT_TRUE(bytes == plain) << threads << " threads";
        }
        if (!c.wholeSampleDelay) continue;
        std::vector<short2> got(input.size());
        std::memcpy(got.data(), plain.data(), plain.size());
        int64_t off = 0;
        for (int64_t t = 0; t < c.samples; t += kBlock) {
            const int64_t n = std::min(kBlock, c.samples - t);
            for (int64_t j = 0; j < n; ++j) {
                // Within the zero-padded block of kBlock samples.
                const int64_t from = (j - 3 + kBlock) % kBlock;
                const short2 want = from < n ? input[size_t(t + from)] : short2{0, 0};
                const short2 have = got[size_t(t + j)];
                if (std::abs(have.x - want.x) > 1 || std::abs(have.y - want.y) > 1) ++off;
            }
        }
        EXPECT_EQ(off, 0);
    }
}

// The fused passes of the split transform against the stage's steps one by
// one, at an odd start beyond 2^24 where the half-turn residual applies.
TEST(OverlappedBlocks, FusedStageMatchesItsSteps) {
    constexpr int32_t kOrder = 20, kN = int32_t{1} << kOrder;
    const std::vector<short2> input = noise(kN, 12, 12000);
    for (const int32_t n : {kN, kN - 5}) {
        for (const int64_t start : {int64_t{0}, (int64_t{1} << 24) + 12345}) {
            const DelaySettings settings{3000000, 3.217e-5, -2500.7};
            DelayStage a(kOrder, settings), b(kOrder, settings);
            ASSERT_TRUE(b.cacheRamp());
            std::vector<double2> work(kN);
            a.applyStored(input.data(), work.data(), n, start);
            std::vector<short2> steps(size_t(n), short2{0, 0}), fused(size_t(n), short2{0, 0});
            toStored(work.data(), steps.data(), n);
            std::vector<double2> work2(kN);
            b.applyStoredToStored(input.data(), fused.data(), work2.data(), n, start, nullptr);
            EXPECT_EQ(std::memcmp(steps.data(), fused.data(), steps.size() * sizeof(short2)), 0)
                << n << " samples from " << start;
        }
    }
}

TEST(OverlappedBlocks, MergeGivesTheSameBytesForEveryThreadCount) {
    const struct {
        MergeEngine engine;
        int64_t inputRate, outputRate, samples;
        std::vector<int64_t> centres;
    } cases[] = {
        {MergeEngine::Fft, 1000000, 4000000, kBand + 1000, kCentres},  // two blocks, a short second
        {MergeEngine::Fft, 1000000, 4000000, kBand, kCentres},         // exactly one block
        {MergeEngine::Fft, 1000000, 4000000, 100003, kCentres},        // one short block
        {MergeEngine::Dft, 1000000, 5000000, 250000, {-2000000, 0, 2000000}},  // unsplit transforms
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " samples");
        TempDir dir;
        const MergeFiles files = mergeInputs(dir, c.samples, 21);
        std::string plain;
        for (int threads : kThreadCounts) {
            const std::string out = dir.file(std::to_string(threads) + ".iq");
            const Status r = mergeBands(c.engine, c.inputRate, files.inputs(c.centres), c.outputRate,
                                              out.c_str(), withThreads(threads));
            ASSERT_EQ(mergeResultOf(r), MergeOk) << r.message();
            const std::string bytes = test::readBytes(out);
            if (threads == 1) plain = bytes;
            ASSERT_EQ(bytes.size(), size_t(4 * c.samples * (c.outputRate / c.inputRate)));
            EXPECT_TRUE(bytes == plain) << threads << " threads";
        }
    }
}

// Progress after each block, the same reports on every thread count; a
// stop request after the first block leaves the output empty.
TEST(OverlappedBlocks, ProgressAndStopRequestsOnEveryThreadCount) {
    TempDir dir;
    const std::string in = dir.file("in.iq"), out = dir.file("out.iq");
    const int64_t samples = 2 * kBlock + 7;
    test::writeIq(in, noise(samples, 13, 8000));
    const MergeFiles files = mergeInputs(dir, kBand + 1000, 31);
    const std::vector<std::pair<int64_t, int64_t>> shiftReports{
        {kBlock, samples}, {2 * kBlock, samples}, {samples, samples}};
    const std::vector<std::pair<int64_t, int64_t>> mergeReports{{kBand, kBand + 1000}, {kBand + 1000, kBand + 1000}};
    for (int threads : {1, 3, 15}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<std::pair<int64_t, int64_t>> seen;
        JobOptions o = withThreads(threads);
        o.progress = [&](int64_t done, int64_t total) {
            seen.emplace_back(done, total);
            return true;
        };
        ASSERT_TRUE(bool(shiftRecording(in.c_str(), out.c_str(), 4000000, 1e-6, 50.0, o)));
        EXPECT_EQ(seen, shiftReports);
        seen.clear();
        ASSERT_EQ(mergeResultOf(mergeBands(MergeEngine::Fft, 1000000, files.inputs(kCentres), 4000000, out.c_str(), o)),
                  MergeOk);
        EXPECT_EQ(seen, mergeReports);

        int calls = 0;
        o.progress = [&](int64_t, int64_t) { return ++calls < 1; };
        EXPECT_EQ(shiftRecording(in.c_str(), out.c_str(), 4000000, 1e-6, 50.0, o).code(), Status::Code::Interrupted);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(test::sizeOf(out), 0);
        calls = 0;
        const Status r = mergeBands(MergeEngine::Fft, 1000000, files.inputs(kCentres), 4000000, out.c_str(), o);
        EXPECT_EQ(mergeResultOf(r), MergeFileError);
        EXPECT_EQ(r.message(), "interrupted");
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(test::sizeOf(out), 0);
    }
}

// A write that fails after the first block (the file size limit) leaves
// the output empty, whichever thread made it.
TEST(OverlappedBlocks, FailedWriteLeavesTheOutputEmpty) {
    TempDir dir;
    const std::string in = dir.file("in.iq"), out = dir.file("out.iq");
    test::writeIq(in, noise(2 * kBlock + 7, 14, 8000));
    const MergeFiles files = mergeInputs(dir, kBand + 1000, 41);
    for (int threads : {1, 15}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        {
            FileSizeLimit limit(4 * kBlock + 4 * kBlock / 2);  // the first block and half the second
            const Status s = shiftRecording(in.c_str(), out.c_str(), 4000000, 1e-6, 50.0, withThreads(threads));
            EXPECT_EQ(s.code(), Status::Code::FileError);
            EXPECT_NE(s.message().find("cannot write"), std::string::npos) << s.message();
        }
        EXPECT_EQ(test::sizeOf(out), 0);
        {
            FileSizeLimit limit(16 * kBand + 1000);  // the first block and a little of the second
            const Status r = mergeBands(MergeEngine::Fft, 1000000, files.inputs(kCentres), 4000000,
                                              out.c_str(), withThreads(threads));
            EXPECT_EQ(mergeResultOf(r), MergeFileError);
            EXPECT_NE(r.message().find("cannot write"), std::string::npos) << r.message();
        }
        EXPECT_EQ(test::sizeOf(out), 0);
    }
}

// With threads a read runs one step ahead of the reports. An input cut at
// the first report: the shifter has read its second block by then and
// perhaps its third, so its output ends at the second block or where the
// input ended; a merge has read its second block and perhaps the first
// band of the third, never the second band, which then ends early.
TEST(OverlappedBlocks, InputsCutWhileReadingAhead) {
    TempDir dir;
    const std::string in = dir.file("in.iq"), out = dir.file("out.iq");
    test::writeBytes(in, "");
    std::filesystem::resize_file(in, uintmax_t(4 * (2 * kBlock + kBlock / 2)));  // sparse: zeros
    JobOptions o = withThreads(15);
    o.progress = [&](int64_t done, int64_t) {
        if (done == kBlock) std::filesystem::resize_file(in, uintmax_t(4 * (kBlock + kBlock / 2)));
        return true;
    };
    ASSERT_TRUE(bool(shiftRecording(in.c_str(), out.c_str(), 8000, 0.000125, 100, o)));
    const int64_t size = test::sizeOf(out);
    EXPECT_TRUE(size == 4 * 2 * kBlock || size == 4 * (2 * kBlock + kBlock / 2)) << size;
    const std::string bytes = test::readBytes(out);
    EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);

    const MergeFiles files = mergeInputs(dir, 300000, 51);  // three blocks of 100000 samples
    o.progress = [&](int64_t done, int64_t) {
        if (done == 100000) std::filesystem::resize_file(files.paths[1], uintmax_t(4 * 150000));
        return true;
    };
    const Status r =
        mergeBands(MergeEngine::Dft, 1000000, files.inputs({-2000000, 0, 2000000}), 5000000, out.c_str(), o);
    EXPECT_EQ(mergeResultOf(r), MergeFileError);
    EXPECT_NE(r.message().find("input 2 ended early"), std::string::npos) << r.message();
    EXPECT_EQ(test::sizeOf(out), 0);
}

// The split transform's passes with their hooks: a load gives what forward()
// would have read, a store takes what inverse() would have written, and a
// clearing inverse leaves nothing behind.
TEST(OverlappedBlocks, SplitPassesWithHooksMatchTheWholeTransforms) {
    for (const int order : {8, 13}) {
        SplitFft fft(order);
        ASSERT_TRUE(fft.planned());
        const int64_t n = fft.length();
        const std::vector<short2> input = noise(n, 15, 30000);
        auto aligned = [n] { return std::unique_ptr<double2, void (*)(void*)>(ipp::ippsMalloc_64fc(n), ipp::ippsFree); };
        auto whole = aligned(), hooked = aligned();
        fromStored(input.data(), whole.get(), n);
        fft.forward(whole.get(), nullptr);
        std::fill(hooked.get(), hooked.get() + n, double2{7.0, 7.0});  // never read
        fft.forwardColumns(hooked.get(), nullptr,
                           [&](int64_t at, double2* run) { fromStored(input.data() + at, run, SplitFft::kStrip); });
        fft.eachBundle(nullptr, [&](int64_t first) { fft.forwardRows(hooked.get(), first); });
        EXPECT_EQ(std::memcmp(whole.get(), hooked.get(), size_t(n) * sizeof(double2)), 0) << order;

        std::copy(whole.get(), whole.get() + n, hooked.get());
        fft.inverse(whole.get(), nullptr);
        std::vector<double2> stored(size_t(n), double2{7.0, 7.0});
        std::vector<int> seen(size_t(n), 0);
        fft.eachBundle(nullptr, [&](int64_t first) { fft.inverseRows(hooked.get(), first); });
        fft.inverseColumns(
            hooked.get(), nullptr,
            [&](int64_t at, double2* run) {
                std::copy(run, run + SplitFft::kStrip, stored.begin() + at);
                for (int64_t k = 0; k < SplitFft::kStrip; ++k) ++seen[size_t(at + k)];
            },
            true);
        EXPECT_EQ(std::memcmp(whole.get(), stored.data(), size_t(n) * sizeof(double2)), 0) << order;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n);  // every sample stored once
        EXPECT_TRUE(std::all_of(hooked.get(), hooked.get() + n, [](double2 v) { return v.x == 0 && v.y == 0; }));
    }
}
