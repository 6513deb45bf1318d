/*
 * Turns burst times in seconds into sorted, separate sample intervals and shapes samples by them.
 * scheduleOf() rounds the times to samples, shifts them by the origin and builds the schedule
 * through periodic() or fromIntervals(); periodic() ends in fromIntervals() too, so the rules on
 * order, length and ramp are enforced there. gain(), uniform() and apply() rely on those rules,
 * finding their place by binary search instead of scanning from the first burst.
 */
#include "dsp/bursts.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace corvane {

// `out` is assigned only after every interval has passed, so a refused list leaves the earlier
// schedule as it was.
Status BurstSchedule::fromIntervals(std::vector<BurstInterval> intervals, int64_t ramp, BurstSchedule& out) {
    if (ramp < 0) return Status::invalid("burst ramp must not be negative");
    int64_t previousEnd = INT64_MIN;
    for (size_t i = 0; i < intervals.size(); ++i) {
        const BurstInterval& b = intervals[i];
        const std::string which = "burst " + std::to_string(i + 1);
        if (b.start < 0) return Status::invalid(which + " starts before the recording");
        if (b.length <= 0) return Status::invalid(which + " has no length");
        // Tested before start + length is formed below, so that sum cannot overflow.
        if (b.length > INT64_MAX - b.start) return Status::invalid(which + " ends beyond any recording");
        // Bursts may touch: after {0, 10} a start of 10 passes and 9 is refused.
        if (b.start < previousEnd) return Status::invalid(which + " begins before the one before it ends");
        if (ramp > b.length / 2) return Status::invalid(which + " is shorter than its two ramps");
        previousEnd = b.start + b.length;
    }
    out.intervals_ = std::move(intervals);
    out.ramp_ = ramp;
    return Status::ok();
}

Status BurstSchedule::periodic(int64_t start, int64_t length, int64_t period, int64_t end, int64_t ramp,
                               BurstSchedule& out) {
    if (period < length || period <= 0) return Status::invalid("burst period must be at least the burst length");
    if (start < 0) return Status::invalid("bursts start before the recording");
    // The quotient is the number of bursts less one: start 0, end 100, period 10 gives 99 / 10 = 9
    // for ten bursts. Checking it first bounds the memory the loop takes.
    if (end > start && (end - start - 1) / period >= kMaxBursts)
        return Status::invalid("more than " + std::to_string(kMaxBursts) + " bursts: give a longer period");
    std::vector<BurstInterval> v;
    for (int64_t s = start; s < end; s += period) {
        v.push_back({s, length});
        // Leaves before s += period would overflow.
        if (s > INT64_MAX - period) break;
    }
    return BurstSchedule::fromIntervals(std::move(v), ramp, out);
}

namespace {

// `edge` counts samples from the nearer end, from 0. The half sample makes the ramp symmetric:
// with ramp 4 the gains run from about 0.04 to 0.96. A ramp of 0 returns 1 before the division.
double rampGain(int64_t edge, int64_t ramp) {
    if (edge >= ramp) return 1.0;
    return 0.5 * (1.0 - std::cos(std::numbers::pi * (static_cast<double>(edge) + 0.5) / static_cast<double>(ramp)));
}

}  // namespace

std::vector<BurstInterval>::const_iterator BurstSchedule::lastStartingBy(int64_t n) const {
    // Finds the first burst starting after n, then steps back one. With starts 10 and 50, n = 50
    // gives the second; n = 5 gives the first, which has not begun, so callers still compare n
    // with its start.
    auto it = std::upper_bound(intervals_.begin(), intervals_.end(), n,
                               [](int64_t v, const BurstInterval& b) { return v < b.start; });
    return it == intervals_.begin() ? it : it - 1;
}

double BurstSchedule::gain(int64_t n) const {
    auto it = lastStartingBy(n);
    if (it == intervals_.end() || n < it->start || n - it->start >= it->length) return 0.0;
    const int64_t k = n - it->start;
    // The nearer end decides: in a burst of 10 samples, k = 8 is min(8, 1) = 1 sample from an
    // edge.
    return rampGain(std::min(k, it->length - 1 - k), ramp_);
}

bool BurstSchedule::uniform(int64_t first, int64_t count, double& gain) const {
    const int64_t last = first + count - 1;
    auto it = lastStartingBy(first);
    while (it != intervals_.end() && it->start + it->length <= first) ++it;
    if (it == intervals_.end() || it->start > last) {
        gain = 0.0;
        return true;
    }
    // `gain` means something only when the result is true. A burst at 100 of 50 samples with ramp
    // 10 is flat over 110 to 139, so the whole span must lie there.
    gain = 1.0;
    return first >= it->start + ramp_ && last < it->start + it->length - ramp_;
}

