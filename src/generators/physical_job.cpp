#include "generators/physical_job.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "dsp/bursts.h"
#include "dsp/continuous_delay.h"
#include "dsp/interpolator_table.h"
#include "dsp/phase_law.h"
#include "dsp/random.h"
#include "dsp/sample_history.h"
#include "ipp/ipp_buffer.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"
#include "samples/sample_formats.h"

namespace corvane {

namespace {

constexpr double kFullScale = 32767.0;
constexpr int64_t kReadMargin = kInterpolatorHalf + 8;  // input samples beyond where a law points

// A block's own generator: its receiver's seed and its number, mixed.
uint32_t blockSeed(uint32_t seed, uint64_t block) {
    uint64_t z = (static_cast<uint64_t>(seed) << 32 | 0x9E3779B9u) + block * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>(z ^ (z >> 31));
}

struct Link {
    Link(const LinkModel& m, LinkFits f) : model(&m), fits(std::move(f)) {}
    const LinkModel* model;
    LinkFits fits;
    PhysicalReport errors;  // the laws' largest errors so far
    std::unique_ptr<ContinuousDelay> line;
    double amplitude = 0;
    int64_t reach = 0;  // beyond the largest delay, in samples
};

// A link's laws over one round (a long recording would hold millions).
struct RoundLaws {
    LinkLaws laws;
    int64_t firstLaw = 0;  // law block number of laws.delay[0]
    const DelayLaw& delay(int64_t j) const { return laws.delay[static_cast<size_t>(j - firstLaw)]; }
    const PhaseLaw& phase(int64_t j) const { return laws.phase[static_cast<size_t>(j - firstLaw)]; }
};

// One emitter's line inputs for one round, split into real and imaginary
// parts as the line reads them: input index first + i at [i]. Left
// uninitialised when it grows, so that the threads that fill it touch its
// pages first, side by side, instead of one thread zeroing them all; on
// huge pages where the system gives them, like the records.
struct WaveSpan {
    IppBuffer<double> re, im;
    int64_t first = 0, count = 0, capacity = 0;
    static IppBuffer<double> buffer(int64_t n) {
        IppBuffer<double> b(reinterpret_cast<double*>(ipp::ippsMalloc_8u(n * static_cast<int64_t>(sizeof(double)))));
        if (!b) throw std::bad_alloc();
        return b;
    }
    void resize(int64_t n) {
        count = n;
        if (n <= capacity) return;
        capacity = n + n / 4;
        re.reset();
        im.reset();
        re = buffer(capacity);
        im = buffer(capacity);
    }
    HistoryView view() const {
        HistoryView v;
        v.re = re.get();
        v.im = im.get();
        v.span = count;
        v.next = first + count;
        v.zeroBefore = first;
        v.lapStart = first;
        return v;
    }
};

// The work of a recording goes in rounds of blocks, three rounds at once:
// while round r is rendered, the waveforms round r + 1 reads are made and
// the laws of round r + 2 fitted and the records of round r - 1 written,
// all in one spread over the threads.
// Every block is a function of the seeds and its index alone (waveform
// samples by index, noise from the block's own generator), so neither the
// rounds nor the threads change a bit.
class Job {
public:
    Job(const PhysicalScenario& s, const ScenarioGeometry& g, const PhysicalSignals& signals, SeedSource& seeds,
        int64_t blocksPerRound, WorkerPool* pool)
        : s_(s), fs_(s.sampleRate), samples_(g.samples()), perRound_(blocksPerRound) {
        for (size_t e = 0; e < s.emitters.size(); ++e) synths_.emplace_back(signals.waveforms[e], fs_, seeds.next());
        for (size_t k = 0; k < s.receivers.size(); ++k) noiseSeeds_.push_back(seeds.next());
        double strongest = -INFINITY;
        for (const auto& e : s.emitters) strongest = std::max(strongest, e.levelDb);
        const size_t emitters = s.emitters.size();
        std::vector<double> amplitudes;
        for (size_t k = 0; k < s.receivers.size(); ++k) {
            const ReceiverSignal& rx = signals.receivers[k];
            const double a = kFullScale * std::pow(10.0, rx.levelDbfs / 20);
            const double power = a * a;
            noiseSigma_.push_back(rx.noise == ReceiverSignal::Noise::None ? 0.0
                                  : rx.noise == ReceiverSignal::Noise::Snr
                                      ? std::sqrt(power / std::pow(10.0, rx.noiseDb / 10) / 2)
                                      : std::sqrt(power * fs_ / std::pow(10.0, rx.noiseDb / 10) / 2));
            for (size_t e = 0; e < emitters; ++e)
                amplitudes.push_back(a * std::pow(10.0, (s.emitters[e].levelDb - strongest) / 20));
        }
        // The links' fits side by side: each solves its light-time over the
        // whole recording, a millisecond or so apiece.
        // A failure is the first link's in their order, whichever thread met it.
        std::vector<std::optional<Link>> made(amplitudes.size());
        std::vector<std::exception_ptr> failures(made.size());
        const auto makeLink = [&](int64_t i) {
            const auto k = static_cast<size_t>(i) / emitters, e = static_cast<size_t>(i) % emitters;
            try {
                Link& l = made[static_cast<size_t>(i)].emplace(g.link(k, e), g.fits(k, e));
                const auto [lo, hi] = delayRange(*l.model, l.fits, fs_, samples_);
                l.line = std::make_unique<ContinuousDelay>(ContinuousDelay::Settings{lo, hi});
                if (!l.line->usable()) throw std::runtime_error("the link's delay is beyond the delay line's range");
                l.amplitude = amplitudes[static_cast<size_t>(i)];
                l.reach = static_cast<int64_t>(std::ceil(hi)) + 64;
            } catch (...) {
                failures[static_cast<size_t>(i)] = std::current_exception();
            }
        };
        // One more item builds the delay line's shared table meanwhile, which
        // every thread's first block would otherwise wait for.
        const auto links = static_cast<int64_t>(made.size());
        const auto item = [&](int64_t i) {
            if (i == links)
                interpolatorTable();
            else
                makeLink(i);
        };
        if (pool)
            pool->forEach(links + 1, item);
        else
            for (int64_t i = 0; i <= links; ++i) item(i);
        for (const std::exception_ptr& f : failures)
            if (f) std::rethrow_exception(f);
        for (std::optional<Link>& l : made) {
            reach_ = std::max(reach_, l->reach);
            links_.push_back(std::move(*l));
        }
        for (auto& slot : laws_) slot.resize(links_.size());
        for (auto& slot : waves_) slot.resize(synths_.size());
        for (const WaveformSpec& w : signals.waveforms) bursts_.push_back(burstsOf(w));
    }

