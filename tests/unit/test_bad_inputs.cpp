// Every C export called as a host might call it, with hostile values and
// null pointers: no crash, nothing written outside the outputs the call was
// given, inputs untouched, and the result its header documents.
//
// Each case runs in a fresh folder that is also the working directory, and
// names its files relatively: a stray write lands in the folder and shows in
// its listing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "corvane_ext.h"
#include "export_fixtures.h"
#include "merge_helpers.h"
#include "support/iq_io.h"
#include "support/temp_dir.h"

using namespace corvane;
using namespace corvane::test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min(), kI64Max = std::numeric_limits<int64_t>::max();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min(), kI32Max = std::numeric_limits<int32_t>::max();

// Generators run at 8000 samples/s for 100 ms: N = 2000 * 100 / 1000 = 200
// symbols, 800 samples, 3200 bytes per file.
constexpr int64_t kRate = 8000;
// Both factors are small enough that changing one of them to an extreme value isolates the effect
// of that value.
constexpr int32_t kMs = 100;
constexpr int64_t kFileBytes = 3200;
// Inputs of 25000 samples: 100000 bytes, the least a merge at 1 MHz takes.
constexpr int64_t kInputSamples = 25000;
constexpr double kUnset = 12345.0;  // what a delay output holds until written

using Files = std::map<std::string, int64_t>;
// The expected set for a call that must be refused: the folder has to look as it did before,
// without even an empty output file.
const Files kNothing{};

