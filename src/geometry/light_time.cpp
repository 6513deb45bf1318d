/*
 * Solves a link backwards in time, from the receive instant to the satellite and then to the
 * emitter. solveLeg finds each delay and the source state at emission, and the uplink can start
 * only once the downlink has fixed the relay instant. The rates then follow from those states
 * without numerical differencing.
 */
#include "geometry/light_time.h"

#include <cmath>

#include "geometry/earth.h"

namespace corvane {

namespace {

StateL earthPoint(const Vec3L& ecef, long double omega, long double t) {
    const Vec3L r = rotateZ(ecef, omega * t);
    return {r, crossZ(omega, r)};
}

// tau with |target - source(arrival - tau)| = c tau; returns tau and the
// source state at the emission instant.
template <class Source>
long double solveLeg(const Vec3L& target, long double arrival, const Source& source, StateL* emitted) {
    // Starting from zero reads the source at the arrival time itself, so a trajectory must cover
    // that instant as well as the earlier emission.
    long double tau = 0;
    for (int i = 0; i < 30; ++i) {
        *emitted = source(arrival - tau);
        const long double next = norm(target - emitted->r) / kLightSpeed;
        const bool done = std::fabs(next - tau) <= 1e-21L;
        tau = next;
        // tau has moved on since the source was read, so it is read once more below to make the
        // state match the returned delay.
        if (done) break;
    }
    *emitted = source(arrival - tau);
    return tau;
}

}  // namespace

LightTime solveLightTime(const LinkEnds& link, long double t) {
    const long double omega = link.rotationRate;
    const StateL rx = earthPoint(link.receiverEcef, omega, t);
    StateL sat;
    const long double down =
        solveLeg(rx.r, t, [&](long double ts) { return link.satellite->inertial(ts); }, &sat);
    const long double ts = t - down - link.groupDelay;
    // The satellite relays at ts: the state the uplink meets.
    const StateL relay = link.satellite->inertial(ts);
    StateL em;
    const long double up = solveLeg(relay.r, ts, [&](long double te) { return earthPoint(link.emitterEcef, omega, te); },
                                    &em);

    const Vec3L u = (1 / norm(rx.r - sat.r)) * (rx.r - sat.r);
    const long double downRate = dot(u, rx.v - sat.v) / (kLightSpeed - dot(u, sat.v));
    const Vec3L w = (1 / norm(relay.r - em.r)) * (relay.r - em.r);
    const long double upPerRelay = dot(w, relay.v - em.v) / (kLightSpeed - dot(w, em.v));
    // One receive second advances the relay instant by 1 - downRate seconds, and the constant
    // group delay adds nothing.
    return {up, down, upPerRelay * (1 - downRate), downRate};
}

}  // namespace corvane