    size_t receivers() const { return noiseSeeds_.size(); }
    int64_t blocks() const { return (samples_ + kPhysicalBlock - 1) / kPhysicalBlock; }
    int64_t rounds() const { return (blocks() + perRound_ - 1) / perRound_; }
    int64_t firstBlock(int64_t round) const { return round * perRound_; }
    int64_t blocksIn(int64_t round) const { return std::min(perRound_, blocks() - firstBlock(round)); }
    int64_t blockLength(int64_t b) const { return std::min<int64_t>(kPhysicalBlock, samples_ - b * kPhysicalBlock); }

    // The laws' largest errors over every link so far.
    void addErrors(PhysicalReport& report) const {
        for (const Link& l : links_) {
            report.maxDelayFitError = std::max(report.maxDelayFitError, l.errors.maxDelayFitError);
            report.maxPhaseFitError = std::max(report.maxPhaseFitError, l.errors.maxPhaseFitError);
        }
    }

    // One step: writes(0 .. writeCount - 1) first (they are the longest),
    // then render round `render` (those that exist), make the waveforms of
    // render + 1 and fit the laws of render + 2; the laws of render + 1 must
    // be fitted by the step before. fn(k, b, i) renders receiver k's block b
    // as the round's item i.
    template <class Write, class Render>
    void step(int64_t render, WorkerPool* pool, int64_t writeCount, const Write& writes, const Render& fn) {
        const int64_t R = rounds();
        const int64_t renders = render >= 0 && render < R ? blocksIn(render) * static_cast<int64_t>(receivers()) : 0;
        spans_.clear();
        if (render + 1 >= 0 && render + 1 < R) planWaves(render + 1);
        const auto spans = static_cast<int64_t>(spans_.size());
        const int64_t fits = render + 2 >= 0 && render + 2 < R ? static_cast<int64_t>(links_.size()) : 0;
        const auto item = [&](int64_t i) {
            if (i < writeCount) {
                writes(i);
                return;
            }
            i -= writeCount;
            if (i < renders) {
                const int64_t count = blocksIn(render);
                fn(static_cast<size_t>(i / count), firstBlock(render) + i % count, i);
            } else if (i < renders + spans) {
                makeWave(render + 1, spans_[static_cast<size_t>(i - renders)]);
            } else {
                fitLaws(render + 2, static_cast<size_t>(i - renders - spans));
            }
        };
        const int64_t items = writeCount + renders + spans + fits;
        if (pool)
            pool->forEach(items, item);
        else
            for (int64_t i = 0; i < items; ++i) item(i);
    }

