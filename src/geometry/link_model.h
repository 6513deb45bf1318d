// Delay, phase and frequency of one emitter's signal at one receiver, with
// the transponder and the receiver clock.
//
// Conventions (t: true receive time at the receiver, s from the epoch):
//   tau(t)  = tau_up + d + tau_down                    (light_time.h)
//   phi(t)  = 2 pi [ (f_down - f_rx) t - f_up tau_up(t) - f_down tau_down(t)
//                    - e (t - tau_down(t)) - f_rx eps t ]  + constant
// with f_down = f_up - f_LO, e the transponder LO error (the LO runs at
// f_LO + e, so the downlink is e lower) and eps the receiver's fractional
// frequency error (its LO runs at f_rx (1 + eps)). phase() returns phi(t) -
// phi(0): the absolute phase f tau is ~1e9 cycles.
// Receiver clock: c(t) = t + delta + eps t. Sample n is taken when the clock
// reads n / fs, at true time (n / fs - delta) / (1 + eps).
// As recorded (what the samples show, their frequency counted per second of
// the receiver's clock; rates, like all rates here, total derivatives in t):
//   delay      D(t)   = tau(t) + delta + eps t
//   delay rate dD/dt  = dtau/dt + eps
//   frequency  f_rec  = f(t) / (1 + eps),  f(t) = dphi/dt / 2 pi
//   its rate          = df/dt / (1 + eps)
// Geometric: tau_up + tau_down and (f_down - f_rx) - f_up dtau_up/dt -
// f_down dtau_down/dt, without d, e, delta or eps.
#pragma once

#include "geometry/light_time.h"

namespace corvane {

struct LinkCarriers {
    double uplinkHz = 0;      // f_up, RF at the emitter
    double loHz = 0;          // f_LO of the transponder: f_down = f_up - f_LO
    double loErrorHz = 0;     // e
    double receiverHz = 0;    // f_rx, the receiver's RF centre
    double clockOffset = 0;   // delta, s: the clock reads t + delta
    double clockPpm = 0;      // eps in parts per million
};

// Everything at one true receive time t.
struct LinkState {
    long double t;
    LightTime light;
    long double upDoppler, downDoppler;      // -f_up dtau_up/dt and -f_down dtau_down/dt, Hz: the legs' parts
    long double delay, delayRate;            // tau and dtau/dt
    long double frequency, frequencyRate;    // f(t) and df/dt, Hz and Hz/s, baseband
    long double geometricDelay, geometricDelayRate, geometricFrequency, geometricFrequencyRate;
    long double recordedDelay, recordedDelayRate, recordedFrequency, recordedFrequencyRate;
};

class LinkModel {
public:
    LinkModel(const LinkEnds& ends, const LinkCarriers& carriers);

    long double delay(long double t) const;  // tau(t), s
    long double phase(long double t) const;  // phi(t) - phi(0), rad
    LinkState state(long double t) const;    // with the rates (second derivatives by a 5-point stencil)
    // True time at which this receiver takes sample n at rate fs.
    long double sampleTime(long double n, long double fs) const;

    const LinkEnds& ends() const { return ends_; }
    const LinkCarriers& carriers() const { return carriers_; }

private:
    long double rawPhaseCycles(const LightTime& lt, long double t) const;  // without the t = 0 reference

    LinkEnds ends_;
    LinkCarriers carriers_;
    long double eps_;
    LightTime atEpoch_;
};

}  // namespace corvane
