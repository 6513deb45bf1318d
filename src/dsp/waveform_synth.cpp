/*
 * Makes the samples of a modulated carrier, shaped noise or a plain tone for any range of sample
 * indices. The constructor checks the spec, builds the pulse table and, where the sample rate is a
 * whole multiple of the symbol rate, computes the taps of each phase once. render() then works in
 * pieces: railSums() where lookup tables exist, pulseSums() otherwise, both leaving samples around
 * zero frequency in the caller's buffer, which rotate() turns to the carrier in place. Symbols,
 * phases and carrier angles all follow from the absolute sample index, so blocks can be made in
 * whatever order; the members written along the way are scratch.
 */
#include "dsp/waveform_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>

#include "core/int_math.h"
#include "kernels/kernels.h"

namespace corvane {

namespace {

// The carrier's phase is taken afresh every kAnchor samples (at multiples
// of kAnchor, whatever the block boundaries) and turned on from there.
constexpr int64_t kAnchor = 64;
// Samples whose pulse sums go to the kernel at once.
constexpr int32_t kBatch = 64;
// Samples rendered from one window of symbols: it stays in the nearest
// caches, and no block needs a window of its own size.
constexpr int64_t kPiece = 4096;

std::string hz(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g Hz", v);
    return buf;
}

Status checkBand(const WaveformSpec& s, double fs) {
    // The negated comparisons here and below also refuse NaN, which fails every ordered test. The
    // band is worked out only once the rate and roll-off are known to be usable.
    if (!std::isfinite(s.symbolRate) || !(s.symbolRate > 0.0))
        return Status::invalid("symbol rate must be a positive number of symbols/s");
    if (!(s.rolloff > 0.0 && s.rolloff <= 1.0)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.9g", s.rolloff);
        return Status::invalid(std::string("roll-off ") + buf + " is outside (0, 1]");
    }
    if (s.pulseSymbols < 1 || s.pulseSymbols > kMaxPulseSymbols)
        return Status::invalid("pulse length must be 1 to " + std::to_string(kMaxPulseSymbols) + " symbols");
    const double band = occupiedBandwidth(s);
    // A band of exactly the allowed share passes. 1 Msymbol/s at roll-off 0.25 occupies 1.25 MHz
    // and so needs a sample rate of at least 1.5625 MHz.
    if (band > kMaxBandShare * fs)
        return Status::invalid("occupied band (1 + roll-off) x symbol rate = " + hz(band) +
                               " exceeds 0.8 of the sample rate (" + hz(kMaxBandShare * fs) + ")");
    return Status::ok();
}

}  // namespace

double occupiedBandwidth(const WaveformSpec& spec) {
    // A tone gives 0 whatever its symbol rate and roll-off hold, as validateWaveform() never
    // checks those two for it.
    return spec.modulation == Modulation::Cw ? 0.0 : (1.0 + spec.rolloff) * spec.symbolRate;
}

BandEdges bandEdges(const WaveformSpec& spec) {
    const double half = occupiedBandwidth(spec) / 2.0;
    return {spec.carrierHz - half, spec.carrierHz + half};
}

WaveformSpec bandLimitedNoise(double bandwidthHz, double carrierHz, double rolloff) {
    WaveformSpec s;
    s.modulation = Modulation::Noise;
    s.rolloff = rolloff;
    // Inverts occupiedBandwidth(): 110 kHz at roll-off 0.1 becomes 100,000 values/s, which occupy
    // 110 kHz again. Nothing is checked here; the arguments are judged when the spec is validated.
    s.symbolRate = bandwidthHz / (1.0 + rolloff);
    s.carrierHz = carrierHz;
    return s;
}

ApskRings ringsOf(const WaveformSpec& spec) { return spec.rings ? *spec.rings : defaultApskRings(spec.modulation); }

Status validateWaveform(const WaveformSpec& s, double fs) {
    if (!std::isfinite(fs) || !(fs > 0.0)) return Status::invalid("sample rate must be a positive number");
    if (s.modulation != Modulation::Cw)
        if (Status st = checkBand(s, fs); !st) return st;
    if (Status st = checkApskRings(s.modulation, ringsOf(s)); !st) return st;
    const BandEdges e = bandEdges(s);
    // A band may touch half the sample rate, but a tone may not sit on it, since +fs/2 and -fs/2
    // are the same frequency once sampled. At 10 MHz, a 2.5 MHz band may be centred up to 3.75 MHz
    // away, a tone anywhere short of 5 MHz.
    const bool tone = e.lowerHz == e.upperHz;
    if (!std::isfinite(s.carrierHz) || e.lowerHz < -fs / 2.0 || e.upperHz > fs / 2.0 ||
        (tone && std::fabs(s.carrierHz) >= fs / 2.0))
        return Status::invalid("carrier " + hz(s.carrierHz) + " puts the band [" + hz(e.lowerHz) + ", " +
                               hz(e.upperHz) + "] outside the recording's band [" + hz(-fs / 2.0) + ", " +
                               hz(fs / 2.0) + "]");
    return Status::ok();
}

WaveformSynth::WaveformSynth(const WaveformSpec& spec, double sampleRate, uint32_t seed)
    : spec_(spec),
      sampleRate_(sampleRate),
      symbols_(seed, constellation(spec.modulation, ringsOf(spec))),
      cyclesPerSample_(spec.carrierHz / sampleRate) {
    // The initialisers above have already run on the unchecked spec; the pulse table and phase
    // plan below rely on the ranges checked here.
    if (Status s = validateWaveform(spec, sampleRate); !s) throw std::invalid_argument(s.message());
    if (spec.modulation != Modulation::Cw) {
        table_ = std::make_shared<const PulseTable>(spec.pulse, spec.rolloff, spec.pulseSymbols);
        // The constellation has unit average power, so the pulse's energy is the only scale left
        // to undo. A tone has no pulse and keeps the factor 1.
        amplitude_ = 1.0 / std::sqrt(table_->energy());
        planPhases();
    }
    stepRotors_.resize(kAnchor);
    for (int64_t k = 0; k < kAnchor; ++k) {
        const double a = 2.0 * std::numbers::pi * cyclesPerSample_ * static_cast<double>(k);
        stepRotors_[static_cast<size_t>(k)] = {std::cos(a), std::sin(a)};
    }
}

void WaveformSynth::planPhases() {
    constexpr double kMaxPeriod = 4096;
    // Looks for a whole number of samples per symbol: 10 MHz over 2.5 Msymbol/s gives 4, while 3
    // Msymbol/s gives 3.33 and returns, leaving samplesPerSymbol_ at 0. Multiplying back catches a
    // quotient that was merely rounded to a whole number. Needs table_ to be built already.
    const double period = sampleRate_ / spec_.symbolRate;
    const auto S = static_cast<int64_t>(period);
    if (period > kMaxPeriod || static_cast<double>(S) != period || spec_.symbolRate * period != sampleRate_) return;
    if (isOffset(spec_.modulation) && S % 2 != 0) return;  // the quadrature rail falls between samples
    const auto taps = static_cast<size_t>(table_->taps());
    phaseTaps_.resize(static_cast<size_t>(S) * taps);
    // Phase j at the fraction j / S: what the general path computes where
    // that is exact (S a power of two), nearer the true instant elsewhere.
    for (int64_t j = 0; j < S; ++j)
        table_->tapsAt(static_cast<double>(j) / static_cast<double>(S), phaseTaps_.data() + static_cast<size_t>(j) * taps);
    // Set only after phaseTaps_ is filled, because a value above 0 is what tells pulseSums() to
    // read that array.
    samplesPerSymbol_ = S;
    rails_ = RailTables::make(constellation(spec_.modulation, ringsOf(spec_)), phaseTaps_.data(), S,
                              static_cast<int32_t>(taps));
}

// Writes the object's scratch buffers even though the result depends only on the arguments, so
// threads rendering at the same time each need their own copy of the synthesiser.
void WaveformSynth::render(int64_t first, int64_t count, double2* out, double gain) {
    if (count <= 0) return;
    if (first < 0) throw std::invalid_argument("waveform samples start at 0");
    // The gain comes after the carrier's turn, with the sums when there is none.
    const bool turn = cyclesPerSample_ != 0.0;
    // The gain must be applied exactly once and last: with a carrier the sums get 1 and rotate()
    // multiplies, without one the sums take it themselves.
    const double sumGain = turn ? 1.0 : gain;
    if (spec_.modulation == Modulation::Cw) {
        for (int64_t i = 0; i < count; ++i) out[i] = {sumGain * 1.0, sumGain * 0.0};
    } else {
        for (int64_t done = 0; done < count; done += kPiece) {
            const int64_t n = std::min(kPiece, count - done);
            // rails_ can be empty even when samplesPerSymbol_ is set; pulseSums() then still uses
            // the per-phase taps.
            if (rails_) railSums(first + done, n, out + done, sumGain);
            else pulseSums(first + done, n, out + done, sumGain);
        }
    }
    if (turn) rotate(first, count, out, gain);
}

void WaveformSynth::pulseSums(int64_t first, int64_t count, double2* out, double gain) {
    const PulseTable& table = *table_;
    const int32_t L = table.taps();
    const bool offset = isOffset(spec_.modulation);
    const double rs = spec_.symbolRate, fs = sampleRate_;
    auto symbolTime = [&](int64_t n) { return static_cast<double>(n) * rs / fs; };
    // The quadrature rail of offset QPSK reads its symbols half a period later.
    const double lag = offset ? 0.5 : 0.0;
    // The window starts at the earliest symbol either rail needs, hence the lag here, and ends
    // (exclusive) after the last tap of the last in-phase sample, which is never behind the
    // quadrature one. Early samples make lo negative, so symbols before index 0 are drawn too.
    const int64_t lo = static_cast<int64_t>(std::floor(symbolTime(first) - lag)) - table.offset();
    const int64_t hi = static_cast<int64_t>(std::floor(symbolTime(first + count - 1))) - table.offset() + L;
    window_.resize(static_cast<size_t>(hi - lo));
    symbols_.draw(lo, hi - lo, window_.data());
    // Symbol m sits at window_[m - lo]; the taps of a sample whose symbol
    // time has the whole part fl start at symbol fl - offset.
    const int64_t base = -lo - table.offset();
    const kernels::Table& k = kernels::table();
    const double* taps[2][kBatch];
    int64_t at[2][kBatch];
    double2 sums[2][kBatch];
    for (int64_t i0 = 0; i0 < count; i0 += kBatch) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(kBatch, count - i0));
        if (samplesPerSymbol_ > 0) {
            // Symbol and phase of the batch's first sample, then counted on.
            const int64_t S = samplesPerSymbol_;
            const double* phases = phaseTaps_.data();
            for (int rail = 0; rail < (offset ? 2 : 1); ++rail) {
                // The offset rail is the same stream read S / 2 samples earlier. With S = 4,
                // sample 10 is symbol 2, phase 2 in phase and symbol 2, phase 0 in quadrature.
                const int64_t i = first + i0 - (rail == 1 ? S / 2 : 0);  // >= -S / 2
                // Has to round down: sample 0 of the offset rail has i = -2 for S = 4, which is
                // symbol -1, phase 2. Truncating division would give symbol 0 and a negative
                // phase, reading ahead of the table.
                int64_t m = floorDiv(i, S), j = i - m * S;
                for (int32_t q = 0; q < n; ++q) {
                    taps[rail][q] = phases + j * L;
                    at[rail][q] = m + base;
                    if (++j == S) j = 0, ++m;
                }
            }
        } else {
            for (int32_t q = 0; q < n; ++q) {
                // Computed from the absolute index for each sample rather than by adding a step,
                // so rounding doesn't build up and a block's start can't change the bits.
                const double u = symbolTime(first + i0 + q);
                const double fl = std::floor(u);
                taps[0][q] = tapsFor(u - fl, static_cast<size_t>(q));
                at[0][q] = static_cast<int64_t>(fl) + base;
                if (offset) {
                    const double uq = u - lag;
                    const double flq = std::floor(uq);
                    // The quadrature taps use the second half of the batch's room, places 64 to
                    // 127, because the in-phase taps are still waiting for the kernel.
                    taps[1][q] = tapsFor(uq - flq, static_cast<size_t>(kBatch + q));
                    at[1][q] = static_cast<int64_t>(flq) + base;
                }
            }
        }
        k.pulseSums(taps[0], window_.data(), at[0], n, L, sums[0]);
        if (offset) k.pulseSums(taps[1], window_.data(), at[1], n, L, sums[1]);
        // Each rail supplies one component: x always from the first sums, y from the second for
        // offset QPSK. The amplitude goes in before the gain; regrouping the factors could change
        // the last bits.
        for (int32_t q = 0; q < n; ++q)
            out[i0 + q] = {gain * (amplitude_ * sums[0][q].x), gain * (amplitude_ * sums[offset ? 1 : 0][q].y)};
        keepNewTaps();
    }
}

