// Recordings beyond 2^31 samples, written in full: minutes and gigabytes of
// disk, so these run only on request (CORVANE_LONG_TESTS=1, ctest label
// "long") and skip when the temporary folder has too little room.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane_ext.h"
#include "dsp/random.h"
#include "samples/conversion.h"
#include "support/iq_io.h"
#include "support/temp_dir.h"

using namespace corvane;
using namespace corvane::test;

namespace {

bool requested() {
    const char* v = std::getenv("CORVANE_LONG_TESTS");
    return v != nullptr && std::string(v) == "1";
}

int64_t freeBytes(const std::filesystem::path& p) {
    struct statvfs v;
    return ::statvfs(p.c_str(), &v) == 0 ? int64_t(v.f_bavail) * int64_t(v.f_frsize) : -1;
}

short2 sampleAt(int fd, int64_t index) {
    unsigned char b[4] = {};
    EXPECT_EQ(::pread(fd, b, 4, off_t(4 * index)), 4) << index;
    return {int16_t(b[0] | (b[1] << 8)), int16_t(b[2] | (b[3] << 8))};
}

#define SKIP_UNLESS_ROOM(dir, bytes)                                                             \
    if (!requested()) GTEST_SKIP() << "long test: set CORVANE_LONG_TESTS=1 to run it";           \
    if (freeBytes(dir) < (bytes) + (int64_t{1} << 30))                                           \
        GTEST_SKIP() << "needs " << ((bytes) >> 30) << " GiB free in " << (dir).string();

// 2^31 + 1000 samples (8 GiB): the length is exact, and samples on both
// sides of index 2^31 and the last one are the seeded stream's values, drawn
// again here one at a time.
TEST(LongFiles, SeededNoiseBeyondTwoToThe31Samples) {
    TempDir dir;
    const int64_t samples = (int64_t{1} << 31) + 1000;
    SKIP_UNLESS_ROOM(dir.path(), 4 * samples);
    const std::string out = dir.file("noise.iq");
    genNoizesSeeded(out.c_str(), samples, 1000, 2500, 99);
    ASSERT_EQ(sizeOf(out), 4 * samples);

    const std::vector<int64_t> spots = {0, (int64_t{1} << 31) - 1, int64_t{1} << 31, (int64_t{1} << 31) + 1,
                                        samples - 1};
    const int fd = ::open(out.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    SeededSource seeds(99);
    Mt19937 gx(seeds.next()), gy(seeds.next());
    NormalSource nx(0, 2500), ny(0, 2500);
    size_t next = 0;
    for (int64_t i = 0; i < samples && next < spots.size(); ++i) {
        const int16_t x = toStored(nx.draw(gx)), y = toStored(ny.draw(gy));
        if (i != spots[next]) continue;
        const short2 s = sampleAt(fd, i);
        EXPECT_EQ(s.x, x) << "sample " << i;
        EXPECT_EQ(s.y, y) << "sample " << i;
        ++next;
    }
    EXPECT_EQ(next, spots.size());
    ::close(fd);
}

// A sparse input of 4 GiB + 3 bytes through the whole of genSignalWithDtDf:
// 2^30 samples out in 256 blocks, and zeros in stay zeros wherever they are.
TEST(LongFiles, RecordingShiftOfFourGibibytes) {
    TempDir dir;
    const int64_t bytes = (int64_t{1} << 32) + 3;
    SKIP_UNLESS_ROOM(dir.path(), bytes);
    const std::string in = dir.file("in.iq"), out = dir.file("out.iq");
    writeBytes(in, "");
    std::filesystem::resize_file(in, uintmax_t(bytes));
    genSignalWithDtDf(in.c_str(), out.c_str(), 1000000, 1e-6, 1000);
    ASSERT_EQ(sizeOf(out), int64_t{1} << 32);
    const int fd = ::open(out.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (int64_t i : {int64_t{0}, (int64_t{1} << 29) + 12345, (int64_t{1} << 30) - 1}) {
        const short2 s = sampleAt(fd, i);
        EXPECT_TRUE(s.x == 0 && s.y == 0) << "sample " << i;
    }
    ::close(fd);
}

}  // namespace
