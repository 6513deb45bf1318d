#include "verify/caf.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/transform_engines.h"
#include "ipp/ipps.h"

namespace corvane::verify {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr int64_t kCoarseBudget = int64_t{1} << 17;    // samples the coarse search integrates
constexpr int64_t kCoarseSpectra = int64_t{1} << 21;   // complex values of stored coarse spectra
constexpr int64_t kMaxFft = kMaxCoarseTransform;
constexpr double kCoarseWork = 0x1p31;                // transform points of the coarse search, about 30 s
constexpr int64_t kMaxChunks = int64_t{1} << 20;       // chunk sums of the frequency pass
constexpr int64_t kLagGuard = 8;    // main-lobe half-width in lags, at least (two symbols at rate/4)
constexpr int64_t kWidestLobe = 64 * kLagGuard;  // a narrow carrier's, at most
constexpr int64_t kFreqGuard = 6;   // grid steps: the taper's main lobe and first sidelobe
constexpr double kFalseAlarm = 1e-6;
constexpr int kGoldenIterations = 48;

struct IppDeleter {
    void operator()(double2* p) const { ipp::ippsFree(p); }
};
using Buffer = std::unique_ptr<double2[], IppDeleter>;

Buffer allocate(int64_t n) { return Buffer(ipp::ippsMalloc_64fc(n)); }

inline double2 mul(double2 a, double2 b) { return {a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x}; }
inline double2 mulConj(double2 a, double2 b) { return {a.x * b.x + a.y * b.y, a.y * b.x - a.x * b.y}; }
inline double2 conj(double2 a) { return {a.x, -a.y}; }
inline double norm2(double2 a) { return a.x * a.x + a.y * a.y; }
inline void addTo(double2& acc, double2 v) {
    acc.x += v.x;
    acc.y += v.y;
}
// e^(2 pi i turns); callers reduce large arguments to their fraction first.
inline double2 phasor(double turns) { return {std::cos(kTwoPi * turns), std::sin(kTwoPi * turns)}; }

int64_t nextPow2(int64_t n) {
    int64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}
int log2Of(int64_t pow2) {
    int k = 0;
    while ((int64_t{1} << k) < pow2) ++k;
    return k;
}
bool isPow2(int64_t n) { return n > 0 && (n & (n - 1)) == 0; }
double toDb(double ratio) { return 10.0 * std::log10(ratio); }
double hann(int64_t j, int64_t length) {
    const double s = std::sin(std::numbers::pi * (double(j) + 0.5) / double(length));
    return s * s;
}

// Maximises f on [lo, hi], where it is taken to be unimodal.
template <class F>
double goldenMax(F f, double lo, double hi) {
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double c = hi - g * (hi - lo), d = lo + g * (hi - lo);
    double fc = f(c), fd = f(d);
    for (int i = 0; i < kGoldenIterations; ++i) {
        if (fc > fd) {
            hi = d, d = c, fd = fc;
            c = hi - g * (hi - lo), fc = f(c);
        } else {
            lo = c, c = d, fc = fd;
            d = lo + g * (hi - lo), fd = f(d);
        }
    }
    return 0.5 * (lo + hi);
}

// Sizes of one estimate, fixed before any sample is read.
struct Plan {
    int64_t rate = 0;
    int64_t segment = 0;   // coherent length Lc
    int64_t window = 0;    // lags searched either side of 0
    int64_t fft = 0;       // coarse transform length, >= Lc + 2 window
    int64_t margin = 0;    // lags the coarse b window reaches either side
    int64_t step = 0;      // coarse frequency grid step in bins of `fft`: half a segment bin
    int64_t rows = 0;      // grid frequencies either side of 0
    int64_t overlap = 0;   // samples of a compared with b
    int64_t sizeB = 0;     // samples of b
    int64_t segments = 0;  // over the overlap
    int64_t coarseSegments = 0;
    int64_t coarseStart = 0;  // sample of a where the coarse segments begin
    double gridHz() const { return double(rate) / double(2 * segment); }
};

Status makePlan(const CafOptions& o, int64_t na, int64_t nb, Plan& p) {
    if (o.sampleRate <= 0) return Status::invalid("the sample rate must be positive");
    p.rate = o.sampleRate;
    constexpr int64_t kMinSamples = 64;
    if (na < kMinSamples || nb < kMinSamples)
        return Status::invalid("a recording holds " + std::to_string(std::min(na, nb)) + " samples; at least " +
                               std::to_string(kMinSamples) + " are needed");
    p.overlap = std::min(na, nb);
    p.sizeB = nb;
    if (o.segmentLength == 0) {
        p.segment = std::clamp<int64_t>(nextPow2(p.overlap), kMinSegmentLength, kDefaultSegmentLength);
    } else {
        if (!isPow2(o.segmentLength) || o.segmentLength < kMinSegmentLength || o.segmentLength > kMaxSegmentLength)
            return Status::invalid("the segment length must be a power of two from " +
                                   std::to_string(kMinSegmentLength) + " to " + std::to_string(kMaxSegmentLength));
        p.segment = o.segmentLength;
    }
    if (o.maxDelaySeconds < 0) {
        // Wide enough for satellites a few degrees apart, no wider than the
        // overlap makes sensible or the largest transform allows.
        const int64_t wanted = std::min(static_cast<int64_t>(kDefaultDelayWindowSeconds * double(p.rate)),
                                        p.overlap / 2);
        p.window = std::min(std::max(wanted, p.segment / 2), (kMaxFft - p.segment) / 2);
    } else {
        const double lags = std::ceil(o.maxDelaySeconds * double(p.rate));
        if (!std::isfinite(lags) || lags > double(kMaxFft / 2))
            return Status::invalid("the delay window is wider than " + std::to_string(kMaxFft / 2) + " samples");
        p.window = static_cast<int64_t>(lags);
    }
    p.window = std::max(p.window, kMinDelayWindow);
    p.fft = nextPow2(p.segment + 2 * p.window);
    if (p.fft > kMaxFft)
        return Status::invalid("the delay window of " + std::to_string(p.window) +
                               " samples with segments of " + std::to_string(p.segment) +
                               " needs a transform above " + std::to_string(kMaxFft) + " points; narrow either");
    p.margin = (p.fft - p.segment) / 2;
    p.step = p.fft / (2 * p.segment);
    const double f = o.maxFrequencyHz;
    if (!std::isfinite(f) || f < 0 || f >= 0.5 * double(p.rate))
        return Status::invalid("the frequency window must be from 0 to below half the sample rate");
    p.rows = std::min<int64_t>(static_cast<int64_t>(std::ceil(f / p.gridHz())), p.segment - 1);
    p.segments = (p.overlap + p.segment - 1) / p.segment;
    p.coarseSegments =
        std::clamp<int64_t>(std::min(kCoarseBudget / p.segment, kCoarseSpectra / (2 * p.fft)), 1, p.segments);
    // The coarse segments lie where b holds the copy for every lag of the
    // window, b earlier (negative) as well as later: from `window` on, or
    // in the middle of the overlap when it is too short for both ends.
    const int64_t span = std::min(p.coarseSegments * p.segment, p.overlap);
    p.coarseStart = std::min(p.window, (p.overlap - span) / 2);
    if (o.segmentLength != 0 && p.segment > p.overlap)
        return Status::invalid("a segment of " + std::to_string(p.segment) + " samples is longer than the overlap of " +
                               std::to_string(p.overlap));
    // Every frequency row is an inverse transform per coarse segment; long
    // segments make both the rows and the transforms grow.
    const double work = double(2 * p.rows + 1) * double(p.coarseSegments) * double(p.fft);
    if (work > kCoarseWork)
        return Status::invalid("the coarse search over +-" + std::to_string(p.rows) + " frequency rows of " +
                               std::to_string(p.fft) + "-point transforms is too large; narrow the frequency " +
                               "window or shorten the segments");
    return Status::ok();
}

class Progress {
public:
    Progress(const ProgressFn& fn, int64_t total) : fn_(fn), total_(total) {}
    bool at(int64_t done) { return !fn_ || fn_(std::min(done, total_), total_); }

private:
    const ProgressFn& fn_;
    int64_t total_;
};

Status planned(IfeCTCFFT& fft, int64_t length) {
    return fft.init(log2Of(length), ipp::IPP_FFT_DIV_INV_BY_N, ipp::ippAlgHintFast) == 0
               ? Status::ok()
               : Status::resource("cannot plan a transform of " + std::to_string(length) + " points");
}

// A peak of the coarse surface.
struct Peak {
    int64_t lag = 0;  // samples
    int64_t row = 0;  // grid frequencies from 0
    double power = 0.0;
    // Main-lobe half-width in lags: twice the reach of its cells above a
    // quarter of its power, at least kLagGuard. A carrier of few symbols
    // per second in a wide recording correlates over many lags: its own
    // slope is no sidelobe.
    int64_t lobe = kLagGuard;
};

bool inMainLobe(const Peak& p, int64_t row, int64_t lag) {
    return std::abs(row - p.row) <= kFreqGuard && std::abs(lag - p.lag) <= p.lobe;
}

// The coarse surface, reduced to what detection and the refinement need:
// the detections, strongest first (or the strongest cell when none is).
struct Coarse {
    std::vector<Peak> peaks;
    bool detected = false;
    double sidelobe = 0.0;  // largest cell outside the main lobes of the detections
    double floor = 0.0;     // mean of the cells outside them
    double cells = 0.0;
    double threshold = 0.0; // power ratio a peak needs over the floor
};

class CoarseSearch {
public:
    CoarseSearch(const Plan& p, SampleSource& a, SampleSource& b) : p_(p), a_(a), b_(b) {}

