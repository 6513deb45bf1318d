// The stored formats beside ci16_le: their conversion rules value by value,
// their bytes, and reading them back through the verify sample source.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

#include "samples/sample_formats.h"
#include "support/temp_dir.h"
#include "verify/sample_source.h"

using namespace corvane;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// The working factor is what one stored unit is worth after reading, so ci8's full scale of 127
// stands for 127 * 256 = 32512. Sizes count both components of a sample. Names are matched
// exactly, case included.
TEST(SampleFormats, NamesSizesAndScales) {
    const struct {
        SampleFormat f;
        const char* name;
        int64_t bytes;
        double working, fullScale;
    } cases[] = {{SampleFormat::Ci16Le, "ci16_le", 4, 1.0, 32767.0},
                 {SampleFormat::Cf32Le, "cf32_le", 8, 32768.0, 1.0},
                 {SampleFormat::Ci8, "ci8", 2, 256.0, 127.0}};
    for (const auto& c : cases) {
        EXPECT_STREQ(formatName(c.f), c.name);
        EXPECT_EQ(parseSampleFormat(c.name), c.f);
        EXPECT_EQ(bytesPerSample(c.f), c.bytes);
        EXPECT_EQ(workingPerStored(c.f), c.working);
        EXPECT_EQ(storedFullScale(c.f), c.fullScale);
    }
    EXPECT_FALSE(parseSampleFormat("ci16_be"));
    EXPECT_FALSE(parseSampleFormat("CF32_LE"));
}

// ci8: v / 256 rounded to the nearest (halves away from zero), saturated, a non-number 0.
TEST(SampleFormats, Ci8RoundsAndSaturates) {
    // The pairs sit on either side of a rounding edge: 32383.9 / 256 = 126.4996 gives 126, while
    // 32384 / 256 = 126.5 gives 127. The negative limit is -128, one step further out than the
    // positive one, and infinities saturate like large finite values.
    const struct {
        double v;
        int8_t want;
    } cases[] = {{0.0, 0},        {-0.0, 0},         {127.9, 0},     {128.0, 1},      {255.9, 1},
                 {-127.9, 0},     {-128.0, -1},      {-300.0, -1},   {-400.0, -2},    {32767.0, 127},
                 {32639.9, 127},  {32383.9, 126},    {32384.0, 127}, {-32768.0, -128}, {-32769.0, -128},
                 {1e10, 127},     {-1e10, -128},     {kInf, 127},    {-kInf, -128},   {kNaN, 0}};
    for (const auto& c : cases) EXPECT_EQ(toCi8(c.v), c.want) << c.v;
}

// A storage's factor applies before the format's rule, and the saturated
// components are counted; plain storage is the int16 conversion itself.
TEST(SampleFormats, StorageScalesThenStoresAndCountsSaturation) {
    // At scale 1 ci16 clips just 1e6 and -1e9; doubling pushes 20000 and -20000 over the limit
    // too, hence 4. For ci8, 0.01 brings 1e6 down to 10000, which fits as 39, so only -1e9 still
    // clips. The NaN is stored as 0 and is not counted, and cf32 has no saturation to count.
    const double2 in[] = {{100.7, -100.7}, {20000.0, -20000.0}, {1e6, 3.0}, {kNaN, -1e9}};
    const struct {
        SampleFormat f;
        double scale;
        int64_t saturated;
    } cases[] = {{SampleFormat::Ci16Le, 1.0, 2}, {SampleFormat::Ci16Le, 2.0, 4}, {SampleFormat::Ci8, 1.0, 2},
                 {SampleFormat::Ci8, 0.01, 1},   {SampleFormat::Cf32Le, 4.0, 0}};
    for (const auto& c : cases) {
        // A fresh counter for each case, since store reports through the pointer and the expected
        // counts start from zero.
        std::atomic<int64_t> saturated{0};
        const Storage storage{c.f, c.scale, &saturated};
        std::vector<unsigned char> got(4 * bytesPerSample(c.f)), want(got.size());
        store(storage, in, got.data(), 4);
        // Independently: each component scaled, then the format's own rule.
        double2 scaled[4];
        for (int i = 0; i < 4; ++i) scaled[i] = {in[i].x * c.scale, in[i].y * c.scale};
        toFormat(c.f, scaled, want.data(), 4);
        EXPECT_EQ(got, want) << formatName(c.f) << " x" << c.scale;
        EXPECT_EQ(saturated.load(), c.saturated) << formatName(c.f) << " x" << c.scale;
    }
    // The parts form stores the same records.
    const double re[] = {1.5, -2.5e4, 7e5}, im[] = {-1.5, 2.5e4, -7e5};
    // These storages carry no counter, yet 7e5 and -7e5 still clip in both integer formats at
    // either scale, so saturation must also work when nobody counts it.
    for (SampleFormat f : {SampleFormat::Ci16Le, SampleFormat::Cf32Le, SampleFormat::Ci8})
        for (double k : {1.0, 0.5}) {
            const Storage storage{f, k};
            std::vector<unsigned char> a(3 * bytesPerSample(f)), b(a.size());
            storeParts(storage, re, im, 3, a.data());
            const double2 whole[] = {{re[0], im[0]}, {re[1], im[1]}, {re[2], im[2]}};
            store(storage, whole, b.data(), 3);
            EXPECT_EQ(a, b) << formatName(f) << " x" << k;
        }
}

