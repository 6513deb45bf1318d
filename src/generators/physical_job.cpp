#include "generators/physical_job.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "dsp/bursts.h"
#include "dsp/continuous_delay.h"
#include "dsp/interpolator_table.h"
#include "dsp/phase_law.h"
#include "dsp/random.h"
#include "dsp/sample_history.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"
#include "samples/sample_formats.h"

namespace corvane {

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;
constexpr double kFullScale = 32767.0;
constexpr int64_t kReadMargin = kInterpolatorHalf + 8;  // input samples beyond where a law points

using Cubic = std::array<long double, 4>;  // c0 + c1 x + c2 x^2 + c3 x^3

// The cubic through f at the four Chebyshev nodes of [0, width], and the
// largest deviation from f at the ends and halfway between the nodes.
template <class F>
Cubic fitCubic(const F& f, long double width, long double& error) {
    long double x[4], y[4];
    for (int i = 0; i < 4; ++i) {
        x[i] = width / 2 * (1 + std::cos((2 * i + 1) * kPi / 8));
        y[i] = f(x[i]);
    }
    // Newton's divided differences, then expanded into powers of x.
    long double d[4] = {y[0], y[1], y[2], y[3]};
    for (int k = 1; k < 4; ++k)
        for (int i = 3; i >= k; --i) d[i] = (d[i] - d[i - 1]) / (x[i] - x[i - k]);
    Cubic c{d[3], 0, 0, 0};
    for (int k = 2; k >= 0; --k) {
        // c <- c (x - x[k]) + d[k]
        for (int p = 3; p >= 1; --p) c[p] = c[p - 1] - x[k] * c[p];
        c[0] = d[k] - x[k] * c[0];
    }
    const auto at = [&](long double t) { return ((c[3] * t + c[2]) * t + c[1]) * t + c[0]; };
    const long double checks[] = {0, (x[0] + x[1]) / 2, (x[1] + x[2]) / 2, (x[2] + x[3]) / 2, width};
    error = 0;
    for (long double t : checks) error = std::max(error, std::fabs(at(t) - f(t)));
    return c;
}

}  // namespace

long double inputDelay(const LinkModel& link, const LinkFits& fits, double fs, long double n) {
    const long double t = link.sampleTime(n, fs);
    return n - fs * (t - static_cast<long double>(fits.delay(static_cast<double>(t))));
}

LinkLaws lawsOf(const LinkModel& link, const LinkFits& fits, double fs, long long from, long long to,
                PhysicalReport& report) {
    LinkLaws laws;
    laws.minDelay = INFINITY;
    laws.maxDelay = -INFINITY;
    for (long long a = from; a < to; a += kLawBlock) {
        const long double width = static_cast<long double>(std::min<long long>(kLawBlock, to - a) - 1);
        const auto timeAt = [&](long double x) { return link.sampleTime(a + x, fs); };
        const auto delay = [&](long double x) { return inputDelay(link, fits, fs, a + x); };
        const auto turns = [&](long double x) {
            return static_cast<long double>(fits.phase(static_cast<double>(timeAt(x)))) / (2 * kPi);
        };
        long double delayError = 0, phaseError = 0;
        const Cubic d = fitCubic(delay, std::max<long double>(width, 1), delayError);
        const Cubic p = fitCubic(turns, std::max<long double>(width, 1), phaseError);
        report.maxDelayFitError = std::max(report.maxDelayFitError, static_cast<double>(delayError / fs));
        report.maxPhaseFitError = std::max(report.maxPhaseFitError, static_cast<double>(phaseError * 2 * kPi));
        DelayLaw law{a, {static_cast<double>(d[0]), static_cast<double>(d[1]), static_cast<double>(d[2]),
                         static_cast<double>(d[3])}};
        laws.delay.push_back(law);
        for (long double x : {0.0L, width}) {
            laws.minDelay = std::min(laws.minDelay, law.at(a + static_cast<long long>(x)));
            laws.maxDelay = std::max(laws.maxDelay, law.at(a + static_cast<long long>(x)));
        }
        const long double c0 = p[0] - std::nearbyint(p[0]);
        laws.phase.push_back(PhaseLaw::polynomial(a, static_cast<double>(c0), static_cast<double>(p[1]),
                                                  static_cast<double>(p[2]), static_cast<double>(p[3])));
    }
    return laws;
}