    Status run(Progress& progress, int maxDetections, Coarse& out) {
        const int64_t n = p_.fft, k = p_.coarseSegments;
        specA_ = allocate(k * n);
        specB_ = allocate(k * n);
        work_ = allocate(n);
        if (!specA_ || !specB_ || !work_) return Status::resource("not enough memory for the coarse search");
        if (Status s = planned(fft_, n); !s) return s;
        if (Status s = loadSpectra(); !s) return s;

        const int64_t lags = 2 * p_.window + 1;
        acc_.assign(static_cast<size_t>(lags), 0.0);
        total_ = 0.0;
        rowMax_.assign(static_cast<size_t>(2 * p_.rows + 1), 0.0);
        std::vector<Peak> candidates;
        const int perRow = std::max(1, std::min(maxDetections, kPeaksPerRow));
        for (int64_t r = -p_.rows; r <= p_.rows; ++r) {
            accumulateRow(r);
            for (int64_t l = 0; l < lags; ++l) total_ += acc_[l];
            rowMax_[static_cast<size_t>(r + p_.rows)] = *std::max_element(acc_.begin(), acc_.end());
            rowPeaks(r, perRow, candidates);
            if (!progress.at(k * p_.segment * (r + p_.rows + 1) / (2 * p_.rows + 1)))
                return Status::interrupted();
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Peak& x, const Peak& y) { return x.power > y.power; });
        out.cells = double(lags) * double(2 * p_.rows + 1);
        // A cell of noise alone exceeds t times the mean with probability
        // e^-t at most (fewer than one segment's worth of averaging only
        // lowers it): the threshold keeps the chance of any false peak below
        // kFalseAlarm.
        out.threshold = std::log(out.cells / kFalseAlarm);
        select(candidates, maxDetections, out);
        return Status::ok();
    }

private:
    static constexpr int kPeaksPerRow = 4;
    // Beside a stronger peak, along its lag or its frequency, a weaker one
    // must stand above that peak's leakage (taper sidelobes are -31 dB).
    static constexpr double kLeakage = 1e-3;
    // At the same frequency and a few symbols away, a weaker peak is taken
    // for the correlation sidelobe of a stronger one (pulse shapes, coarse
    // quantisation) unless within 3 dB of it.
    static constexpr int64_t kSidelobeLobes = 4;
    static constexpr double kSidelobe = 0.5;

