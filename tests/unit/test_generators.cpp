/*
 * Exercises the generators end to end: each test writes IQ files into a temporary directory, then
 * checks their sizes, contents and reported delays. Small helpers load two files as complex
 * samples, estimate the frequency offset from the peak of their conjugate product, remove it, and
 * only then correlate for the delay. Randomness comes from a SeededSource handed over through
 * JobOptions, so runs repeat and two calls can share a symbol stream. The progress callback serves
 * as a probe into block structure, file order and stops. Later tests compare jitter with a
 * separate calculation built on the standard library's MT19937.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <limits>
#include <random>
#include <set>

#include "corvane_ext.h"
#include "dsp/random.h"
#include "generators/generation_loop.h"
#include "generators/generators.h"
#include "geometry/geodesy.h"
#include "support/iq_io.h"
#include "support/temp_dir.h"

using namespace corvane;
using corvane::test::TempDir;
using cd = std::complex<double>;
namespace fs = std::filesystem;

namespace {

const EcefPosition kSatA{42164000, 0, 0};
// Same orbital radius as kSatA, turned by 0.05 rad about the z axis, which puts the two satellites
// roughly 2100 km apart and makes their path delays differ.
const EcefPosition kSatB{42164000 * std::cos(0.05), 42164000 * std::sin(0.05), 0};
const GeoPosition kHigh{0, 0, 1000};  // a station 1000 m up: its link is ~3.3 us shorter
const GeoPosition kGround{0, 0, 0};
const GeoPosition kEmitter{0.5, 0.2, 0};

// The options hold a pointer to the source, not a copy, so s must outlive the call that uses them.
// Passing one source to several calls continues its seed sequence; tests that need a repeat
// construct a new source with the same value.
JobOptions seeded(SeededSource& s) {
    JobOptions o;
    o.seeds = &s;
    return o;
}

// Frequency of b relative to a once b is moved back by its whole-sample
// delay: the peak of the spectrum of b[n + D] conj(a[n]), parabolic between bins.
double estimateOffsetHz(const std::vector<cd>& a, const std::vector<cd>& b, double delaySamples, double rate) {
    // The product needs whole-sample indices, so the fraction of the delay is dropped here. A
    // misalignment below half a sample weakens the peak a little but does not move its frequency.
    const long d = std::lround(delaySamples);
    std::vector<cd> p;
    // Both indices must stay inside their records. With d = 7 the pairs run from b[7], a[0]; with
    // d = -3 they start at n = 3, pairing b[0] with a[3], since n + d would be negative before
    // that.
    for (long n = std::max(0L, -d); n + d < long(b.size()) && n < long(a.size()); ++n)
        p.push_back(b[size_t(n + d)] * std::conj(a[size_t(n)]));
    // Four times the product length makes the search step a quarter of the record's own
    // resolution: about 5 Hz for 50000 samples at 1 MHz, where the resolution is 20 Hz. The true
    // peak is then close enough to a grid point for the parabola below.
    const size_t n = p.size() * 4;
    std::vector<cd> padded(p);
    padded.resize(n);
    // Only offsets within +-2 kHz are searched: a direct DFT on that band.
    double bestF = 0, bestMag = -1;
    // Multiplying by the conjugate cancels the modulation common to both channels and leaves a
    // tone at the offset, so the sum is largest where f matches it. Counting k from the start of p
    // rather than of the record only turns the phase of the sum, which abs discards.
    auto magAt = [&](double f) {
        cd acc = 0;
        for (size_t k = 0; k < p.size(); ++k) acc += p[k] * std::polar(1.0, -2 * M_PI * f * double(k) / rate);
        return std::abs(acc);
    };
    const double step = rate / double(n);
    // Starting bestMag at -1 lets the first frequency win even when the sum is zero, as with an
    // empty product. The strict comparison keeps the lowest frequency among equal peaks.
    for (double f = -2000; f <= 2000; f += step)
        if (double m = magAt(f); m > bestMag) bestMag = m, bestF = f;
    const double ym = magAt(bestF - step), yp = magAt(bestF + step);
    // Vertex of the parabola through the three magnitudes around the peak. For 8, 10, 9 the
    // denominator is 8 - 20 + 9 = -3 and the shift is 0.5 * (8 - 9) / -3, a sixth of a step
    // towards the larger neighbour. Three equal values give a zero denominator, and the grid
    // frequency is returned unrefined.
    const double denom = ym - 2 * bestMag + yp;
    return bestF + (denom != 0 ? 0.5 * (ym - yp) / denom * step : 0.0);
}

std::vector<cd> load(const std::string& p) { return test::toComplex(test::readIq(p)); }

// Delay of b relative to a after taking b's frequency offset out: a
// frequency offset over the record would otherwise cancel the correlation.
double delayAfterDerotation(const std::vector<cd>& a, std::vector<cd> b, double offsetHz, double rate) {
    // An offset of 120 Hz turns b through six full cycles in 50 ms, enough for the correlation sum
    // to cancel. b is taken by value, so the caller's record keeps its offset.
    for (size_t n = 0; n < b.size(); ++n) b[n] *= std::polar(1.0, -2 * M_PI * offsetHz * double(n) / rate);
    return test::estimateDelay(a, b, 64);
}

// Mean squared magnitude, since std::norm is already the square. The record must not be empty, or
// the division is 0 / 0 and yields NaN.
double power(const std::vector<cd>& v) {
    double s = 0;
    for (auto& x : v) s += std::norm(x);
    return s / double(v.size());
}

}  // namespace

// Every generator gives its files 16 N bytes.
TEST(Generators, FileSizes) {
    TempDir dir;
    // Samples come in fours, one group per symbol, with integer division at each step: 1000003 / 4
    // = 250000 symbols per second, 250 in 1 ms, hence 1000 samples. At 3999 the rate gives 999
    // symbols per second, which rounds down to none in 1 ms, and a negative duration also yields
    // empty files.
    const struct {
        int64_t rate;
        int32_t ms;
        int64_t samples;
    } sizes[] = {{1000000, 1, 1000}, {1000003, 1, 1000}, {12000, 1, 12}, {4000, 1, 4}, {3999, 1, 0}, {1000000, -1, 0}};
    const GeoPosition stations[3] = {kGround, kHigh, kGround};
    const EcefPosition sats[3] = {kSatA, kSatB, kSatA};
    const SetPair offsets{{10, 20}, {30, 40}};
    for (const auto& c : sizes) {
        SeededSource s(1);
        // The names are reused for every size, so a 12-sample file written over a 1000-sample one
        // also shows that old contents do not linger.
        const std::string f[6] = {dir.file("1"), dir.file("2"), dir.file("3"),
                                  dir.file("r1"), dir.file("r2"), dir.file("r3")};
        double delay = 0;
        SetPair delays;
        ASSERT_TRUE(generateSatPair(kSatA, kSatB, kGround, kHigh, kEmitter, c.rate, c.ms, f[0].c_str(), f[1].c_str(),
                                    delay, seeded(s)));
        for (int i = 0; i < 2; ++i) EXPECT_EQ(test::sizeOf(f[i]), 4 * c.samples) << "sat pair " << c.rate;
        ASSERT_TRUE(generatePair(f[0].c_str(), f[1].c_str(), c.rate, c.ms, 1e-6, 5, 10, 10, seeded(s)));
        for (int i = 0; i < 2; ++i) EXPECT_EQ(test::sizeOf(f[i]), 4 * c.samples) << "pair " << c.rate;
        const char* files[3] = {f[0].c_str(), f[1].c_str(), f[2].c_str()};
        const char* refs[3] = {f[3].c_str(), f[4].c_str(), f[5].c_str()};
        ASSERT_TRUE(generateSatTriple(sats, stations, kEmitter, c.rate, c.ms, 3, offsets.measured, files,
                                      delays.measured, seeded(s)));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(test::sizeOf(f[i]), 4 * c.samples) << "triple " << c.rate;
        ASSERT_TRUE(generateSatTripleWithRef(sats, stations, kEmitter, kEmitter, c.rate, 2 * c.rate, c.ms, 3, offsets,
                                             files, refs, delays, seeded(s)));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(test::sizeOf(f[i]), 4 * c.samples) << "with ref " << c.rate;
        // The reference set runs at twice the rate and rounds separately, so its length is not
        // simply double. At 3999 the doubled rate gives 7998 / 4 = 1999 symbols per second, one
        // symbol in 1 ms and 4 samples, while the measured files are empty.
        const int64_t refSamples = 4 * std::max<int64_t>(0, (2 * c.rate / 4) * c.ms / 1000);
        for (int i = 3; i < 6; ++i) EXPECT_EQ(test::sizeOf(f[i]), 4 * refSamples) << "reference " << c.rate;
    }
}

// Looks only at the delays the calls return, not at the samples, so files of 1 ms are long enough.
TEST(Generators, ReportedDelays) {
    TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
    SeededSource s(5);
    double delay = 0;
    ASSERT_TRUE(generateSatPair(kSatA, kSatB, kGround, kHigh, kEmitter, 1000000, 1, a.c_str(), b.c_str(), delay,
                                seeded(s)));
    // The reported value is channel 2 relative to channel 1, the opposite sign of
    // pathDelayDifference. Negation is exact in floating point, so no tolerance is needed.
    EXPECT_EQ(delay, -pathDelayDifference(kSatA, kSatB, kGround, kHigh, kEmitter));

    const EcefPosition sats[3] = {kSatA, kSatB, kSatA};
    const GeoPosition stations[3] = {kGround, kHigh, kGround};
    const SetPair offsets{};
    const char* files[3] = {a.c_str(), b.c_str(), c.c_str()};
    const double d2 = pathDelayDifference(kSatA, kSatB, kGround, kHigh, kEmitter);
    SetPair delays;
    // A jitter bound of 0 leaves the geometric delay alone, which is what allows the exact
    // comparisons that follow.
    ASSERT_TRUE(generateSatTriple(sats, stations, kEmitter, 1000000, 1, 0, offsets.measured, files, delays.measured, seeded(s)));
    EXPECT_EQ(delays.measured.channel2, -d2);
    EXPECT_EQ(delays.measured.channel3, 0.0);  // identical links: channel 3 is exactly undelayed

    // Jitter: whole microseconds within the bound's magnitude, both signs seen.
    for (int32_t bound : {3, -3, 1}) {
        std::set<long> seen;
        // Each seed gives two draws, so 120 draws cover at most 7 values and a missing one is very
        // unlikely. The seeds are fixed, so the outcome does not vary between runs.
        for (uint32_t seed = 0; seed < 60; ++seed) {
            SeededSource js(seed);
            ASSERT_TRUE(generateSatTriple(sats, stations, kEmitter, 4000, 1, bound, offsets.measured, files, delays.measured, seeded(js)));
            // Takes the geometry out of each channel to leave the jitter. Channel 2 has a base
            // delay of -d2, hence the addition; channel 3 has the same link as channel 1 and a
            // base of zero.
            for (double j : {delays.measured.channel2 + d2, delays.measured.channel3}) {
                const double us = j * 1e6;
                EXPECT_NEAR(us, std::round(us), 1e-6);
                EXPECT_LE(std::abs(us), std::abs(bound) + 1e-9);
                seen.insert(std::lround(us));
            }
        }
        // Both ends of the range count: bounds 3 and -3 must show the 7 values from -3 to 3, and
        // bound 1 must show -1, 0 and 1. A range one short at either end would change the count.
        EXPECT_EQ(seen.size(), size_t(2 * std::abs(bound) + 1)) << "bound " << bound;
    }
    // A huge bound is clamped, not undefined: the draws stay whole microseconds.
    SeededSource hs(1);
    ASSERT_TRUE(generateSatTriple(sats, stations, kEmitter, 4000, 1, INT32_MIN, offsets.measured, files, delays.measured, seeded(hs)));
    // The limit is 2^31 microseconds expressed in seconds, the magnitude of INT32_MIN, which does
    // not itself fit in an int32_t.
    EXPECT_LE(std::abs(delays.measured.channel3), 2147.483648 + 1e-6);

    // Reference and measured sets: base delays, no jitter on the reference.
    const std::string r1 = dir.file("r1"), r2 = dir.file("r2"), r3 = dir.file("r3");
    const char* refs[3] = {r1.c_str(), r2.c_str(), r3.c_str()};
    // Three identical links make the path differences zero, so only the fixed base delays of 200
    // and 180 microseconds remain, plus jitter on the measured set.
    const EcefPosition same[3] = {kSatA, kSatA, kSatA};
    const GeoPosition ground[3] = {kGround, kGround, kGround};
    ASSERT_TRUE(generateSatTripleWithRef(same, ground, kEmitter, kEmitter, 4000, 4000, 1, 2, offsets, files, refs,
                                         delays, seeded(s)));
    EXPECT_EQ(delays.reference.channel2, 0.0002);
    EXPECT_EQ(delays.reference.channel3, 0.00018);
    for (double j : {delays.measured.channel2 - 0.0002, delays.measured.channel3 - 0.00018}) {
        EXPECT_NEAR(j * 1e6, std::round(j * 1e6), 1e-6);
        EXPECT_LE(std::abs(j), 2e-6 + 1e-12);
    }
}

// The files carry the delay and frequency offset they claim, found by
// cross-correlation and a spectral peak rather than by the generator's own code.
TEST(Generators, GroundTruthRecoveredIndependently) {
    TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
    const double rate = 1000000;
    {
        SeededSource s(11);
        double delay = 0;
        // The first station is 1000 m closer to a satellite overhead, so channel 2 arrives about
        // 3.3 us later, or 3.3 samples at 1 MHz.
        ASSERT_TRUE(generateSatPair(kSatA, kSatA, kHigh, kGround, kGround, 1000000, 50, a.c_str(), b.c_str(), delay,
                                    seeded(s)));
        const double samples = delay * rate;
        // Guards the estimates below: the delay has to be a real shift of more than one sample, in
        // the expected direction.
        ASSERT_GT(samples, 1.0);
        ASSERT_LT(samples, 20.0);
        const auto x = load(a), y = load(b);
        const double f = estimateOffsetHz(x, y, samples, rate);
        // generateSatPair takes no offset argument, so 120 Hz is its own fixed shift on channel 2.
        // The tolerance is one resolution bin of the record, 1000000 / 50000 = 20 Hz.
        EXPECT_NEAR(f, 120.0, rate / double(x.size()));
        EXPECT_NEAR(delayAfterDerotation(x, y, f, rate), samples, 0.05);
    }
    {
        SeededSource s(12);
        // The delay is 7.37 samples, so the generator must apply a fractional part as well. The
        // offset estimate aligns on 7 samples, and the final correlation must recover 7.37 to
        // within 0.05.
        const double dt = 7.37e-6, df = -250.8;  // applied as -250 Hz
        ASSERT_TRUE(generatePair(a.c_str(), b.c_str(), 1000000, 50, dt, df, 20, 20, seeded(s)));
        const auto x = load(a), y = load(b);
        const double f = estimateOffsetHz(x, y, dt * rate, rate);
        EXPECT_NEAR(f, -250.0, rate / double(x.size()));
        EXPECT_NEAR(delayAfterDerotation(x, y, f, rate), dt * rate, 0.05);
    }
    {
        SeededSource s(13);
        const EcefPosition sats[3] = {kSatA, kSatA, kSatA};
        // Heights of 1000, 0 and 500 m put channel 2 about 3.3 samples and channel 3 about 1.7
        // samples after channel 1. With offsets of opposite sign as well, swapped channels could
        // not pass.
        const GeoPosition stations[3] = {kHigh, kGround, GeoPosition{0, 0, 500}};
        const ChannelPair offsets{300, -700};
        const char* files[3] = {a.c_str(), b.c_str(), c.c_str()};
        ChannelPair delays;
        ASSERT_TRUE(generateSatTriple(sats, stations, kGround, 1000000, 50, 0, offsets, files, delays, seeded(s)));
        const auto x = load(a), y = load(b), z = load(c);
        const double f2 = estimateOffsetHz(x, y, delays.channel2 * rate, rate);
        const double f3 = estimateOffsetHz(x, z, delays.channel3 * rate, rate);
        EXPECT_NEAR(f2, 300.0, rate / double(x.size()));
        EXPECT_NEAR(f3, -700.0, rate / double(x.size()));
        EXPECT_NEAR(delayAfterDerotation(x, y, f2, rate), delays.channel2 * rate, 0.05);
        EXPECT_NEAR(delayAfterDerotation(x, z, f3, rate), delays.channel3 * rate, 0.05);
    }
}

// Noise is measured by subtracting the same signal generated almost without noise, so both calls
// must agree in everything but the SNR arguments.
TEST(Generators, SnrAgainstANoiseFreeTwin) {
    TempDir dir;
    const std::string c1 = dir.file("c1"), c2 = dir.file("c2"), n1 = dir.file("n1"), n2 = dir.file("n2");
    SeededSource clean(21), noisy(21);  // same first seed: the same symbol stream
    // At 200 dB the noise amplitude is 1e-10 of the signal's, far below one step of a 16-bit
    // sample, so these files hold the rounded signal alone.
    ASSERT_TRUE(generatePair(c1.c_str(), c2.c_str(), 1000000, 100, 3e-6, 100, 200, 200, seeded(clean)));
    ASSERT_TRUE(generatePair(n1.c_str(), n2.c_str(), 1000000, 100, 3e-6, 100, 10, 3, seeded(noisy)));
    // The SNR of file 2 comes before that of file 1 in the argument list, so the call with 10, 3
    // gives 3 dB in file 1 and 10 dB in file 2.
    for (auto [signalPath, noisyPath, snr] : {std::tuple{c1, n1, 3.0}, std::tuple{c2, n2, 10.0}}) {
        const auto s = load(signalPath), x = load(noisyPath);
        std::vector<cd> noise(s.size());
        for (size_t i = 0; i < s.size(); ++i) noise[i] = x[i] - s[i];
        EXPECT_NEAR(10 * std::log10(power(s) / power(noise)), snr, 0.3) << noisyPath;
    }
}

// Covers the exported functions with and without a seed argument. Equal seeds must give equal
// bytes in both files, while another seed, or two unseeded runs, must give different ones.
TEST(Generators, SeededFormsReproduceAndOsSeedsDiffer) {
    TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c"), d = dir.file("d");
    genSignalsWithDtDfSeeded(a.c_str(), b.c_str(), 100000, 20, 1e-5, 10, 10, 10, 7);
    genSignalsWithDtDfSeeded(c.c_str(), d.c_str(), 100000, 20, 1e-5, 10, 10, 10, 7);
    EXPECT_EQ(test::readBytes(a), test::readBytes(c));
    EXPECT_EQ(test::readBytes(b), test::readBytes(d));
    genSignalsWithDtDfSeeded(c.c_str(), d.c_str(), 100000, 20, 1e-5, 10, 10, 10, 8);
    EXPECT_NE(test::readBytes(a), test::readBytes(c));
    genSignalsWithDtDf(a.c_str(), b.c_str(), 100000, 20, 1e-5, 10, 10, 10);
    genSignalsWithDtDf(c.c_str(), d.c_str(), 100000, 20, 1e-5, 10, 10, 10);
    // 100000 samples per second for 20 ms is 2000 samples of 4 bytes. Checking the size first
    // ensures that the inequality below compares full files and not a failed output.
    EXPECT_EQ(test::sizeOf(a), 4 * 2000);
    EXPECT_NE(test::readBytes(a), test::readBytes(c));

    const double s1[3] = {42164000, 0, 0}, g[3] = {0, 0, 0}, h[3] = {0, 0, 1000};
    double delay1 = 0, delay2 = 0;
    genSatSignalSeeded(s1, s1, g, h, g, 100000, 20, a.c_str(), b.c_str(), &delay1, 3);
    genSatSignalSeeded(s1, s1, g, h, g, 100000, 20, c.c_str(), d.c_str(), &delay2, 3);
    EXPECT_EQ(delay1, delay2);
    EXPECT_EQ(test::readBytes(a), test::readBytes(c));
    EXPECT_EQ(test::readBytes(b), test::readBytes(d));
}

// The progress callback looks at the directory while the call is still running, which is the only
// moment when the order of the two sets can be seen.
TEST(Generators, ReferenceSetIsCompleteBeforeTheMeasuredSetIsOpened) {
    TempDir dir;
    const std::string m[3] = {dir.file("m1"), dir.file("m2"), dir.file("m3")};
    const std::string r[3] = {dir.file("r1"), dir.file("r2"), dir.file("r3")};
    const char* files[3] = {m[0].c_str(), m[1].c_str(), m[2].c_str()};
    const char* refs[3] = {r[0].c_str(), r[1].c_str(), r[2].c_str()};
    const EcefPosition sats[3] = {kSatA, kSatB, kSatA};
    const GeoPosition stations[3] = {kGround, kHigh, kGround};
    const SetPair offsets{};
    SetPair delays;
    SeededSource s(4);
    JobOptions o = seeded(s);
    int calls = 0;
    o.progress = [&](int64_t, int64_t) {
        ++calls;  // two blocks per set: the filtered block and the tail
        if (calls <= 2) {
            // During the two reports of the reference set the measured files must not even exist,
            // so a failure there would leave no measured output behind.
            for (auto& p : m) EXPECT_FALSE(fs::exists(p));
        } else {
            // From the third report on, the measured set is being written, and each reference file
            // must already have its full 1000 samples.
            for (auto& p : r) EXPECT_EQ(test::sizeOf(p), 4 * 1000);
        }
        return true;
    };
    ASSERT_TRUE(generateSatTripleWithRef(sats, stations, kEmitter, kEmitter, 1000000, 1000000, 1, 0, offsets, files,
                                         refs, delays, o));
    EXPECT_EQ(calls, 4);
    // Exact equality holds because both sets use the same stations and emitter and the jitter
    // bound is 0.
    EXPECT_EQ(delays.measured.channel2, delays.reference.channel2);
    EXPECT_EQ(delays.measured.channel3, delays.reference.channel3);
    EXPECT_NE(test::readBytes(m[0]), test::readBytes(r[0]));  // separate symbol streams
}

// Each refused call must be caught before an output is opened, since opening for writing could
// already create or empty a file. The checks are therefore that new names do not appear and that
// an existing file keeps its contents.
TEST(Generators, RefusalsTouchNoFile) {
    TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c"), link = dir.file("link");
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    SeededSource s(1);
    // Non-finite differences.
    for (auto [dt, df] : {std::pair{nan, 0.0}, std::pair{inf, 0.0}, std::pair{0.0, nan}, std::pair{0.0, -inf}}) {
        EXPECT_EQ(generatePair(a.c_str(), b.c_str(), 100000, 10, dt, df, 10, 10, seeded(s)).code(),
                  Status::Code::InvalidArgument);
        EXPECT_FALSE(fs::exists(a) || fs::exists(b));
    }
    double delay = 0;
    const GeoPosition nowhere{nan, 0, 0};
    EXPECT_FALSE(generateSatPair(kSatA, kSatB, kGround, kGround, nowhere, 100000, 10, a.c_str(), b.c_str(), delay, {}));
    // The delay is reported even though the call is refused: it started at 0 and now carries the
    // NaN of the emitter's position.
    EXPECT_TRUE(std::isnan(delay));
    EXPECT_FALSE(fs::exists(a) || fs::exists(b));

    // Aliased outputs, within one set or across the reference and measured sets.
    test::writeBytes(a, "keep");
    // A hard link gives one file two unrelated names, so comparing path strings would not reveal
    // the clash; the file's identity has to be compared.
    ASSERT_EQ(::link(a.c_str(), link.c_str()), 0);
    EXPECT_FALSE(generatePair(a.c_str(), link.c_str(), 100000, 10, 0, 0, 10, 10, seeded(s)));
    EXPECT_EQ(test::readBytes(a), "keep");
    const EcefPosition sats[3] = {kSatA, kSatB, kSatA};
    const GeoPosition stations[3] = {kGround, kHigh, kGround};
    const SetPair offsets{};
    // Neither spelling exists yet, so there is no file identity to compare. The clash shows only
    // once the \".\" component is resolved.
    const std::string fresh = dir.file("fresh"), freshToo = (dir.path() / "." / "fresh").string();
    const char* files[3] = {b.c_str(), c.c_str(), fresh.c_str()};
    const std::string r1 = dir.file("r1"), r3 = dir.file("r3");
    const char* refs[3] = {r1.c_str(), link.c_str(), r3.c_str()};
    files[0] = a.c_str();  // measured channel 1 is the reference channel 2 (hard link)
    SetPair delays;
    EXPECT_FALSE(generateSatTripleWithRef(sats, stations, kEmitter, kEmitter, 100000, 100000, 10, 0, offsets, files,
                                          refs, delays, seeded(s)));
    // Undoes the first clash so that the second refusal can come only from the new path named
    // twice.
    files[0] = b.c_str();
    refs[1] = freshToo.c_str();  // one new path named twice
    EXPECT_FALSE(generateSatTripleWithRef(sats, stations, kEmitter, kEmitter, 100000, 100000, 10, 0, offsets, files,
                                          refs, delays, seeded(s)));
    EXPECT_EQ(test::readBytes(a), "keep");
    for (auto& p : {b, c, fresh, r1, r3}) EXPECT_FALSE(fs::exists(p)) << p;
}

// On Linux, /dev/full opens normally but fails every write with a no-space error, so the failure
// arrives after generation has begun.
TEST(Generators, FullDiskLeavesTheOtherOutputEmpty) {
    TempDir dir;
    const std::string a = dir.file("a");
    SeededSource s(1);
    // File 2 is written first in every block; file 1 then meets the full disk.
    Status st = generatePair("/dev/full", a.c_str(), 1000000, 100, 0, 0, 10, 10, seeded(s));
    EXPECT_EQ(st.code(), Status::Code::FileError);
    // File 2 had already received data when file 1 failed, so an empty file here means the output
    // was cut back, not merely left unwritten.
    EXPECT_EQ(test::sizeOf(a), 0);
}

// Blocks on threads, a writer per output: a failed write on either output,
// or a progress callback that stops after a few blocks, leaves both outputs
// empty and says why, with blocks still in flight on the workers.
TEST(Generators, ThreadedStopsLeaveEveryOutputEmpty) {
    const int64_t rate = 4194312;  // 16 blocks of 2^18 samples and a short one in 1000 ms
    for (int threads : {2, 5}) {
        // The full device takes the place of each output in turn, because either writer may be the
        // one that fails while the other still has blocks to write.
        for (int full = 0; full < 2; ++full) {
            TempDir dir;
            const std::string other = dir.file("other");
            SeededSource s(3);
            JobOptions o = seeded(s);
            o.threads = threads;
            const Status st = full == 0 ? generatePair("/dev/full", other.c_str(), rate, 1000, 1e-4, 50, 10, 10, o)
                                        : generatePair(other.c_str(), "/dev/full", rate, 1000, 1e-4, 50, 10, 10, o);
            EXPECT_EQ(st.code(), Status::Code::FileError) << threads << " threads, output " << full + 1 << " full";
            EXPECT_EQ(test::sizeOf(other), 0) << threads << " threads, output " << full + 1 << " full";
        }
        TempDir dir;
        const std::string a = dir.file("a"), b = dir.file("b");
        SeededSource s(3);
        JobOptions o = seeded(s);
        o.threads = threads;
        int calls = 0;
        // Returns true twice and false on the third call, so the stop comes while most of the
        // blocks are still to be written.
        o.progress = [&calls](int64_t, int64_t) { return ++calls < 3; };
        const Status st = generatePair(a.c_str(), b.c_str(), rate, 1000, 1e-4, 50, 10, 10, o);
        EXPECT_EQ(st.code(), Status::Code::Interrupted) << threads << " threads";
        EXPECT_EQ(calls, 3) << "no progress is reported after the stop";
        EXPECT_EQ(test::sizeOf(a), 0);
        EXPECT_EQ(test::sizeOf(b), 0);
    }
}

// A program with nothing to write still runs to its end on threads: its
// blocks are retired in order without a writer to free them.
TEST(Generators, ThreadedProgramWritingNothingFinishes) {
    GenerationJob job;
    job.sampleRate = 4194312;  // 17 blocks of 2^18 samples
    job.durationMs = 1000;
    // The program consists of a delay and a noise step with no write step, so no output file is
    // involved.
    job.program.delay(1e-4, 50.0).noise(SinkProgram::Buffer::Copy, 10);
    SeededSource s(4);
    JobOptions o = seeded(s);
    o.threads = 3;
    EXPECT_TRUE(bool(runGeneration(std::move(job), o)));
}

// Each generator's block order cap, seen through the blocks its sink handles:
// 1048577 symbols are one block of 2^22 samples plus one symbol for the
// two-station scenario, and blocks of 2^18 samples for the others.
TEST(Generators, BlockStructureAboveTwoToThe22) {
    TempDir dir;
    const std::string f[3] = {dir.file("1"), dir.file("2"), dir.file("3")};
    const int64_t rate = 4194308;  // 1048577 symbols in 1000 ms
    // Installs a callback that records the running sample count at each report. It refers to the
    // given vector, which must outlive the run, and installing it again redirects the reports to
    // the next generator's vector.
    auto blocks = [](JobOptions& o, std::vector<int64_t>& ends) {
        o.progress = [&ends](int64_t done, int64_t) {
            ends.push_back(done);
            return true;
        };
    };
    std::vector<int64_t> sat, pair, triple;
    SeededSource s(1);
    JobOptions o = seeded(s);
    double delay;
    blocks(o, sat);
    ASSERT_TRUE(generateSatPair(kSatA, kSatB, kGround, kHigh, kEmitter, rate, 1000, f[0].c_str(), f[1].c_str(), delay, o));
    blocks(o, pair);
    ASSERT_TRUE(generatePair(f[0].c_str(), f[1].c_str(), rate, 1000, 1e-6, 0, 10, 10, o));
    const EcefPosition sats[3] = {kSatA, kSatB, kSatA};
    const GeoPosition stations[3] = {kGround, kHigh, kGround};
    const ChannelPair offsets{};
    const char* files[3] = {f[0].c_str(), f[1].c_str(), f[2].c_str()};
    ChannelPair delays;
    blocks(o, triple);
    ASSERT_TRUE(generateSatTriple(sats, stations, kEmitter, rate, 1000, 0, offsets, files, delays, o));

    // The first block covers 4194304 samples but reports 12 fewer, which are held back until the
    // tail. The extra symbol adds 4 samples, 4194296, and the tail releases the last 12, 4194308.
    EXPECT_EQ(sat, (std::vector<int64_t>{4194292, 4194296, 4194308}));
    // The same pattern with blocks of 2^18: 262144 - 12 = 262132, then a full block at a time up
    // to 4194292 after the sixteenth, one more symbol, and the tail. That makes 18 reports.
    std::vector<int64_t> cap18{262132};
    for (int i = 1; i < 16; ++i) cap18.push_back(262132 + 262144 * i);
    cap18.push_back(cap18.back() + 4);
    cap18.push_back(4194308);
    EXPECT_EQ(pair, cap18);
    EXPECT_EQ(triple, cap18);
    for (auto& p : f) EXPECT_EQ(test::sizeOf(p), 4 * 4194308);
}

namespace {

// A value that no delay in these tests can take, so an output the call leaves unwritten fails the
// comparisons.
constexpr double kUnsetDelay = -12345.0;

// The jitter of a bound worked out apart from the library: the standard
// library's MT19937 seeded with the given request's value, two draws over the
// 2a + 1 whole microseconds by rejection of the incomplete last bucket.
std::pair<long, long> referenceJitterUs(uint32_t callSeed, int request, int32_t bound) {
    std::mt19937 outer(callSeed);
    uint32_t seed = 0;
    // Requests count from zero: request 0 uses the outer generator's first value and request 1 its
    // second.
    for (int k = 0; k <= request; ++k) seed = outer();
    // Widening before taking the magnitude matters for INT32_MIN, whose magnitude of 2^31
    // overflows an int32_t. It is then capped at 2^31 - 1, so n is at most 2^32 - 1.
    const int64_t a = std::min<int64_t>(std::llabs(int64_t(bound)), INT32_MAX);
    const uint64_t n = uint64_t(2 * a + 1);
    std::mt19937 g(seed);
    auto draw = [&] {
        for (;;) {
            const uint64_t r = g();
            // Accepts only values below the largest multiple of n, so all remainders are equally
            // likely. For a = 3, n = 7 and the multiple is 4294967292; the top four 32-bit values
            // are drawn again. A remainder of 0 becomes -3 and 6 becomes 3.
            if (r < (uint64_t(1) << 32) / n * n || n == (uint64_t(1) << 32)) return long(int64_t(r % n) - a);
        }
    };
    // The first draw belongs to channel 2 and the second to channel 3. Both come from one
    // generator, so the order decides which channel gets which jitter.
    const long u2 = draw();
    return {u2, draw()};
}

}  // namespace

// Every bound gives jitter over [-a, a]: from 2^30 on the draw used to be cut
// at 2^31 - 1 (lopsided, and all zero or negative at the largest bounds).
TEST(Generators, JitterSymmetricForEveryBound) {
    TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
    const char* files[3] = {a.c_str(), b.c_str(), c.c_str()};
    const EcefPosition sats[3] = {kSatA, kSatB, kSatA};
    const GeoPosition stations[3] = {kGround, kHigh, kGround};  // channel 3 carries its jitter alone
    const ChannelPair offsets{};
    const double d2 = pathDelayDifference(kSatA, kSatB, kGround, kHigh, kEmitter);
    // The bounds crowd around 2^30 because the width 2a stops fitting in an int32_t there: 2^30 -
    // 1 gives 2^31 - 2, and 2^30 gives 2^31. Both int32_t extremes and a negative bound are
    // included.
    const int32_t bounds[] = {1, 7, -1000, (1 << 30) - 1, 1 << 30, (1 << 30) + 12345, INT32_MAX, INT32_MIN};
    for (int32_t bound : bounds) {
        int positive = 0, negative = 0;
        const int seeds = 40;
        for (uint32_t seed = 0; seed < seeds; ++seed) {
            SeededSource s(seed);
            ChannelPair delays;
            ASSERT_TRUE(generateSatTriple(sats, stations, kEmitter, 4000, 1, bound, offsets, files, delays, seeded(s)));
            const auto [j2, j3] = referenceJitterUs(seed, 0, bound);
            EXPECT_EQ(std::lround(delays.channel3 * 1e6), j3) << bound << " seed " << seed;
            // Channel 2 also carries the geometric delay, and adding d2 back costs some rounding,
            // hence a tolerance where channel 3 is compared as a whole number.
            EXPECT_NEAR((delays.channel2 + d2) * 1e6, double(j2), 1e-3) << bound << " seed " << seed;
            if (std::llabs(bound) < (1 << 30)) {  // the draws these bounds always gave
                Mt19937 outer(seed), g(outer());
                const int32_t twoA = int32_t(2 * std::llabs(bound));
                // Discards channel 2's draw so that the next one is channel 3's.
                drawUniformInt(g, 0, twoA);
                EXPECT_EQ(j3, drawUniformInt(g, 0, twoA) - std::llabs(bound));
            }
            positive += j3 > 0;
            negative += j3 < 0;
        }
        // Binomial(40, 1/2) beyond 8..32 has odds of about 1e-4.
        if (std::llabs(bound) > 100) {
            EXPECT_GE(positive, 8) << bound;
            EXPECT_GE(negative, 8) << bound;
        }
    }
}

// A refused call reports all four delays, the measured ones with the jitter of
// the call's first seed request, as genSatSignals does when it refuses.
TEST(Generators, WithRefReportsJitteredDelaysOnRefusal) {
    TempDir dir;
    const std::string f[3] = {dir.file("a"), dir.file("b"), dir.file("c")};
    const std::string r[3] = {dir.file("ra"), dir.file("rb"), dir.file("rc")};
    const double sat1[3] = {42164000, 0, 0}, sat2[3] = {42164000 * std::cos(0.05), 42164000 * std::sin(0.05), 0};
    const double st1[3] = {0, 0, 0}, st2[3] = {0, 0, 1000}, em[3] = {0.5, 0.2, 0};
    const double offsets[4] = {0, 0, 0, 0};
    const double d2 = pathDelayDifference(kSatA, kSatB, kGround, kHigh, kEmitter);
    const int32_t jitter = 50;
    struct Case {
        const char* name;
        const char* second;  // measured file 2
        const char* refDir;  // where the reference files go
    };
    // The first string names a file of the reference set, the second a directory that was never
    // created. Both must outlive the table, which keeps only their character pointers.
    const std::string clash = r[1], missing = dir.file("no/such");
    const Case cases[] = {{"accepted", f[1].c_str(), nullptr},
                          {"measured file names a reference file", clash.c_str(), nullptr},
                          {"reference set cannot be opened", f[1].c_str(), missing.c_str()}};
    for (const Case& k : cases) {
        double d[4] = {kUnsetDelay, kUnsetDelay, kUnsetDelay, kUnsetDelay};
        const std::string r0 = k.refDir ? std::string(k.refDir) + "/ra" : r[0];
        genSatSignalsWithRefSeeded(sat1, sat2, sat1, st1, st2, st1, em, em, 4000, 4000, 1, jitter, offsets,
                                   f[0].c_str(), k.second, f[2].c_str(), r0.c_str(), r[1].c_str(), r[2].c_str(), d, 7);
        // Compares pointers, not text, which works because the table stores the very pointer that
        // f[1] returns and f[1] is not changed.
        const bool accepted = k.refDir == nullptr && k.second == f[1].c_str();
        // An accepted call takes the measured jitter from its second seed request, a refused one
        // from its first.
        const auto [j2, j3] = referenceJitterUs(7, accepted ? 1 : 0, jitter);
        EXPECT_NEAR((d[0] - 0.0002 + d2) * 1e6, double(j2), 1e-3) << k.name;
        EXPECT_NEAR((d[1] - 0.00018) * 1e6, double(j3), 1e-3) << k.name;
        // The reference delays carry no jitter, so they equal base plus geometry exactly whether
        // the call succeeds or not.
        EXPECT_EQ(d[2], 0.0002 - d2) << k.name;
        EXPECT_EQ(d[3], 0.00018) << k.name;
        EXPECT_EQ(fs::exists(f[0]), accepted) << k.name;
        if (!accepted) {
            double s[2] = {kUnsetDelay, kUnsetDelay};
            // Naming the first file twice makes this call refuse as well. With the same seed and
            // bound it must report the same jitter, without the 200 and 180 microsecond bases that
            // are subtracted from d.
            genSatSignalsSeeded(sat1, sat2, sat1, st1, st2, st1, em, 4000, 1, jitter, offsets, f[0].c_str(),
                                f[0].c_str(), f[2].c_str(), s, 7);
            EXPECT_NEAR(d[0] - 0.0002, s[0], 1e-15) << k.name;
            EXPECT_NEAR(d[1] - 0.00018, s[1], 1e-15) << k.name;
        }
        // Clears the accepted case's files; otherwise the existence check in the refused cases
        // would find them.
        for (const auto& p : f) fs::remove(p);
        for (const auto& p : r) fs::remove(p);
    }
}
