#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <complex>

#include "dsp/random.h"
#include "generators/physical_job.h"
#include "physical_fixtures.h"
#include "samples/sample_formats.h"
#include "pulse_reference.h"

using namespace corvane;

namespace {

// The geometry tests' scenario (two satellites, one drifting; three links,
// two from one site; two emitters in one band; imperfect clocks), shortened.
PhysicalScenario scenario(double duration) {
    PhysicalScenario s = twoSatellites();
    s.duration = duration;
    return s;
}

PhysicalSignals signalsFor(const PhysicalScenario& s) {
    PhysicalSignals p;
    for (size_t e = 0; e < s.emitters.size(); ++e) {
        WaveformSpec w;
        w.symbolRate = e == 0 ? 100e3 : 50e3;
        p.waveforms.push_back(w);
    }
    p.receivers.assign(s.receivers.size(), ReceiverSignal{});
    return p;
}

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct JobRun {
    std::vector<std::string> files;
    PhysicalReport report;
};

JobRun run(const PhysicalScenario& s, uint32_t seed, int threads, const std::string& tag) {
    const ScenarioGeometry g(s);
    std::vector<std::string> paths;
    std::vector<const char*> c;
    for (size_t k = 0; k < s.receivers.size(); ++k)
        paths.push_back(testing::TempDir() + "physical_" + tag + "_" + std::to_string(k) + ".dat");
    for (const auto& p : paths) c.push_back(p.c_str());
    SeededSource seeds(seed);
    JobOptions o;
    o.seeds = &seeds;
    o.threads = threads;
    JobRun r;
    const Status st = runPhysicalJob(s, g, signalsFor(s), c, r.report, o);
    EXPECT_TRUE(st.isOk()) << st.message();
    for (const auto& p : paths) {
        r.files.push_back(bytesOf(p));
        std::remove(p.c_str());
    }
    return r;
}

}  // namespace

// Blocks are made wherever they run: every thread count gives the same
// bytes, a seed gives them again, another seed does not.
TEST(PhysicalJob, SameBytesForEveryThreadCountAndSeed) {
    const PhysicalScenario s = scenario(0.3);
    const JobRun one = run(s, 7, 1, "t1");
    ASSERT_EQ(one.files.size(), 3u);
    EXPECT_EQ(one.files[0].size(), 4u * 300000);
    for (int threads : {2, 3, 8}) {
        const JobRun other = run(s, 7, threads, "t" + std::to_string(threads));
        for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(other.files[k] == one.files[k]) << threads << " threads, file " << k;
    }
    const JobRun reseeded = run(s, 8, 2, "seed8");
    for (size_t k = 0; k < 3; ++k) EXPECT_FALSE(reseeded.files[k] == one.files[k]);
}

// Rounds of blocks depend on the thread count (three rounds on one thread,
// one on eight here): neither they nor the waveform spans cut at their own
// places change a bit, also where an emitter starts and stops mid-recording.
TEST(PhysicalJob, GatedEmittersSameBytesForEveryThreadCount) {
    PhysicalScenario s = scenario(0.3);
    s.emitters[0].start = -0.2;    // heard from about 0.05 s
    s.emitters[1].stop = -0.1234;  // heard until about 0.13 s
    const JobRun one = run(s, 11, 1, "g1");
    for (int threads : {2, 5, 8}) {
        const JobRun other = run(s, 11, threads, "g" + std::to_string(threads));
        for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(other.files[k] == one.files[k]) << threads << " threads, file " << k;
    }
    PhysicalScenario open = scenario(0.3);
    const JobRun ungated = run(open, 11, 1, "g0");
    for (size_t k = 0; k < 3; ++k) EXPECT_FALSE(ungated.files[k] == one.files[k]) << "the gates changed nothing";
}

// The cubic laws the line and the shifter read stay within what the
// recording needs of the smooth fits: 1 ps and 1e-6 rad.
TEST(PhysicalJob, LawsFollowTheFits) {
    const JobRun r = run(scenario(0.2), 3, 0, "laws");
    EXPECT_LT(r.report.maxDelayFitError, 1e-12);
    EXPECT_LT(r.report.maxPhaseFitError, 1e-6);
    for (int64_t c : r.report.clipped) EXPECT_EQ(c, 0);
}

