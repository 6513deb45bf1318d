// Satellite motion over a recording, as states in the inertial frame of
// earth.h (the Earth-fixed frame frozen at the epoch, t in seconds from it).
//
// Three kinds:
// - FixedInEcef: held fixed in the Earth-fixed frame (geo:LON, and every
//   satellite of the static model), so it turns with the Earth.
// - TwoBodyMotion: an Earth-fixed state at the epoch, propagated as a point
//   mass around a point Earth (GM = 3.986004418e14 m³/s²). This ignores the
//   Earth's oblateness (J2: some 1e-5 of the central pull at GEO), the Sun and
//   the Moon. Classical RK4 at a fixed step (1 s by default) from the epoch
//   both ways; a time between nodes is reached by one RK4 step from the node
//   before it. Position error after 1 h against an exact Kepler solution
//   (tests/unit/test_motion.cpp), for steps of 60 / 30 / 10 / 1 s:
//     LEO 700 km   15 m      0.86 m    1.0e-2 m  1.0e-6 m
//     MEO e = 0.1  7.7e-4 m  4.8e-5 m  5.9e-7 m  7.8e-11 m
//     GEO          3.3e-5 m  2.1e-6 m  2.6e-8 m  9.1e-12 m
//   falling as h^4.
// - StateTable: timed Earth-fixed states, cubic Hermite interpolation of
//   position and velocity between neighbours.
#pragma once

#include <memory>
#include <vector>

#include "geometry/vec3.h"

namespace corvane {

struct StateL {
    Vec3L r;  // m
    Vec3L v;  // m/s
};

class Trajectory {
public:
    virtual ~Trajectory() = default;
    // Inertial position and velocity at t (s from the epoch). Throws
    // std::out_of_range outside the span the trajectory was built for.
    virtual StateL inertial(long double t) const = 0;
    // Earth-fixed state at t, for visibility and the metadata.
    StateL earthFixed(long double t) const;
    long double rotationRate() const { return omega_; }

protected:
    explicit Trajectory(long double omega) : omega_(omega) {}
    long double omega_;  // rad/s of the Earth-fixed frame against the inertial one
};

class FixedInEcef final : public Trajectory {
public:
    FixedInEcef(const Vec3L& ecef, long double omega) : Trajectory(omega), ecef_(ecef) {}
    StateL inertial(long double t) const override;

private:
    Vec3L ecef_;
};

class TwoBodyMotion final : public Trajectory {
public:
    // ecefAtEpoch: Earth-fixed position and velocity at t = 0; nodes cover [tBegin, tEnd].
    TwoBodyMotion(const StateL& ecefAtEpoch, long double omega, long double tBegin, long double tEnd,
                  long double step = 1.0L);
    StateL inertial(long double t) const override;

private:
    long double step_;
    long long firstNode_;        // index of the earliest node (node i at t = i * step)
    std::vector<StateL> nodes_;  // inertial states at firstNode_ .. firstNode_ + size - 1
};

struct TimedState {
    long double t;  // s from the epoch
    StateL ecef;
};

class StateTable final : public Trajectory {
public:
    // At least two states, times strictly increasing (std::invalid_argument otherwise).
    StateTable(std::vector<TimedState> states, long double omega);
    StateL inertial(long double t) const override;
    StateL interpolateEcef(long double t) const;

private:
    std::vector<TimedState> states_;
};

// One RK4 step of two-body motion; exposed for the convergence test.
StateL twoBodyStep(const StateL& s, long double h);

}  // namespace corvane