namespace {

// A block's own generator: its receiver's seed and its number, mixed.
uint32_t blockSeed(uint32_t seed, uint64_t block) {
    uint64_t z = (static_cast<uint64_t>(seed) << 32 | 0x9E3779B9u) + block * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>(z ^ (z >> 31));
}

// A link's laws are made a round at a time: a long recording would hold
// millions of them.
struct Link {
    Link(const LinkModel& m, LinkFits f) : model(&m), fits(std::move(f)) {}
    const LinkModel* model;
    LinkFits fits;
    LinkLaws laws;            // of the current round
    int64_t firstLaw = 0;     // law block number of laws.delay[0]
    PhysicalReport errors;    // the laws' largest errors so far
    std::unique_ptr<ContinuousDelay> line;
    double amplitude = 0;
    const DelayLaw& delayLaw(int64_t j) const { return laws.delay[static_cast<size_t>(j - firstLaw)]; }
    const PhaseLaw& phaseLaw(int64_t j) const { return laws.phase[static_cast<size_t>(j - firstLaw)]; }
};

// The delay range of a link in input samples, from a scan every 2^18
// samples and the last: between the points a delay bends by far less than
// a sample, the margin covers the rest.
std::pair<double, double> delayRange(const LinkModel& link, const LinkFits& fits, double fs, long long samples) {
    constexpr long long kStep = 1 << 18;
    constexpr double kMargin = 16;
    double lo = INFINITY, hi = -INFINITY;
    for (long long n = 0;; n = std::min(samples - 1, n + kStep)) {
        const auto d = static_cast<double>(inputDelay(link, fits, fs, static_cast<long double>(n)));
        lo = std::min(lo, d);
        hi = std::max(hi, d);
        if (n == samples - 1) break;
    }
    return {lo - kMargin, hi + kMargin};
}

class Job {
public:
    Job(const PhysicalScenario& s, const ScenarioGeometry& g, const PhysicalSignals& signals, SeedSource& seeds)
        : s_(s), fs_(s.sampleRate), samples_(g.samples()) {
        for (size_t e = 0; e < s.emitters.size(); ++e) synths_.emplace_back(signals.waveforms[e], fs_, seeds.next());
        for (size_t k = 0; k < s.receivers.size(); ++k) noiseSeeds_.push_back(seeds.next());
        double strongest = -INFINITY;
        for (const auto& e : s.emitters) strongest = std::max(strongest, e.levelDb);
        links_.resize(s.receivers.size());
        for (size_t k = 0; k < s.receivers.size(); ++k) {
            const ReceiverSignal& rx = signals.receivers[k];
            const double a = kFullScale * std::pow(10.0, rx.levelDbfs / 20);
            const double power = a * a;
            noiseSigma_.push_back(rx.noise == ReceiverSignal::Noise::None ? 0.0
                                  : rx.noise == ReceiverSignal::Noise::Snr
                                      ? std::sqrt(power / std::pow(10.0, rx.noiseDb / 10) / 2)
                                      : std::sqrt(power * fs_ / std::pow(10.0, rx.noiseDb / 10) / 2));
            for (size_t e = 0; e < s.emitters.size(); ++e) {
                Link l(g.link(k, e), g.fits(k, e));
                const auto [lo, hi] = delayRange(*l.model, l.fits, fs_, samples_);
                l.line = std::make_unique<ContinuousDelay>(ContinuousDelay::Settings{lo, hi});
                if (!l.line->usable()) throw std::runtime_error("the link's delay is beyond the delay line's range");
                l.amplitude = a * std::pow(10.0, (s.emitters[e].levelDb - strongest) / 20);
                reach_ = std::max(reach_, static_cast<int64_t>(std::ceil(hi)) + 64);
                links_[k].push_back(std::move(l));
            }
        }
        for (const WaveformSpec& w : signals.waveforms) bursts_.push_back(burstsOf(w));
    }

