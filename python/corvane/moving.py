"""The geometry of physical scenarios in numpy: satellites that move, an
Earth that turns during the flight of the signal, and the light-time of
each emitter -> satellite -> receiver link at one receive instant.

The inertial frame is the Earth-fixed frame frozen at the epoch (t = 0, in
seconds of true time): an Earth-fixed point p sits at Rz(w t) p. Satellites
are held fixed in the Earth-fixed frame (`geo`), propagated from their epoch
state by two-body motion (RK4 over whole-second nodes, as the recordings
are made), or interpolated from a table of Earth-fixed states (cubic
Hermite). Each leg is solved for its light-time at the receive instant:

    |R(t) - S(t - tau_down)| = c tau_down
    |S(ts) - E(ts - tau_up)| = c tau_up,    ts = t - tau_down - d

and the rates are total derivatives in t from the range rates. The
geometric delay is tau_up + tau_down and the geometric frequency
(f_down - f_rx) - f_up dtau_up/dt - f_down dtau_down/dt: no clock, LO
error or group-delay terms (the group delay only moves the relay instant).

`MovingModel` has the surface methods of corvane.geometry.StaticEllipsoid
(so that corvane.isolines and the map take it) over its own ellipsoid, and
time and frequency differences of two `ReceiverLink`s over emitter points.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from .geometry import SPEED_OF_LIGHT, StaticEllipsoid

EARTH_ROTATION = 7.2921150e-5  # rad/s
EARTH_GM = 3.986004418e14  # m^3/s^2, WGS84
WGS84_F = 1.0 / 298.257223563


class Wgs84(StaticEllipsoid):
    """The WGS84 ellipsoid's surface (a = 6378137.0 m, f = 1/298.257223563)."""

    semi_major_axis = 6378137.0
    eccentricity_sq = WGS84_F * (2 - WGS84_F)
    one_minus_eccentricity_sq = 1 - WGS84_F * (2 - WGS84_F)


def _rotate(v: np.ndarray, angle) -> np.ndarray:
    """Rz(angle) v, shape (..., 3); angle broadcasts over the leading axes."""
    v = np.asarray(v, dtype=float)
    c, s = np.cos(angle), np.sin(angle)
    return np.stack(np.broadcast_arrays(c * v[..., 0] - s * v[..., 1], s * v[..., 0] + c * v[..., 1], v[..., 2]),
                    axis=-1)


def _cross_z(omega: float, r: np.ndarray) -> np.ndarray:
    r = np.asarray(r, dtype=float)
    return np.stack(np.broadcast_arrays(-omega * r[..., 1], omega * r[..., 0], 0.0 * r[..., 2]), axis=-1)


def _dot(a, b):
    return np.sum(np.asarray(a) * np.asarray(b), axis=-1)


def _norm(v):
    return np.sqrt(_dot(v, v))


class Trajectory:
    """A satellite: inertial(t) gives its inertial state (position m, velocity m/s) t seconds after the epoch."""

    omega = 0.0

    def inertial(self, t: float) -> tuple[np.ndarray, np.ndarray]:
        raise NotImplementedError


class FixedInEcef(Trajectory):
    def __init__(self, ecef, omega: float):
        self.ecef, self.omega = np.asarray(ecef, dtype=float), omega

    def inertial(self, t):
        r = _rotate(self.ecef, self.omega * t)
        return r, _cross_z(self.omega, r)


def _gravity(r):
    d = _norm(r)
    return (-EARTH_GM / (d * d * d)) * r


def _rk4(r, v, h):
    a1 = _gravity(r)
    v2, r2 = v + (h / 2) * a1, r + (h / 2) * v
    a2 = _gravity(r2)
    v3, r3 = v + (h / 2) * a2, r + (h / 2) * v2
    a3 = _gravity(r3)
    v4, r4 = v + h * a3, r + h * v3
    a4 = _gravity(r4)
    return r + (h / 6) * (v + 2 * v2 + 2 * v3 + v4), v + (h / 6) * (a1 + 2 * a2 + 2 * a3 + a4)