    // The lobe of the peak of acc_ at l (see Peak::lobe).
    int64_t lobeAt(int64_t l) const {
        const int64_t lags = static_cast<int64_t>(acc_.size());
        const double quarter = acc_[l] / 4;
        int64_t reach = 0;
        while (reach < kWidestLobe / 2 && l - reach - 1 >= 0 && l + reach + 1 < lags &&
               (acc_[l - reach - 1] >= quarter || acc_[l + reach + 1] >= quarter))
            ++reach;
        return std::max(kLagGuard, 2 * reach);
    }

    // The strongest lags of the row in acc_, each outside the others' main lobes.
    void rowPeaks(int64_t row, int count, std::vector<Peak>& out) {
        std::vector<double> left = acc_;
        const int64_t lags = static_cast<int64_t>(left.size());
        for (int i = 0; i < count; ++i) {
            const int64_t l = std::max_element(left.begin(), left.end()) - left.begin();
            if (left[l] <= 0.0) break;
            const int64_t lobe = lobeAt(l);
            out.push_back({l - p_.window, row, left[l], lobe});
            for (int64_t j = std::max<int64_t>(0, l - lobe); j <= std::min(lags - 1, l + lobe); ++j)
                left[j] = -1.0;
        }
    }

    // The surface's row, formed again (and kept) for the cells near a peak.
    const std::vector<double>& rowAt(int64_t row) {
        auto it = rows_.find(row);
        if (it != rows_.end()) return it->second;
        accumulateRow(row);
        return rows_.emplace(row, acc_).first->second;
    }

    // Mean of the cells outside the main lobes of `peaks`; largest of them.
    void outside(const std::vector<Peak>& peaks, double& floor, double& sidelobe) {
        std::vector<int64_t> near;
        for (const Peak& pk : peaks)
            for (int64_t r = std::max(-p_.rows, pk.row - kFreqGuard); r <= std::min(p_.rows, pk.row + kFreqGuard); ++r)
                if (std::find(near.begin(), near.end(), r) == near.end()) near.push_back(r);
        double excludedSum = 0.0, excludedCells = 0.0;
        sidelobe = 0.0;
        for (int64_t r = -p_.rows; r <= p_.rows; ++r)
            if (std::find(near.begin(), near.end(), r) == near.end())
                sidelobe = std::max(sidelobe, rowMax_[static_cast<size_t>(r + p_.rows)]);
        for (int64_t r : near) {
            const std::vector<double>& v = rowAt(r);
            for (size_t l = 0; l < v.size(); ++l) {
                const int64_t lag = int64_t(l) - p_.window;
                if (std::any_of(peaks.begin(), peaks.end(), [&](const Peak& pk) { return inMainLobe(pk, r, lag); })) {
                    excludedSum += v[l];
                    excludedCells += 1.0;
                } else {
                    sidelobe = std::max(sidelobe, v[l]);
                }
            }
        }
        const double cells = double(acc_.size()) * double(2 * p_.rows + 1);
        floor = (total_ - excludedSum) / std::max(1.0, cells - excludedCells);
    }

    // Candidates taken strongest first while they clear the threshold over
    // the floor outside the lobes taken so far; then the weakest are dropped
    // while they fail the sidelobe ratio. One emitter alone meets exactly the
    // tests of a single peak.
    void select(const std::vector<Peak>& candidates, int maxDetections, Coarse& out) {
        std::vector<Peak> taken;
        double floor = 0.0, sidelobe = 0.0;
        for (const Peak& c : candidates) {
            if (static_cast<int>(taken.size()) >= maxDetections) break;
            auto shadows = [&](const Peak& t) {
                const int64_t dr = std::abs(c.row - t.row), dl = std::abs(c.lag - t.lag);
                return (dr <= kFreqGuard && dl <= t.lobe) ||
                       (dr <= kFreqGuard && dl <= kSidelobeLobes * t.lobe && c.power < kSidelobe * t.power) ||
                       ((dr <= 2 * kFreqGuard || dl <= 2 * t.lobe) && c.power < kLeakage * t.power);
            };
            if (std::any_of(taken.begin(), taken.end(), shadows)) continue;
            taken.push_back(c);
            outside(taken, floor, sidelobe);
            if (!(floor > 0 && c.power >= out.threshold * floor)) {
                if (taken.size() > 1) taken.pop_back();
                break;
            }
        }
        if (taken.empty()) {
            out.floor = 0.0;
            return;
        }
        outside(taken, out.floor, out.sidelobe);
        const double minPsr = std::pow(10.0, kMinPsrDb / 10.0);
        out.detected = out.floor > 0 && taken[0].power >= out.threshold * out.floor;
        while (out.detected && taken.back().power < minPsr * out.sidelobe) {
            if (taken.size() == 1) {
                out.detected = false;
                break;
            }
            taken.pop_back();
            outside(taken, out.floor, out.sidelobe);
        }
        out.peaks = taken;
    }
    // Tapered segments of a and windows of b reaching `margin` either side,
    // transformed once and kept for every grid frequency.
    Status loadSpectra() {
        const int64_t n = p_.fft, lc = p_.segment;
        WindowReader ra(a_, lc), rb(b_, n);
        if (Status s = ra.restart(); !s) return s;
        if (Status s = rb.restart(); !s) return s;
        for (int64_t s = 0; s < p_.coarseSegments; ++s) {
            double2* sa = specA_.get() + s * n;
            double2* sb = specB_.get() + s * n;
            const int64_t s0 = p_.coarseStart + s * lc;
            if (Status st = ra.window(s0, sa); !st) return st;
            const int64_t valid = std::min(lc, p_.overlap - s0);
            for (int64_t j = 0; j < lc; ++j) {
                // Hann taper: frequency sidelobes at -31 dB instead of -13 dB.
                const double w = j < valid ? hann(j, valid) : 0.0;
                sa[j].x *= w;
                sa[j].y *= w;
            }
            std::fill(sa + lc, sa + n, double2{0.0, 0.0});
            if (Status st = rb.window(s0 - p_.margin, sb); !st) return st;
            fft_.forwardInPlace(sa);
            fft_.forwardInPlace(sb);
        }
        return Status::ok();
    }

