#include "verify/caf.h"

#include <algorithm>
#include <cmath>
#include <limits>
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
constexpr int64_t kMaxFft = int64_t{1} << 22;
constexpr double kCoarseWork = 0x1p31;                // transform points of the coarse search, about 30 s
constexpr int64_t kMaxChunks = int64_t{1} << 20;       // chunk sums of the frequency pass
constexpr int64_t kLagGuard = 8;    // main-lobe half-width in lags (two symbols)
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
    int64_t segments = 0;  // over the overlap
    int64_t coarseSegments = 0;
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

// The coarse surface, reduced to what detection and the refinement need.
struct Coarse {
    int64_t lag = 0;    // samples
    int64_t row = 0;    // grid frequencies from 0
    double peak = 0.0;
    double sidelobe = 0.0;
    double floor = 0.0;
    double cells = 0.0;
};

class CoarseSearch {
public:
    CoarseSearch(const Plan& p, SampleSource& a, SampleSource& b) : p_(p), a_(a), b_(b) {}

    Status run(Progress& progress, Coarse& out) {
        const int64_t n = p_.fft, k = p_.coarseSegments;
        specA_ = allocate(k * n);
        specB_ = allocate(k * n);
        work_ = allocate(n);
        if (!specA_ || !specB_ || !work_) return Status::resource("not enough memory for the coarse search");
        if (Status s = planned(fft_, n); !s) return s;
        if (Status s = loadSpectra(); !s) return s;

        const int64_t lags = 2 * p_.window + 1;
        acc_.assign(static_cast<size_t>(lags), 0.0);
        double total = 0.0;
        std::vector<double> rowMax(static_cast<size_t>(2 * p_.rows + 1));
        for (int64_t r = -p_.rows; r <= p_.rows; ++r) {
            accumulateRow(r);
            double best = -1.0;
            for (int64_t l = 0; l < lags; ++l) {
                total += acc_[l];
                if (acc_[l] > best) best = acc_[l];
                if (acc_[l] > out.peak) out.peak = acc_[l], out.lag = l - p_.window, out.row = r;
            }
            rowMax[static_cast<size_t>(r + p_.rows)] = best;
            if (!progress.at(k * p_.segment * (r + p_.rows + 1) / (2 * p_.rows + 1)))
                return Status::interrupted();
        }
        // Sidelobes and floor exclude the main lobe: the rows next to the
        // peak are formed again to see which of their lags lie inside it.
        double excludedSum = 0.0, excludedCells = 0.0;
        for (int64_t r = -p_.rows; r <= p_.rows; ++r) {
            if (std::abs(r - out.row) > kFreqGuard) {
                out.sidelobe = std::max(out.sidelobe, rowMax[static_cast<size_t>(r + p_.rows)]);
                continue;
            }
            accumulateRow(r);
            for (int64_t l = 0; l < lags; ++l) {
                if (std::abs(l - p_.window - out.lag) <= kLagGuard) {
                    excludedSum += acc_[l];
                    excludedCells += 1.0;
                } else {
                    out.sidelobe = std::max(out.sidelobe, acc_[l]);
                }
            }
        }
        out.cells = double(lags) * double(2 * p_.rows + 1);
        out.floor = (total - excludedSum) / std::max(1.0, out.cells - excludedCells);
        return Status::ok();
    }

private:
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
            const int64_t s0 = s * lc;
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
};

