#include "generators/physical_job.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "dsp/bursts.h"
#include "dsp/continuous_delay.h"
#include "dsp/phase_law.h"
#include "dsp/random.h"
#include "dsp/waveform_instants.h"
#include "ipp/ipp_buffer.h"
#include "kernels/line_kernels.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"
#include "samples/sample_formats.h"

namespace corvane {

namespace {

constexpr double kFullScale = 32767.0;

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
    double minDelay = 0, maxDelay = 0;  // input samples, every law keeps to
    double amplitude = 0;
    int64_t reach = 0;  // beyond the largest delay, in samples
};

// A link's laws over one round (a long recording would hold millions), the
// phase laws with the emitter's carrier in them.
struct RoundLaws {
    LinkLaws laws;
    int64_t firstLaw = 0;  // law block number of laws.delay[0]
    const DelayLaw& delay(int64_t j) const { return laws.delay[static_cast<size_t>(j - firstLaw)]; }
    const PhaseLaw& phase(int64_t j) const { return laws.phase[static_cast<size_t>(j - firstLaw)]; }
};

// A thread's working samples for one law block: the sum, one copy, the
// copy's gains where they vary.
struct Scratch {
    std::vector<double2> sum, part;
    std::vector<double> gain;
    Scratch() : sum(kLawBlock), part(kLawBlock), gain(kLawBlock) {}
};

// An emitter over a law block: heard throughout, not at all, or by the
// gains of each sample.
enum class Gate { On, Off, Varies };

// The work of a recording goes in rounds of blocks: while round r is
// rendered, the laws of round r + 2 are fitted and the records of round
// r - 1 written, all in one spread over the threads.
// Each receiver's copy of an emitter is made straight from the emitter's
// symbols at the instants its delay law points to, and turned by its phase
// law; every block is a function of the seeds and its index alone (symbols
// by index, noise from the block's own generator), so neither the rounds
// nor the threads change a bit.
class Job {
public:
    Job(const PhysicalScenario& s, const ScenarioGeometry& g, const PhysicalSignals& signals, SeedSource& seeds,
        int64_t blocksPerRound, WorkerPool* pool)
        : s_(s), fs_(s.sampleRate), samples_(g.samples()), perRound_(blocksPerRound) {
        std::vector<uint32_t> synthSeeds;
        for (size_t e = 0; e < s.emitters.size(); ++e) synthSeeds.push_back(seeds.next());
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
        // The synthesisers (each tabulates its pulse) and the links' fits
        // side by side: a fit solves its light-time over the whole
        // recording, a millisecond or so apiece. A failure is the first
        // item's in their order, whichever thread met it.
        std::vector<std::optional<WaveformAtInstants>> synths(emitters);
        std::vector<std::optional<Link>> made(amplitudes.size());
        std::vector<std::exception_ptr> failures(emitters + made.size());
        const auto makeSynth = [&](size_t e) {
            try {
                synths[e].emplace(signals.waveforms[e], fs_, synthSeeds[e]);
            } catch (...) {
                failures[e] = std::current_exception();
            }
        };
        const auto makeLink = [&](int64_t i) {
            const auto k = static_cast<size_t>(i) / emitters, e = static_cast<size_t>(i) % emitters;
            try {
                Link& l = made[static_cast<size_t>(i)].emplace(g.link(k, e), g.fits(k, e));
                const auto [lo, hi] = delayRange(*l.model, l.fits, fs_, samples_);
                if (!ContinuousDelay(ContinuousDelay::Settings{lo, hi}).usable())
                    throw std::runtime_error("the link's delay is beyond the delay line's range");
                l.minDelay = lo;
                l.maxDelay = hi;
                l.amplitude = amplitudes[static_cast<size_t>(i)];
                l.reach = static_cast<int64_t>(std::ceil(hi)) + 64;
            } catch (...) {
                failures[emitters + static_cast<size_t>(i)] = std::current_exception();
            }
        };
        const auto item = [&](int64_t i) {
            if (i < static_cast<int64_t>(emitters))
                makeSynth(static_cast<size_t>(i));
            else
                makeLink(i - static_cast<int64_t>(emitters));
        };
        const auto items = static_cast<int64_t>(failures.size());
        if (pool)
            pool->forEach(items, item);
        else
            for (int64_t i = 0; i < items; ++i) item(i);
        for (const std::exception_ptr& f : failures)
            if (f) std::rethrow_exception(f);
        for (std::optional<WaveformAtInstants>& w : synths) synths_.push_back(std::move(*w));
        for (std::optional<Link>& l : made) {
            reach_ = std::max(reach_, l->reach);
            links_.push_back(std::move(*l));
        }
        for (auto& slot : laws_) slot.resize(links_.size());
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
    // then render round `render` (those that exist) and fit the laws of
    // render + 2; the laws of render + 1 must be fitted by the step before.
    // fn(k, b, i) renders receiver k's block b as the round's item i.
    template <class Write, class Render>
    void step(int64_t render, WorkerPool* pool, int64_t writeCount, const Write& writes, const Render& fn) {
        const int64_t R = rounds();
        const int64_t renders = render >= 0 && render < R ? blocksIn(render) * static_cast<int64_t>(receivers()) : 0;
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
            } else {
                fitLaws(render + 2, static_cast<size_t>(i - renders));
            }
        };
        const int64_t items = writeCount + renders + fits;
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
        thread_local Scratch scratch;
        std::vector<WaveformAtInstants>& synths = threadSynths();
        Mt19937 g(blockSeed(noiseSeeds_[k], static_cast<uint64_t>(b)));
        NormalSource normal(0.0, noiseSigma_[k]);
        const int64_t recordBytes = bytesPerSample(storage.format);
        double2* sum = scratch.sum.data();
        int64_t clipped = 0;
        for (int64_t a = first; a < first + count; a += kLawBlock) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(kLawBlock, first + count - a));
            addEmitters(k, laws, synths, a, n, scratch);
            if (noiseSigma_[k] > 0) addNoise(g, normal, sum, n);
            clipped += clips(sum, n);
            store(storage, sum, static_cast<char*>(out) + (a - first) * recordBytes, n);
        }
        return clipped;
    }