    // acc[l] = sum over segments of |C(l - window, row * grid)|^2.
    void accumulateRow(int64_t row) {
        const int64_t n = p_.fft, mask = n - 1, shift = row * p_.step;
        std::fill(acc_.begin(), acc_.end(), 0.0);
        double2* w = work_.get();
        for (int64_t s = 0; s < p_.coarseSegments; ++s) {
            const double2* sa = specA_.get() + s * n;
            const double2* sb = specB_.get() + s * n;
            // a shifted up by `shift` bins is a times e^(2 pi i shift j / n).
            for (int64_t k = 0; k < n; ++k) w[k] = mulConj(sb[k], sa[(k - shift) & mask]);
            fft_.inverseInPlace(w);
            const double2* lag0 = w + p_.margin - p_.window;
            for (size_t l = 0; l < acc_.size(); ++l) acc_[l] += norm2(lag0[l]);
        }
    }

    const Plan& p_;
    SampleSource& a_;
    SampleSource& b_;
    IfeCTCFFT fft_;
    Buffer specA_, specB_, work_;
    std::vector<double> acc_;
    std::vector<double> rowMax_;
    std::map<int64_t, std::vector<double>> rows_;
    double total_ = 0.0;
};

// The delay of b along the overlap, in samples: base at sample mid of a,
// drifting by rate samples per sample.
// A fixed-lag correlator sees b's frequency at one receive time; following
// the drift moves b's window, which would also advance the phase of its
// carrier (at `carrier` turns per sample). Moves take the carrier's phase
// back out, so frequencies keep that meaning.
struct Track {
    double base = 0.0;
    double rate = 0.0;
    double mid = 0.0;
    double carrier = 0.0;
    double at(double sample) const { return base + rate * (sample - mid); }
    // The whole lag nearest the track over the segment [s0, s0 + valid).
    int64_t lagOf(int64_t s0, int64_t valid) const { return std::llround(at(double(s0) + 0.5 * double(valid))); }
};

// Frequency of b conj(a) along the track, refined between grid points.
Status refineFrequency(const Plan& p, SampleSource& a, SampleSource& b, const Track& track, double coarseHz,
                       Progress& progress, int64_t progressBase, double& outHz) {
    const int64_t lc = p.segment;
    int64_t chunk = lc / 16;  // the residual, within two grid steps, is far below the chunk rate
    while ((p.overlap + chunk - 1) / chunk > kMaxChunks && chunk < lc / 4) chunk *= 2;
    const int64_t chunks = (p.overlap + chunk - 1) / chunk;

    // The coarse frequency repeats every 2 Lc samples: one table serves all.
    const int64_t period = 2 * lc;
    std::vector<double2> unshift(static_cast<size_t>(period));
    const double gridTurns = coarseHz / double(p.rate);  // row / (2 Lc)
    for (int64_t g = 0; g < period; ++g) unshift[g] = phasor(-std::remainder(gridTurns * double(g), 1.0));

    Buffer bufA = allocate(lc), bufB = allocate(lc);
    const int64_t nz = std::max<int64_t>(16, nextPow2(2 * chunks));
    Buffer z = allocate(nz);
    if (!bufA || !bufB || !z) return Status::resource("not enough memory for the frequency refinement");
    std::fill(z.get(), z.get() + nz, double2{0.0, 0.0});
    WindowReader ra(a, lc), rb(b, lc);
    if (Status s = ra.restart(); !s) return s;
    if (Status s = rb.restart(); !s) return s;
    const int64_t origin = std::llround(track.base);
    for (int64_t s = 0; s < p.segments; ++s) {
        const int64_t s0 = s * lc;
        if (Status st = ra.window(s0, bufA.get()); !st) return st;
        const int64_t valid = std::min(lc, p.overlap - s0);
        const int64_t lag = track.lagOf(s0, valid);
        if (Status st = rb.window(s0 + lag, bufB.get()); !st) return st;
        const double2 carrierBack = phasor(-std::remainder(track.carrier * double(lag - origin), 1.0));
        for (int64_t j = 0; j < valid; ++j) {
            const int64_t g = s0 + j;
            addTo(z[g / chunk], mul(mul(mulConj(bufB[j], bufA[j]), unshift[g % period]), carrierBack));
        }
        if (!progress.at(progressBase + s0 + valid)) return Status::interrupted();
    }

    // Chunk centres in samples; only the last chunk may be short.
    const int64_t lastLength = p.overlap - (chunks - 1) * chunk;
    auto magnitudeAt = [&](double hz) {
        const double stepTurns = -hz * double(chunk) / double(p.rate);
        const double2 w = phasor(stepTurns);
        double2 ph = phasor(-hz * 0.5 * double(chunk - 1) / double(p.rate));
        double2 acc{0.0, 0.0};
        for (int64_t c = 0; c + 1 < chunks; ++c) {
            addTo(acc, mul(z[c], ph));
            ph = mul(ph, w);
        }
        const double centre = double((chunks - 1) * chunk) + 0.5 * double(lastLength - 1);
        addTo(acc, mul(z[chunks - 1], phasor(-std::remainder(hz * centre / double(p.rate), 1.0))));
        return std::sqrt(norm2(acc));
    };

    // A zero-padded transform of the chunk sums finds the peak to half its
    // main lobe; the exact sum is then maximised between its points.
    IfeCTCFFT fft;
    if (Status s = planned(fft, nz); !s) return s;
    Buffer spectrum = allocate(nz);
    if (!spectrum) return Status::resource("not enough memory for the frequency refinement");
    fft.forward(z.get(), spectrum.get());
    const double spacing = double(p.rate) / double(chunk) / double(nz);
    const double reach = 2.0 * p.gridHz();
    double bestHz = 0.0, best = -1.0;
    for (int64_t k = 0; k < nz; ++k) {
        const int64_t centred = k < nz / 2 ? k : k - nz;
        const double hz = double(centred) * spacing;
        if (std::abs(hz) > reach) continue;
        if (norm2(spectrum[k]) > best) best = norm2(spectrum[k]), bestHz = hz;
    }
    outHz = coarseHz + goldenMax(magnitudeAt, bestHz - spacing, bestHz + spacing);
    return Status::ok();
}

