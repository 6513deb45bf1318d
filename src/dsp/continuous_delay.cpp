/*
 * Finds, for each output n, the window of kTaps input samples around n - D(n) and blends it
 * through the interpolator table. The constructor derives latency and reach from the delay range,
 * prepare() sizes the history from them, and process() appends a block, then renders latency_
 * samples behind it. In render(), points() evaluates the law and checks its range, windows lying
 * wholly in the history go to the kernel in stretches, and renderOne() handles those at the edges.
 */
#include "dsp/continuous_delay.h"

#include <algorithm>
#include <cmath>

#include "dsp/interpolator_table.h"
#include "kernels/line_kernels.h"

namespace corvane {

namespace {

constexpr int32_t kTaps = kernels::kInterpolatorTaps;
static_assert(SampleHistory::kRun >= kTaps, "a window must lie contiguously in the history");
constexpr double kLargestRange = 1125899906842624.0;  // 2^50
// Outputs handed to the kernel at once.
constexpr int32_t kRun = 256;

}  // namespace

ContinuousDelay::ContinuousDelay(const Settings& settings) : settings_(settings) {
    const double lo = settings.minDelay, hi = settings.maxDelay;
    usable_ = std::fabs(lo) <= kLargestRange && std::fabs(hi) <= kLargestRange && lo <= hi;
    if (!usable_) return;
    // Output n reads input up to floor(n - D) + kInterpolatorHalf, and down
    // to n - ceil(D) - (kInterpolatorHalf - 1).
    latency_ = std::max<int64_t>(0, static_cast<int64_t>(std::floor(-lo)) + kInterpolatorHalf);
    // Can be negative when the whole range is: for a constant -100 it is kInterpolatorHalf - 101,
    // which cancels most of latency_ and keeps the history short.
    reach_ = static_cast<int64_t>(std::ceil(hi)) + kInterpolatorHalf - 1;
}

bool ContinuousDelay::prepare(int32_t blockCapacity) {
    // Cleared first, so that after a failed prepare() process() refuses every non-empty block.
    capacity_ = 0;
    if (!usable_ || blockCapacity < 1) return false;
    // A block's outputs read from next - count - latency - reach onward.
    const int64_t span = std::max<int64_t>(blockCapacity + latency_ + reach_, kTaps);
    if (!history_.reserve(span)) return false;
    capacity_ = blockCapacity;
    return true;
}

bool ContinuousDelay::process(const double2* src, double2* dst, int32_t count, int64_t streamIndex) {
    if (count <= 0) return true;
    if (count > capacity_) {
        std::fill(dst, dst + count, double2{0.0, 0.0});
        return false;
    }
    // Appended before rendering, as outputs may read right up to the block's last sample. A law
    // out of range still leaves this input in the history for later blocks.
    history_.append(src, count, streamIndex);
    return render(history_.view(), law_, dst, streamIndex - latency_, count);
}

bool ContinuousDelay::points(const DelayLaw& law, int64_t first, int32_t count, int64_t* windowStart,
                             int32_t* phase, double* frac) const {
    return kernels::lineTable().delayPoints(law.samples, static_cast<double>(first - law.origin), first, count,
                                            settings_.minDelay, settings_.maxDelay, kInterpolatorPhases,
                                            windowStart, phase, frac);
}

bool ContinuousDelay::renderOne(const HistoryView& h, const Point& point, double2& out) const {
    const int64_t ws = point.windowStart;
    if (ws + kTaps > h.next) return false;
    if (ws + kTaps <= h.zeroBefore) {
        out = {0.0, 0.0};
        return true;
    }
    // Only samples from zeroBefore on must still be held; earlier ones read as zero and need no
    // storage.
    if (std::max(ws, h.zeroBefore) < h.oldestHeld()) return false;
    // The window straddles the stream's start: its earlier part reads as zero.
    double re[kTaps], im[kTaps];
    // With zeroBefore 0 and windowStart -5, taps 0 to 4 are zero and tap 5 takes input 0. The copy
    // is contiguous, so the kernel reads it from start 0.
    for (int32_t t = 0; t < kTaps; ++t) {
        const int64_t index = ws + t;
        const bool held = index >= h.zeroBefore;
        re[t] = held ? h.re[h.position(index)] : 0.0;
        im[t] = held ? h.im[h.position(index)] : 0.0;
    }
    const int64_t start = 0;
    kernels::lineTable().interpolate(re, im, interpolatorTable(), &start, &point.phase, &point.frac, 1, &out);
    return true;
}

bool ContinuousDelay::render(const HistoryView& h, const DelayLaw& law, double2* dst, int64_t outFirst,
                             int32_t count) const {
    const kernels::LineTable& k = kernels::lineTable();
    const double* table = interpolatorTable();
    int64_t start[kRun];  // window starts, then their positions in the history
    int32_t phase[kRun];
    double frac[kRun];
    const int64_t lowest = std::max(h.zeroBefore, h.oldestHeld());
    const int64_t highest = h.next - kTaps;  // the last window start that is held
    bool ok = h.span > 0;
    // A constant law evaluates to its constant at every index: one point,
    // moved along sample by sample, is exactly what each index would give.
    const bool steady = law.samples[1] == 0.0 && law.samples[2] == 0.0 && law.samples[3] == 0.0;
    Point first{};
    // The range is checked once here for the whole call: the outputs share phase and frac, and
    // only the window start moves.
    if (ok && steady && count > 0) ok = points(law, outFirst, 1, &first.windowStart, &first.phase, &first.frac);
    for (int32_t j = 0; ok && j < count; j += kRun) {
        const int32_t run = std::min(kRun, count - j);
        if (steady) {
            for (int32_t q = 0; q < run; ++q) start[q] = first.windowStart + j + q;
            std::fill(phase, phase + run, first.phase);
            std::fill(frac, frac + run, first.frac);
        } else if (!points(law, outFirst + j, run, start, phase, frac)) {
            ok = false;
            break;
        }
        // The outputs whose whole window is held go to the kernel in
        // stretches; the few others one by one.
        auto flush = [&](int32_t from, int32_t to) {
            if (to > from) k.interpolate(h.re, h.im, table, start + from, phase + from, frac + from, to - from,
                                         dst + j + from);
        };
        int32_t from = 0;
        for (int32_t q = 0; ok && q < run; ++q) {
            if (start[q] >= lowest && start[q] <= highest) {
                // The static_assert at the top ensures that kTaps samples lie contiguously from
                // this position, so the kernel needs no wrap handling.
                start[q] = h.position(start[q]);
                continue;
            }
            // The stretch before this output goes out first and stops short of it: start[q] is
            // still a stream index, not a position, and must not reach the kernel.
            flush(from, q);
            ok = renderOne(h, {start[q], phase[q], frac[q]}, dst[j + q]);
            from = q + 1;
        }
        if (ok) flush(from, run);
    }
    // Earlier runs may already be in dst, so all of it is cleared and a failure never leaves part
    // of a block.
    if (!ok) std::fill(dst, dst + count, double2{0.0, 0.0});
    return ok;
}

bool ContinuousDelay::inputSpan(const DelayLaw& law, int64_t outFirst, int32_t count, int64_t& first,
                                int64_t& last) const {
    first = last = 0;
    // An empty request succeeds with first and last both 0, which looks like a span of one sample,
    // so callers must check count themselves.
    if (count <= 0) return true;
    int64_t start[kRun];
    int32_t phase[kRun];
    double frac[kRun];
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int32_t j = 0; j < count; j += kRun) {
        const int32_t run = std::min(kRun, count - j);
        if (!points(law, outFirst + j, run, start, phase, frac)) return false;
        lo = std::min(lo, *std::min_element(start, start + run));
        hi = std::max(hi, *std::max_element(start, start + run));
    }
    first = lo;
    last = hi + kTaps - 1;
    return true;
}

}  // namespace corvane
