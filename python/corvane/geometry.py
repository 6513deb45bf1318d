"""The geometry the recordings are made with, in numpy: geodetic and
Earth-centred positions on the library's ellipsoid, satellite elevation, and
the path delay of an emitter -> satellite -> station link.

`StaticEllipsoid` is the model of today's scenarios: satellites fixed in the
Earth-fixed frame, straight-line propagation, the ellipsoid the library uses
(a = 6378137.4 m, not WGS-84's 6378137.0). Its sums follow the library's
order, so its time differences agree with the recordings' to well below a
picosecond. A model is what the isolines and the map take: anything with the
same methods (ecef, geodetic, radii, enu_basis, elevation, subsatellite_point,
tdoa, tdoa_gradient and a name) can stand in for it: corvane.moving's
moving-satellite, rotating-Earth model of physical scenarios does, and adds
the frequency difference (fdoa, fdoa_gradient).
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

SPEED_OF_LIGHT = 299792458.0
DEG = 0.017453292519943295  # the library's degrees-to-radians factor
GEOSTATIONARY_RADIUS = 42164000.0  # metres from the Earth's centre, as `geo:LON` places a satellite


def _norm(v: np.ndarray) -> np.ndarray:
    v = np.asarray(v, dtype=float)
    # The library's distance: (dx^2 + dy^2) + dz^2, then the root.
    return np.sqrt(v[..., 0] * v[..., 0] + v[..., 1] * v[..., 1] + v[..., 2] * v[..., 2])


def geostationary(longitude: float) -> np.ndarray:
    lam = longitude * DEG
    return np.array([GEOSTATIONARY_RADIUS * np.cos(lam), GEOSTATIONARY_RADIUS * np.sin(lam), 0.0])


@dataclass(frozen=True)
class Link:
    """Emitter -> satellite -> station: the satellite in ECEF metres, the
    station as (longitude deg, latitude deg, height m)."""

    satellite: tuple[float, float, float]
    station: tuple[float, float, float]


class StaticEllipsoid:
    """Fixed satellites over the library's ellipsoid; time differences are
    geometric: no clock, oscillator or transponder terms."""

    semi_major_axis = 6378137.4
    eccentricity_sq = 0.0066943800229
    one_minus_eccentricity_sq = 0.9933056199771  # kept as the library keeps it, not 1 - e^2 rounded
    name = "static ellipsoid (a = 6378137.4 m, e\u00b2 = 0.0066943800229), fixed satellites"

    def ecef(self, lon, lat, height) -> np.ndarray:
        """Degrees, degrees, metres (arrays broadcast) to ECEF metres, shape (..., 3)."""
        phi = np.asarray(lat, dtype=float) * DEG
        lam = np.asarray(lon, dtype=float) * DEG
        h = np.asarray(height, dtype=float)
        s = np.sin(phi)
        n = self.semi_major_axis / np.sqrt(1.0 - self.eccentricity_sq * s * s)
        c = np.cos(phi)
        return np.stack(np.broadcast_arrays(np.cos(lam) * (n + h) * c, np.sin(lam) * (n + h) * c,
                                            (n * self.one_minus_eccentricity_sq + h) * s), axis=-1)

    def geodetic(self, xyz) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """ECEF metres to (longitude deg, latitude deg, height m): the point
        of the ellipsoid whose normal passes through xyz."""
        xyz = np.asarray(xyz, dtype=float)
        x, y, z = xyz[..., 0], xyz[..., 1], xyz[..., 2]
        a, e2 = self.semi_major_axis, self.eccentricity_sq
        p = np.hypot(x, y)
        phi = np.arctan2(z, p * (1.0 - e2))
        for _ in range(8):  # fixed-point on the latitude: sub-nanometre after five steps at any height
            s = np.sin(phi)
            n = a / np.sqrt(1.0 - e2 * s * s)
            phi = np.arctan2(z + e2 * n * s, p)
        s, c = np.sin(phi), np.cos(phi)
        n = a / np.sqrt(1.0 - e2 * s * s)
        h = np.where(np.abs(c) > 1e-9, p / np.where(c == 0, 1, c) - n, np.abs(z) - n * (1.0 - e2))
        return np.arctan2(y, x) / DEG, phi / DEG, h

    def radii(self, lat, height) -> tuple[np.ndarray, np.ndarray]:
        """Metres per radian of latitude (meridian) and of longitude at the
        equator of that parallel (prime vertical), at `height`."""
        s = np.sin(np.asarray(lat, dtype=float) * DEG)
        w = np.sqrt(1.0 - self.eccentricity_sq * s * s)
        n = self.semi_major_axis / w
        m = self.semi_major_axis * self.one_minus_eccentricity_sq / (w * w * w)
        return m + height, n + height

    @staticmethod
    def enu_basis(lon, lat) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """Unit east, north and up (the ellipsoid's normal) vectors, shape (..., 3)."""
        lam = np.asarray(lon, dtype=float) * DEG
        phi = np.asarray(lat, dtype=float) * DEG
        sl, cl, sp, cp = np.sin(lam), np.cos(lam), np.sin(phi), np.cos(phi)
        east = np.stack(np.broadcast_arrays(-sl, cl, 0.0 * sl), axis=-1)
        north = np.stack(np.broadcast_arrays(-sp * cl, -sp * sl, cp), axis=-1)
        up = np.stack(np.broadcast_arrays(cp * cl, cp * sl, sp), axis=-1)
        return east, north, up

    def elevation(self, satellite, lon, lat, height=0.0) -> np.ndarray:
        """Degrees above the local horizon (the ellipsoid's tangent plane) at
        which the satellite stands, seen from the ground points."""
        p = self.ecef(lon, lat, height)
        _, _, up = self.enu_basis(lon, lat)
        d = np.asarray(satellite, dtype=float) - p
        return np.degrees(np.arcsin(np.clip(np.sum(d * up, axis=-1) / _norm(d), -1.0, 1.0)))

    def subsatellite_point(self, satellite) -> tuple[float, float]:
        """(longitude, latitude) in degrees under the satellite, along the ellipsoid's normal."""
        lon, lat, _ = self.geodetic(np.asarray(satellite, dtype=float))
        return float(lon), float(lat)

    def path_length(self, link: Link, points) -> np.ndarray:
        """Metres emitter -> satellite -> station for emitters at ECEF `points`
        (..., 3); downlink first, as the library sums it."""
        sat = np.asarray(link.satellite, dtype=float)
        station = self.ecef(*link.station)
        return _norm(sat - station) + _norm(sat - np.asarray(points, dtype=float))

    def tdoa(self, first: Link, second: Link, points) -> np.ndarray:
        """Seconds by which `second`'s station receives an emitter at `points`
        later than `first`'s: the delay its recording carries relative to
        the first station's."""
        return (self.path_length(second, points) - self.path_length(first, points)) / SPEED_OF_LIGHT

    def tdoa_gradient(self, first: Link, second: Link, points) -> np.ndarray:
        """d tdoa / d point, seconds per metre, shape (..., 3)."""
        points = np.asarray(points, dtype=float)

        def toward(link: Link) -> np.ndarray:
            d = points - np.asarray(link.satellite, dtype=float)
            return d / _norm(d)[..., None]

        return (toward(second) - toward(first)) / SPEED_OF_LIGHT