// Each recording's SNR per bin, sa and sb, read from its smoothed power
// spectrum over the white floor (a low percentile).
struct BinSnr {
    std::vector<double> a, b;
};

BinSnr binSnr(const std::vector<double>& powA, const std::vector<double>& powB, int64_t segments) {
    const int64_t n = static_cast<int64_t>(powA.size());
    const int64_t reach = std::clamp<int64_t>((32 + segments - 1) / segments, 1, n / 64 + 1);
    auto snrOf = [&](const std::vector<double>& pow) {
        std::vector<double> smooth(static_cast<size_t>(n));
        double run = 0.0;
        for (int64_t k = -reach; k <= reach; ++k) run += pow[(k + n) % n];
        for (int64_t k = 0; k < n; ++k) {
            smooth[k] = run / double(2 * reach + 1);
            run += pow[(k + reach + 1) % n] - pow[(k - reach + n) % n];
        }
        std::vector<double> sorted = smooth;
        std::nth_element(sorted.begin(), sorted.begin() + n / 5, sorted.end());
        const double peak = *std::max_element(smooth.begin(), smooth.end());
        const double floor = std::max(sorted[n / 5], 1e-12 * peak);
        for (double& v : smooth) v = floor > 0 ? std::max(v / floor - 1.0, 0.0) : 1.0;
        return smooth;
    };
    return {snrOf(powA), snrOf(powB)};
}

// Per-bin weights for the delay: the cross-spectrum outside the signal's
// band carries noise alone, and summing it unweighted doubles the spread of
// the delay at low SNR. The maximum-likelihood weight is
// sqrt(sa sb) / (1 + sa + sb): flat across the band when both are clean,
// zero where either holds noise only. A real, non-negative weight keeps the
// peak where the phase ramp puts it.
std::vector<double> bandWeights(const BinSnr& s) {
    std::vector<double> w(s.a.size());
    for (size_t k = 0; k < w.size(); ++k) w[k] = std::sqrt(s.a[k] * s.b[k]) / (1.0 + s.a[k] + s.b[k]);
    return w;
}

// r(x) = (1/n) sum_k y[k] e^(2 pi i k x / n) over centred k: the
// trigonometric interpolation of the circular correlation whose spectrum is y.
double correlationAt(const double2* y, int64_t n, double x) {
    const double2 w = phasor(x / double(n));
    double2 ph{1.0, 0.0};
    double2 acc = y[0];
    for (int64_t k = 1; k < n / 2; ++k) {
        ph = mul(ph, w);
        addTo(acc, mul(y[k], ph));
        addTo(acc, mul(y[n - k], conj(ph)));
    }
    const double nyquist = std::cos(std::numbers::pi * x);
    acc.x += y[n / 2].x * nyquist;
    acc.y += y[n / 2].y * nyquist;
    return std::sqrt(norm2(acc)) / double(n);
}

// y[k] e^(2 pi i (k u / n - turns)) over centred k: the correlation moved
// by -u, its phase turned back by `turns`.
void moveBy(const double2* y, int64_t n, double u, double turns, double2* out) {
    for (int64_t k = 0; k < n; ++k) {
        const int64_t centred = k < n / 2 ? k : k - n;
        out[k] = mul(y[k], phasor(std::remainder(double(centred) * u / double(n) - turns, 1.0)));
    }
}

void addAll(double2* acc, const double2* y, int64_t n) {
    for (int64_t k = 0; k < n; ++k) addTo(acc[k], y[k]);
}

// The carrier, in turns per sample, of the signal the coherent sum y lines
// up (others sharing the recordings add incoherently): the bin where |y|
// (smoothed) peaks picks its band, the contiguous bins around it whose
// effective SNR holds a quarter of that bin's make it, and their
// SNR-weighted centroid is the carrier. The power spectra, unlike y, keep
// the band's shape under a delay drift.
struct Band {
    int64_t lo = 0, hi = 0;  // centred bins, inclusive
    double carrier = 0.0;    // turns per sample
};

Band bandOf(const double2* y, const BinSnr& snr, int64_t n, int64_t segments) {
    const int64_t reach = std::clamp<int64_t>((32 + segments - 1) / segments, 1, n / 64 + 1);
    double run = 0.0, best = -1.0;
    int64_t top = 0;
    for (int64_t k = -reach; k <= reach; ++k) run += std::sqrt(norm2(y[(k + n) % n]));
    for (int64_t k = 0; k < n; ++k) {
        if (run > best) best = run, top = k;
        run += std::sqrt(norm2(y[(k + reach + 1) % n])) - std::sqrt(norm2(y[(k - reach + n) % n]));
    }
    auto g = [&](int64_t c) {
        const size_t k = static_cast<size_t>(((c % n) + n) % n);
        return snr.a[k] * snr.b[k] / (1.0 + snr.a[k] + snr.b[k]);
    };
    // The edges from the effective SNR averaged over n / 256 bins, so that
    // the scatter of single bins (coarse quantisation, low SNR) cannot cut
    // the band short.
    const int64_t wide = std::max(reach, n / 512);
    std::vector<double> smooth(static_cast<size_t>(n));
    run = 0.0;
    for (int64_t k = -wide; k <= wide; ++k) run += g(k);
    for (int64_t k = 0; k < n; ++k) {
        smooth[static_cast<size_t>(k)] = run;
        run += g(k + wide + 1) - g(k - wide);
    }
    auto at = [&](int64_t c) { return smooth[static_cast<size_t>(((c % n) + n) % n)]; };
    const int64_t c = top < n / 2 ? top : top - n;
    const double limit = 0.25 * at(c);
    int64_t lo = c, hi = c;
    while (lo - 1 > c - n / 2 && at(lo - 1) >= limit) --lo;
    while (hi + 1 < c + n / 2 && at(hi + 1) >= limit) ++hi;
    double sw = 0.0, sf = 0.0;
    for (int64_t k = lo; k <= hi; ++k) sw += g(k), sf += g(k) * double(k);
    return {lo, hi, sw > 0 ? sf / sw / double(n) : 0.0};
}