// A folder with three good inputs and two unusable ones, made the working directory for as long as
// the object lives. It remembers names, sizes and contents from before the call, so expect can
// tell new files, lost files and altered inputs apart.
class Fixture {
public:
    // The order matters: the inputs are written first, then recorded, and only then does the
    // working directory change. Paths taken from dir_ are used on both sides of that change, so
    // they must not depend on the working directory.
    Fixture() {
        for (int k = 1; k <= 3; ++k) {
            std::vector<short2> s(kInputSamples);
            // The factor k makes the three inputs differ. Values stay within -1000..1000, far from
            // the 16-bit limits; i = 1 and k = 1 give x = 37 - 1000 = -963.
            for (int64_t i = 0; i < kInputSamples; ++i)
                s[size_t(i)] = {int16_t((i * 37 * k) % 2001 - 1000), int16_t((i * 91 + k) % 1999 - 999)};
            writeIq(dir_.file("in" + std::to_string(k) + ".iq"), s);
        }
        // Three bytes are less than one 4-byte sample, so this file exists and is not empty but
        // holds no whole sample. empty.iq covers the case of no bytes at all.
        writeBytes(dir_.file("tiny.iq"), "abc");
        writeBytes(dir_.file("empty.iq"), "");
        before = listing(dir_.path());
        for (const auto& [name, size] : before) bytes[name] = readBytes(dir_.file(name));
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    // The body runs before dir_ is destroyed, so the process has left the folder by the time it is
    // removed.
    ~Fixture() { std::filesystem::current_path(previous_); }

    // made lists only the files added by the call. The listing comparison finds stray, missing and
    // wrongly sized entries; the content comparison is still needed for an input rewritten at the
    // same length. insert keeps existing keys, so an input named in made would keep its recorded
    // size.
    void expect(const Files& made) const {
        Files expected = before;
        expected.insert(made.begin(), made.end());
        EXPECT_EQ(listing(dir_.path()), expected);
        for (const auto& [name, content] : bytes) EXPECT_EQ(readBytes(dir_.file(name)), content) << name << " changed";
    }
    std::string file(const std::string& name) const { return dir_.file(name); }

    Files before;
    std::map<std::string, std::string> bytes;

private:
    TempDir dir_;
    std::filesystem::path previous_;
};

// What a call gives back besides its files.
struct Outcome {
    int32_t result = -1;  // a MergeResult; -1 for the void generators
    // Starting from kUnset lets a check tell an output that was left alone from one that was
    // written, even if NaN was written.
    double delays[4] = {kUnset, kUnset, kUnset, kUnset};
};

// One table row: a single change to otherwise valid arguments, and what must follow from it. made
// holds the files expected beyond the inputs. The default result suits the void generators, so
// merge rows have to give theirs; an empty check means that files and result are all that is
// tested.
template <class Args>
struct Variant {
    std::string name;
    std::function<void(Args&)> change;
    Files made;
    int32_t result = -1;
    std::function<void(const Outcome&, const Fixture&)> check = {};
};

// Runs the whole table once per form. A form is whatever the constructor of Args takes: the seeded
// flag for the generators, the export for the merges. Arguments and folder are rebuilt for each
// case, so neither a changed value nor a written file reaches the next one.
template <class Args, class Form>
void runVariants(const std::vector<Variant<Args>>& variants, std::initializer_list<Form> forms) {
    int count = 0;
    for (Form form : forms)
        for (const Variant<Args>& v : variants) {
            Args a(form);
            SCOPED_TRACE(a.exportName() + ": " + v.name);
            // Must exist before the call, because the relative names in the arguments resolve
            // against the folder it enters.
            Fixture fx;
            v.change(a);
            const Outcome o = a.invoke();
            EXPECT_EQ(o.result, v.result);
            // Comes before the row's own check, since a check may call an export again and write
            // files of its own, as withinClampedJitter does.
            fx.expect(v.made);
            if (v.check) v.check(o, fx);
            ++count;
        }
    std::cout << count << " bad-input cases\n";
}

// True only for an output that was written with a finite number; kUnset, NaN and the infinities
// all fail.
bool reported(double d) { return d != kUnset && std::isfinite(d); }

// ---- genNoizes, genNoizesSeeded

struct NoiseArgs {
    // The flag picks the export. Both forms share the table, so each row holds the seeded and the
    // unseeded export to the same result.
    explicit NoiseArgs(bool s) : seeded(s) {}
    bool seeded;
    const char* out = "out.iq";
    int64_t rate = kRate;
    int32_t ms = kMs;
    int32_t sigma = 1000;
    std::string exportName() const { return seeded ? "genNoizesSeeded" : "genNoizes"; }
    // The generators return nothing, so the Outcome goes back with its defaults and the result of
    // -1 matches the default in Variant.
    Outcome invoke() const {
        seeded ? genNoizesSeeded(out, rate, ms, sigma, 7) : genNoizes(out, rate, ms, sigma);
        return {};
    }
};

TEST(BadInputs, Noise) {
    // Two kinds of failure are kept apart: a path that cannot be used leaves no file, while a
    // usable path with no samples to write leaves a file of 0 bytes.
    const Files empty{{"out.iq", 0}}, full{{"out.iq", kFileBytes}};
    // The loop would also pass on an empty file; the size in full, compared before this check,
    // rules that out.
    auto zeros = [](const Outcome&, const Fixture& fx) {
        for (short2 s : readIq(fx.file("out.iq"))) ASSERT_TRUE(s.x == 0 && s.y == 0);
    };
    // A draw below 1.5e-5 sigma escapes saturation: rare, not impossible.
    auto saturated = [](const Outcome&, const Fixture& fx) {
        // Components are counted, not samples: 800 samples give 1600, of which at least 1596 must
        // sit at a limit. With sigma near 2^31 the chance of one escaping is about 1.2e-5, or 0.02
        // expected per file, so the allowance of 4 is ample. The values are promoted to int, so
        // the magnitude of -32768 is 32768 and counts too.
        int64_t at = 0, total = 0;
        for (short2 s : readIq(fx.file("out.iq"))) {
            at += (std::abs(s.x) >= 32767) + (std::abs(s.y) >= 32767);
            total += 2;
        }
        EXPECT_GE(at, total - 4);
    };
    // The rows with two extreme values matter most where the product misleads: INT64_MIN times
    // INT32_MIN is positive and far beyond 64 bits, yet no samples may come of it. INT64_MAX is
    // paired only with durations of 0 or less, so no row asks for a huge file. In the row below
    // 1000, 999 * 1 / 1000 is already 0 in whole numbers.
    const std::vector<Variant<NoiseArgs>> v = {
        {"as given", [](auto&) {}, full},
        {"null path", [](auto& a) { a.out = nullptr; }, kNothing},
        {"empty path", [](auto& a) { a.out = ""; }, kNothing},
        {"path in a missing folder", [](auto& a) { a.out = "missing/out.iq"; }, kNothing},
        {"rate 0", [](auto& a) { a.rate = 0; }, empty},
        {"rate -1", [](auto& a) { a.rate = -1; }, empty},
        {"rate INT64_MIN", [](auto& a) { a.rate = kI64Min; }, empty},
        {"rate INT64_MAX, 0 ms", [](auto& a) { a.rate = kI64Max, a.ms = 0; }, empty},
        {"rate INT64_MAX, -1 ms", [](auto& a) { a.rate = kI64Max, a.ms = -1; }, empty},
        {"rate INT64_MIN, INT32_MIN ms", [](auto& a) { a.rate = kI64Min, a.ms = kI32Min; }, empty},
        {"0 ms", [](auto& a) { a.ms = 0; }, empty},
        {"INT32_MIN ms", [](auto& a) { a.ms = kI32Min; }, empty},
        {"INT32_MAX ms, rate 0", [](auto& a) { a.ms = kI32Max, a.rate = 0; }, empty},
        {"product below 1000", [](auto& a) { a.rate = 999, a.ms = 1; }, empty},
        {"sigma 0", [](auto& a) { a.sigma = 0; }, full, -1, zeros},
        {"sigma INT32_MIN", [](auto& a) { a.sigma = kI32Min; }, full, -1, saturated},
        {"sigma INT32_MAX", [](auto& a) { a.sigma = kI32Max; }, full, -1, saturated},
    };
    runVariants(v, {false, true});
}

// ---- genSignalsWithDtDf, genSignalsWithDtDfSeeded

struct PairArgs {
    explicit PairArgs(bool s) : seeded(s) {}
    bool seeded;
    const char* f1 = "a.iq";
    const char* f2 = "b.iq";
    int64_t rate = kRate;
    int32_t ms = kMs;
    // At 8000 samples/s a dt of 0.001 is a delay of 8 samples, so the unchanged call does real
    // work on the second file.
    double dt = 0.001, df = 150;
    int32_t snr2 = 10, snr1 = 20;
    std::string exportName() const { return seeded ? "genSignalsWithDtDfSeeded" : "genSignalsWithDtDf"; }
    Outcome invoke() const {
        // The noise level of the second file comes before that of the first, the reverse of the
        // order of the paths.
        seeded ? genSignalsWithDtDfSeeded(f1, f2, rate, ms, dt, df, snr2, snr1, 7)
               : genSignalsWithDtDf(f1, f2, rate, ms, dt, df, snr2, snr1);
        return {};
    }
};

TEST(BadInputs, SignalsWithDtDf) {
    const Files empty{{"a.iq", 0}, {"b.iq", 0}}, full{{"a.iq", kFileBytes}, {"b.iq", kFileBytes}};
    // Only the delayed file is tested for zeros. The size of a.iq is checked through full, but its
    // samples are not looked at here.
    auto copyIsZero = [](const Outcome&, const Fixture& fx) {
        for (short2 s : readIq(fx.file("b.iq"))) ASSERT_TRUE(s.x == 0 && s.y == 0);
    };
    // A fault in either path must stop both files, so a bad file2 may not leave a.iq behind. The
    // name ./a.iq has to be recognised as a.iq although neither exists yet. Rate 3 gives 3 / 4 = 0
    // symbols and so two empty files, while finite but enormous dt and df still give files of full
    // length.
    std::vector<Variant<PairArgs>> v = {
        {"as given", [](auto&) {}, full},
        {"null file1", [](auto& a) { a.f1 = nullptr; }, kNothing},
        {"null file2", [](auto& a) { a.f2 = nullptr; }, kNothing},
        {"empty file2", [](auto& a) { a.f2 = ""; }, kNothing},
        {"file2 in a missing folder", [](auto& a) { a.f2 = "missing/b.iq"; }, kNothing},
        {"file2 names file1", [](auto& a) { a.f2 = "./a.iq"; }, kNothing},
        {"rate 0", [](auto& a) { a.rate = 0; }, empty},
        {"rate 3 (no symbol)", [](auto& a) { a.rate = 3; }, empty},
        {"rate INT64_MIN", [](auto& a) { a.rate = kI64Min; }, empty},
        {"rate INT64_MAX, 0 ms", [](auto& a) { a.rate = kI64Max, a.ms = 0; }, empty},
        {"rate INT64_MIN, INT32_MIN ms", [](auto& a) { a.rate = kI64Min, a.ms = kI32Min; }, empty},
        {"INT32_MAX ms, rate -1", [](auto& a) { a.ms = kI32Max, a.rate = -1; }, empty},
        {"dt 1e308: its phase is not finite", [](auto& a) { a.dt = 1e308; }, full, -1, copyIsZero},
        {"dt -1e308", [](auto& a) { a.dt = -1e308; }, full, -1, copyIsZero},
        {"dt denormal", [](auto& a) { a.dt = 5e-324; }, full},
        {"df 1e300 saturates", [](auto& a) { a.df = 1e300; }, full},
        {"df -1e300 saturates", [](auto& a) { a.df = -1e300; }, full},
        {"snr2 INT32_MIN", [](auto& a) { a.snr2 = kI32Min; }, full},
        {"snr1 INT32_MAX", [](auto& a) { a.snr1 = kI32Max; }, full},
    };
    // Unlike 1e308, which is finite and accepted, these values must be refused before a file is
    // made. bad is captured by value because the rows run after this loop has ended.
    for (double bad : {kNaN, kInf, -kInf}) {
        const std::string text = std::to_string(bad);
        v.push_back({"dt " + text, [bad](auto& a) { a.dt = bad; }, kNothing});
        v.push_back({"df " + text, [bad](auto& a) { a.df = bad; }, kNothing});
    }
    runVariants(v, {false, true});
}

// ---- genSignalWithDtDf

struct ShiftArgs {
    // There is no seeded form; the unused flag only gives the constructor the shape runVariants
    // needs.
    explicit ShiftArgs(bool) {}
    // This export reads a recording, so the default is one of the files written by Fixture.
    const char* in = "in1.iq";
    const char* out = "out.iq";
    int64_t rate = kRate;
    double dt = 0.001, df = 150;
    std::string exportName() const { return "genSignalWithDtDf"; }
    Outcome invoke() const {
        genSignalWithDtDf(in, out, rate, dt, df);
        return {};
    }
};

TEST(BadInputs, SignalWithDtDf) {
    // The output is as long as the input, 25000 samples of 4 bytes, whatever the rate. That is why
    // INT64_MAX can be tried as a rate here without a duration of 0.
    const Files full{{"out.iq", 4 * kInputSamples}};
    auto zeros = [](const Outcome&, const Fixture& fx) {
        for (short2 s : readIq(fx.file("out.iq"))) ASSERT_TRUE(s.x == 0 && s.y == 0);
    };
    // A rate of 0 or less leaves no file here, whereas the generators above leave an empty one.
    // The same holds for an input without a whole sample. Where the output names the input, the
    // content comparison in Fixture also shows that the input was not truncated before the
    // refusal.
    std::vector<Variant<ShiftArgs>> v = {
        {"as given", [](auto&) {}, full},
        {"null input", [](auto& a) { a.in = nullptr; }, kNothing},
        {"empty input path", [](auto& a) { a.in = ""; }, kNothing},
        {"missing input", [](auto& a) { a.in = "missing.iq"; }, kNothing},
        {"input of 3 bytes", [](auto& a) { a.in = "tiny.iq"; }, kNothing},
        {"input of 0 bytes", [](auto& a) { a.in = "empty.iq"; }, kNothing},
        {"null output", [](auto& a) { a.out = nullptr; }, kNothing},
        {"empty output path", [](auto& a) { a.out = ""; }, kNothing},
        {"output in a missing folder", [](auto& a) { a.out = "missing/out.iq"; }, kNothing},
        {"output names the input", [](auto& a) { a.out = "in1.iq"; }, kNothing},
        {"output names the input otherwise spelled", [](auto& a) { a.out = "./in1.iq"; }, kNothing},
        {"rate 0", [](auto& a) { a.rate = 0; }, kNothing},
        {"rate -1", [](auto& a) { a.rate = -1; }, kNothing},
        {"rate INT64_MIN", [](auto& a) { a.rate = kI64Min; }, kNothing},
        {"rate INT64_MAX", [](auto& a) { a.rate = kI64Max; }, full},
        {"dt 1e308: its phase is not finite", [](auto& a) { a.dt = 1e308; }, full, -1, zeros},
        {"dt -1e308", [](auto& a) { a.dt = -1e308; }, full, -1, zeros},
        {"df 1e308 saturates", [](auto& a) { a.df = 1e308; }, full},
    };
    // The same split as for the pairs: values that are not finite are refused, while large finite
    // ones produce a full file.
    for (double bad : {kNaN, kInf, -kInf}) {
        const std::string text = std::to_string(bad);
        v.push_back({"dt " + text, [bad](auto& a) { a.dt = bad; }, kNothing});
        v.push_back({"df " + text, [bad](auto& a) { a.df = bad; }, kNothing});
    }
    // One form, so each row runs once.
    runVariants(v, {false});
}

// ---- genSatSignal, genSatSignalSeeded

struct SatArgs {
    explicit SatArgs(bool s) : seeded(s) {}
    bool seeded;
    const double* sat1 = kSat1;
    const double* sat2 = kSat2;
    const double* station1 = kStation1;
    const double* station2 = kStation2;
    const double* emitter = kEmitter;
    int64_t rate = kRate;
    int32_t ms = kMs;
    const char* f1 = "a.iq";
    const char* f2 = "b.iq";
    // A flag instead of a pointer, because the array the delay goes to is created inside invoke.
    // False passes null.
    bool delayGiven = true;
    std::string exportName() const { return seeded ? "genSatSignalSeeded" : "genSatSignal"; }
    Outcome invoke() const {
        Outcome o;
        double* d = delayGiven ? &o.delays[0] : nullptr;
        seeded ? genSatSignalSeeded(sat1, sat2, station1, station2, emitter, rate, ms, f1, f2, d, 7)
               : genSatSignal(sat1, sat2, station1, station2, emitter, rate, ms, f1, f2, d);
        return o;
    }
};

const double kNaNPosition[3] = {kNaN, 0, 0};
const double kInfPosition[3] = {0, kInf, 0};
// Each coordinate is finite, but its square overflows to infinity, so a check of the coordinates
// alone would let this position through. It tests what happens when the distance itself cannot be
// represented.
const double kHugePosition[3] = {1e308, -1e308, 1e308};

TEST(BadInputs, SatSignal) {
    const Files empty{{"a.iq", 0}, {"b.iq", 0}}, full{{"a.iq", kFileBytes}, {"b.iq", kFileBytes}};
    // The three delay checks separate the stages a call can reach: computed and finite, computed
    // as NaN from a bad position, or never written.
    auto delayReported = [](const Outcome& o, const Fixture&) { EXPECT_TRUE(reported(o.delays[0])) << o.delays[0]; };
    auto delayNotANumber = [](const Outcome& o, const Fixture&) { EXPECT_TRUE(std::isnan(o.delays[0])); };
    auto delayUnset = [](const Outcome& o, const Fixture&) { EXPECT_EQ(o.delays[0], kUnset); };
    // Expected order of work: a null position stops the call before the delay is written, and a
    // bad path stops it only afterwards, so the delay is still reported. With NaN or infinity in a
    // position the output becomes NaN and no file appears. The 1e308 row checks the files alone
    // and leaves the delay open. Rates and durations that give no samples still yield the delay
    // and two empty files.
    std::vector<Variant<SatArgs>> v = {
        {"as given", [](auto&) {}, full, -1, delayReported},
        {"null sat1", [](auto& a) { a.sat1 = nullptr; }, kNothing, -1, delayUnset},
        {"null sat2", [](auto& a) { a.sat2 = nullptr; }, kNothing, -1, delayUnset},
        {"null station1", [](auto& a) { a.station1 = nullptr; }, kNothing, -1, delayUnset},
        {"null station2", [](auto& a) { a.station2 = nullptr; }, kNothing, -1, delayUnset},
        {"null emitter", [](auto& a) { a.emitter = nullptr; }, kNothing, -1, delayUnset},
        {"null delayOut", [](auto& a) { a.delayGiven = false; }, kNothing},
        {"NaN in sat1", [](auto& a) { a.sat1 = kNaNPosition; }, kNothing, -1, delayNotANumber},
        {"infinity in station2", [](auto& a) { a.station2 = kInfPosition; }, kNothing, -1, delayNotANumber},
        {"1e308 in the emitter", [](auto& a) { a.emitter = kHugePosition; }, kNothing},
        {"null file1", [](auto& a) { a.f1 = nullptr; }, kNothing, -1, delayReported},
        {"null file2", [](auto& a) { a.f2 = nullptr; }, kNothing, -1, delayReported},
        {"empty file1", [](auto& a) { a.f1 = ""; }, kNothing, -1, delayReported},
        {"file2 names file1", [](auto& a) { a.f2 = "a.iq"; }, kNothing, -1, delayReported},
        {"rate 0", [](auto& a) { a.rate = 0; }, empty, -1, delayReported},
        {"rate INT64_MIN", [](auto& a) { a.rate = kI64Min; }, empty, -1, delayReported},
        {"rate INT64_MAX, INT32_MIN ms", [](auto& a) { a.rate = kI64Max, a.ms = kI32Min; }, empty, -1, delayReported},
        {"rate INT64_MIN, INT32_MIN ms", [](auto& a) { a.rate = kI64Min, a.ms = kI32Min; }, empty, -1, delayReported},
        {"0 ms", [](auto& a) { a.ms = 0; }, empty, -1, delayReported},
    };
    runVariants(v, {false, true});
}

// ---- genSatSignals, genSatSignalsSeeded

struct TripleArgs {
    // Three channels, with the first as the base: there are two delays and two frequency offsets,
    // for channels 2 and 3, so index 0 belongs to channel 2.
    explicit TripleArgs(bool s) : seeded(s) {}
    bool seeded;
    const double* sat[3] = {kSat1, kSat2, kSat3};
    const double* station[3] = {kStation1, kStation2, kStation3};
    const double* emitter = kEmitter;
    int64_t rate = kRate;
    int32_t ms = kMs;
    int32_t jitter = 10;
    double offsetValues[2] = {100, -200};
    // When false, invoke passes null for the array concerned; the values stay in place but are not
    // seen by the call.
    bool offsetsGiven = true, delaysGiven = true;
    const char* f[3] = {"a.iq", "b.iq", "c.iq"};
    std::string exportName() const { return seeded ? "genSatSignalsSeeded" : "genSatSignals"; }
    Outcome invoke() const {
        Outcome o;
        const double* offsets = offsetsGiven ? offsetValues : nullptr;
        double* d = delaysGiven ? o.delays : nullptr;
        if (seeded)
            genSatSignalsSeeded(sat[0], sat[1], sat[2], station[0], station[1], station[2], emitter, rate, ms, jitter,
                                offsets, f[0], f[1], f[2], d, 7);
        else
            genSatSignals(sat[0], sat[1], sat[2], station[0], station[1], station[2], emitter, rate, ms, jitter,
                          offsets, f[0], f[1], f[2], d);
        return o;
    }
};

TEST(BadInputs, SatSignals) {
    const Files empty{{"a.iq", 0}, {"b.iq", 0}, {"c.iq", 0}};
    const Files full{{"a.iq", kFileBytes}, {"b.iq", kFileBytes}, {"c.iq", kFileBytes}};
    // Only the first two of the four slots are used by this export, so the others are not tested.
    auto reportedBoth = [](const Outcome& o, const Fixture&) {
        EXPECT_TRUE(reported(o.delays[0]) && reported(o.delays[1])) << o.delays[0] << " " << o.delays[1];
    };
    // Within 2^31 us of the delays without jitter: the clamped bound.
    auto withinClampedJitter = [](const Outcome& o, const Fixture&) {
        // The baseline is the same scenario with jitter 0. This call writes a.iq, b.iq and c.iq
        // again in the same folder, which is harmless only because runVariants has compared the
        // files already.
        TripleArgs calm(true);
        calm.jitter = 0;
        const Outcome base = calm.invoke();
        // 2^31 microseconds are 2147.483648 seconds; the extra 1e-6 allows for rounding. A NaN
        // delay fails as well, since the comparison is then false.
        for (int k = 0; k < 2; ++k) EXPECT_LE(std::abs(o.delays[k] - base.delays[k]), 2147.483648 + 1e-6);
    };
    auto unset = [](const Outcome& o, const Fixture&) { EXPECT_TRUE(o.delays[0] == kUnset && o.delays[1] == kUnset); };
    // Null arrays and positions are refused before any delay is written, but an offset that is not
    // finite is refused after it, so those rows expect both delays. INT32_MIN is the harder jitter
    // value, because its magnitude, 2^31, does not fit in 32 signed bits. The rows with unusable
    // positions leave the delays unchecked.
    std::vector<Variant<TripleArgs>> v = {
        {"as given", [](auto&) {}, full, -1, reportedBoth},
        {"null emitter", [](auto& a) { a.emitter = nullptr; }, kNothing, -1, unset},
        {"null freqOffsets", [](auto& a) { a.offsetsGiven = false; }, kNothing, -1, unset},
        {"null delaysOut", [](auto& a) { a.delaysGiven = false; }, kNothing},
        {"NaN offset of channel 2", [](auto& a) { a.offsetValues[0] = kNaN; }, kNothing, -1, reportedBoth},
        {"infinite offset of channel 3", [](auto& a) { a.offsetValues[1] = -kInf; }, kNothing, -1, reportedBoth},
        {"offset 1e300 saturates", [](auto& a) { a.offsetValues[1] = 1e300; }, full, -1, reportedBoth},
        {"NaN in the emitter", [](auto& a) { a.emitter = kNaNPosition; }, kNothing},
        {"1e308 in sat3", [](auto& a) { a.sat[2] = kHugePosition; }, kNothing},
        {"jitter INT32_MIN", [](auto& a) { a.jitter = kI32Min; }, full, -1, withinClampedJitter},
        {"jitter INT32_MAX", [](auto& a) { a.jitter = kI32Max; }, full, -1, withinClampedJitter},
        {"file3 names file1", [](auto& a) { a.f[2] = "./a.iq"; }, kNothing, -1, reportedBoth},
        {"rate INT64_MIN", [](auto& a) { a.rate = kI64Min; }, empty, -1, reportedBoth},
        {"rate INT64_MAX, -1 ms", [](auto& a) { a.rate = kI64Max, a.ms = -1; }, empty, -1, reportedBoth},
        {"INT32_MAX ms, rate 0", [](auto& a) { a.ms = kI32Max, a.rate = 0; }, empty, -1, reportedBoth},
    };
    // Each pointer is made null in turn, so a check left out for a single channel shows up under
    // its own name. A null position must leave the delays alone, while a null file name comes too
    // late to stop them.
    for (int k = 0; k < 3; ++k) {
        const std::string n = std::to_string(k + 1);
        v.push_back({"null sat" + n, [k](auto& a) { a.sat[k] = nullptr; }, kNothing, -1, unset});
        v.push_back({"null station" + n, [k](auto& a) { a.station[k] = nullptr; }, kNothing, -1, unset});
        v.push_back({"null file" + n, [k](auto& a) { a.f[k] = nullptr; }, kNothing, -1, reportedBoth});
    }
    runVariants(v, {false, true});
}

// ---- genSatSignalsWithRef, genSatSignalsWithRefSeeded

struct RefArgs {
    // Two sets of three files from the same satellites and stations, one for the emitter and one
    // for the reference emitter. Each set has its own rate, the duration is shared, and all four
    // delay slots are used.
    explicit RefArgs(bool s) : seeded(s) {}
    bool seeded;
    const double* sat[3] = {kSat1, kSat2, kSat3};
    const double* station[3] = {kStation1, kStation2, kStation3};
    const double* emitter = kEmitter;
    const double* refEmitter = kRefEmitter;
    int64_t rate = kRate, refRate = kRate;
    int32_t ms = kMs;
    int32_t jitter = 10;
    double offsetValues[4] = {100, -200, 50, -50};
    bool offsetsGiven = true, delaysGiven = true;
    const char* f[3] = {"a.iq", "b.iq", "c.iq"};
    const char* r[3] = {"ra.iq", "rb.iq", "rc.iq"};
    std::string exportName() const { return seeded ? "genSatSignalsWithRefSeeded" : "genSatSignalsWithRef"; }
    Outcome invoke() const {
        Outcome o;
        const double* offsets = offsetsGiven ? offsetValues : nullptr;
        double* d = delaysGiven ? o.delays : nullptr;
        if (seeded)
            genSatSignalsWithRefSeeded(sat[0], sat[1], sat[2], station[0], station[1], station[2], emitter, refEmitter,
                                       rate, refRate, ms, jitter, offsets, f[0], f[1], f[2], r[0], r[1], r[2], d, 7);
        else
            genSatSignalsWithRef(sat[0], sat[1], sat[2], station[0], station[1], station[2], emitter, refEmitter, rate,
                                 refRate, ms, jitter, offsets, f[0], f[1], f[2], r[0], r[1], r[2], d);
        return o;
    }
};

TEST(BadInputs, SatSignalsWithRef) {
    // Builds the expected listing from one size per set, since the three files of a set always
    // have equal length here.
    auto set = [](int64_t measured, int64_t reference) {
        return Files{{"a.iq", measured},  {"b.iq", measured},  {"c.iq", measured},
                     {"ra.iq", reference}, {"rb.iq", reference}, {"rc.iq", reference}};
    };
    const Files full = set(kFileBytes, kFileBytes);
    auto allReported = [](const Outcome& o, const Fixture&) {
        for (double d : o.delays) EXPECT_TRUE(reported(d)) << d;
    };
    auto unset = [](const Outcome& o, const Fixture&) {
        for (double d : o.delays) EXPECT_EQ(d, kUnset);
    };
    // The rates act on their sets separately: refRate 0 empties the reference files and leaves the
    // measured ones at 3200 bytes, and the reverse holds for rate. A bad duration empties all six.
    // A file name shared across the sets counts as a clash just as one within a set would, so
    // nothing is written.
    std::vector<Variant<RefArgs>> v = {
        {"as given", [](auto&) {}, full, -1, allReported},
        {"null emitter", [](auto& a) { a.emitter = nullptr; }, kNothing, -1, unset},
        {"null refEmitter", [](auto& a) { a.refEmitter = nullptr; }, kNothing, -1, unset},
        {"null freqOffsets", [](auto& a) { a.offsetsGiven = false; }, kNothing, -1, unset},
        {"null delaysOut", [](auto& a) { a.delaysGiven = false; }, kNothing},
        {"NaN in refEmitter", [](auto& a) { a.refEmitter = kNaNPosition; }, kNothing},
        {"infinity in station 3", [](auto& a) { a.station[2] = kInfPosition; }, kNothing},
        {"measured file names a reference file", [](auto& a) { a.f[1] = "./rb.iq"; }, kNothing},
        {"jitter INT32_MIN", [](auto& a) { a.jitter = kI32Min; }, full, -1, allReported},
        {"refSampleRate 0: reference set empty", [](auto& a) { a.refRate = 0; }, set(kFileBytes, 0), -1, allReported},
        {"sampleRate INT64_MIN: measured set empty", [](auto& a) { a.rate = kI64Min; }, set(0, kFileBytes), -1,
         allReported},
        {"INT32_MIN ms: both sets empty", [](auto& a) { a.ms = kI32Min; }, set(0, 0), -1, allReported},
    };
    // The number in the name is the array index, from 0. One bad offset of the four is enough to
    // stop both sets.
    for (int k = 0; k < 4; ++k) {
        v.push_back({"NaN offset " + std::to_string(k), [k](auto& a) { a.offsetValues[k] = kNaN; }, kNothing});
        v.push_back({"infinite offset " + std::to_string(k), [k](auto& a) { a.offsetValues[k] = kInf; }, kNothing});
    }
    // A single null name in either set must leave all six files unmade. Whether the delays were
    // written is tested only for the null positions.
    for (int k = 0; k < 3; ++k) {
        const std::string n = std::to_string(k + 1);
        v.push_back({"null sat" + n, [k](auto& a) { a.sat[k] = nullptr; }, kNothing, -1, unset});
        v.push_back({"null station" + n, [k](auto& a) { a.station[k] = nullptr; }, kNothing, -1, unset});
        v.push_back({"null file" + n, [k](auto& a) { a.f[k] = nullptr; }, kNothing});
        v.push_back({"null refFile" + n, [k](auto& a) { a.r[k] = nullptr; }, kNothing});
    }
    runVariants(v, {false, true});
}

// ---- the four merges

struct MergeArgs {
    // The defaults suit the first two exports: bands 1 MHz wide at -1.5, 0 and 1.5 MHz in an
    // output of 4 MHz, where the outer bands end exactly at -2 and 2 MHz. The other two exports
    // get an output rate five times the input rate.
    explicit MergeArgs(Export e) : fn(e) {
        if (e == Export::M) {  // a 3062500-bin grid: q = 1, N = 612500
            inputRate = 612500, outputRate = 3062500;
            // The output reaches only 1531250 Hz to each side. A band centred at 1500000 would
            // extend to 1806250 and fall outside; at 1000000 it ends at 1306250.
            c[0] = -1000000, c[2] = 1000000;
        } else if (e == Export::MN) {
            outputRate = 5000000;
        }
    }
    Export fn;
    int64_t inputRate = 1000000, outputRate = 4000000;
    const char* in[3] = {"in1.iq", "in2.iq", "in3.iq"};
    int64_t c[3] = {-1500000, 0, 1500000};
    const char* out = "out.iq";
    // The qualification is needed: inside the struct, the plain name finds this member and not the
    // free function that takes an Export.
    std::string exportName() const { return corvane::test::exportName(fn); }
    // Merges report a result and no delays, so the delays keep kUnset.
    Outcome invoke() const {
        Outcome o;
        o.result = callExport(fn, inputRate, in, c, outputRate, out);
        return o;
    }
    // 25000 samples each, times the rate ratio; the grid's short block gives
    // 25000 / 612500 x 3062500 in double precision, one below 125000.
    int64_t outputBytes() const {
        // In bytes: 499996 for M, 500000 for MN and 400000 for the other two.
        return fn == Export::M ? 4 * 124999 : 4 * kInputSamples * (fn == Export::MN ? 5 : 4);
    }
};

// One table for all four exports, fixing both the result codes and their order of precedence. Rows
// with two faults show which is reported: bad rates before bands, and bands before files. Both
// rates negated still have a ratio of 4 or 5, so the sign has to be tested and not just the
// quotient.
void runMergeTable(Export e) {
    // mergeSignals takes two inputs and callExport ignores the third for it, so a fault placed
    // there would not be noticed and the row would wrongly expect an error.
    const int inputs = inputCount(e);
    const Files written{{"out.iq", MergeArgs(e).outputBytes()}};
    std::vector<Variant<MergeArgs>> v = {
        {"as given", [](auto&) {}, written, MergeOk},
        {"inputRate 0", [](auto& a) { a.inputRate = 0; }, kNothing, MergeBadRates},
        {"inputRate -1", [](auto& a) { a.inputRate = -1; }, kNothing, MergeBadRates},
        {"inputRate INT64_MIN", [](auto& a) { a.inputRate = kI64Min; }, kNothing, MergeBadRates},
        {"inputRate INT64_MAX", [](auto& a) { a.inputRate = kI64Max; }, kNothing, MergeBadRates},
        {"outputRate 0", [](auto& a) { a.outputRate = 0; }, kNothing, MergeBadRates},
        {"outputRate -1", [](auto& a) { a.outputRate = -1; }, kNothing, MergeBadRates},
        {"outputRate INT64_MIN", [](auto& a) { a.outputRate = kI64Min; }, kNothing, MergeBadRates},
        {"outputRate INT64_MAX", [](auto& a) { a.outputRate = kI64Max; }, kNothing, MergeBadRates},
        {"both rates negated", [](auto& a) { a.inputRate = -a.inputRate, a.outputRate = -a.outputRate; }, kNothing,
         MergeBadRates},
        {"both rates INT64_MIN", [](auto& a) { a.inputRate = a.outputRate = kI64Min; }, kNothing, MergeBadRates},
        {"bad rates before a band outside", [](auto& a) { a.outputRate = -1, a.c[0] = kI64Min; }, kNothing,
         MergeBadRates},
        {"bands 1 and 2 at one centre", [](auto& a) { a.c[1] = a.c[0]; }, kNothing, MergeBandsOverlap},
        {"band outside before a missing input", [](auto& a) { a.c[0] = kI64Max, a.in[0] = "missing.iq"; }, kNothing,
         MergeBandOutside},
        {"null output", [](auto& a) { a.out = nullptr; }, kNothing, MergeFileError},
        {"empty output path", [](auto& a) { a.out = ""; }, kNothing, MergeFileError},
        {"output in a missing folder", [](auto& a) { a.out = "missing/out.iq"; }, kNothing, MergeFileError},
        {"output names input 1", [](auto& a) { a.out = "in1.iq"; }, kNothing, MergeFileError},
        {"output names input 2 otherwise spelled", [](auto& a) { a.out = "./in2.iq"; }, kNothing, MergeFileError},
    };
    // Puts each fault on each input in turn. The extreme centres would overflow 64 bits if half a
    // band were simply added or subtracted. A path that cannot be opened is a file error, but an
    // existing file with too few bytes is reported as too short, including one with no bytes.
    for (int k = 0; k < inputs; ++k) {
        const std::string n = " of input " + std::to_string(k + 1);
        v.push_back({"centre INT64_MIN" + n, [k](auto& a) { a.c[k] = kI64Min; }, kNothing, MergeBandOutside});
        v.push_back({"centre INT64_MAX" + n, [k](auto& a) { a.c[k] = kI64Max; }, kNothing, MergeBandOutside});
        v.push_back({"null path" + n, [k](auto& a) { a.in[k] = nullptr; }, kNothing, MergeFileError});
        v.push_back({"empty path" + n, [k](auto& a) { a.in[k] = ""; }, kNothing, MergeFileError});
        v.push_back({"missing file" + n, [k](auto& a) { a.in[k] = "missing.iq"; }, kNothing, MergeFileError});
        v.push_back({"3 bytes" + n, [k](auto& a) { a.in[k] = "tiny.iq"; }, kNothing, MergeTooShort});
        v.push_back({"0 bytes" + n, [k](auto& a) { a.in[k] = "empty.iq"; }, kNothing, MergeTooShort});
    }
    // The export itself is the only form, so each row runs once per table.
    runVariants(v, {e});
}

TEST(BadInputs, MergeSignals) { runMergeTable(Export::Two); }
TEST(BadInputs, MergeSignalsEx) { runMergeTable(Export::Ex); }
TEST(BadInputs, MergeSignalsEx_MN) { runMergeTable(Export::MN); }
TEST(BadInputs, MergeSignalsEx_M) { runMergeTable(Export::M); }

}  // namespace