// cf32: v / 32768 to the nearest float, a non-number 0, beyond float infinity.
TEST(SampleFormats, Cf32ScalesToUnitFullScale) {
    // Compared exactly: powers of two scale without error, and 0.1 / 32768 is divided in double
    // and rounded to float once. 1e300 / 32768 is still far above the largest float, about 3.4e38,
    // so it becomes infinity with its sign kept.
    const struct {
        double v;
        float want;
    } cases[] = {{0.0, 0.0f}, {32768.0, 1.0f}, {-16384.0, -0.5f}, {1.0, 1.0f / 32768.0f},
                 {kNaN, 0.0f}, {1e300, std::numeric_limits<float>::infinity()},
                 {-1e300, -std::numeric_limits<float>::infinity()}, {0.1, static_cast<float>(0.1 / 32768.0)}};
    for (const auto& c : cases) EXPECT_EQ(toCf32(c.v), c.want) << c.v;
}

TEST(SampleFormats, BytesOfOneSampleAndTheWayBack) {
    const double2 in[] = {{256.0, -512.0}, {32768.0, -8192.0}};
    int8_t b8[4];
    toFormat(SampleFormat::Ci8, in, b8, 2);
    EXPECT_EQ(std::vector<int8_t>(b8, b8 + 4), (std::vector<int8_t>{1, -2, 127, -32}));  // 32768 saturates
    unsigned char bf[16];
    toFormat(SampleFormat::Cf32Le, in, bf, 2);
    // Low byte first: 256 / 32768 = 2^-7 is the word 0x3c000000, and -512 / 32768 = -2^-6 is
    // 0xbc800000. Only the first sample's 8 bytes are compared; the second is checked by reading
    // it back.
    const unsigned char want[8] = {0x00, 0x00, 0x00, 0x3c, 0x00, 0x00, 0x80, 0xbc};  // 1/128, -1/64
    EXPECT_EQ(std::memcmp(bf, want, 8), 0);
    double2 back[2];
    fromFormat(SampleFormat::Cf32Le, bf, back, 2);
    EXPECT_EQ(back[0].x, 256.0);
    EXPECT_EQ(back[1].x, 32768.0);
    EXPECT_EQ(back[1].y, -8192.0);
    fromFormat(SampleFormat::Ci8, b8, back, 2);
    EXPECT_EQ(back[0].y, -512.0);
    // Saturation is not undone by reading: 32768 went in and 32512 comes back, where cf32 above
    // returned it whole.
    EXPECT_EQ(back[1].x, 127 * 256.0);
}