// Each pass handles one gap or one burst, up to its end or to `count`, so the search is done once
// and the iterator only moves forward.
void BurstSchedule::apply(int64_t first, int64_t count, double2* x) const {
    auto it = lastStartingBy(first);
    int64_t i = 0;
    while (i < count) {
        const int64_t n = first + i;
        while (it != intervals_.end() && n - it->start >= it->length) ++it;
        if (it == intervals_.end() || n < it->start) {
            // `stop` is an index into x, not a sample number: with first = 100 and a burst at 130,
            // x[0] to x[29] are zeroed.
            const int64_t stop = it == intervals_.end() ? count : std::min(count, it->start - first);
            for (; i < stop; ++i) x[i] = {0.0, 0.0};
            continue;
        }
        const int64_t stop = std::min(count, it->start + it->length - first);
        for (; i < stop; ++i) {
            const int64_t k = first + i - it->start;
            const double g = rampGain(std::min(k, it->length - 1 - k), ramp_);
            x[i] = {x[i].x * g, x[i].y * g};
        }
    }
}

std::vector<BurstInterval> BurstSchedule::annotations(int64_t total) const {
    std::vector<BurstInterval> out;
    for (const BurstInterval& b : intervals_) {
        // Starts increase, so no later burst can overlap either.
        if (b.start >= total) break;
        out.push_back({b.start, std::min(b.length, total - b.start)});
    }
    return out;
}

namespace {

bool finiteTimes(const BurstTimes& t) {
    bool ok = std::isfinite(t.start) && std::isfinite(t.length) && std::isfinite(t.period) && std::isfinite(t.ramp);
    for (const auto& [s, l] : t.intervals) ok = ok && std::isfinite(s) && std::isfinite(l);
    return ok;
}

}  // namespace

double earliestBurst(const BurstTimes& t) {
    double first = t.intervals.empty() ? t.start : t.intervals.front().first;
    // Every start is looked at because checkBurstTimes() calls this before the order of the list
    // has been checked.
    for (const auto& iv : t.intervals) first = std::min(first, iv.first);
    return std::min(first, 0.0);
}

Status scheduleOf(const BurstTimes& t, double fs, int64_t origin, int64_t end, BurstSchedule& out) {
    if (!finiteTimes(t)) return Status::invalid("burst times must be finite numbers of seconds");
    constexpr double kLongest = 9.0e15;  // samples: beyond it an index loses whole samples
    // Clamped before rounding, since llround has no defined result for a value outside its integer
    // range.
    const auto samples = [&](double s) { return std::llround(std::clamp(s * fs, -kLongest, kLongest)); };
    const int64_t ramp = samples(t.ramp);
    if (t.intervals.empty()) {
        const int64_t length = samples(t.length), period = samples(t.period);
        if (length <= 0) return Status::invalid("bursts have no length at this sample rate");
        // A negative start then moves up by whole periods, which keeps the phase: -25 with period
        // 10 becomes -25 + 30 = 5.
        int64_t start = samples(t.start) + origin;
        // Bursts wholly before the first index are never seen.
        if (start < 0 && period > 0) start += (-start + period - 1) / period * period;
        // Raising the end to `start` gives an empty schedule when the bursts begin after the end.
        return BurstSchedule::periodic(start, length, period, std::max(end, start), ramp, out);
    }
    std::vector<BurstInterval> v;
    for (const auto& [s, l] : t.intervals) {
        const BurstInterval b{samples(s) + origin, samples(l)};
        // Only bursts with a length are dropped here, so that fromIntervals() can refuse an empty
        // one.
        if (b.length > 0 && b.start + b.length <= 0) continue;
        if (b.start >= end) continue;
        v.push_back(b);
    }
    // Bursts dropped for starting at or after `end` never reach fromIntervals(), so when none is
    // left the first one's length is tested here.
    if (v.empty() && !t.intervals.empty() && samples(t.intervals.front().second) <= 0)
        return Status::invalid("burst 1 has no length at this sample rate");
    return BurstSchedule::fromIntervals(std::move(v), ramp, out);
}

Status checkBurstTimes(const BurstTimes& t, double fs, double duration) {
    if (!finiteTimes(t) || !std::isfinite(duration)) return Status::invalid("burst times must be finite numbers of seconds");
    if (t.ramp < 0) return Status::invalid("burst ramp must not be negative");
    if (t.intervals.empty() && !(t.length > 0)) return Status::invalid("bursts must have a positive length");
    for (size_t i = 0; i < t.intervals.size(); ++i)
        if (!(t.intervals[i].second > 0))
            return Status::invalid("burst " + std::to_string(i + 1) + " must have a positive length");
    if (static_cast<int64_t>(t.intervals.size()) > BurstSchedule::kMaxBursts)
        return Status::invalid("more than " + std::to_string(BurstSchedule::kMaxBursts) + " burst intervals");
    // With an earliest burst at -0.5 s and fs = 1000 the origin is 1500, which puts that burst at
    // index 1000, one second in.
    const auto origin = static_cast<int64_t>(std::ceil((1.0 - earliestBurst(t)) * fs));
    // Built only for the status; the schedule itself is discarded.
    BurstSchedule s;
    return scheduleOf(t, fs, origin, std::llround(duration * fs) + 2 * origin, s);
}

}  // namespace corvane
