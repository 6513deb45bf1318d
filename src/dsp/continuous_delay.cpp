#include "dsp/continuous_delay.h"

#include <algorithm>
#include <cmath>

#include "dsp/interpolator_table.h"
#include "kernels/line_kernels.h"

namespace corvane {

namespace {

constexpr int32_t kTaps = kernels::kInterpolatorTaps;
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
    reach_ = static_cast<int64_t>(std::ceil(hi)) + kInterpolatorHalf - 1;
}

bool ContinuousDelay::prepare(int32_t blockCapacity) {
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
    history_.append(src, count, streamIndex);
    return render(history_, law_, dst, streamIndex - latency_, count);
}

bool ContinuousDelay::pointAt(const DelayLaw& law, int64_t n, Point& point) const {
    const double d = law.at(n);
    if (!(d >= settings_.minDelay && d <= settings_.maxDelay)) return false;
    // n - d as a whole index i and a fraction mu in [0, 1), without ever
    // forming n - d in doubles (n may be far beyond 2^53 ulps of a sample).
    auto whole = static_cast<int64_t>(d);
    if (static_cast<double>(whole) > d) --whole;
    const double rest = d - static_cast<double>(whole);  // exact
    int64_t i = n - whole;
    double mu = 0.0;
    if (rest > 0.0) {
        --i;
        mu = 1.0 - rest;
        if (mu >= 1.0) {  // rest below half an ulp of 1: the next sample itself
            ++i;
            mu = 0.0;
        }
    }
    const double u = mu * kInterpolatorPhases;  // exact: a power of two
    point.phase = static_cast<int32_t>(u);
    point.frac = u - point.phase;
    point.windowStart = i - (kInterpolatorHalf - 1);
    return true;
}

bool ContinuousDelay::renderOne(const SampleHistory& h, const Point& point, double2& out) const {
    const int64_t ws = point.windowStart;
    if (ws + kTaps > h.next()) return false;
    if (ws + kTaps <= h.zeroBefore()) {
        out = {0.0, 0.0};
        return true;
    }
    if (std::max(ws, h.zeroBefore()) < h.oldestHeld()) return false;
    // The window straddles the stream's start: its earlier part reads as zero.
    double re[kTaps], im[kTaps];
    for (int32_t t = 0; t < kTaps; ++t) {
        const int64_t index = ws + t;
        const bool held = index >= h.zeroBefore();
        re[t] = held ? h.real()[h.position(index)] : 0.0;
        im[t] = held ? h.imag()[h.position(index)] : 0.0;
    }
    const int64_t start = 0;
    kernels::lineTable().interpolate(re, im, interpolatorTable(), &start, &point.phase, &point.frac, 1, &out);
    return true;
}

bool ContinuousDelay::render(const SampleHistory& h, const DelayLaw& law, double2* dst, int64_t outFirst,
                             int32_t count) const {
    const kernels::LineTable& k = kernels::lineTable();
    const double* table = interpolatorTable();
    // The outputs whose whole window is held go to the kernel in runs; the
    // few others one by one.
    int64_t start[kRun];
    int32_t phase[kRun];
    double frac[kRun];
    const int64_t lowest = std::max(h.zeroBefore(), h.oldestHeld());
    const int64_t highest = h.next() - kTaps;  // last window start that is held
    bool ok = h.span() > 0;
    // A constant law evaluates to its constant at every index: one point,
    // moved along sample by sample, is exactly what each index would give.
    const bool steady = law.samples[1] == 0.0 && law.samples[2] == 0.0 && law.samples[3] == 0.0;
    Point first{};
    if (ok && steady && count > 0) ok = pointAt(law, outFirst, first);
    for (int32_t j = 0; ok && j < count;) {
        int32_t run = 0;
        Point point{};
        bool special = false;
        while (run < kRun && j + run < count) {
            if (steady) {
                point = first;
                point.windowStart += j + run;
            } else if (!pointAt(law, outFirst + j + run, point)) {
                ok = false;
                break;
            }
            if (point.windowStart < lowest || point.windowStart > highest) {
                special = true;
                break;
            }
            start[run] = h.position(point.windowStart);
            phase[run] = point.phase;
            frac[run] = point.frac;
            ++run;
        }
        if (run > 0) k.interpolate(h.real(), h.imag(), table, start, phase, frac, run, dst + j);
        j += run;
        if (special) ok = renderOne(h, point, dst[j++]);
    }
    if (!ok) std::fill(dst, dst + count, double2{0.0, 0.0});
    return ok;
}

bool ContinuousDelay::inputSpan(const DelayLaw& law, int64_t outFirst, int32_t count, int64_t& first,
                                int64_t& last) const {
    first = last = 0;
    if (count <= 0) return true;
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int32_t j = 0; j < count; ++j) {
        Point point{};
        if (!pointAt(law, outFirst + j, point)) return false;
        lo = std::min(lo, point.windowStart);
        hi = std::max(hi, point.windowStart);
    }
    first = lo;
    last = hi + kTaps - 1;
    return true;
}

}  // namespace corvane