    // Receiver k's block b of round `round` into records; returns the
    // samples clipped. A law block at a time, so that a thread's working
    // samples stay in its cache and its few pages are touched once for the
    // job (fresh pages per block cost more than the block's arithmetic).
    int64_t render(size_t k, int64_t b, int64_t round, void* out, const Storage& storage) const {
        const int64_t first = b * kPhysicalBlock, count = blockLength(b);
        const auto& laws = laws_[slot3(round)];
        const auto& waves = waves_[slot2(round)];
        thread_local std::vector<double2> sum, part;
        sum.resize(kLawBlock);
        part.resize(kLawBlock);
        Mt19937 g(blockSeed(noiseSeeds_[k], static_cast<uint64_t>(b)));
        NormalSource normal(0.0, noiseSigma_[k]);
        const int64_t recordBytes = bytesPerSample(storage.format);
        int64_t clipped = 0;
        for (int64_t a = first; a < first + count; a += kLawBlock) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(kLawBlock, first + count - a));
            addEmitters(k, laws, waves, a, n, sum.data(), part.data());
            if (noiseSigma_[k] > 0) addNoise(g, normal, sum.data(), n);
            for (int32_t i = 0; i < n; ++i)
                clipped += std::fabs(sum[i].x) >= kFullScale || std::fabs(sum[i].y) >= kFullScale;
            store(storage, sum.data(), static_cast<char*>(out) + (a - first) * recordBytes, n);
        }
        return clipped;
    }

private:
    static size_t slot3(int64_t round) { return static_cast<size_t>(round % 3); }
    static size_t slot2(int64_t round) { return static_cast<size_t>(round % 2); }

    void fitLaws(int64_t round, size_t link) {
        const int64_t begin = firstBlock(round) * kPhysicalBlock;
        const int64_t end = std::min<int64_t>(samples_, (firstBlock(round) + blocksIn(round)) * kPhysicalBlock);
        Link& l = links_[link];
        RoundLaws& rl = laws_[slot3(round)][link];
        rl.laws = lawsOf(*l.model, l.fits, fs_, begin, end, l.errors);
        rl.firstLaw = begin / kLawBlock;
    }

    struct Span {
        size_t emitter;
        int64_t from, to;  // offsets into the emitter's WaveSpan
    };

    // Sizes each emitter's inputs for the round and cuts them into spans.
    // Where each law block reads comes from its ends and middle (a law
    // moves by far less than a sample within its block beyond what those
    // show), widened by the interpolator's reach and a margin; the line
    // refuses a block whose reads fall outside.
    void planWaves(int64_t round) {
        const int64_t begin = firstBlock(round) * kPhysicalBlock;
        const int64_t end = std::min<int64_t>(samples_, (firstBlock(round) + blocksIn(round)) * kPhysicalBlock);
        const auto& laws = laws_[slot3(round)];
        const size_t emitters = synths_.size();
        for (size_t e = 0; e < emitters; ++e) {
            int64_t lo = INT64_MAX, hi = INT64_MIN;
            for (size_t k = 0; k < receivers(); ++k)
                for (int64_t a = begin; a < end; a += kLawBlock) {
                    const DelayLaw& law = laws[k * emitters + e].delay(a / kLawBlock);
                    const int64_t last = std::min<int64_t>(kLawBlock, end - a) - 1;
                    for (const int64_t n : {a, a + last / 2, a + last}) {
                        const double m = static_cast<double>(n) - law.at(n);
                        lo = std::min(lo, static_cast<int64_t>(std::floor(m)) - kReadMargin);
                        hi = std::max(hi, static_cast<int64_t>(std::ceil(m)) + kReadMargin);
                    }
                }
            WaveSpan& w = waves_[slot2(round)][e];
            w.first = lo;
            w.resize(hi - lo + 1);
            for (int64_t from = 0; from < w.count; from += kPhysicalBlock)
                spans_.push_back({e, from, std::min(w.count, from + kPhysicalBlock)});
        }
    }