void WaveformSynth::railSums(int64_t first, int64_t count, double2* out, double gain) {
    const RailTables& t = *rails_;
    const int64_t S = samplesPerSymbol_, off = table_->offset();
    const int64_t lag = isOffset(spec_.modulation) ? S / 2 : 0;  // the quadrature rail's, in samples
    // Same window as in pulseSums(), in whole-number arithmetic and holding point indices instead
    // of points.
    const int64_t lo = floorDiv(first - lag, S) - off;
    const int64_t n = floorDiv(first + count - 1, S) - off + table_->taps() - lo;
    indices_.resize(static_cast<size_t>(n));
    symbols_.drawIndices(lo, n, indices_.data());
    for (int r = 0; r < 2; ++r) {
        patterns_[r].resize(static_cast<size_t>(n));
        t.patterns(r, indices_.data(), n, patterns_[r].data());
    }
    // Window place of each rail's first taps, and their phase.
    const int64_t m = floorDiv(first, S), mq = floorDiv(first - lag, S);
    t.sums(S, first - m * S, m - off - lo, first - lag - mq * S, mq - off - lo, patterns_[0].data(),
           patterns_[1].data(), count, amplitude_, gain, out);
}

// The pointer must stay good until the kernel has read the whole batch, so taps computed here go
// into the caller's own `room`, which has to differ for each sample and rail of a batch.
const double* WaveformSynth::tapsFor(double f, size_t room) {
    constexpr int kSlotBits = 4;
    const auto taps = static_cast<size_t>(table_->taps());
    if (cachedFraction_.empty()) {
        cachedFraction_.assign(size_t{1} << kSlotBits, NAN);  // matches no fraction
        tapCache_.resize(cachedFraction_.size() * taps);
        batchTaps_.resize(2 * kBatch * taps);
    }
    if (skipCache_ > 0) {  // the same taps, made without looking for them
        double* h = batchTaps_.data() + room * taps;
        table_->tapsAt(f, h);
        return h;
    }
    uint64_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const size_t slot = static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
    if (cachedFraction_[slot] == f) {
        ++cacheHits_;
        return tapCache_.data() + slot * taps;
    }
    double* h = batchTaps_.data() + room * taps;
    table_->tapsAt(f, h);
    newTaps_.push_back({slot, room, f});
    return h;
}