// The level sets the strongest emitter's RMS: with 40 dB SNR the file's
// power is that of both emitters (the second 3 dB down) within a few percent.
TEST(PhysicalJob, LevelSetsThePower) {
    PhysicalScenario s = scenario(0.2);
    const JobRun r = run(s, 5, 0, "level");
    const auto* x = reinterpret_cast<const int16_t*>(r.files[0].data());
    const size_t n = r.files[0].size() / 2;
    double p = 0;
    for (size_t i = 0; i < n; ++i) p += double(x[i]) * x[i];
    p /= (n / 2);
    const double a = 32767 * std::pow(10.0, -20.0 / 20);
    const double expected = a * a * (1 + std::pow(10.0, -0.3) + 0.01);
    EXPECT_NEAR(p / expected, 1.0, 0.05);
}

// An emitter that stops at 0.1 s of its own time is heard until about a
// quarter second later (the link delay), then only the other emitter is.
TEST(PhysicalJob, StopTimeIsInEmitterTime) {
    PhysicalScenario s = scenario(0.5);
    s.emitters[1].stop = 0.1;
    const ScenarioGeometry g(s);
    const double heardUntil = 0.1 + static_cast<double>(g.truth().links[0][1].first.recordedDelay);
    PhysicalSignals p = signalsFor(s);
    for (auto& r : p.receivers) r.noise = ReceiverSignal::Noise::None;
    const std::string path = testing::TempDir() + "physical_stop.dat";
    std::vector<const char*> files;
    std::vector<std::string> paths;
    for (size_t k = 0; k < s.receivers.size(); ++k) paths.push_back(path + std::to_string(k));
    for (const auto& q : paths) files.push_back(q.c_str());
    SeededSource seeds(1);
    JobOptions o;
    o.seeds = &seeds;
    PhysicalReport report;
    ASSERT_TRUE(runPhysicalJob(s, g, p, files, report, o).isOk());
    const std::string bytes = bytesOf(paths[0]);
    for (const auto& q : paths) std::remove(q.c_str());
    const auto* x = reinterpret_cast<const int16_t*>(bytes.data());
    const auto power = [&](double from, double to) {
        double sum = 0;
        const auto a = static_cast<size_t>(from * 1e6), b = static_cast<size_t>(to * 1e6);
        for (size_t i = 2 * a; i < 2 * b; ++i) sum += double(x[i]) * x[i];
        return sum / double(b - a);
    };
    const double full = 32767 * std::pow(10.0, -20.0 / 20);
    const double both = full * full * (1 + std::pow(10.0, -0.3)), one = full * full;
    EXPECT_NEAR(power(0.05, heardUntil - 0.01) / both, 1.0, 0.05);
    EXPECT_NEAR(power(heardUntil + 0.01, 0.49) / one, 1.0, 0.05);
}

// What the delay line and the shifter read at every sample against the
// light-time solution in long double at that sample: within 1 ps and
// 1e-6 rad, for the drifting geostationary link and a medium orbit.
TEST(PhysicalJob, LawsAtEverySampleAgainstTheLightTime) {
    PhysicalScenario s = scenario(0.05);
    s.satellites[1].position = {2.0e7 * std::cos(0.14), 2.0e7 * std::sin(0.14), 1.5e7};
    s.satellites[1].velocity = {-1500, 2500, 1200};
    const ScenarioGeometry g(s);
    const long double fs = s.sampleRate;
    for (size_t k : {size_t{0}, size_t{2}}) {
        const LinkModel& link = g.link(k, 0);
        PhysicalReport report;
        const LinkLaws laws = lawsOf(link, g.fits(k, 0), s.sampleRate, 0, g.samples(), report);
        long double delayError = 0, phaseError = 0;
        for (long long n = 0; n < g.samples(); ++n) {
            const size_t j = static_cast<size_t>(n / kLawBlock);
            const long double t = link.sampleTime(n, fs);
            const long double d = n / fs - t + link.delay(t);  // input seconds behind output n
            delayError = std::max(delayError, std::fabs(laws.delay[j].at(n) / fs - d));
            const long double turns = link.phase(t) / (2 * 3.141592653589793238L);
            long double diff = laws.phase[j].turnAt(n) - (turns - std::nearbyint(turns));
            diff -= std::nearbyint(diff);
            phaseError = std::max(phaseError, std::fabs(diff) * 2 * 3.141592653589793238L);
        }
        EXPECT_LT(delayError, 1e-12L) << "receiver " << k;
        EXPECT_LT(phaseError, 1e-6L) << "receiver " << k;
        std::printf("receiver %zu: delay law within %.3Le s, phase law within %.3Le rad at every sample\n", k,
                    delayError, phaseError);
    }
}