// The peak of the correlation with spectrum y, within a few samples of
// x = centre (within reach), between samples.
double peakNear(const double2* y, double2* scratch, IfeCTCFFT& fft, int64_t n, int64_t centre, int64_t reach) {
    fft.inverse(y, scratch);
    int64_t best = centre;
    for (int64_t l = centre - reach; l <= centre + reach; ++l)
        if (norm2(scratch[l]) > norm2(scratch[best])) best = l;
    return goldenMax([&](double t) { return correlationAt(y, n, t); }, double(best) - 1.0, double(best) + 1.0);
}

// Delay at the refined frequency along the track: the segments' cross-
// spectra, each moved onto the track, summed in blocks. The blocks' own
// peaks give the drift left over from the track (a straight-line fit), the
// blocks moved by it and summed give the delay at the middle, the weighted
// correlation maximised between samples.
struct DelayResult {
    double delay = 0.0;  // samples, at track.mid
    double rate = 0.0;   // samples per sample
    double rho = 0.0;    // correlation coefficient at the peak
    double carrier = 0.0;  // turns per sample
    int64_t bandLo = 0, bandHi = 0;  // centred bins of n of the signal's band
    BinSnr snr;
};

constexpr int64_t kMaxBlocks = 16;
constexpr double kDriftSigmas = 3.0;

// The straight line through the blocks' delays (peakOf(block), samples from
// the track) against their centres: its slope and its value at the middle,
// or none when the slope is within kDriftSigmas standard errors of 0 (the
// scatter about the line), so that noise or quantisation never passes for
// a drift.
struct Drift {
    double slope = 0.0;
    double atMiddle = 0.0;
};

template <class PeakOf>
Drift fitDrift(const std::vector<double>& centres, const std::vector<double>& lengths, double mid, PeakOf peakOf) {
    const size_t m = centres.size();
    std::vector<double> q(m);
    double sw = 0, sc = 0, sq = 0;
    for (size_t i = 0; i < m; ++i) {
        q[i] = peakOf(static_cast<int64_t>(i));
        sw += lengths[i], sc += lengths[i] * (centres[i] - mid), sq += lengths[i] * q[i];
    }
    const double cBar = sc / sw, qBar = sq / sw;
    double sxx = 0, sxy = 0;
    for (size_t i = 0; i < m; ++i) {
        const double c = centres[i] - mid - cBar;
        sxx += lengths[i] * c * c, sxy += lengths[i] * c * (q[i] - qBar);
    }
    if (!(sxx > 0)) return {};
    const double slope = sxy / sxx;
    double rss = 0;
    for (size_t i = 0; i < m; ++i) {
        const double r = q[i] - qBar - slope * (centres[i] - mid - cBar);
        rss += lengths[i] * r * r;
    }
    const double se = std::sqrt(rss / (double(m) - 2.0) / sxx);
    if (!(std::abs(slope) > kDriftSigmas * se)) return {};
    return {slope, qBar - slope * cBar};
}
constexpr double kFixedLagDrift = 16.0;  // samples over the overlap
constexpr int64_t kBandGate = 64;        // lags either side of a detection that pick its band