void WaveformSynth::keepNewTaps() {
    // A batch without a hit (a ratio whose fractions never repeat) stops the
    // lookups for a while; they are tried again now and then.
    constexpr int kBatchesWithoutLookups = 63;
    if (skipCache_ > 0) {
        --skipCache_;
        return;
    }
    if (cacheHits_ == 0 && !newTaps_.empty()) {
        skipCache_ = kBatchesWithoutLookups;
        newTaps_.clear();
        return;
    }
    cacheHits_ = 0;
    const auto taps = static_cast<size_t>(table_->taps());
    for (const NewTaps& t : newTaps_) {
        std::copy_n(batchTaps_.data() + t.room * taps, taps, tapCache_.data() + t.slot * taps);
        cachedFraction_[t.slot] = t.fraction;
    }
    newTaps_.clear();
}

void WaveformSynth::rotate(int64_t first, int64_t count, double2* out, double gain) const {
    // Times 1 is no change: the turn alone, without the multiplications.
    if (gain == 1.0) rotateTimes<false>(first, count, out, gain);
    else rotateTimes<true>(first, count, out, gain);
}

template <bool kGain>
void WaveformSynth::rotateTimes(int64_t first, int64_t count, double2* out, double gain) const {
    int64_t n = first;
    const int64_t end = first + count;
    while (n < end) {
        // Going back to a multiple of 64 makes a sample's angle independent of where the block
        // began. Starting at 100, the anchor is 64, the first rotor is number 36 and the run stops
        // at 128. Relies on n not being negative, which render() ensures.
        const int64_t anchor = n - n % kAnchor;
        const double cycles = static_cast<double>(anchor) * cyclesPerSample_;
        // Whole turns are dropped before the sine and cosine, keeping the angle small far into a
        // recording. floor() leaves a fraction from 0 up for negative carriers as well.
        const double turn = 2.0 * std::numbers::pi * (cycles - std::floor(cycles));
        const double c = std::cos(turn), s = std::sin(turn);
        const int64_t stop = std::min(end, anchor + kAnchor);
        for (; n < stop; ++n) {
            const double2 r = stepRotors_[static_cast<size_t>(n - anchor)];
            const double ru = c * r.x - s * r.y, rw = c * r.y + s * r.x;
            double2& v = out[n - first];
            // Kept because v.x is overwritten before v.y is computed from it.
            const double x = v.x;
            if constexpr (kGain) {
                v.x = gain * (x * ru - v.y * rw);
                v.y = gain * (x * rw + v.y * ru);
            } else {
                v.x = x * ru - v.y * rw;
                v.y = x * rw + v.y * ru;
            }
        }
    }
}

}  // namespace corvane
