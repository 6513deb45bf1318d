// Failures the merge exports report instead of passing them off as success,
// and inputs they never harm.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "merge_helpers.h"
#include "support/sanitizers.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// Three real recordings at 1 MHz for mergeSignalsEx_MN (and the first two
// for mergeSignals), each with its own tone so that any change shows.
struct Recordings {
    explicit Recordings(const TempDir& dir, int64_t samples = 250000) {
        for (int k = 0; k < 3; ++k) {
            names[k] = dir.file("in" + std::to_string(k + 1) + ".iq");
            writeIq(names[k], tones(samples, 100000, {{3000.0 + 1000 * k, 777 * (k + 1)}}));
            bytes[k] = readBytes(names[k]);
            paths[k] = names[k].c_str();
        }
    }
    void expectUnchanged() const {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(readBytes(names[k]), bytes[k]) << "input " << k + 1;
    }
    std::string names[3], bytes[3];
    const char* paths[3];
};

const int64_t kCentres[3] = {-1500000, 0, 1500000};

MergeResult merge(Export fn, const Recordings& r, const std::string& out) {
    const int64_t outputRate = fn == Export::MN ? 5000000 : 4000000;
    return callExport(fn, 1000000, r.paths, kCentres, outputRate, out.c_str());
}

}  // namespace

// A full disk fails the first write: reported, not passed off as written.
TEST(MergeFailures, FullDiskIsAFileError) {
    for (Export fn : {Export::Two, Export::MN}) {
        SCOPED_TRACE(exportName(fn));
        TempDir dir;
        Recordings r(dir);
        EXPECT_EQ(merge(fn, r, "/dev/full"), MergeFileError);
        r.expectUnchanged();
    }
}

// An output naming an input, however spelled, would be truncated by opening
// it for writing: refused first, the input intact.
TEST(MergeFailures, OutputNamingAnInputIsRefused) {
    TempDir dir;
    Recordings r(dir);
    const std::string link = dir.file("hard-link.iq"), sym = dir.file("sym-link.iq");
    std::filesystem::create_hard_link(r.names[1], link);
    std::filesystem::create_symlink(r.names[2], sym);
    const std::string aliases[] = {
        r.names[0],
        (dir.path() / "." / "in1.iq").string(),
        link,
        sym,
    };
    for (const auto& alias : aliases) {
        SCOPED_TRACE(alias);
        EXPECT_EQ(merge(Export::MN, r, alias), MergeFileError);
        r.expectUnchanged();
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 5);
}

// Sizes are 64-bit: a 9 GiB input and one of 8 GiB + 4000 bytes (4000 bytes
// if the size were cut to 32 bits, too short to merge) leave the third,
// small input the shortest. The sparse inputs stay as they were.
TEST(MergeFailures, InputsBeyondEightGibibytes) {
    TempDir dir;
    const std::string big = dir.file("big.iq"), odd = dir.file("odd.iq"), small = dir.file("small.iq"),
                      out = dir.file("out.iq");
    const int64_t nine = int64_t{9} << 30, eightPlus = (int64_t{8} << 30) + 4000;
    writeSparse(big, nine);
    writeSparse(odd, eightPlus);
    writeIq(small, tones(100000, 100000, {{5000, 123}}));
    ASSERT_EQ(mergeSignalsEx_MN(1000000, big.c_str(), -1500000, odd.c_str(), 0, small.c_str(), 1500000, 5000000,
                                out.c_str()),
              MergeOk);
    EXPECT_EQ(sizeOf(out), 4 * 500000);
    for (const auto& [path, bytes] : {std::pair{big, nine}, std::pair{odd, eightPlus}}) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, bytes);
        EXPECT_LT(int64_t(st.st_blocks) * 512, int64_t{1} << 20) << path << " is no longer sparse";
    }
}

#ifndef CORVANE_TEST_SANITIZED
// With too little memory for the buffers the call reports it and creates
// nothing. The limit is set in a child process so that the test runner
// itself keeps its memory.
TEST(MergeFailures, NoMemoryIsAResourceErrorAndCreatesNothing) {
    TempDir dir;
    Recordings r(dir, 100000);
    const std::string out = dir.file("out.iq");
    for (Export fn : {Export::Two, Export::MN}) {
        SCOPED_TRACE(exportName(fn));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            long pages = 0;
            std::ifstream("/proc/self/statm") >> pages;
            // What the process maps now plus 8 MiB: enough for the checks,
            // far from the tens of megabytes the buffers need.
            const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t{8} << 20);
            const rlimit rl{limit, limit};
            if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(100);
            ::_exit(merge(fn, r, out));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), MergeResourceError);
        EXPECT_FALSE(exists(out));
        r.expectUnchanged();
    }
}
#endif
