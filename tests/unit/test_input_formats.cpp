// Shift and merge inputs in every stored format: records decoded by the
// reader at their own precision, the same job as on the same values in
// ci16_le, and a float that is not a number refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "generators/generators.h"
#include "merge/merge.h"
#include "samples/iq_file.h"
#include "samples/sample_formats.h"
#include "support/iq_io.h"
#include "support/temp_dir.h"

using namespace corvane;
using corvane::test::TempDir;

namespace {

// Values every format holds exactly: multiples of 256 within int8's range
// of them, so that ci8 (v / 256), cf32_le (v / 32768) and ci16_le agree.
std::vector<double2> gridValues(size_t n, unsigned seed) {
    // The seed fixes the sequence, so a test that writes the same values in two formats gets both
    // files from one repeatable draw.
    std::mt19937 g(seed);
    // The ends of the range stay inside int16: -128 gives -32768, which is -128 in ci8 and -1.0 in
    // cf32_le, and 127 gives 32512, which is 127 and 0.9921875. Nothing is rounded or clipped on
    // the way to any format.
    std::uniform_int_distribution<int> u(-128, 127);
    std::vector<double2> v(n);
    for (auto& s : v) s = {256.0 * u(g), 256.0 * u(g)};
    return v;
}

// Converts all of v to records of format f and appends tail as raw bytes. A tail shorter than one
// record makes a file that ends in the middle of a sample.
void writeAs(const std::string& path, SampleFormat f, const std::vector<double2>& v, const std::string& tail = "") {
    std::string bytes(v.size() * size_t(bytesPerSample(f)), '\0');
    toFormat(f, v.data(), bytes.data(), int64_t(v.size()));
    test::writeBytes(path, bytes + tail);
}

// ci16_le is left out because it is the reference that these two are compared with.
constexpr SampleFormat kOther[] = {SampleFormat::Cf32Le, SampleFormat::Ci8};

}  // namespace

TEST(InputFormats, ReaderDeliversWholeRecordsOfItsFormat) {
    TempDir dir;
    const std::vector<double2> v = gridValues(1000, 1);
    for (SampleFormat f : {SampleFormat::Ci16Le, SampleFormat::Cf32Le, SampleFormat::Ci8}) {
        const std::string p = dir.file(std::string(formatName(f)) + ".iq");
        // One byte short of a record is the longest tail that must still be ignored: 3 bytes for
        // ci16_le, 7 for cf32_le and 1 for ci8.
        writeAs(p, f, v, std::string(size_t(bytesPerSample(f) - 1), '\x7f'));  // a partial record after
        IqReader r;
        ASSERT_TRUE(r.open(p.c_str(), f));
        EXPECT_EQ(r.format(), f);
        std::vector<char> records(size_t(2000 * bytesPerSample(f)));
        std::vector<double2> back;
        // got starts at 1 only to enter the loop, and a read that delivers 0 ends it. Since 1000
        // is 3 * 333 + 1, full reads leave a single sample for the fourth, so a short last read is
        // covered too.
        for (int64_t got = 1; got > 0;) {
            ASSERT_TRUE(r.readStored(records.data(), 333, got));
            std::vector<double2> part(static_cast<size_t>(got));
            fromFormat(f, records.data(), part.data(), got);
            back.insert(back.end(), part.begin(), part.end());
        }
        ASSERT_EQ(back.size(), v.size()) << formatName(f);
        // Exact equality is right here, as the grid values survive each conversion unrounded.
        for (size_t k = 0; k < v.size(); ++k) ASSERT_TRUE(back[k].x == v[k].x && back[k].y == v[k].y) << k;
    }
}

TEST(InputFormats, ReaderRefusesAFloatThatIsNotANumberNamingItsSample) {
    TempDir dir;
    // The bad value sits in the first sample, the last one and two between, in either part, and is
    // a NaN or an infinity of either sign.
    const struct {
        size_t at;
        bool imaginary;
        float value;
    } cases[] = {{0, false, NAN}, {4999, true, INFINITY}, {2500, false, -INFINITY}, {1234, true, -NAN}};
    for (const auto& c : cases) {
        std::vector<float> parts(2 * 5000, 0.25f);
        // Sample k takes floats 2k and 2k + 1, so {4999, true} changes float 9999, the very last
        // one.
        parts[2 * c.at + (c.imaginary ? 1 : 0)] = c.value;
        const std::string p = dir.file("f.iq");
        test::writeBytes(p, std::string(reinterpret_cast<const char*>(parts.data()), parts.size() * sizeof(float)));
        IqReader r;
        ASSERT_TRUE(r.open(p.c_str(), SampleFormat::Cf32Le));
        std::vector<char> records(size_t(1000 * 8));
        Status s;
        // Stops at the first failed read or at the end of the file. If the bad value were let
        // through, s would still be good and the code check below would fail.
        for (int64_t got = 1; got > 0 && s;) s = r.readStored(records.data(), 1000, got);
        EXPECT_EQ(s.code(), Status::Code::InvalidArgument) << c.at;
        // The sample must be counted from the start of the file, not of the read: with reads of
        // 1000, sample 2500 is number 500 of the third.
        EXPECT_NE(s.message().find("sample " + std::to_string(c.at) + " is not a finite number"), std::string::npos)
            << s.message();
        EXPECT_NE(s.message().find(p), std::string::npos) << s.message();
    }
}

