// A delay line that delays a stream, not a block: output sample n is the
// band-limited interpolation of the input stream at n - D(n), read from the
// stream's true past, for a delay of any sign and size, fractional, and
// free to change smoothly from sample to sample.
//
// Latency and rolls: an output needs input up to about -D samples after
// its own index, so the streaming form runs latency() samples behind its
// input: input index s goes in with output index s - latency() coming out.
// To make outputs 0 .. S-1 of a stream that is generated, full of signal
// for a delay of either sign: emit the signal from index -preRoll(), drop
// the outputs below 0, and go on to input index S - 1 + latency() (the
// post-roll); the reference holds indices 0 .. S-1 of the same signal. For
// a recording, feed its samples from index 0 and latency() zeros after its
// last: the copy then holds zeros where the recording has no sample. Input
// before the first sample supplied reads as zero.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dsp/sample_history.h"
#include "core/sample_types.h"

namespace corvane {

// D(n) = samples[0] + samples[1] t + samples[2] t^2 + samples[3] t^3 input
// samples, t = n - origin, at output index n; positive is later. Given per
// block, origin near the block, for a delay that follows a path.
struct DelayLaw {
    int64_t origin = 0;
    double samples[4] = {};

    static DelayLaw constant(double samples) { return {0, {samples, 0.0, 0.0, 0.0}}; }

    // In doubles, Horner's order: exactly what the line evaluates.
    double at(int64_t n) const {
        const auto t = static_cast<double>(n - origin);
        return ((samples[3] * t + samples[2]) * t + samples[1]) * t + samples[0];
    }
};

class ContinuousDelay {
public:
    // The range, in samples, that every law given to this line keeps to:
    // it sizes the history and the latency.
    struct Settings {
        double minDelay = 0.0;
        double maxDelay = 0.0;
    };

    // Ranges beyond +-2^50 samples, reversed or not finite leave the line
    // unusable: prepare() then fails.
    explicit ContinuousDelay(const Settings& settings);

    const Settings& settings() const { return settings_; }
    bool usable() const { return usable_; }

    // Output index = input index - latency() in process(); 0 unless the
    // range lets the delay fall below kInterpolatorHalf samples.
    int64_t latency() const { return latency_; }
    // Input samples before output index 0 that outputs from 0 on may read.
    int64_t preRoll() const { return std::max<int64_t>(0, reach_); }

    // History for blocks of up to blockCapacity: 16 bytes for each of
    // blockCapacity + latency() + ceil(maxDelay) + 15 samples, at least 32
    // (a delay of a second at 10 Msps: 160 MiB; minus a second: little more
    // than the block). False without memory or when the line is unusable.
    bool prepare(int32_t blockCapacity);

    // The law of the blocks that follow.
    void setLaw(const DelayLaw& law) { law_ = law; }
    const DelayLaw& law() const { return law_; }

    // Streaming: src holds input indices streamIndex .. streamIndex + count
    // - 1; dst receives outputs streamIndex - latency() onward, count of
    // them. dst may be src. count up to the prepared capacity.
    // False, with dst all zero, when the law leaves the settings' range
    // within the block or the line is not prepared.
    bool process(const double2* src, double2* dst, int32_t count, int64_t streamIndex);

    // Input indices first .. first + count - 1 into this line's history, as
    // process() would append them, for a line taking over a stream in the
    // middle (another thread's block, say): what the next process() reads of
    // the past must have been primed, or been processed, before it.
    void prime(const double2* past, int64_t count, int64_t first) { history_.append(past, count, first); }
    // What the history holds now, for render().
    HistoryView historyView() const { return history_.view(); }

    // The work itself, reading nothing but its arguments (so blocks may be
    // rendered on any thread in any order, with the same bits as the
    // streaming form): outputs outFirst .. outFirst + count - 1 under law,
    // from a view of a history that one thread appends to and others read
    // (see HistoryView for how long a view lasts). False, with dst all zero,
    // when the law leaves the range, or an output needs input that the view
    // does not hold yet or no longer holds (see inputSpan).
    bool render(const HistoryView& history, const DelayLaw& law, double2* dst, int64_t outFirst,
                int32_t count) const;

    // The input indices [first, last] those outputs read; false when the law
    // leaves the range.
    bool inputSpan(const DelayLaw& law, int64_t outFirst, int32_t count, int64_t& first, int64_t& last) const;

private:
    // Where output n reads: kInterpolatorTaps samples from windowStart,
    // blended at phase + frac.
    struct Point {
        int64_t windowStart;
        int32_t phase;
        double frac;
    };
    // The points of outputs first .. first + count - 1; false when the law
    // leaves the range.
    bool points(const DelayLaw& law, int64_t first, int32_t count, int64_t* windowStart, int32_t* phase,
                double* frac) const;
    bool renderOne(const HistoryView& history, const Point& point, double2& out) const;

    const Settings settings_;
    bool usable_ = false;
    int64_t latency_ = 0;
    int64_t reach_ = 0;  // input samples before an output's index that it may read
    int32_t capacity_ = 0;
    DelayLaw law_;
    SampleHistory history_;
};

}  // namespace corvane
