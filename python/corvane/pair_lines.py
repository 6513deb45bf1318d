"""Each receiver pair's lines of a scene: where its geometric TDOA (and,
for a physical scenario, FDOA) equals the truth at the emitter's height,
with the lines at truth -+ a measurement error either side (a station
scenario's TDOA band is 50 ns by default, a physical one's its Cramer-Rao
bounds), exact at their vertices (see corvane.isolines)."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from . import isolines
from .scene import Scene

TDOA_ERROR_S = 50e-9
FDOA_ERROR_HZ = 5e-3
TDOA_TOLERANCE_S = 1e-14  # vertices of the isochrones: far below the picosecond the recordings are held to
FDOA_TOLERANCE_HZ = 1e-9  # and of the FDOA isolines, below the microhertz the truth is held to


@dataclass
class PairLines:
    """One receiver pair's line of one measured quantity and its band edges, each a list of lon/lat pieces."""

    pair: tuple[int, int]
    truth: float
    line: isolines.Lines
    lower: isolines.Lines
    upper: isolines.Lines
    band_half_width_m: float  # across the line at the emitter
    error: float = TDOA_ERROR_S  # the band's half width in the quantity's unit


def _quantity(scene: Scene, kind: str, pair) -> isolines.Quantity:
    first, second = scene.link(pair[0]), scene.link(pair[1])
    if kind == "tdoa":
        return isolines.tdoa_quantity(scene.model, first, second)
    return isolines.Quantity(lambda p: scene.model.fdoa(first, second, p),
                             lambda p: scene.model.fdoa_gradient(first, second, p))


def band_half_width(scene: Scene, pair: tuple[int, int], error: float, kind: str = "tdoa") -> float:
    """Metres on the ground, at the emitter, that `error` (s of TDOA or Hz of FDOA) moves the line by."""
    lon, lat, h = scene.emitter
    g = _quantity(scene, kind, pair).gradient(scene.model.ecef(lon, lat, h))
    east, north, _ = scene.model.enu_basis(lon, lat)
    across = float(np.hypot(g @ east, g @ north))
    return error / across if across > 0 else np.inf


def pair_errors(scene: Scene, kind: str, error: float | None) -> dict[tuple[int, int], float]:
    """Each pair's band: `error` when given, else the scene's Cramer-Rao bound, else the default."""
    bounds = getattr(scene, "tdoa_bounds" if kind == "tdoa" else "fdoa_bounds", {})
    fallback = TDOA_ERROR_S if kind == "tdoa" else FDOA_ERROR_HZ
    return {p: error if error is not None else bounds.get(p, fallback) for p in scene.pairs()}


def _no_line(scene: Scene, pair, width: float) -> bool:
    # One satellite for both links: the difference is (nearly) the same everywhere.
    shares = getattr(scene, "shares_satellite", None)
    return not np.isfinite(width) or (shares is not None and shares(pair))


def pair_lines(scene: Scene, kind: str, plane, extent, *, errors: dict | None = None,
               resolution: int = 400) -> list[PairLines]:
    """Every pair's line at the emitter's height where its geometric TDOA
    (kind "tdoa") or FDOA ("fdoa") equals the scene's truth, and the lines at
    truth -+ its error, over the part of `plane` that `extent` covers."""
    out = []
    height = scene.emitter[2]
    truths = scene.truth if kind == "tdoa" else scene.fdoa_truth
    errors = errors or pair_errors(scene, kind, None)
    tolerance = TDOA_TOLERANCE_S if kind == "tdoa" else FDOA_TOLERANCE_HZ
    for pair in scene.pairs():
        t, error = truths[pair], errors[pair]
        width = band_half_width(scene, pair, error, kind)
        if _no_line(scene, pair, width):
            out.append(PairLines(pair, t, [], [], [], np.inf, error))
            continue
        lines = isolines.isolines(scene.model, _quantity(scene, kind, pair), [t - error, t, t + error], plane, extent,
                                  height, tolerance=tolerance, resolution=resolution)
        out.append(PairLines(pair, t, lines[t], lines[t - error], lines[t + error], width, error))
    return out


def tdoa_isochrones(scene: Scene, plane, extent, *, error: float = TDOA_ERROR_S,
                    resolution: int = 400) -> list[PairLines]:
    """Every pair's isochrone and its lines at truth -+ error (seconds)."""
    return pair_lines(scene, "tdoa", plane, extent, errors={p: error for p in scene.pairs()}, resolution=resolution)


def by_visibility(scene: Scene, pair, pieces) -> tuple[isolines.Lines, isolines.Lines]:
    """The pieces cut where either satellite of the pair sets below the horizon: (seen, unseen)."""
    seen, unseen = [], []
    height = scene.emitter[2]
    for lon, lat in pieces:
        up = np.ones(len(lon), dtype=bool)
        for k in pair:
            up &= scene.model.elevation(scene.stations[k].satellite, lon, lat, height) >= 0.0
        cuts = np.flatnonzero(np.diff(up.astype(int))) + 1
        for a, b in zip(np.r_[0, cuts], np.r_[cuts, len(lon)]):
            # each run keeps its neighbour's first vertex so that the pieces meet
            run = (lon[a:min(b + 1, len(lon))], lat[a:min(b + 1, len(lon))])
            (seen if up[a] else unseen).append(run)
    return seen, unseen