Status refineDelay(const Plan& p, SampleSource& a, SampleSource& b, const Track& track, double hz, bool ownBand,
                   Progress& progress, int64_t progressBase, DelayResult& out) {
    const int64_t lc = p.segment, n = 2 * lc, half = lc / 2;
    const int64_t blocks = std::min(kMaxBlocks, p.segments);
    Buffer bufA = allocate(n), bufB = allocate(n), sum = allocate(n), weighted = allocate(n), scratch = allocate(n);
    Buffer blockSums = allocate(blocks * n);
    if (!bufA || !bufB || !sum || !weighted || !scratch || !blockSums)
        return Status::resource("not enough memory for the delay refinement");
    IfeCTCFFT fft;
    if (Status s = planned(fft, n); !s) return s;
    std::fill(blockSums.get(), blockSums.get() + blocks * n, double2{0.0, 0.0});
    std::vector<double> centres(static_cast<size_t>(blocks), 0.0), lengths(static_cast<size_t>(blocks), 0.0);
    std::vector<double> powA(static_cast<size_t>(n), 0.0), powB(static_cast<size_t>(n), 0.0);

    const double turnsPerSample = hz / double(p.rate);
    std::vector<double2> shift(static_cast<size_t>(lc));
    for (int64_t j = 0; j < lc; ++j) shift[j] = phasor(std::remainder(turnsPerSample * double(j), 1.0));

    // Delays are measured from this whole lag: the block peaks sit near
    // x = half, and delay = origin + (x - half).
    const int64_t origin = std::llround(track.base);
    WindowReader ra(a, lc), rb(b, n);
    if (Status s = ra.restart(); !s) return s;
    if (Status s = rb.restart(); !s) return s;
    double energyA = 0.0, energyB = 0.0;
    for (int64_t s = 0; s < p.segments; ++s) {
        const int64_t s0 = s * lc;
        const int64_t valid = std::min(lc, p.overlap - s0);
        const int64_t lag = track.lagOf(s0, valid);
        if (Status st = ra.window(s0, bufA.get()); !st) return st;
        if (Status st = rb.window(s0 + lag - half, bufB.get()); !st) return st;
        // The part [from, to) of the segment whose copy b holds: with a delay
        // that is a large share of the recordings, whole segments have none,
        // and counting them would pull the drift fit towards the track.
        const int64_t from = std::clamp<int64_t>(-(s0 + lag), 0, valid);
        const int64_t to = std::clamp<int64_t>(p.sizeB - (s0 + lag), from, valid);
        // The phase runs on from segment to segment, so the sum is coherent.
        const double2 anchor = phasor(
            static_cast<double>(std::remainder(static_cast<long double>(turnsPerSample) * s0, 1.0L)));
        for (int64_t j = 0; j < valid; ++j) {
            bufA[j] = mul(bufA[j], mul(anchor, shift[j]));
            if (j < from || j >= to) continue;
            energyA += norm2(bufA[j]);
            energyB += norm2(bufB[half + j]);
        }
        std::fill(bufA.get() + valid, bufA.get() + n, double2{0.0, 0.0});
        fft.forwardInPlace(bufA.get());
        fft.forwardInPlace(bufB.get());
        for (int64_t k = 0; k < n; ++k) {
            powA[k] += norm2(bufA[k]);
            powB[k] += norm2(bufB[k]);
            bufB[k] = mulConj(bufB[k], bufA[k]);
        }
        // Onto the track: its drift since the middle, less the whole lags
        // the window already moved.
        const double centre = double(s0) + 0.5 * double(valid);
        const double u = track.at(centre) - track.base + double(origin - lag);
        if (u != 0.0 || lag != origin)
            moveBy(bufB.get(), n, u, track.carrier * (track.at(centre) - track.base), bufB.get());
        const int64_t blk = s * blocks / p.segments;
        addAll(blockSums.get() + blk * n, bufB.get(), n);
        centres[blk] += (double(s0) + 0.5 * double(from + to)) * double(to - from);
        lengths[blk] += double(to - from);
        if (!progress.at(progressBase + s0 + valid)) return Status::interrupted();
    }
    out.snr = binSnr(powA, powB, p.segments);
    std::fill(sum.get(), sum.get() + n, double2{0.0, 0.0});
    for (int64_t blk = 0; blk < blocks; ++blk) addAll(sum.get(), blockSums.get() + blk * n, n);
    // With several detections the band is picked from the correlation near
    // this one's lag alone: emitters through the same satellites have FDOAs
    // a few hertz apart, so another's band adds coherently to the sum too
    // when its delay falls within the window.
    if (ownBand) {
        fft.inverse(sum.get(), scratch.get());
        for (int64_t x = 0; x < n; ++x)
            if (std::abs(x - half) > kBandGate) scratch[x] = double2{0.0, 0.0};
        fft.forwardInPlace(scratch.get());
    }
    const Band band = bandOf(ownBand ? scratch.get() : sum.get(), out.snr, n, p.segments);
    out.carrier = band.carrier;
    out.bandLo = band.lo, out.bandHi = band.hi;
    std::vector<double> w = bandWeights(out.snr);
    // Other signals' bands hold only noise for this one.
    if (ownBand)
        for (int64_t k = 0; k < n; ++k) {
            const int64_t c = k < n / 2 ? k : k - n;
            const bool inside = (c >= band.lo && c <= band.hi) || (c + n >= band.lo && c + n <= band.hi) ||
                                (c - n >= band.lo && c - n <= band.hi);
            if (!inside) w[k] = 0.0;
        }
    auto weigh = [&](const double2* y) {
        for (int64_t k = 0; k < n; ++k) weighted[k] = {y[k].x * w[k], y[k].y * w[k]};
    };
    // The blocks summed as they are, or moved by the drift their peaks
    // show; whichever correlates better.
    auto combine = [&](double drift, double carrier, int64_t centre) {
        std::fill(sum.get(), sum.get() + n, double2{0.0, 0.0});
        for (int64_t blk = 0; blk < blocks; ++blk) {
            const double2* y = blockSums.get() + blk * n;
            if (lengths[blk] == 0.0) continue;  // b holds none of it
            if (drift == 0.0) {
                addAll(sum.get(), y, n);
            } else {
                const double u = drift * (centres[blk] - track.mid);
                moveBy(y, n, u, carrier * u, scratch.get());
                addAll(sum.get(), scratch.get(), n);
            }
        }
        weigh(sum.get());
        const double x = peakNear(weighted.get(), scratch.get(), fft, n, centre, 3);
        return std::pair{x, correlationAt(weighted.get(), n, x)};
    };
    // The blocks b holds some of: the drift is fitted through them alone.
    std::vector<int64_t> held;
    std::vector<double> heldCentres, heldLengths;
    for (int64_t blk = 0; blk < blocks; ++blk) {
        if (lengths[blk] == 0.0) continue;
        centres[blk] /= lengths[blk];
        held.push_back(blk);
        heldCentres.push_back(centres[blk]);
        heldLengths.push_back(lengths[blk]);
    }
    const Drift fit = held.size() >= 4 ? fitDrift(heldCentres, heldLengths, track.mid, [&](int64_t i) {
        weigh(blockSums.get() + held[static_cast<size_t>(i)] * n);
        // Anywhere in the middle half of the window: the blocks of a long
        // recording drift far from the lag the first segments gave.
        return peakNear(weighted.get(), scratch.get(), fft, n, half, half / 2) - double(half);
    }) : Drift{};
    const double drift = fit.slope;
    auto [x, level] = combine(0.0, 0.0, half);
    if (drift != 0.0) {
        // Moved, the blocks peak where the line is at the middle.
        auto [x2, level2] = combine(drift, out.carrier, half + std::llround(fit.atMiddle));
        if (level2 > level)
            x = x2;
        else
            combine(0.0, 0.0, half);
    }
    out.delay = double(origin) + (x - double(half));
    // The drift the fit shows stands even when moving by it did not help
    // here (the frequency from a lag the drift left behind): the next pass
    // follows it.
    out.rate = track.rate + drift;
    const double denom = std::sqrt(energyA * energyB);
    out.rho = denom > 0 ? correlationAt(sum.get(), n, x) / denom : 0.0;
    return Status::ok();
}