// A noiseless recording is each emitter's pulse sum evaluated directly at
// the instant its light left the emitter (symbol m sent at m / Rs s of its
// own time), turned by the link's phase and scaled by its level, summed:
// from the light-time solution in long double at each sample checked, the
// symbols of each emitter's seed and the pulse's formula, against the
// records in cf32.
TEST(PhysicalJob, RecordsAreThePulseSumsAtTheLightTimeInstants) {
    PhysicalScenario s = scenario(0.2);
    s.satellites[1].velocity = {-1500, 2500, 1200};  // a fast drift: delays and phases that bend
    const ScenarioGeometry g(s);
    PhysicalSignals p = signalsFor(s);
    for (auto& r : p.receivers) r.noise = ReceiverSignal::Noise::None;
    std::vector<std::string> paths;
    std::vector<const char*> files;
    for (size_t k = 0; k < s.receivers.size(); ++k)
        paths.push_back(testing::TempDir() + "physical_sums_" + std::to_string(k) + ".cf32");
    for (const auto& q : paths) files.push_back(q.c_str());
    SeededSource seeds(41);
    JobOptions o;
    o.seeds = &seeds;
    o.threads = 3;
    o.storage.format = SampleFormat::Cf32Le;
    PhysicalReport report;
    ASSERT_TRUE(runPhysicalJob(s, g, p, files, report, o).isOk());
    SeededSource again(41);  // the job draws one seed per emitter first
    std::vector<WaveformSynth> synths;
    for (const WaveformSpec& w : p.waveforms) synths.emplace_back(w, s.sampleRate, again.next());
    const long double fs = s.sampleRate;
    std::vector<long double> amplitude;  // the level -20 dBFS, each emitter's below it, unit power
    for (size_t e = 0; e < s.emitters.size(); ++e) {
        const WaveformSpec& w = p.waveforms[e];
        amplitude.push_back(32767 * std::pow(10.0L, (-20 + s.emitters[e].levelDb) / 20) /
                            std::sqrt(test::energyRef(w.pulse, w.rolloff, w.pulseSymbols)));
    }
    for (size_t k = 0; k < s.receivers.size(); ++k) {
        const std::string bytes = bytesOf(paths[k]);
        const auto* rec = reinterpret_cast<const std::complex<float>*>(bytes.data());
        double err = 0, sig = 0;
        for (const long long from : {0LL, 77777LL, 199000LL})
            for (long long n = from; n < from + 1000; ++n) {
                std::complex<long double> want = 0;
                for (size_t e = 0; e < s.emitters.size(); ++e) {
                    const LinkModel& link = g.link(k, e);
                    const WaveformSpec& w = p.waveforms[e];
                    const long double t = link.sampleTime(n, fs);
                    const long double u = w.symbolRate * (t - link.delay(t));  // symbols of the emitter's time
                    const auto m0 = static_cast<int64_t>(std::floor(u)) - w.pulseSymbols / 2 - 2;
                    std::vector<double2> sym(static_cast<size_t>(w.pulseSymbols + 5));
                    synths[e].drawSymbols(m0, static_cast<int64_t>(sym.size()), sym.data());
                    std::complex<long double> v = 0;
                    for (size_t m = 0; m < sym.size(); ++m)
                        v += std::complex<long double>(sym[m].x, sym[m].y) *
                             test::pulseRef(w.pulse, w.rolloff, u - (m0 + static_cast<int64_t>(m)), w.pulseSymbols);
                    want += amplitude[e] * v * std::polar(1.0L, link.phase(t));
                }
                const double unit = workingPerStored(SampleFormat::Cf32Le);
                const std::complex<double> got(unit * rec[n].real(), unit * rec[n].imag());
                err += std::norm(got - std::complex<double>(want));
                sig += std::norm(std::complex<double>(want));
            }
        const double db = 10 * std::log10(err / sig);
        std::printf("receiver %zu: records within %.1f dB of the direct pulse sums\n", k + 1, db);
        EXPECT_LT(db, -60.0) << "receiver " << k;
        std::remove(paths[k].c_str());
    }
}
