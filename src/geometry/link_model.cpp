/*
 * Turns solved light-times into the delay, phase and frequency one receiver sees. Each query
 * solves the link afresh, and phase is measured from the solution stored at the epoch. state
 * solves the link five times, once at t for the values and four times around it for the second
 * derivatives.
 */
#include "geometry/link_model.h"

#include <numbers>

namespace corvane {

// Solving at t = 0 reads the satellite at the epoch and slightly before it, so its trajectory must
// cover both even if later queries lie elsewhere.
LinkModel::LinkModel(const LinkEnds& ends, const LinkCarriers& carriers)
    : ends_(ends), carriers_(carriers), eps_(carriers.clockPpm * 1e-6L), atEpoch_(solveLightTime(ends, 0)) {}

long double LinkModel::delay(long double t) const {
    const LightTime lt = solveLightTime(ends_, t);
    return lt.up + ends_.groupDelay + lt.down;
}

long double LinkModel::rawPhaseCycles(const LightTime& lt, long double t) const {
    const long double fUp = carriers_.uplinkHz, fDown = fUp - static_cast<long double>(carriers_.loHz);
    const long double e = carriers_.loErrorHz, fRx = carriers_.receiverHz;
    // Differences against the epoch first: the terms are ~1e9 cycles each.
    const long double dUp = lt.up - atEpoch_.up, dDown = lt.down - atEpoch_.down;
    // Each term vanishes at t = 0, which makes phase(0) zero.
    return (fDown - fRx) * t - fUp * dUp - fDown * dDown - e * (t - dDown) - fRx * eps_ * t;
}

long double LinkModel::phase(long double t) const {
    return 2 * std::numbers::pi_v<long double> * rawPhaseCycles(solveLightTime(ends_, t), t);
}

long double LinkModel::sampleTime(long double n, long double fs) const {
    // Inverts the clock law: with no ppm error and an offset of 0.5 s, sample 1000 at 1000 Hz is
    // taken at 0.5 s.
    return (n / fs - static_cast<long double>(carriers_.clockOffset)) / (1 + eps_);
}

LinkState LinkModel::state(long double t) const {
    LinkState s{};
    s.t = t;
    s.light = solveLightTime(ends_, t);
    const long double fUp = carriers_.uplinkHz, fDown = fUp - static_cast<long double>(carriers_.loHz);
    const long double e = carriers_.loErrorHz, fRx = carriers_.receiverHz;
    // Second derivatives of the light-times from their analytic rates: a
    // five-point stencil over 0.25 s keeps its truncation below 1e-18 s/s²
    // even for a low orbit passing overhead.
    const long double h = 0.25L;
    LightTime p[4];
    const long double offsets[4] = {-2 * h, -h, h, 2 * h};
    // The satellite must therefore be defined up to 0.5 s after t, and before t - 0.5 s by the
    // light-time and group delay.
    for (int i = 0; i < 4; ++i) p[i] = solveLightTime(ends_, t + offsets[i]);
    // A rate that grows by 1 per second checks the weights: (-0.5 + 2 + 2 - 0.5) / 3 = 1.
    const auto stencil = [&](auto get) { return (get(p[0]) - 8 * get(p[1]) + 8 * get(p[2]) - get(p[3])) / (12 * h); };
    const long double upAcc = stencil([](const LightTime& lt) { return lt.upRate; });
    const long double downAcc = stencil([](const LightTime& lt) { return lt.downRate; });

    s.geometricDelay = s.light.up + s.light.down;
    s.geometricDelayRate = s.light.upRate + s.light.downRate;
    // A lengthening path lowers the frequency: a rate of 1e-8 at 6 GHz gives -60 Hz.
    s.upDoppler = -fUp * s.light.upRate;
    s.downDoppler = -fDown * s.light.downRate;
    s.geometricFrequency = (fDown - fRx) + s.upDoppler + s.downDoppler;
    s.geometricFrequencyRate = -fUp * upAcc - fDown * downAcc;

    s.delay = s.geometricDelay + ends_.groupDelay;
    s.delayRate = s.geometricDelayRate;
    s.frequency = s.geometricFrequency - e * (1 - s.light.downRate) - fRx * eps_;
    // The sign turns positive because e enters the frequency as -e (1 - downRate); the clock term
    // is constant and drops out.
    s.frequencyRate = s.geometricFrequencyRate + e * downAcc;

    s.recordedDelay = s.delay + carriers_.clockOffset + eps_ * t;
    s.recordedDelayRate = s.delayRate + eps_;
    s.recordedFrequency = s.frequency / (1 + eps_);
    s.recordedFrequencyRate = s.frequencyRate / (1 + eps_);
    return s;
}

}  // namespace corvane