    int64_t blocks() const { return (samples_ + kPhysicalBlock - 1) / kPhysicalBlock; }

    // The laws' largest errors over every link so far.
    void addErrors(PhysicalReport& report) const {
        for (const auto& receiver : links_)
            for (const Link& l : receiver) {
                report.maxDelayFitError = std::max(report.maxDelayFitError, l.errors.maxDelayFitError);
                report.maxPhaseFitError = std::max(report.maxPhaseFitError, l.errors.maxPhaseFitError);
            }
    }
    int64_t blockLength(int64_t b) const { return std::min<int64_t>(kPhysicalBlock, samples_ - b * kPhysicalBlock); }

    // The emitters' waveforms over every input the blocks first .. first +
    // count - 1 of any receiver read: made once for all receivers, in spans
    // over the pool (a sample depends only on its index and the seed).
    void prepareRound(int64_t firstBlock, int64_t count, WorkerPool* pool) {
        const int64_t begin = firstBlock * kPhysicalBlock;
        const int64_t end = std::min<int64_t>(samples_, (firstBlock + count) * kPhysicalBlock);
        const size_t emitters = synths_.size();
        const auto laws = [&](int64_t i) {
            Link& l = links_[static_cast<size_t>(i) / emitters][static_cast<size_t>(i) % emitters];
            l.laws = lawsOf(*l.model, l.fits, fs_, begin, end, l.errors);
            l.firstLaw = begin / kLawBlock;
        };
        const auto linkCount = static_cast<int64_t>(links_.size() * emitters);
        if (pool)
            pool->forEach(linkCount, laws);
        else
            for (int64_t i = 0; i < linkCount; ++i) laws(i);
        histories_.resize(synths_.size());
        for (size_t e = 0; e < synths_.size(); ++e) {
            int64_t lo = INT64_MAX, hi = INT64_MIN;
            // Where each law block reads, from its ends and middle (a law
            // moves by far less than a sample within its block beyond what
            // those show), widened by the interpolator's reach and a margin;
            // the line refuses a block whose reads fall outside.
            for (const auto& receiver : links_)
                for (int64_t a = begin; a < end; a += kLawBlock) {
                    const DelayLaw& law = receiver[e].delayLaw(a / kLawBlock);
                    const int64_t last = std::min<int64_t>(kLawBlock, end - a) - 1;
                    for (const int64_t n : {a, a + last / 2, a + last}) {
                        const double m = static_cast<double>(n) - law.at(n);
                        lo = std::min(lo, static_cast<int64_t>(std::floor(m)) - kReadMargin);
                        hi = std::max(hi, static_cast<int64_t>(std::ceil(m)) + kReadMargin);
                    }
                }
            const int64_t span = hi - lo + 1;
            wave_.resize(static_cast<size_t>(span));
            inSpans(pool, span, [&](int64_t from, int64_t to) {
                WaveformSynth synth = synths_[e];
                synth.render(lo + from + reach_, to - from, wave_.data() + from);
                gate(e, lo + from, wave_.data() + from, to - from);
            });
            SampleHistory& h = histories_[e];
            if (h.span() < span && !h.reserve(span + span / 4)) throw std::bad_alloc();
            h.append(wave_.data(), span, lo);
        }
    }