    void makeWave(int64_t round, const Span& span) {
        WaveSpan& w = waves_[slot2(round)][span.emitter];
        thread_local std::vector<double2> wave;
        wave.resize(kLawBlock);
        WaveformSynth synth = synths_[span.emitter];
        for (int64_t from = span.from; from < span.to; from += kLawBlock) {
            const int64_t n = std::min<int64_t>(kLawBlock, span.to - from), first = w.first + from;
            synth.render(first + reach_, n, wave.data());
            gate(span.emitter, first, wave.data(), n);
            double* re = w.re.get() + from;
            double* im = w.im.get() + from;
            for (int64_t i = 0; i < n; ++i) {
                re[i] = wave[static_cast<size_t>(i)].x;
                im[i] = wave[static_cast<size_t>(i)].y;
            }
        }
    }

    // Every emitter's copy at receiver k over samples [a, a + n) of one law
    // block, into sum (part is the scratch for one copy).
    void addEmitters(size_t k, const std::vector<RoundLaws>& laws, const std::vector<WaveSpan>& waves, int64_t a,
                     int32_t n, double2* sum, double2* part) const {
        const size_t emitters = synths_.size();
        const int64_t j = a / kLawBlock;
        for (size_t e = 0; e < emitters; ++e) {
            const Link& l = links_[k * emitters + e];
            const RoundLaws& rl = laws[k * emitters + e];
            if (!l.line->render(waves[e].view(), rl.delay(j), part, a, n))
                throw std::runtime_error("the delay line could not render a block");
            rotateByLaw(rl.phase(j), part, part, n, a);
            // The first emitter sets the sum: 0 + x is x but for a zero's
            // sign, which no record keeps.
            if (e == 0)
                for (int32_t i = 0; i < n; ++i) sum[i] = {l.amplitude * part[i].x, l.amplitude * part[i].y};
            else
                for (int32_t i = 0; i < n; ++i) {
                    sum[i].x += l.amplitude * part[i].x;
                    sum[i].y += l.amplitude * part[i].y;
                }
        }
        if (emitters == 0) std::fill(sum, sum + n, double2{0, 0});
    }

    // The block's next n noise samples: its generator drawn in pieces gives
    // the values it gives in one draw.
    static void addNoise(Mt19937& g, NormalSource& normal, double2* sum, int32_t n) {
        thread_local std::vector<double> values;
        values.resize(static_cast<size_t>(2 * n));
        normal.drawMany(g, values.data(), 2 * n);
        for (int32_t i = 0; i < n; ++i) {
            sum[i].x += values[static_cast<size_t>(2 * i)];
            sum[i].y += values[static_cast<size_t>(2 * i + 1)];
        }
    }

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
    int64_t perRound_;
    std::vector<WaveformSynth> synths_;
    std::vector<uint32_t> noiseSeeds_;
    std::vector<double> noiseSigma_;
    std::vector<Link> links_;  // receiver k, emitter e at k * emitters + e
    int64_t reach_ = 0;        // waveform index = line input index + reach_, never negative
    std::vector<std::optional<Bursts>> bursts_;  // per emitter
    std::vector<RoundLaws> laws_[3];  // per link, for rounds r, r + 1, r + 2 by r % 3
    std::vector<WaveSpan> waves_[2];  // per emitter, for rounds r, r + 1 by r % 2
    std::vector<Span> spans_;         // the waveform spans of the current step
};

// One round's blocks, receiver k's block i at k * count + i: their lengths,
// clipped samples and write failures, and where they are written in order,
// their records, in one buffer kept from round to round: huge pages where
// the system gives them, so that its first touches and its release are a
// few hundred faults and frees instead of thousands.
struct Records {
    IppBuffer<ipp::Ipp8u> buffer;
    int64_t capacity = 0, stride = 0, count = 0;
    std::vector<int64_t> bytes;
    std::vector<int64_t> clipped;
    std::vector<Status> failures;
    void plan(size_t receivers, int64_t blocks, SampleFormat format, bool held) {
        count = blocks;
        stride = kPhysicalBlock * bytesPerSample(format);
        const int64_t need = held ? static_cast<int64_t>(receivers) * count * stride : 0;
        if (need > capacity) {
            buffer.reset(ipp::ippsMalloc_8u(need));
            if (!buffer) throw std::bad_alloc();
            capacity = need;
        }
        bytes.assign(receivers * static_cast<size_t>(count), 0);
        clipped.assign(bytes.size(), 0);
        failures.assign(bytes.size(), Status::ok());
    }
    ipp::Ipp8u* record(size_t at) const { return buffer.get() + static_cast<int64_t>(at) * stride; }
};