class TwoBody(Trajectory):
    """Two-body motion from an Earth-fixed state at the epoch, nodes at whole seconds."""

    def __init__(self, position, velocity, omega: float, step: float = 1.0):
        r = np.asarray(position, dtype=float)
        self.omega, self.step = omega, step
        self.nodes = {0: (r, np.asarray(velocity, dtype=float) + _cross_z(omega, r))}

    def _node(self, k: int):
        if k not in self.nodes:
            toward = k - 1 if k > 0 else k + 1
            r, v = self._node(toward)
            self.nodes[k] = _rk4(r, v, self.step if k > 0 else -self.step)
        return self.nodes[k]

    def inertial(self, t):
        k = int(np.floor(t / self.step))
        r, v = self._node(k)
        h = t - k * self.step
        return (r, v) if h == 0 else _rk4(r, v, h)


class OutsideTable(ValueError):
    """A time the state table does not cover."""


class StateTable(Trajectory):
    """Timed Earth-fixed states, cubic Hermite between neighbours."""

    def __init__(self, times, positions, velocities, omega: float):
        self.t = np.asarray(times, dtype=float)
        self.r, self.v = np.asarray(positions, dtype=float), np.asarray(velocities, dtype=float)
        self.omega = omega

    def interpolate_ecef(self, t):
        if not (self.t[0] <= t <= self.t[-1]):
            raise OutsideTable(f"state table: time {t} s outside the table ({self.t[0]} to {self.t[-1]} s)")
        lo = max(0, min(int(np.searchsorted(self.t, t, side="right")) - 1, len(self.t) - 2))
        h = self.t[lo + 1] - self.t[lo]
        u = (t - self.t[lo]) / h
        u2, u3 = u * u, u * u * u
        h00, h10, h01, h11 = 2 * u3 - 3 * u2 + 1, u3 - 2 * u2 + u, -2 * u3 + 3 * u2, u3 - u2
        d00, d10, d01, d11 = 6 * u2 - 6 * u, 3 * u2 - 4 * u + 1, -6 * u2 + 6 * u, 3 * u2 - 2 * u
        a, b, va, vb = self.r[lo], self.r[lo + 1], self.v[lo], self.v[lo + 1]
        return (h00 * a + (h10 * h) * va + h01 * b + (h11 * h) * vb,
                (d00 / h) * a + d10 * va + (d01 / h) * b + d11 * vb)

    def inertial(self, t):
        r, v = self.interpolate_ecef(t)
        r = _rotate(r, self.omega * t)
        return r, _rotate(v, self.omega * t) + _cross_z(self.omega, r)


@dataclass(frozen=True)
class ReceiverLink:
    """One receiver's downlink solved at receive time t, ready for the uplink
    from any emitter point: the satellite's state at its relay instant."""

    t: float
    down: float
    down_rate: float
    relay_time: float
    relay_r: np.ndarray
    relay_v: np.ndarray
    uplink_hz: float
    downlink_hz: float
    receiver_hz: float
    satellite: int


def _solve(target, arrival, source):
    """tau with |target - source(arrival - tau)| = c tau, by fixed point (a contraction by v/c)."""
    tau = np.zeros(np.shape(target)[:-1])
    for _ in range(30):
        r, _ = source(arrival - tau)
        nxt = _norm(target - r) / SPEED_OF_LIGHT
        done = np.all(np.abs(nxt - tau) <= 1e-16)
        tau = nxt
        if done:
            break
    return tau, source(arrival - tau)