    // Receiver k's block b into records, from the waveforms prepared for
    // its round; returns the samples clipped.
    int64_t render(size_t k, int64_t b, void* out, const Storage& storage) const {
        const int64_t first = b * kPhysicalBlock, count = blockLength(b);
        // Kept per thread: a fresh megabyte per block would be fresh pages each time.
        thread_local std::vector<double2> sum, part;
        sum.assign(static_cast<size_t>(count), double2{0, 0});
        part.resize(kLawBlock);
        for (size_t e = 0; e < links_[k].size(); ++e) {
            const Link& l = links_[k][e];
            const HistoryView view = histories_[e].view();
            for (int64_t a = first; a < first + count; a += kLawBlock) {
                const auto n = static_cast<int32_t>(std::min<int64_t>(kLawBlock, first + count - a));
                const int64_t j = a / kLawBlock;
                if (!l.line->render(view, l.delayLaw(j), part.data(), a, n))
                    throw std::runtime_error("the delay line could not render a block");
                rotateByLaw(l.phaseLaw(j), part.data(), part.data(), n, a);
                double2* dst = sum.data() + (a - first);
                for (int32_t i = 0; i < n; ++i) {
                    dst[i].x += l.amplitude * part[i].x;
                    dst[i].y += l.amplitude * part[i].y;
                }
            }
        }
        if (noiseSigma_[k] > 0) {
            Mt19937 g(blockSeed(noiseSeeds_[k], static_cast<uint64_t>(b)));
            NormalSource normal(0.0, noiseSigma_[k]);
            thread_local std::vector<double> values;
            values.resize(static_cast<size_t>(2 * count));
            normal.drawMany(g, values.data(), 2 * count);
            for (int64_t i = 0; i < count; ++i) {
                sum[i].x += values[2 * i];
                sum[i].y += values[2 * i + 1];
            }
        }
        int64_t clipped = 0;
        for (const double2& v : sum)
            clipped += std::fabs(v.x) >= kFullScale || std::fabs(v.y) >= kFullScale;
        store(storage, sum.data(), out, count);
        return clipped;
    }

private:
    // An emitter's bursts on indices of its own time plus `origin`, so that
    // every index a line reads is at or after 0.
    struct Bursts {
        BurstSchedule schedule;
        int64_t origin = 0;
    };
    std::optional<Bursts> burstsOf(const WaveformSpec& w) const {
        if (!w.bursts) return std::nullopt;
        Bursts b;
        b.origin = reach_ + static_cast<int64_t>(std::ceil(-earliestBurst(*w.bursts) * fs_));
        if (Status st = scheduleOf(*w.bursts, fs_, b.origin, samples_ + 2 * b.origin, b.schedule); !st)
            throw std::invalid_argument(st.message());
        return b;
    }

    // Zero outside the emitter's bursts, start and stop (s of its own time).
    void gate(size_t emitter, int64_t first, double2* wave, int64_t count) const {
        if (const auto& b = bursts_[emitter]) b->schedule.apply(first + b->origin, count, wave);
        const EmitterSpec& e = s_.emitters[emitter];
        if (!e.start && !e.stop) return;
        for (int64_t i = 0; i < count; ++i) {
            const double t = static_cast<double>(first + i) / fs_;
            if ((e.start && t < *e.start) || (e.stop && t >= *e.stop)) wave[i] = {0, 0};
        }
    }