// The same values in another format shift to the same bytes as in ci16_le:
// both delay models, one block and several.
TEST(InputFormats, ShiftOfAnotherFormatIsTheShiftOfItsValues) {
    TempDir dir;
    const struct {
        DelayModel model;
        size_t samples;
        double dt, df;
    } cases[] = {
        {DelayModel::Continuous, 50000, 3.21e-6, 123.5},
        {DelayModel::BlockCircular, 50000, 3.21e-6, 123.0},
        {DelayModel::BlockCircular, (size_t{1} << 22) + 777, -2e-6, 40.0},
        {DelayModel::Continuous, (size_t{1} << 18) + 999, 7e-6, -75.25},
    };
    for (const auto& c : cases) {
        // Seeding by length gives both 50000-sample cases the same input, so there only the delay
        // model and the frequency shift differ.
        const std::vector<double2> v = gridValues(c.samples, unsigned(c.samples));
        const std::string ref = dir.file("ref.iq"), refOut = dir.file("ref_out.iq");
        writeAs(ref, SampleFormat::Ci16Le, v);
        JobOptions o;
        o.delayModel = c.model;
        o.threads = 2;
        ASSERT_TRUE(shiftRecording(ref.c_str(), refOut.c_str(), 1000000, c.dt, c.df, o));
        const std::string want = test::readBytes(refOut);
        for (SampleFormat f : kOther) {
            const std::string in = dir.file("in.iq"), out = dir.file("out.iq");
            // The extra byte is half a ci8 record and an eighth of a cf32_le one. It must add
            // nothing to the output.
            writeAs(in, f, v, "\x01");
            ASSERT_TRUE(shiftRecording(in.c_str(), out.c_str(), 1000000, c.dt, c.df, o, f));
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of sample
            // data.
            EXPECT_TRUE(test::readBytes(out) == want) << formatName(f) << " " << c.samples;
        }
    }
}

TEST(InputFormats, MergeOfInputsOfMixedFormatsIsTheMergeOfTheirValues) {
    TempDir dir;
    const struct {
        MergeEngine engine;
        int64_t outputRate;
        // Each input is 1 MHz wide. In the first case the outer bands end at 1500000 + 500000 =
        // 2000000, exactly half the output rate, while the other two leave room at the edges.
        int64_t centres[3];
    } cases[] = {
        {MergeEngine::Fft, 4000000, {-1500000, 0, 1500000}},
        {MergeEngine::Dft, 5000000, {-1500000, 0, 1500000}},
        {MergeEngine::Grid, 6125000, {-2000000, 0, 2000000}},
    };
    const SampleFormat mixed[3] = {SampleFormat::Cf32Le, SampleFormat::Ci8, SampleFormat::Ci16Le};
    for (const auto& c : cases) {
        // Sized before the loop, so the pointers taken with c_str() stay valid while later names
        // are filled in.
        std::vector<std::string> ref(3), in(3);
        std::vector<MergeInput> refInputs, inputs;
        for (size_t k = 0; k < 3; ++k) {
            // The inputs last 130, 131 and 132 ms, so the merge also has to cope with slightly
            // unequal lengths in mixed formats.
            const std::vector<double2> v = gridValues(130000 + 1000 * k, unsigned(k + 7));
            ref[k] = dir.file("ref" + std::to_string(k) + ".iq");
            in[k] = dir.file("in" + std::to_string(k) + ".iq");
            writeAs(ref[k], SampleFormat::Ci16Le, v);
            writeAs(in[k], mixed[k], v);
            refInputs.push_back({ref[k].c_str(), c.centres[k]});
            inputs.push_back({in[k].c_str(), c.centres[k], mixed[k]});
        }
        const std::string refOut = dir.file("ref_out.iq"), out = dir.file("out.iq");
        ASSERT_TRUE(mergeBands(c.engine, 1000000, refInputs, c.outputRate, refOut.c_str(), {}));
        ASSERT_TRUE(mergeBands(c.engine, 1000000, inputs, c.outputRate, out.c_str(), {}));
        // Without this, two empty outputs would compare equal and pass.
        EXPECT_GT(test::sizeOf(out), 0);
        EXPECT_TRUE(test::readBytes(out) == test::readBytes(refOut)) << int(c.engine);
    }
}

// Counted in samples of each input's own format: a float input is half as
// many samples as its bytes say in ci16_le.
TEST(InputFormats, MergeLengthRuleCountsSamplesOfEachFormat) {
    TempDir dir;
    const std::vector<double2> v = gridValues(30000, 3);  // 30 ms at 1 Msps
    const std::string a = dir.file("a.iq"), b = dir.file("b.iq"), out = dir.file("out.iq");
    writeAs(a, SampleFormat::Ci16Le, v);
    // Counted at 4 bytes a sample, these bytes would be 40000 samples or 40 ms, and this input
    // would wrongly seem the longer of the two.
    writeAs(b, SampleFormat::Cf32Le, std::vector<double2>(v.begin(), v.begin() + 20000));  // 20 ms, 160000 bytes
    std::vector<MergeInput> inputs{{a.c_str(), -1000000}, {b.c_str(), 1000000, SampleFormat::Cf32Le}};
    const Status s = mergeBands(MergeEngine::Fft, 1000000, inputs, 4000000, out.c_str(), {});
    EXPECT_EQ(s.code(), Status::Code::InvalidArgument);
    EXPECT_EQ(s.rule(), int32_t(MergeRule::Length));
    EXPECT_NE(s.message().find("lasts 20 ms"), std::string::npos) << s.message();
    // 26 ms beside 30 ms is accepted where 20 ms was not. The file is rewritten under the same
    // name, so inputs can be used again unchanged.
    writeAs(b, SampleFormat::Cf32Le, std::vector<double2>(v.begin(), v.begin() + 26000));
    ASSERT_TRUE(mergeBands(MergeEngine::Fft, 1000000, inputs, 4000000, out.c_str(), {}));
    // The output ends with the shorter input: 26000 samples times the rate ratio 4000000 / 1000000
    // give 104000.
    EXPECT_EQ(sampleCountOfPath(out.c_str()), 4 * 26000);
}