class MovingModel:
    """A physical scenario's geometry: its ellipsoid's surface (WGS84, or
    the library's for the static model), its rotation rate (0 when static)
    and its satellites' trajectories."""

    def __init__(self, surface: StaticEllipsoid, omega: float, satellites: list[Trajectory], name: str):
        self.surface, self.omega, self.satellites, self.name = surface, omega, satellites, name

    # The surface, as StaticEllipsoid has it.
    def ecef(self, lon, lat, height):
        return self.surface.ecef(lon, lat, height)

    def geodetic(self, xyz):
        return self.surface.geodetic(xyz)

    def radii(self, lat, height):
        return self.surface.radii(lat, height)

    def enu_basis(self, lon, lat):
        return self.surface.enu_basis(lon, lat)

    def elevation(self, satellite, lon, lat, height=0.0):
        return self.surface.elevation(satellite, lon, lat, height)

    def subsatellite_point(self, satellite):
        return self.surface.subsatellite_point(satellite)

    def _earth_point(self, ecef, t):
        r = _rotate(ecef, self.omega * t)
        return r, _cross_z(self.omega, r)

    def link(self, satellite: int, site, t: float, *, uplink_hz: float, lo_hz: float, receiver_hz: float,
             group_delay: float = 0.0) -> ReceiverLink:
        """Receiver at `site` (lon, lat, height) through satellite `satellite`, receiving at t."""
        traj = self.satellites[satellite]
        rx_r, rx_v = self._earth_point(self.ecef(*site), t)
        down, (sat_r, sat_v) = _solve(rx_r, t, traj.inertial)
        u = (rx_r - sat_r) / _norm(rx_r - sat_r)
        down_rate = float(_dot(u, rx_v - sat_v) / (SPEED_OF_LIGHT - _dot(u, sat_v)))
        ts = t - float(down) - group_delay
        relay_r, relay_v = traj.inertial(ts)
        return ReceiverLink(t, float(down), down_rate, ts, relay_r, relay_v, uplink_hz, uplink_hz - lo_hz,
                            receiver_hz, satellite)

    def satellite_ecef(self, link: ReceiverLink) -> np.ndarray:
        return _rotate(link.relay_r, -self.omega * link.relay_time)

    def uplink(self, link: ReceiverLink, points):
        """(tau_up, dtau_up/dt, w, rotated emitter points) for emitters at Earth-fixed `points` (..., 3)."""
        points = np.asarray(points, dtype=float)
        up, (em_r, em_v) = _solve(np.broadcast_to(link.relay_r, points.shape), link.relay_time,
                                  lambda te: self._earth_point(points, te))
        d = link.relay_r - em_r
        w = d / _norm(d)[..., None]
        per_relay = _dot(w, link.relay_v - em_v) / (SPEED_OF_LIGHT - _dot(w, em_v))
        return up, per_relay * (1 - link.down_rate), w, em_v, link.relay_time - up

    def delay(self, link: ReceiverLink, points) -> np.ndarray:
        """Geometric delay tau_up + tau_down, seconds."""
        return self.uplink(link, points)[0] + link.down

    def frequency(self, link: ReceiverLink, points) -> np.ndarray:
        """Geometric received frequency in the receiver's baseband, Hz."""
        up_rate = self.uplink(link, points)[1]
        return (link.downlink_hz - link.receiver_hz) - link.uplink_hz * up_rate - link.downlink_hz * link.down_rate

    def tdoa(self, first: ReceiverLink, second: ReceiverLink, points) -> np.ndarray:
        """Seconds by which `second` receives an emitter at `points` later than `first`, at one receive time."""
        return (self.uplink(second, points)[0] + second.down) - (self.uplink(first, points)[0] + first.down)

    def _delay_gradient(self, link: ReceiverLink, points):
        _, _, w, em_v, te = self.uplink(link, points)
        # c d(tau_up) = -w . (Rz(w te) dE) + w . V_E d(tau_up)
        back = _rotate(w, -self.omega * te)
        return -back / (SPEED_OF_LIGHT - _dot(w, em_v))[..., None]

    def tdoa_gradient(self, first: ReceiverLink, second: ReceiverLink, points) -> np.ndarray:
        return self._delay_gradient(second, points) - self._delay_gradient(first, points)

    def fdoa(self, first: ReceiverLink, second: ReceiverLink, points) -> np.ndarray:
        """Hz by which `second`'s geometric frequency exceeds `first`'s, at one receive time."""
        return self.frequency(second, points) - self.frequency(first, points)

    def fdoa_gradient(self, first: ReceiverLink, second: ReceiverLink, points, step: float = 50.0) -> np.ndarray:
        """Central differences over `step` metres along each axis, Hz per metre."""
        points = np.asarray(points, dtype=float)
        g = []
        for axis in range(3):
            e = np.zeros(3)
            e[axis] = step
            g.append((self.fdoa(first, second, points + e) - self.fdoa(first, second, points - e)) / (2 * step))
        return np.stack(g, axis=-1)