// Frequency of b conj(a) at the coarse lag, refined between grid points.
Status refineFrequency(const Plan& p, SampleSource& a, SampleSource& b, int64_t lag, double coarseHz,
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
    for (int64_t s = 0; s < p.segments; ++s) {
        const int64_t s0 = s * lc;
        if (Status st = ra.window(s0, bufA.get()); !st) return st;
        if (Status st = rb.window(s0 + lag, bufB.get()); !st) return st;
        const int64_t valid = std::min(lc, p.overlap - s0);
        for (int64_t j = 0; j < valid; ++j) {
            const int64_t g = s0 + j;
            addTo(z[g / chunk], mul(mulConj(bufB[j], bufA[j]), unshift[g % period]));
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

// Per-bin weights for the delay: the cross-spectrum outside the signal's
// band carries noise alone, and summing it unweighted doubles the spread of
// the delay at low SNR. With each recording's SNR per bin, sa and sb, read
// from its smoothed power spectrum over the white floor (a low percentile),
// the maximum-likelihood weight is sqrt(sa sb) / (1 + sa + sb): flat across
// the band when both are clean, zero where either holds noise only. A real,
// non-negative weight keeps the peak where the phase ramp puts it.
std::vector<double> bandWeights(const std::vector<double>& powA, const std::vector<double>& powB,
                                int64_t segments) {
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
    const std::vector<double> sa = snrOf(powA), sb = snrOf(powB);
    std::vector<double> w(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) w[k] = std::sqrt(sa[k] * sb[k]) / (1.0 + sa[k] + sb[k]);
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

// Delay at the refined frequency: cross-spectra of all segments summed,
// the weighted correlation maximised between samples.
struct DelayResult {
    double delay = 0.0;  // samples
    double rho = 0.0;    // correlation coefficient at the peak
};

Status refineDelay(const Plan& p, SampleSource& a, SampleSource& b, int64_t lag, double hz, Progress& progress,
                   int64_t progressBase, DelayResult& out) {
    const int64_t lc = p.segment, n = 2 * lc, half = lc / 2;
    Buffer bufA = allocate(n), bufB = allocate(n), sum = allocate(n), weighted = allocate(n);
    if (!bufA || !bufB || !sum || !weighted) return Status::resource("not enough memory for the delay refinement");
    IfeCTCFFT fft;
    if (Status s = planned(fft, n); !s) return s;
    std::fill(sum.get(), sum.get() + n, double2{0.0, 0.0});
    std::vector<double> powA(static_cast<size_t>(n), 0.0), powB(static_cast<size_t>(n), 0.0);

    const double turnsPerSample = hz / double(p.rate);
    std::vector<double2> shift(static_cast<size_t>(lc));
    for (int64_t j = 0; j < lc; ++j) shift[j] = phasor(std::remainder(turnsPerSample * double(j), 1.0));

    WindowReader ra(a, lc), rb(b, n);
    if (Status s = ra.restart(); !s) return s;
    if (Status s = rb.restart(); !s) return s;
    double energyA = 0.0, energyB = 0.0;
    for (int64_t s = 0; s < p.segments; ++s) {
        const int64_t s0 = s * lc;
        if (Status st = ra.window(s0, bufA.get()); !st) return st;
        if (Status st = rb.window(s0 + lag - half, bufB.get()); !st) return st;
        const int64_t valid = std::min(lc, p.overlap - s0);
        // The phase runs on from segment to segment, so the sum is coherent.
        const double2 anchor = phasor(
            static_cast<double>(std::remainder(static_cast<long double>(turnsPerSample) * s0, 1.0L)));
        for (int64_t j = 0; j < valid; ++j) {
            bufA[j] = mul(bufA[j], mul(anchor, shift[j]));
            energyA += norm2(bufA[j]);
            energyB += norm2(bufB[half + j]);
        }
        std::fill(bufA.get() + valid, bufA.get() + n, double2{0.0, 0.0});
        fft.forwardInPlace(bufA.get());
        fft.forwardInPlace(bufB.get());
        for (int64_t k = 0; k < n; ++k) {
            addTo(sum[k], mulConj(bufB[k], bufA[k]));
            powA[k] += norm2(bufA[k]);
            powB[k] += norm2(bufB[k]);
        }
        if (!progress.at(progressBase + s0 + valid)) return Status::interrupted();
    }

    const std::vector<double> w = bandWeights(powA, powB, p.segments);
    for (int64_t k = 0; k < n; ++k) weighted[k] = {sum[k].x * w[k], sum[k].y * w[k]};
    // Lag 0 of the window sits at x = half.
    fft.inverse(weighted.get(), bufA.get());
    int64_t best = half;
    for (int64_t l = half - 3; l <= half + 3; ++l)
        if (norm2(bufA[l]) > norm2(bufA[best])) best = l;
    const double x = goldenMax([&](double t) { return correlationAt(weighted.get(), n, t); }, double(best) - 1.0,
                               double(best) + 1.0);
    out.delay = double(lag) + (x - double(half));
    const double denom = std::sqrt(energyA * energyB);
    out.rho = denom > 0 ? correlationAt(sum.get(), n, x) / denom : 0.0;
    return Status::ok();
}

}  // namespace

Status estimateCaf(SampleSource& a, SampleSource& b, const CafOptions& options, CafEstimate& out) {
    out = CafEstimate{};
    Plan p;
    if (Status s = makePlan(options, a.size(), b.size(), p); !s) return s;
    out.samplesUsed = p.overlap;
    out.segmentLength = static_cast<int>(p.segment);
    out.delayWindow = p.window;
    out.frequencyBinHz = double(p.rate) / double(p.overlap);

    const int64_t coarseWork = p.coarseSegments * p.segment;
    Progress progress(options.progress, coarseWork + 2 * p.overlap);
    Coarse coarse;
    {
        CoarseSearch search(p, a, b);
        if (Status s = search.run(progress, coarse); !s) return s;
    }
    const double coarseHz = double(coarse.row) * p.gridHz();
    out.delaySamples = double(coarse.lag);
    out.frequencyHz = coarseHz;
    out.psrDb = coarse.sidelobe > 0 ? toDb(coarse.peak / coarse.sidelobe) : std::numeric_limits<double>::infinity();
    out.peakToFloorDb = coarse.floor > 0 ? toDb(coarse.peak / coarse.floor) : 0.0;
    // A cell of noise alone exceeds t times the mean with probability
    // e^-t at most (fewer than one segment's worth of averaging only lowers
    // it): the threshold keeps the chance of any false peak below kFalseAlarm.
    out.thresholdDb = toDb(std::log(coarse.cells / kFalseAlarm));
    out.detected = out.peakToFloorDb >= out.thresholdDb && out.psrDb >= kMinPsrDb;
    if (out.detected) {
        if (Status s = refineFrequency(p, a, b, coarse.lag, coarseHz, progress, coarseWork, out.frequencyHz); !s)
            return s;
        DelayResult d;
        if (Status s = refineDelay(p, a, b, coarse.lag, out.frequencyHz, progress, coarseWork + p.overlap, d); !s)
            return s;
        out.delaySamples = d.delay;
        const double rho = std::clamp(d.rho, 1e-12, 1.0 - 1e-12);
        out.snrDb = toDb(rho / (1.0 - rho));
    }
    out.delaySeconds = out.delaySamples / double(p.rate);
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

}  // namespace corvane::verify
