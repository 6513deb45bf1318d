"""Lines on the Earth where a measured quantity takes a value: TDOA
isochrones and FDOA isolines, a satellite's visibility edge, and great-circle links.

A line is found where it is drawn: the quantity is evaluated on a grid over a
plane (a map projection's native coordinates), contoured there, and every
vertex is then moved along the surface gradient (Newton steps at the given
height) until the quantity equals the value to within `tolerance`, so the
lines are exact at their vertices, not pixel-accurate. A quantity is anything
with `value(points)` and `gradient(points)` over ECEF points (..., 3); a
geometry model supplies the surface (see corvane.geometry).
"""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass

import contourpy
import numpy as np

from .geometry import DEG, Link

Lines = list[tuple[np.ndarray, np.ndarray]]  # (longitudes, latitudes) of each connected piece, degrees


@dataclass(frozen=True)
class Quantity:
    """A scalar over ECEF points and its gradient (units per metre)."""

    value: Callable[[np.ndarray], np.ndarray]
    gradient: Callable[[np.ndarray], np.ndarray]


def tdoa_quantity(model, first: Link, second: Link) -> Quantity:
    """Seconds by which `second`'s station receives later than `first`'s."""
    return Quantity(lambda p: model.tdoa(first, second, p), lambda p: model.tdoa_gradient(first, second, p))


class LocalPlane:
    """Metres east and north of an origin on the tangent plane (for close-up
    views): forward is exact, inverse a first guess that refinement corrects."""

    def __init__(self, model, lon: float, lat: float, height: float):
        self.model, self.lon, self.lat, self.height = model, lon, lat, height
        self.origin = model.ecef(lon, lat, height)
        east, north, _ = model.enu_basis(lon, lat)
        self.east, self.north = east, north
        self.m, self.n = model.radii(lat, height)

    def forward(self, lon, lat):
        d = self.model.ecef(lon, lat, self.height) - self.origin
        return d @ self.east, d @ self.north

    def inverse(self, x, y):
        return self.lon + np.asarray(x) / (self.n * np.cos(self.lat * DEG)) / DEG, self.lat + np.asarray(y) / self.m / DEG


def _grid(plane, extent, resolution: int):
    x0, x1, y0, y1 = extent
    aspect = abs(y1 - y0) / abs(x1 - x0)
    nx = resolution
    ny = max(8, int(round(resolution * aspect)))
    xs, ys = np.linspace(x0, x1, nx), np.linspace(y0, y1, ny)
    lon, lat = plane.inverse(*np.meshgrid(xs, ys))
    return xs, ys, np.asarray(lon, dtype=float), np.asarray(lat, dtype=float)


def refine(model, quantity: Quantity, target: float, lon, lat, height: float, *, tolerance: float,
           iterations: int = 12) -> tuple[np.ndarray, np.ndarray]:
    """Moves each point along the surface gradient until the quantity is
    `target` within `tolerance`; points that do not get there become NaN."""
    lon, lat = np.array(lon, dtype=float), np.array(lat, dtype=float)
    for _ in range(iterations):
        p = model.ecef(lon, lat, height)
        miss = quantity.value(p) - target
        if np.all(~np.isfinite(miss) | (np.abs(miss) <= tolerance)):
            break
        g = quantity.gradient(p)
        east, north, _ = model.enu_basis(lon, lat)
        ge, gn = np.sum(g * east, axis=-1), np.sum(g * north, axis=-1)
        g2 = ge * ge + gn * gn
        with np.errstate(divide="ignore", invalid="ignore"):
            step = np.where(np.abs(miss) > tolerance, -miss / g2, 0.0)
        m, n = model.radii(lat, height)
        lon, lat = lon + step * ge / (n * np.cos(lat * DEG)) / DEG, lat + step * gn / m / DEG
    miss = quantity.value(model.ecef(lon, lat, height)) - target
    bad = ~(np.abs(miss) <= tolerance)
    lon[bad], lat[bad] = np.nan, np.nan
    return lon, lat


