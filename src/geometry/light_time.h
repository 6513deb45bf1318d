// Light-time of one emitter -> satellite -> receiver link, solved at a
// receive instant in the inertial frame of earth.h.
//
// t is the true receive time at the receiver (s from the epoch).
// tau_down(t): |R(t) - S(t - tau_down)| = c tau_down, R the receiver;
// tau_up(t): the uplink of the signal reaching the satellite at
// ts = t - tau_down - d (d the transponder group delay):
// |S(ts) - E(ts - tau_up)| = c tau_up, E the emitter.
// Both by fixed-point iteration (a contraction by v/c, ~1e-5) to long double
// precision. Rates are total derivatives in t, from the range rates:
//   dtau_down/dt = u.(V_R - V_S) / (c - u.V_S),          u = (R - S)/|R - S|
//   dtau_up/dts  = w.(V_S - V_E) / (c - w.V_E),          w = (S - E)/|S - E|
//   dtau_up/dt   = dtau_up/dts * (1 - dtau_down/dt).
#pragma once

#include "geometry/motion.h"

namespace corvane {

struct LinkEnds {
    const Trajectory* satellite;  // not owned
    Vec3L emitterEcef;             // m
    Vec3L receiverEcef;            // m
    long double rotationRate;      // rad/s (0: static Earth)
    long double groupDelay;        // s, transponder
};

struct LightTime {
    long double up, down;          // s
    long double upRate, downRate;  // s/s, total derivatives in t
};

LightTime solveLightTime(const LinkEnds& link, long double t);

}  // namespace corvane