    const PhysicalScenario& s_;
    double fs_;
    long long samples_;
    std::vector<WaveformSynth> synths_;
    std::vector<uint32_t> noiseSeeds_;
    std::vector<double> noiseSigma_;
    std::vector<std::vector<Link>> links_;
    int64_t reach_ = 0;  // waveform index = line input index + reach_, never negative
    std::vector<std::optional<Bursts>> bursts_;  // per emitter
    std::vector<SampleHistory> histories_;  // per emitter, this round's inputs
    std::vector<double2> wave_;
};

// Starts `write` on a thread of its own; false, with nothing started, when
// the system refuses the thread (the caller then writes on its own).
template <class F>
bool writeBehind(std::future<Status>& writing, F write) {
    try {
        writing = std::async(std::launch::async, std::move(write));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

BandEdges receivedBand(const ScenarioTruth& truth, size_t receiver, size_t emitter, const WaveformSpec& w) {
    const double f = static_cast<double>(truth.links[receiver][emitter].middle.recordedFrequency);
    const double half = occupiedBandwidth(w) / 2;
    return {f - half, f + half};
}

Status runPhysicalJob(const PhysicalScenario& s, const ScenarioGeometry& g, const PhysicalSignals& signals,
                      const std::vector<const char*>& files, PhysicalReport& report, const JobOptions& options) {
    OsSeedSource osSeeds;
    report = {};
    report.samples = g.samples();
    report.clipped.assign(s.receivers.size(), 0);
    std::unique_ptr<Job> job;
    try {
        job = std::make_unique<Job>(s, g, signals, seedsOf(options, osSeeds));
    } catch (const std::bad_alloc&) {
        return Status::resource("not enough memory for the scenario's delay laws");
    } catch (const std::invalid_argument& e) {
        return Status::invalid(e.what());
    } catch (const std::runtime_error& e) {
        return Status::invalid(e.what());
    }
    OutputSet out;
    if (Status st = out.open(files); !st) return st;

    const int threads = jobThreads(options);
    std::unique_ptr<WorkerPool> pool;
    if (threads > 1) pool = std::make_unique<WorkerPool>(threads - 1);
    const size_t receivers = s.receivers.size();
    const int64_t blocks = job->blocks();
    // Rounds of enough blocks to keep every thread busy; a round's records
    // are written on a thread of their own while the next round is made.
    const int64_t perRound =
        std::max<int64_t>(2, (4 * threads + static_cast<int64_t>(receivers) - 1) / static_cast<int64_t>(receivers));
    struct Round {
        std::vector<std::vector<char>> records;  // of options.storage's format
        std::vector<int64_t> clipped;
        int64_t first = 0, count = 0;
    };
    Round rounds[2];
    for (Round& r : rounds) {
        r.records.resize(receivers * static_cast<size_t>(perRound));
        r.clipped.resize(r.records.size());
    }
    const auto write = [&](const Round& r) {
        for (size_t i = 0; i < static_cast<size_t>(r.count) * receivers; ++i) {
            const auto& rec = r.records[i];
            if (Status st = out.appendBytes(i / static_cast<size_t>(r.count), rec.data(), static_cast<int64_t>(rec.size()));
                !st)
                return st;
        }
        return Status::ok();
    };
    std::future<Status> writing;
    const auto finishWrite = [&]() { return writing.valid() ? writing.get() : Status::ok(); };
    const int64_t total = blocks * static_cast<int64_t>(receivers);
    int64_t done = 0;
    try {
        for (int64_t b0 = 0, n = 0; b0 < blocks; b0 += perRound, ++n) {
            Round& r = rounds[n % 2];
            r.first = b0;
            r.count = std::min(perRound, blocks - b0);
            job->prepareRound(b0, r.count, pool.get());
            const auto item = [&](int64_t i) {
                const size_t k = static_cast<size_t>(i / r.count);
                const int64_t b = b0 + i % r.count;
                auto& rec = r.records[static_cast<size_t>(i)];
                rec.resize(static_cast<size_t>(job->blockLength(b) * bytesPerSample(options.storage.format)));
                r.clipped[static_cast<size_t>(i)] = job->render(k, b, rec.data(), options.storage);
            };
            const int64_t items = r.count * static_cast<int64_t>(receivers);
            if (pool)
                pool->forEach(items, item);
            else
                for (int64_t i = 0; i < items; ++i) item(i);
            if (Status st = finishWrite(); !st) return st;
            for (int64_t i = 0; i < items; ++i) report.clipped[static_cast<size_t>(i / r.count)] += r.clipped[static_cast<size_t>(i)];
            if (!pool || !writeBehind(writing, [&write, &r] { return write(r); }))
                if (Status st = write(r); !st) return st;
            done += items;
            if (!keepGoing(options, done, total)) {
                finishWrite();
                out.abandon();
                return Status::interrupted();
            }
        }
        if (Status st = finishWrite(); !st) return st;
        job->addErrors(report);
    } catch (const std::bad_alloc&) {
        if (writing.valid()) writing.wait();
        out.abandon();
        return Status::resource("not enough memory for a block of the scenario");
    } catch (const std::exception& e) {
        if (writing.valid()) writing.wait();
        out.abandon();
        return Status::internal(e.what());
    }
    return out.close();
}

}  // namespace corvane
