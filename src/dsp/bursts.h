// On/off schedules of a burst carrier: which samples it is on, with a
// raised-cosine ramp at each edge, and the stretches to annotate.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/status.h"
#include "core/sample_types.h"

namespace corvane {

struct BurstInterval {
    int64_t start;   // first sample on
    int64_t length;  // samples on
};

class BurstSchedule {
public:
    static constexpr int64_t kMaxBursts = int64_t{1} << 20;  // a periodic schedule's bound, 16 MiB of intervals

    // Intervals in increasing order that do not overlap; each ramp takes
    // `ramp` samples inside its burst, at both ends (2 * ramp <= length).
    static Status fromIntervals(std::vector<BurstInterval> intervals, int64_t ramp, BurstSchedule& out);
    // Bursts of `length` samples every `period` samples from `start`, as
    // many as begin before `end` (at most kMaxBursts).
    static Status periodic(int64_t start, int64_t length, int64_t period, int64_t end, int64_t ramp,
                           BurstSchedule& out);

    const std::vector<BurstInterval>& intervals() const { return intervals_; }
    int64_t ramp() const { return ramp_; }

    // Gain of sample n: 0 off, 1 on, 0.5 (1 - cos(pi (k + 0.5) / ramp)) at the
    // k-th sample from an edge within the ramp.
    double gain(int64_t n) const;
    // Whether samples [first, first + count) all have one gain, 0 or 1
    // (off, or on past the ramps), and which.
    bool uniform(int64_t first, int64_t count, double& gain) const;
    // Multiplies samples [first, first + count) by their gains.
    void apply(int64_t first, int64_t count, double2* x) const;

    // The bursts that overlap samples [0, total), cut to them: the start
    // and count of each annotation.
    std::vector<BurstInterval> annotations(int64_t total) const;

private:
    // The last burst starting at or before n (the first when none does).
    std::vector<BurstInterval>::const_iterator lastStartingBy(int64_t n) const;
    std::vector<BurstInterval> intervals_;
    int64_t ramp_ = 0;
};

// A schedule as files give it, in seconds of the waveform's own time: a
// list of (start, length) intervals, or, when the list is empty, bursts of
// `length` every `period` from `start`; each with a ramp of `ramp` seconds.
struct BurstTimes {
    std::vector<std::pair<double, double>> intervals;
    double start = 0, length = 0, period = 0;
    double ramp = 0;
};

// The schedule at fs samples/s on indices round(t fs) + origin, bursts that
// begin before index 0 or at or after `end` left out (no sample there is
// ever made), one sentence naming what is wrong otherwise.
Status scheduleOf(const BurstTimes& t, double fs, int64_t origin, int64_t end, BurstSchedule& out);

// The earliest instant of a schedule, s (0 or a negative start).
double earliestBurst(const BurstTimes& t);

// Whether a schedule can be laid over a recording of `duration` s at fs, as
// the jobs lay it (from a second, more than any link delay, before its
// earliest burst to as long after the recording): one sentence otherwise.
Status checkBurstTimes(const BurstTimes& t, double fs, double duration);

}  // namespace corvane