private:
    static size_t slot3(int64_t round) { return static_cast<size_t>(round % 3); }

    // This thread's copies of the synthesisers, kept from block to block of
    // the job with the chunks of symbols they drew (a symbol is the same
    // whichever copy draws it) and their working room, which made afresh
    // for every block came back to the system and faulted in again.
    std::vector<WaveformAtInstants>& threadSynths() const {
        thread_local struct {
            uint64_t job = 0;
            std::vector<WaveformAtInstants> synths;
        } mine;
        if (mine.job != id_) {
            mine.synths = synths_;
            mine.job = id_;
        }
        return mine.synths;
    }

    void fitLaws(int64_t round, size_t link) {
        const int64_t begin = firstBlock(round) * kPhysicalBlock;
        const int64_t end = std::min<int64_t>(samples_, (firstBlock(round) + blocksIn(round)) * kPhysicalBlock);
        Link& l = links_[link];
        RoundLaws& rl = laws_[slot3(round)][link];
        rl.laws = lawsOf(*l.model, l.fits, fs_, begin, end, l.errors);
        rl.firstLaw = begin / kLawBlock;
        const double cycles = synths_[link % synths_.size()].carrierCycles();
        if (cycles != 0.0)
            for (size_t j = 0; j < rl.laws.phase.size(); ++j)
                rl.laws.phase[j] = withCarrier(rl.laws.phase[j], rl.laws.delay[j], cycles);
    }

    // Every emitter's copy at receiver k over samples [a, a + n) of one law
    // block, into scratch.sum.
    void addEmitters(size_t k, const std::vector<RoundLaws>& laws, std::vector<WaveformAtInstants>& synths,
                     int64_t a, int32_t n, Scratch& w) const {
        const size_t emitters = synths.size();
        const int64_t j = a / kLawBlock;
        double2* sum = w.sum.data();
        double2* part = w.part.data();
        bool started = false;
        for (size_t e = 0; e < emitters; ++e) {
            const Link& l = links_[k * emitters + e];
            const RoundLaws& rl = laws[k * emitters + e];
            const DelayLaw& d = rl.delay(j);
            const Gate gate = gateOf(e, d, a, n, w.gain.data());
            if (gate == Gate::Off) continue;
            if (!synths[e].render(d, a, n, l.minDelay, l.maxDelay, part))
                throw std::runtime_error("a link's delay left the range found for it");
            if (gate == Gate::Varies)
                for (int32_t i = 0; i < n; ++i) part[i] = {part[i].x * w.gain[i], part[i].y * w.gain[i]};
            // The first copy sets the sum: 0 + x is x but for a zero's
            // sign, which no record keeps.
            turnAndAdd(rl.phase(j), part, sum, n, a, l.amplitude, started);
            started = true;
        }
        if (!started) std::fill(sum, sum + n, double2{0, 0});
    }

    // The block's next n noise samples: its generator drawn in pieces gives
    // the values it gives in one draw.
    static void addNoise(Mt19937& g, NormalSource& normal, double2* sum, int32_t n) {
        thread_local std::vector<double> values;
        values.resize(static_cast<size_t>(2 * n));
        normal.drawMany(g, values.data(), 2 * n);
        // The values alternate real and imaginary parts, as the sum's do.
        double* parts = &sum[0].x;
        for (size_t i = 0; i < values.size(); ++i) parts[i] += values[i];
    }

    // Samples with a part at or beyond full scale.
    static int64_t clips(const double2* x, int32_t n) { return kernels::lineTable().countAtLeast(x, n, kFullScale); }

    // An emitter's bursts on indices of its own time plus `origin`, so that
    // every index a link reads is at or after 0.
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

    // The emitter's gate over outputs [a, a + n) under delay law d: its
    // bursts, start and stop at the sample of its own time nearest each
    // output's instant; where they vary, gain[i] for output a + i.
    Gate gateOf(size_t emitter, const DelayLaw& d, int64_t a, int32_t n, double* gain) const {
        const auto& b = bursts_[emitter];
        const EmitterSpec& e = s_.emitters[emitter];
        if (!b && !e.start && !e.stop) return Gate::On;
        const auto nearest = [&](int64_t i) { return std::llround(static_cast<double>(i) - d.at(i)); };
        // Instants only move forward (a delay changes by far less than a
        // second a second): a sample's margin each side holds them all.
        const int64_t lo = nearest(a) - 1, hi = nearest(a + n - 1) + 1;
        const auto on = [&](double t) { return (!e.start || t >= *e.start) && (!e.stop || t < *e.stop); };
        const bool allOn = on(static_cast<double>(lo) / fs_) && on(static_cast<double>(hi) / fs_);
        const bool allOff = (e.start && static_cast<double>(hi) / fs_ < *e.start) ||
                            (e.stop && static_cast<double>(lo) / fs_ >= *e.stop);
        double g = 1.0;
        const bool steady = !b || b->schedule.uniform(lo + b->origin, hi - lo + 1, g);
        if (allOff || (steady && g == 0.0)) return Gate::Off;
        if (allOn && steady) return Gate::On;
        for (int32_t i = 0; i < n; ++i) {
            const int64_t m = nearest(a + i);
            gain[i] = !on(static_cast<double>(m) / fs_) ? 0.0 : b ? b->schedule.gain(m + b->origin) : 1.0;
        }
        return Gate::Varies;
    }

    const PhysicalScenario& s_;
    double fs_;
    long long samples_;
    int64_t perRound_;
    std::vector<WaveformAtInstants> synths_;
    std::vector<uint32_t> noiseSeeds_;
    std::vector<double> noiseSigma_;
    std::vector<Link> links_;  // receiver k, emitter e at k * emitters + e
    int64_t reach_ = 0;        // beyond every link's largest delay, samples: the bursts' indices from it on
    std::vector<std::optional<Bursts>> bursts_;  // per emitter
    std::vector<RoundLaws> laws_[3];  // per link, for rounds r, r + 1, r + 2 by r % 3
    inline static std::atomic<uint64_t> jobs_{0};
    const uint64_t id_ = ++jobs_;  // which job a thread's copies belong to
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
        // and -1 fit the laws of rounds 0 and 1.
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
