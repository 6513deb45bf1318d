// On/off schedules of a burst carrier: which samples it is on, with a
// raised-cosine ramp at each edge, and the stretches to annotate.
#pragma once

#include <cstdint>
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

}  // namespace corvane
