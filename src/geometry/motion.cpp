/*
 * Supplies satellite states in the inertial frame from a fixed point, a propagated orbit or a
 * table. The orbit is stepped outwards from the epoch into stored nodes at construction, and a
 * query then takes at most one short step from a node. The table interpolates in the Earth-fixed
 * frame and rotates the result afterwards. Queries leave the stored states unchanged.
 */
#include "geometry/motion.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "geometry/earth.h"

namespace corvane {

StateL Trajectory::earthFixed(long double t) const {
    const StateL s = inertial(t);
    const Vec3L r = rotateZ(s.r, -omega_ * t);
    // The frame's own motion is removed after rotating back, so a point fixed to the Earth comes
    // out with zero velocity.
    return {r, rotateZ(s.v, -omega_ * t) - crossZ(omega_, r)};
}

StateL FixedInEcef::inertial(long double t) const {
    const Vec3L r = rotateZ(ecef_, omega_ * t);
    return {r, crossZ(omega_, r)};
}

namespace {

Vec3L gravity(const Vec3L& r) {
    const long double d = norm(r);
    return (-kEarthGm / (d * d * d)) * r;
}

}  // namespace

StateL twoBodyStep(const StateL& s, long double h) {
    const Vec3L a1 = gravity(s.r);
    // Position and velocity advance together: each stage's velocity is the slope for the next
    // stage's position.
    const Vec3L v2 = s.v + (h / 2) * a1, r2 = s.r + (h / 2) * s.v;
    const Vec3L a2 = gravity(r2);
    const Vec3L v3 = s.v + (h / 2) * a2, r3 = s.r + (h / 2) * v2;
    const Vec3L a3 = gravity(r3);
    const Vec3L v4 = s.v + h * a3, r4 = s.r + h * v3;
    const Vec3L a4 = gravity(r4);
    // A negative h runs the same formula backwards in time.
    return {s.r + (h / 6) * (s.v + 2 * v2 + 2 * v3 + v4), s.v + (h / 6) * (a1 + 2 * a2 + 2 * a3 + a4)};
}

TwoBodyMotion::TwoBodyMotion(const StateL& ecefAtEpoch, long double omega, long double tBegin, long double tEnd,
                             long double step)
    : Trajectory(omega), step_(step) {
    // The negated comparisons also reject NaN.
    if (!(step > 0) || !(tEnd >= tBegin) || !std::isfinite(tBegin) || !std::isfinite(tEnd))
        throw std::invalid_argument("two-body motion: bad span or step");
    // Nodes lie at whole multiples of the step, rounded outwards: -2.5 to 3.2 s at 1 s steps needs
    // nodes -3 to 4, eight in all, with the epoch at index 3.
    firstNode_ = static_cast<long long>(std::floor(tBegin / step));
    const long long lastNode = static_cast<long long>(std::ceil(tEnd / step));
    nodes_.resize(static_cast<size_t>(lastNode - firstNode_ + 1));
    // The inertial frame coincides with the Earth-fixed one at the epoch.
    const StateL s0{ecefAtEpoch.r, ecefAtEpoch.v + crossZ(omega, ecefAtEpoch.r)};
    const size_t epochIndex = static_cast<size_t>(-firstNode_);
    nodes_[epochIndex] = s0;
    for (size_t i = epochIndex + 1; i < nodes_.size(); ++i) nodes_[i] = twoBodyStep(nodes_[i - 1], step);
    // Testing before the decrement lets the unsigned index reach 0 and stop without wrapping.
    for (size_t i = epochIndex; i-- > 0;) nodes_[i] = twoBodyStep(nodes_[i + 1], -step);
}

StateL TwoBodyMotion::inertial(long double t) const {
    if (!std::isfinite(t)) throw std::out_of_range("two-body motion: time is not finite");
    // Floor rather than truncation keeps the remaining step forward: t = -0.25 s at a 1 s step
    // starts from node -1 with h = 0.75.
    const long double k = std::floor(t / step_);
    const long long node = static_cast<long long>(k);
    if (!(node >= firstNode_) || node - firstNode_ >= static_cast<long long>(nodes_.size()))
        throw std::out_of_range("two-body motion: time " + std::to_string(static_cast<double>(t)) +
                                " s outside the propagated span");
    const StateL& s = nodes_[static_cast<size_t>(node - firstNode_)];
    const long double h = t - k * step_;
    return h == 0 ? s : twoBodyStep(s, h);
}

StateTable::StateTable(std::vector<TimedState> states, long double omega)
    : Trajectory(omega), states_(std::move(states)) {
    if (states_.size() < 2) throw std::invalid_argument("state table: at least two states");
    // Strict increase keeps the interval length h above zero, which the interpolation divides by.
    for (size_t i = 1; i < states_.size(); ++i)
        if (!(states_[i].t > states_[i - 1].t))
            throw std::invalid_argument("state table: times must increase (entry " + std::to_string(i) + ")");
}

StateL StateTable::interpolateEcef(long double t) const {
    if (!(t >= states_.front().t && t <= states_.back().t))
        throw std::out_of_range("state table: time " + std::to_string(static_cast<double>(t)) +
                                " s outside the table");
    size_t lo = 0, hi = states_.size() - 1;
    // lo stays at or before t, and hi after it or on the last entry. With times 0, 10, 20 and 30,
    // t = 20 ends on the pair 20 and 30.
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        (states_[mid].t <= t ? lo : hi) = mid;
    }
    const TimedState &a = states_[lo], &b = states_[hi];
    const long double h = b.t - a.t, u = (t - a.t) / h, u2 = u * u, u3 = u2 * u;
    // Cubic Hermite basis and its derivative in u.
    const long double h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
    const long double d00 = 6 * u2 - 6 * u, d10 = 3 * u2 - 4 * u + 1, d01 = -6 * u2 + 6 * u, d11 = 3 * u2 - 2 * u;
    // The basis runs in u, so velocities are scaled by h. Halfway, the positions weigh 0.5 each
    // and the velocities h/8 and -h/8.
    const Vec3L r = h00 * a.ecef.r + (h10 * h) * a.ecef.v + h01 * b.ecef.r + (h11 * h) * b.ecef.v;
    // Dividing by h turns the slope in u into one in seconds; at u = 0 this leaves exactly a's
    // velocity.
    const Vec3L v = (d00 / h) * a.ecef.r + d10 * a.ecef.v + (d01 / h) * b.ecef.r + d11 * b.ecef.v;
    return {r, v};
}

StateL StateTable::inertial(long double t) const {
    const StateL e = interpolateEcef(t);
    const Vec3L r = rotateZ(e.r, omega_ * t);
    // Adds back the frame's rotation, the reverse of earthFixed, using the already rotated
    // position.
    return {r, rotateZ(e.v, omega_ * t) + crossZ(omega_, r)};
}

}  // namespace corvane