def _split(lon: np.ndarray, lat: np.ndarray) -> Lines:
    ok = np.isfinite(lon) & np.isfinite(lat)
    pieces, start = [], None
    for i, good in enumerate(np.append(ok, False)):
        if good and start is None:
            start = i
        elif not good and start is not None:
            if i - start >= 2:
                pieces.append((lon[start:i], lat[start:i]))
            start = None
    return pieces


def contour(plane, extent, field: Callable[[np.ndarray, np.ndarray], np.ndarray], levels, *,
            resolution: int = 400) -> dict[float, Lines]:
    """Grid contours of field(lon, lat) over `extent` (x0, x1, y0, y1 in the
    plane's coordinates), as lon/lat pieces per level. The grid leaves out
    what the plane cannot show."""
    xs, ys, lon, lat = _grid(plane, extent, resolution)
    hidden = ~(np.isfinite(lon) & np.isfinite(lat))
    with np.errstate(invalid="ignore"):
        z = field(np.where(hidden, 0.0, lon), np.where(hidden, 0.0, lat))
    z = np.ma.masked_where(hidden | ~np.isfinite(z), z)
    gen = contourpy.contour_generator(xs, ys, z, line_type="Separate")
    out = {}
    for level in levels:
        pieces = []
        for xy in gen.lines(float(level)):
            plon, plat = plane.inverse(xy[:, 0], xy[:, 1])
            pieces.append((np.asarray(plon, dtype=float), np.asarray(plat, dtype=float)))
        out[level] = pieces
    return out


def isolines(model, quantity: Quantity, levels, plane, extent, height: float, *, tolerance: float,
             resolution: int = 400) -> dict[float, Lines]:
    """The exact lines where `quantity` equals each level, at `height` over
    the model's ellipsoid, within the part of the plane `extent` covers."""
    field = lambda lon, lat: quantity.value(model.ecef(lon, lat, height))  # noqa: E731
    rough = contour(plane, extent, field, levels, resolution=resolution)
    cell = abs(extent[1] - extent[0]) / resolution
    out = {}
    for level, pieces in rough.items():
        exact = []
        for plon, plat in pieces:
            lon, lat = refine(model, quantity, level, plon, plat, height, tolerance=tolerance)
            # A vertex the steps carried far off (to another branch, where the
            # gradient is weak) would draw a spike: the line breaks there instead.
            x0, y0 = plane.forward(plon, plat)
            x1, y1 = plane.forward(lon, lat)
            with np.errstate(invalid="ignore"):
                far = ~(np.hypot(x1 - x0, y1 - y0) <= 2 * cell)
            lon[far], lat[far] = np.nan, np.nan
            exact += _split(lon, lat)
        out[level] = exact
    return out


def visibility_edge(model, satellite, elevations, plane, extent, height: float = 0.0, *,
                    resolution: int = 400) -> dict[float, Lines]:
    """Where the satellite stands at each elevation (degrees) above the horizon."""
    return contour(plane, extent, lambda lon, lat: model.elevation(satellite, lon, lat, height), elevations,
                   resolution=resolution)


def great_circle(start: tuple[float, float], end: tuple[float, float], points: int = 200) -> tuple[np.ndarray, np.ndarray]:
    """(longitudes, latitudes) along the shorter great circle between two points (spherical)."""

    def unit(lon, lat):
        return np.array([np.cos(lat * DEG) * np.cos(lon * DEG), np.cos(lat * DEG) * np.sin(lon * DEG), np.sin(lat * DEG)])

    a, b = unit(*start), unit(*end)
    omega = np.arccos(np.clip(a @ b, -1.0, 1.0))
    t = np.linspace(0.0, 1.0, points)[:, None]
    v = a * (1 - t) + b * t if omega < 1e-9 else (np.sin((1 - t) * omega) * a + np.sin(t * omega) * b) / np.sin(omega)
    return np.degrees(np.arctan2(v[:, 1], v[:, 0])), np.degrees(np.arctan2(v[:, 2], np.hypot(v[:, 0], v[:, 1])))
