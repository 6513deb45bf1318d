/*
 * Runs shiftRecording on small I/Q files in a temporary directory and compares what it leaves on
 * disk with values worked out from the input. After the two paths come the sample rate, the delay
 * in seconds and the frequency shift in Hz, so at a rate of 8000 a delay of 0.000125 is one sample
 * and a shift of 2000 is a quarter turn per sample. Sample comparisons allow a difference of 1 in
 * x and y, while repeatability and the untouched input are checked byte for byte.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "generators/generators.h"
#include "support/iq_io.h"
#include "support/temp_dir.h"

using namespace corvane;
using corvane::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The same seed gives the same recording within a build. The amplitude has to stay within 32767,
// or the casts to int16_t would change the drawn values.
std::vector<short2> randomRecording(size_t n, unsigned seed, int amplitude = 8000) {
    std::mt19937 g(seed);
    std::uniform_int_distribution<int> u(-amplitude, amplitude);
    std::vector<short2> v(n);
    for (auto& s : v) s = {int16_t(u(g)), int16_t(u(g))};
    return v;
}

// A smooth (band-limited) recording: a sum of a few tones well inside the band.
std::vector<short2> smoothRecording(size_t n) {
    std::vector<short2> v(n);
    for (size_t k = 0; k < n; ++k) {
        const double t = double(k);
        // The peaks add up to at most 9000 in x and 5000 in y, so neither cast can overflow;
        // sample 0 is (6000, 1478).
        v[k] = {int16_t(std::lround(6000 * std::cos(0.01 * t) + 3000 * std::sin(0.037 * t))),
                int16_t(std::lround(5000 * std::sin(0.013 * t + 0.3)))};
    }
    return v;
}

}  // namespace

TEST(ShiftRecording, InputsThatHoldNoSampleCreateNoOutput) {
    TempDir dir;
    const std::string out = dir.file("out");
    // A sample is two 16-bit values, 4 bytes, so files of 0 to 3 bytes hold none.
    for (int bytes = 0; bytes < 4; ++bytes) {
        const std::string in = dir.file("in" + std::to_string(bytes));
        test::writeBytes(in, std::string(size_t(bytes), 'x'));
        EXPECT_FALSE(shiftRecording(in.c_str(), out.c_str(), 8000, 0, 0, {}));
        EXPECT_FALSE(fs::exists(out));
    }
    // A directory, a name that does not exist and a device: /dev/zero never reports an end, so
    // reading it until the end would hang.
    for (const std::string& in : {dir.path().string(), dir.file("missing"), std::string("/dev/zero")}) {
        EXPECT_FALSE(shiftRecording(in.c_str(), out.c_str(), 8000, 0, 0, {})) << in;
        EXPECT_FALSE(fs::exists(out));
    }
    // The input is valid here, which leaves the zero rate and the NaN delay as the only grounds
    // for refusal.
    const std::string in = dir.file("ok");
    test::writeIq(in, randomRecording(16, 1));
    EXPECT_FALSE(shiftRecording(in.c_str(), out.c_str(), 0, 0, 0, {}));  // no rate
    EXPECT_FALSE(shiftRecording(in.c_str(), out.c_str(), 8000, NAN, 0, {}));
    EXPECT_FALSE(fs::exists(out));
}

TEST(ShiftRecording, LengthAndIdentity) {
    TempDir dir;
    const std::string in = dir.file("in"), out = dir.file("out"), out2 = dir.file("out2");
    auto rec = randomRecording(1001, 2);
    // The comma operator writes the file before it is read back: 1001 samples, 4004 bytes. With
    // three bytes added it has 4007, and the incomplete last sample must not reach the output.
    std::string bytes = test::readBytes((test::writeIq(in, rec), in));
    test::writeBytes(in, bytes + "xyz");  // 4n + 3 bytes
    ASSERT_TRUE(shiftRecording(in.c_str(), out.c_str(), 8000, 0, 0, {}));
    auto back = test::readIq(out);
    ASSERT_EQ(back.size(), rec.size());
    for (size_t i = 0; i < rec.size(); ++i) {
        EXPECT_NEAR(back[i].x, rec[i].x, 1) << i;
        EXPECT_NEAR(back[i].y, rec[i].y, 1) << i;
    }
    ASSERT_TRUE(shiftRecording(in.c_str(), out2.c_str(), 8000, 0, 0, {}));
    EXPECT_EQ(test::readBytes(out), test::readBytes(out2));  // nothing random
}

TEST(ShiftRecording, OneSampleDelay) {
    TempDir dir;
    const std::string in = dir.file("in"), out = dir.file("out");
    auto rec = randomRecording(5000, 3);
    test::writeIq(in, rec);
    ASSERT_TRUE(shiftRecording(in.c_str(), out.c_str(), 8000, 0.000125, 0, {}));
    auto back = test::readIq(out);
    ASSERT_EQ(back.size(), rec.size());
    // Zeros enter at the front: the last sample of the recording must not wrap round to index 0.
    EXPECT_NEAR(back[0].x, 0, 1);
    EXPECT_NEAR(back[0].y, 0, 1);
    // The stage's constant phase factor e^(-2 pi i D / N) is within rounding of 1 here.
    for (size_t j = 1; j < rec.size(); ++j) {
        EXPECT_NEAR(back[j].x, rec[j - 1].x, 1) << j;
        EXPECT_NEAR(back[j].y, rec[j - 1].y, 1) << j;
    }
}

TEST(ShiftRecording, QuarterRateShiftMultipliesByPowersOfI) {
    TempDir dir;
    const std::string in = dir.file("in"), out = dir.file("out");
    auto rec = randomRecording(4096, 4);
    test::writeIq(in, rec);
    ASSERT_TRUE(shiftRecording(in.c_str(), out.c_str(), 8000, 0, 2000, {}));
    auto back = test::readIq(out);
    for (size_t k = 0; k < rec.size(); ++k) {
        // i^(k+1): (x, y) -> (-y, x), (-x, -y), (y, -x), (x, y)
        const int x = rec[k].x, y = rec[k].y;
        // Indexed by k % 4, with the turn already applied at sample 0: (3, 5) becomes (-5, 3) at k
        // = 0 and (-3, -5) at k = 1, and comes back unchanged at k = 3.
        const int ex[4] = {-y, -x, y, x}, ey[4] = {x, -y, -x, y};
        EXPECT_NEAR(back[k].x, ex[k % 4], 1) << k;
        EXPECT_NEAR(back[k].y, ey[k % 4], 1) << k;
    }
}

// Two blocks of 4194304 and 10 samples: each is delayed by itself.
TEST(ShiftRecording, BlocksWrapByThemselves) {
    TempDir dir;
    const std::string in = dir.file("in"), out = dir.file("out");
    // 2^22 + 10: one full block, which has no padding to absorb the delay, and a short one that
    // has.
    const size_t n = 4194314;
    auto rec = smoothRecording(n);
    test::writeIq(in, rec);
    ASSERT_TRUE(shiftRecording(in.c_str(), out.c_str(), 8000, 0.000125, 0, {}));
    auto back = test::readIq(out);
    ASSERT_EQ(back.size(), n);
    EXPECT_NEAR(back[0].x, rec[4194303].x, 1);  // the first block's end wraps to its start
    EXPECT_NEAR(back[0].y, rec[4194303].y, 1);
    EXPECT_NEAR(back[1].x, rec[0].x, 1);
    EXPECT_NEAR(back[4194304].x, 0, 1);  // the second block starts from its padding
    EXPECT_NEAR(back[4194304].y, 0, 1);
    EXPECT_NEAR(back[4194305].x, rec[4194304].x, 1);
}

TEST(ShiftRecording, OutputNamingTheInputLeavesBothUntouched) {
    TempDir dir;
    const std::string in = dir.file("in"), link = dir.file("link"), sym = dir.file("sym");
    test::writeIq(in, randomRecording(100, 5));
    const std::string before = test::readBytes(in);
    ASSERT_EQ(::link(in.c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink(in.c_str(), sym.c_str()), 0);
    // Joining paths does not normalise them, so this string differs from `in` while naming the
    // same file.
    const std::string dotted = (dir.path() / "." / "in").string();
    // Comparing strings would catch only the first name, and resolving paths would still miss the
    // hard link, which is a separate path to the same file. The bytes are compared after each call
    // because merely opening the output for writing could empty the input.
    for (const std::string& o : {in, dotted, link, sym}) {
        EXPECT_FALSE(shiftRecording(in.c_str(), o.c_str(), 8000, 1e-3, 10, {})) << o;
        EXPECT_EQ(test::readBytes(in), before);
    }
}

TEST(ShiftRecording, FullDiskLeavesNoCompleteLookingOutput) {
    TempDir dir;
    const std::string in = dir.file("in");
    test::writeIq(in, randomRecording(1000, 6));
    // Opening /dev/full succeeds but writes to it fail for lack of space. With buffered output,
    // 4000 bytes may fail only at the flush or close, so an error there has to reach the returned
    // status too.
    EXPECT_EQ(shiftRecording(in.c_str(), "/dev/full", 8000, 0, 0, {}).code(), Status::Code::FileError);
}