// Rounds of enough blocks to keep every thread busy.
int64_t blocksPerRound(int threads, size_t receivers) {
    const auto r = static_cast<int64_t>(std::max<size_t>(receivers, 1));
    return std::max<int64_t>(2, (4 * threads + r - 1) / r);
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
    const int threads = jobThreads(options);
    const size_t receivers = s.receivers.size();
    std::unique_ptr<WorkerPool> pool;
    if (threads > 1) pool = std::make_unique<WorkerPool>(threads - 1);
    std::unique_ptr<Job> job;
    try {
        job = std::make_unique<Job>(s, g, signals, seedsOf(options, osSeeds), blocksPerRound(threads, receivers),
                                    pool.get());
    } catch (const std::bad_alloc&) {
        return Status::resource("not enough memory for the scenario's delay laws");
    } catch (const std::invalid_argument& e) {
        return Status::invalid(e.what());
    } catch (const std::runtime_error& e) {
        return Status::invalid(e.what());
    }
    OutputSet out;
    if (Status st = out.open(files); !st) return st;
    out.setWriteBehind(options.writeBehind);
    // Regular files take each block where it belongs as soon as it is made,
    // from the thread's own buffer; a pipe or a device takes them in order,
    // each receiver's by one item of the step after its round, from the
    // round's records.
    const bool inPlace = out.allRegular();
    const int64_t recordBytes = bytesPerSample(options.storage.format);
    Records rounds[2];
    std::vector<Status> written(receivers);
    const auto write = [&](const Records& r, size_t k) {
        for (int64_t i = 0; i < r.count; ++i) {
            const size_t at = k * static_cast<size_t>(r.count) + static_cast<size_t>(i);
            if (Status st = out.appendBytes(k, r.record(at), r.bytes[at]); !st) {
                written[k] = st;
                return;
            }
        }
    };
    const auto renderInPlace = [&](Records& r, size_t k, int64_t b, int64_t round, size_t at) {
        thread_local std::vector<char> block;
        block.resize(static_cast<size_t>(r.bytes[at]));
        r.clipped[at] = job->render(k, b, round, block.data(), options.storage);
        r.failures[at] = out.writeBytesAt(k, b * kPhysicalBlock * recordBytes, block.data(), r.bytes[at]);
    };
    const int64_t total = job->blocks() * static_cast<int64_t>(receivers);
    int64_t done = 0;
    try {
        // Round n is rendered in step n and written in step n + 1; steps -2
        // and -1 fit the laws of rounds 0 and 1 and make round 0's waveforms.
        for (int64_t n = -2; n <= job->rounds(); ++n) {
            const bool renders = n >= 0 && n < job->rounds();
            Records& r = rounds[(n + 2) % 2];  // round n
            if (renders) r.plan(receivers, job->blocksIn(n), options.storage.format, !inPlace);
            const Records& previous = rounds[(n + 3) % 2];  // round n - 1
            const int64_t writes = n >= 1 && !inPlace ? static_cast<int64_t>(receivers) : 0;
            job->step(
                n, pool.get(), writes, [&](int64_t k) { write(previous, static_cast<size_t>(k)); },
                [&](size_t k, int64_t b, int64_t i) {
                    const auto at = static_cast<size_t>(i);
                    r.bytes[at] = job->blockLength(b) * recordBytes;
                    if (inPlace)
                        renderInPlace(r, k, b, n, at);
                    else
                        r.clipped[at] = job->render(k, b, n, r.record(at), options.storage);
                });
            for (const Status& st : written)
                if (!st) return st;
            if (renders)
                for (const Status& st : r.failures)
                    if (!st) return st;
            if (!renders) continue;
            for (size_t i = 0; i < r.clipped.size(); ++i) report.clipped[i / static_cast<size_t>(r.count)] += r.clipped[i];
            done += static_cast<int64_t>(r.clipped.size());
            if (!keepGoing(options, done, total)) {
                out.abandon();
                return Status::interrupted();
            }
        }
        job->addErrors(report);
    } catch (const std::bad_alloc&) {
        out.abandon();
        return Status::resource("not enough memory for a block of the scenario");
    } catch (const std::exception& e) {
        out.abandon();
        return Status::internal(e.what());
    }
    return out.close();
}

}  // namespace corvane