// ---- the argument checks

TEST(BadInputs, ArgumentChecks) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // position means longitude, latitude and height for a station, and x, y, z in metres for a
    // satellite. expected is 0 for accepted and 1 for refused; words is a piece of the message and
    // is used only on refusal. Several cases sit near a limit: latitude -90 and longitude 360
    // pass, -180.5 does not, and 6378137.4 lies just above the equatorial radius. Kilometres given
    // as metres must be caught as a point inside the Earth.
    struct Case {
        const char* name;
        bool satellite;
        double position[3];
        int32_t expected;
        const char* words;
    } cases[] = {
        {"a station", false, {8.65, 49.87, 150}, 0, ""},
        {"latitude 148", false, {8, 148, 0}, 1, "latitude 148 is outside"},
        {"latitude -90", false, {0, -90, 0}, 0, ""},
        {"longitude 360", false, {360, 0, 0}, 0, ""},
        {"longitude -180.5", false, {-180.5, 0, 0}, 1, "longitude -180.5"},
        {"NaN height", false, {0, 0, nan}, 1, "not a finite number"},
        {"geostationary", true, {42164000, 0, 0}, 0, ""},
        {"kilometres", true, {42164, 0, 0}, 1, "inside the Earth, 42164 m"},
        {"on the axis", true, {6378137.4, 0, 0}, 0, ""},
        {"infinite", true, {inf, 0, 0}, 1, "not a finite number"},
        {"NaN", true, {0, nan, 0}, 1, "not a finite number"},
    };
    for (const Case& c : cases) {
        // The filler shows whether the buffer was written: an accepted position must leave it as
        // it is.
        char message[128] = "untouched";
        // Both checks have the same signature, so one loop can drive either through a pointer.
        auto check = c.satellite ? corvaneCheckSatellite : corvaneCheckGeodetic;
        EXPECT_EQ(check(c.position, message, sizeof message), c.expected) << c.name;
        if (c.expected == 0) {
            EXPECT_STREQ(message, "untouched") << c.name;
        } else {
            EXPECT_NE(std::string(message).find(c.words), std::string::npos) << c.name << ": " << message;
        }
        // No buffer, or one byte of it: the answer alone, nothing written past the size.
        EXPECT_EQ(check(c.position, nullptr, 0), c.expected) << c.name;
        // One byte more than the size passed on, so a write past the end changes 'y' without
        // leaving the array.
        char tiny[2] = {'x', 'y'};
        EXPECT_EQ(check(c.position, tiny, 1), c.expected) << c.name;
        EXPECT_EQ(tiny[1], 'y') << c.name;
        if (c.expected) {
            // A size of 1 has room for the terminator only, so a refusal must leave an empty
            // string.
            EXPECT_EQ(tiny[0], '\0') << c.name;
        }
    }
    char message[64];
    // A null position counts as refused, not as a crash, in both checks.
    EXPECT_EQ(corvaneCheckGeodetic(nullptr, message, sizeof message), 1);
    EXPECT_EQ(corvaneCheckSatellite(nullptr, message, sizeof message), 1);
    // Index 7 is the kilometres case, chosen because it is refused and therefore has a message to
    // write. Adding or moving cases above it changes which position is tested here.
    EXPECT_EQ(corvaneCheckSatellite(cases[7].position, message, -5), 1);  // a negative size writes nothing
}