// The verify reader takes whole records of the format, trailing bytes left out.
TEST(SampleFormats, FileSourceReadsEachFormat) {
    test::TempDir dir;
    std::vector<double2> x(70001);
    // Real parts stay within -30000 to 29999 and imaginary parts within -499 to 0, so nothing
    // saturates in any format and the step check at the end holds.
    for (size_t i = 0; i < x.size(); ++i) x[i] = {std::fmod(i * 37.0, 60000.0) - 30000.0, -std::fmod(i * 11.0, 500.0)};
    for (SampleFormat f : {SampleFormat::Ci16Le, SampleFormat::Cf32Le, SampleFormat::Ci8}) {
        std::vector<char> bytes(x.size() * bytesPerSample(f) + 1, 7);  // one trailing byte
        toFormat(f, x.data(), bytes.data(), static_cast<int64_t>(x.size()));
        const std::string path = dir.file(std::string("x.") + formatName(f));
        // The temporary stream closes at the end of this statement, so the whole file is written
        // before the source opens it.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::vector<double2> want(x.size());
        // The reference is the bytes decoded again, not x itself, because ci8 has already rounded
        // the values.
        fromFormat(f, bytes.data(), want.data(), static_cast<int64_t>(x.size()));
        verify::IqFileSource src;
        ASSERT_TRUE(src.open(path.c_str(), f));
        EXPECT_EQ(src.size(), static_cast<int64_t>(x.size()));
        // Asks for five samples more than the file holds: reading past the end must succeed and
        // report the shorter count in n.
        std::vector<double2> got(x.size() + 5);
        int64_t n = 0;
        ASSERT_TRUE(src.read(got.data(), static_cast<int64_t>(got.size()), n));
        ASSERT_EQ(n, static_cast<int64_t>(x.size())) << formatName(f);
        EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(double2)), 0) << formatName(f);
        // Within a step of the format of what was written.
        const double step = f == SampleFormat::Ci8 ? 256.0 : f == SampleFormat::Ci16Le ? 1.0 : 1e-2;
        // Rounding moves a ci8 value by at most half a step, 128 of the 256 allowed; the whole
        // numbers in x fit ci16 and cf32 exactly.
        for (size_t i = 0; i < x.size(); i += 101) EXPECT_LT(std::fabs(got[i].x - x[i].x), step) << formatName(f);
    }
}

// Any bytes read and stored again are the same bytes: the read is exact and
// the store inverts it (a cf32_le NaN excepted, which stores 0).
TEST(SampleFormats, StoredBytesSurviveAReadAndAStore) {
    std::mt19937 g(12);
    for (SampleFormat f : {SampleFormat::Ci16Le, SampleFormat::Cf32Le, SampleFormat::Ci8}) {
        const int64_t n = 50000;
        std::vector<unsigned char> bytes(static_cast<size_t>(n * bytesPerSample(f)));
        for (auto& b : bytes) b = static_cast<unsigned char>(g());
        // Double holds every stored value times its factor exactly, including the smallest and
        // largest floats, so the division on the way back has nothing to round. For ci8 the byte
        // -128 becomes -32768 and returns as -128.
        std::vector<double2> wide(static_cast<size_t>(n));
        fromFormat(f, bytes.data(), wide.data(), n);
        std::vector<unsigned char> back(bytes.size());
        toFormat(f, wide.data(), back.data(), n);
        int64_t nans = 0;
        // Counts components, two to a sample, so that a NaN excuses only its own half of the
        // record.
        for (int64_t i = 0; i < 2 * n; ++i) {
            if (f == SampleFormat::Cf32Le) {
                float v, w;
                std::memcpy(&v, bytes.data() + 4 * i, 4);
                std::memcpy(&w, back.data() + 4 * i, 4);
                // Only a NaN differs from itself. Its bits cannot survive, so the stored zero is
                // checked instead and the byte comparison skipped.
                if (v != v) {
                    ++nans;
                    EXPECT_EQ(w, 0.0f);
                    continue;
                }
            }
            const int64_t c = bytesPerSample(f) / 2;
            // Bytes rather than values are compared, so a negative zero that lost its sign would
            // fail here.
            ASSERT_EQ(std::memcmp(bytes.data() + c * i, back.data() + c * i, static_cast<size_t>(c)), 0)
                << formatName(f) << " component " << i;
        }
        if (f == SampleFormat::Cf32Le) {
            // A random word has all exponent bits set once in 256, so about 390 of the 100000
            // components are NaN and the exception above is really exercised.
            EXPECT_GT(nans, 0);  // random words hold some
        }
    }
}