// One detection refined: frequency, then delay along the track; once more
// along the drift found when it moves the delay by a quarter sample.
Status refinePeak(const Plan& p, SampleSource& a, SampleSource& b, const Peak& peak, bool ownBand,
                  Progress& progress, int64_t progressBase, CafEstimate& e) {
    const double mid = 0.5 * double(p.overlap);
    Track track{double(peak.lag), 0.0, mid};
    DelayResult d;
    for (int pass = 0; pass < 2; ++pass) {
        // On the coarse grid: the refinement's tables repeat with its period.
        const double coarseHz = pass == 0 ? double(peak.row) * p.gridHz()
                                          : std::round(e.frequencyHz / p.gridHz()) * p.gridHz();
        // The frequency from one fixed lag, at the middle, while the drift
        // keeps most of the overlap within the correlation's main lobe: the
        // carrier's phase across the window's moves is only as good as the
        // carrier's estimate.
        Track fixed = track;
        if (std::abs(track.rate) * double(p.overlap) <= kFixedLagDrift) fixed.rate = 0.0;
        if (Status s = refineFrequency(p, a, b, fixed, coarseHz, progress, progressBase, e.frequencyHz); !s)
            return s;
        if (Status s = refineDelay(p, a, b, track, e.frequencyHz, ownBand, progress, progressBase + p.overlap, d); !s)
            return s;
        if (pass == 1 || std::abs(d.rate) * double(p.overlap) <= 0.25) break;
        track = Track{d.delay, d.rate, mid, d.carrier};
    }
    e.delaySamples = d.delay;
    e.delayRate = d.rate;
    e.middleSample = mid;
    const double rho = std::clamp(d.rho, 1e-12, 1.0 - 1e-12);
    e.snrDb = toDb(rho / (1.0 - rho));
    e.binSnr.resize(d.snr.a.size());
    for (size_t k = 0; k < e.binSnr.size(); ++k)
        e.binSnr[k] = d.snr.a[k] * d.snr.b[k] / (1.0 + d.snr.a[k] + d.snr.b[k]);
    e.binHz = double(p.rate) / double(e.binSnr.size());
    e.bandLowHz = double(d.bandLo) * e.binHz;
    e.bandHighHz = double(d.bandHi + 1) * e.binHz;
    return Status::ok();
}

}  // namespace

Status estimateCafAll(SampleSource& a, SampleSource& b, const CafOptions& options, std::vector<CafEstimate>& out) {
    out.clear();
    Plan p;
    if (Status s = makePlan(options, a.size(), b.size(), p); !s) return s;
    CafEstimate base;
    base.samplesUsed = p.overlap;
    base.segmentLength = static_cast<int>(p.segment);
    base.delayWindow = p.window;
    base.frequencyBinHz = double(p.rate) / double(p.overlap);
    base.middleSample = 0.5 * double(p.overlap);

    const int64_t coarseWork = p.coarseSegments * p.segment;
    Coarse coarse;
    {
        Progress progress(options.progress, coarseWork + 2 * p.overlap);
        CoarseSearch search(p, a, b);
        if (Status s = search.run(progress, std::max(1, options.maxDetections), coarse); !s) return s;
    }
    base.thresholdDb = toDb(coarse.threshold);
    const int64_t found = coarse.detected ? static_cast<int64_t>(coarse.peaks.size()) : 0;
    Progress progress(options.progress, coarseWork + 2 * p.overlap * std::max<int64_t>(1, found));
    for (size_t i = 0; i < std::max<size_t>(1, coarse.peaks.size()); ++i) {
        CafEstimate e = base;
        const Peak pk = coarse.peaks.empty() ? Peak{} : coarse.peaks[i];
        e.delaySamples = double(pk.lag);
        e.frequencyHz = double(pk.row) * p.gridHz();
        e.psrDb = coarse.sidelobe > 0 ? toDb(pk.power / coarse.sidelobe) : std::numeric_limits<double>::infinity();
        e.peakToFloorDb = coarse.floor > 0 ? toDb(pk.power / coarse.floor) : 0.0;
        e.detected = coarse.detected;
        if (e.detected)
            if (Status s = refinePeak(p, a, b, pk, coarse.peaks.size() > 1, progress, coarseWork + 2 * p.overlap * int64_t(i), e); !s)
                return s;
        e.delaySeconds = e.delaySamples / double(p.rate);
        out.push_back(std::move(e));
        if (!coarse.detected) break;
    }
    return Status::ok();
}

Status estimateCaf(SampleSource& a, SampleSource& b, const CafOptions& options, CafEstimate& out) {
    std::vector<CafEstimate> all;
    if (Status s = estimateCafAll(a, b, options, all); !s) return s;
    out = all.front();
    return Status::ok();
}

Status estimateCaf(std::span<const double2> a, std::span<const double2> b, const CafOptions& options,
                   CafEstimate& out) {
    ArraySource sa(a), sb(b);
    return estimateCaf(sa, sb, options, out);
}

Status estimateCafFiles(const char* pathA, const char* pathB, const CafOptions& options, CafEstimate& out,
                        SampleFormat formatA, SampleFormat formatB) {
    IqFileSource sa, sb;
    if (Status s = sa.open(pathA, formatA); !s) return s;
    if (Status s = sb.open(pathB, formatB); !s) return s;
    return estimateCaf(sa, sb, options, out);
}

Status estimateCafAllFiles(const char* pathA, const char* pathB, const CafOptions& options,
                           std::vector<CafEstimate>& out, SampleFormat formatA, SampleFormat formatB) {
    IqFileSource sa, sb;
    if (Status s = sa.open(pathA, formatA); !s) return s;
    if (Status s = sb.open(pathB, formatB); !s) return s;
    return estimateCafAll(sa, sb, options, out);
}

}  // namespace corvane::verify
