"""The map of a scenario: stations, emitters, satellites with their
visibility edges and links, and each receiver pair's TDOA isochrone with its
error band, over coastlines when Debian's cartopy and its data are present
(see views)."""

from __future__ import annotations

import os
import textwrap
from dataclasses import dataclass

import numpy as np
from matplotlib.figure import Figure
from matplotlib.lines import Line2D
from matplotlib.patches import Patch

from .. import isolines
from ..scene import Scene
from . import views

MASK_DEG = 5.0
TDOA_ERROR_S = 50e-9
SIZE = (1600, 1000)
TDOA_TOLERANCE_S = 1e-14  # vertices of the isochrones: far below the picosecond the recordings are held to
_MAP_BOX = (0.02, 0.06, 0.60, 0.86)  # left, bottom, width, height (figure fractions)
_INSET_BOX = (0.70, 0.60, 0.27, 0.31)
_LEGEND_BOX = (0.64, 0.065, 0.35, 0.475)
_PAIR_COLOURS = ("tab:purple", "tab:green", "tab:brown")
_SAT_COLOURS = ("tab:blue", "tab:orange", "tab:cyan")


@dataclass
class PairLines:
    """One receiver pair's isochrone and band edges, each a list of lon/lat pieces."""

    pair: tuple[int, int]
    truth: float
    line: isolines.Lines
    lower: isolines.Lines
    upper: isolines.Lines
    band_half_width_m: float  # across the line at the emitter


def band_half_width(scene: Scene, pair: tuple[int, int], error: float) -> float:
    """Metres on the ground, at the emitter, that `error` seconds of TDOA move the line by."""
    lon, lat, h = scene.emitter
    g = scene.model.tdoa_gradient(scene.link(pair[0]), scene.link(pair[1]), scene.model.ecef(lon, lat, h))
    east, north, _ = scene.model.enu_basis(lon, lat)
    across = float(np.hypot(g @ east, g @ north))
    return error / across if across > 0 else np.inf


def tdoa_isochrones(scene: Scene, plane, extent, *, error: float = TDOA_ERROR_S,
                    resolution: int = 400) -> list[PairLines]:
    """Every pair's isochrone at the emitter's height where the geometric
    TDOA equals the scene's truth, and the lines at truth -+ error, over
    the part of `plane` that `extent` covers."""
    out = []
    height = scene.emitter[2]
    for i, j in scene.pairs():
        q = isolines.tdoa_quantity(scene.model, scene.link(i), scene.link(j))
        t = scene.truth[(i, j)]
        width = band_half_width(scene, (i, j), error)
        if not np.isfinite(width):  # one satellite for both: the same difference everywhere, no line
            out.append(PairLines((i, j), t, [], [], [], width))
            continue
        lines = isolines.isolines(scene.model, q, [t - error, t, t + error], plane, extent, height,
                                  tolerance=TDOA_TOLERANCE_S, resolution=resolution)
        out.append(PairLines((i, j), t, lines[t], lines[t - error], lines[t + error], width))
    return out


def _by_visibility(scene: Scene, pair, pieces) -> tuple[isolines.Lines, isolines.Lines]:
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


def _draw(ax, plane, pieces, **style):
    first = True
    for lon, lat in pieces:
        x, y = plane.forward(lon, lat)
        ax.plot(x, y, **style) if first else ax.plot(x, y, **{k: v for k, v in style.items() if k != "label"})
        first = False


def _fmt_geo(p) -> str:
    lon, lat = p[0], p[1]
    text = f"{abs(lon):.2f}\u00b0{'E' if lon >= 0 else 'W'} {abs(lat):.2f}\u00b0{'N' if lat >= 0 else 'S'}"
    return text + (f" {p[2]:g} m" if len(p) > 2 else "")


def _fmt_error(seconds: float) -> str:
    return f"{seconds * 1e9:.3g} ns" if seconds < 1e-6 else f"{seconds * 1e6:.3g} \u00b5s"


def _fmt_metres(m: float) -> str:
    return f"{m:.0f} m" if m < 10e3 else f"{m / 1e3:.1f} km"


def _link_status(elevation: float, mask: float) -> str | None:
    if elevation < 0:
        return f"elevation {elevation:.1f}\u00b0, below the horizon: outside the satellite's visibility"
    if elevation < mask:
        return f"elevation {elevation:.1f}\u00b0, below the {mask:g}\u00b0 mask"
    return None


def _draw_links(ax, plane, scene: Scene, mask: float) -> list[tuple[Line2D, str]]:
    """Dotted great circles from the emitter and each station to the
    sub-satellite point; links the satellite cannot see get their own legend entry."""
    entries = []
    for k, st in enumerate(scene.stations):
        sub = scene.model.subsatellite_point(st.satellite)
        colour = _SAT_COLOURS[k % len(_SAT_COLOURS)]
        for who, where in (("emitter", scene.emitter), (st.name, st.position)):
            elevation = float(scene.model.elevation(st.satellite, *where))
            status = _link_status(elevation, mask)
            x, y = plane.forward(*isolines.great_circle(where[:2], sub))
            style = dict(color=colour, lw=0.8, ls=":", alpha=0.8) if status is None else \
                dict(color="red", lw=1.6, ls="--")
            (line,) = ax.plot(x, y, gid=f"link-{'emitter' if who == 'emitter' else 'station'}{k + 1}", **style)
            if status:
                entries.append((line, f"{who} \u2192 satellite {k + 1}: {status}"))
    return entries


def _map_axes(fig: Figure, ground, sats, global_view: bool):
    aspect = (_MAP_BOX[2] * fig.get_figwidth()) / (_MAP_BOX[3] * fig.get_figheight())
    lon0, lat0 = views.centre(ground + (sats if global_view else []))
    ax, plane, note = views.map_axes(fig, _MAP_BOX, lon0, lat0, global_view)
    extent = plane.global_extent() if global_view else views.zoomed_extent(plane, ground + sats, aspect)
    ax.set_xlim(extent[0], extent[1])
    ax.set_ylim(extent[2], extent[3])
    if isinstance(plane, views.LonLatPlane):
        ax.set_aspect(plane.yscale)
    return ax, plane, extent, note


def _inset(fig: Figure, scene: Scene, pairs: list[PairLines], error: float):
    """Close-up around the emitter, east/north km, where the bands are wide enough to see."""
    ax = fig.add_axes(_INSET_BOX)
    plane = isolines.LocalPlane(scene.model, *scene.emitter)
    half = max(4.0 * max((p.band_half_width_m for p in pairs if np.isfinite(p.band_half_width_m)), default=0.0),
               1000.0)
    extent = (-half, half, -half, half)
    for p, close in zip(pairs, tdoa_isochrones(scene, plane, extent, error=error, resolution=120)):
        colour = _PAIR_COLOURS[pairs.index(p) % len(_PAIR_COLOURS)]
        for lon, lat in close.line:
            x, y = plane.forward(lon, lat)
            ax.plot(x / 1e3, y / 1e3, color=colour, lw=1.5)
        if len(close.lower) == 1 and len(close.upper) == 1:
            (xl, yl), (xu, yu) = plane.forward(*close.lower[0]), plane.forward(*close.upper[0])
            if np.hypot(xl[0] - xu[0], yl[0] - yu[0]) > np.hypot(xl[0] - xu[-1], yl[0] - yu[-1]):
                xu, yu = xu[::-1], yu[::-1]
            ax.fill(np.r_[xl, xu[::-1]] / 1e3, np.r_[yl, yu[::-1]] / 1e3, color=colour, alpha=0.18, lw=0)
        for edge in close.lower + close.upper:
            x, y = plane.forward(*edge)
            ax.plot(x / 1e3, y / 1e3, color=colour, lw=0.6, ls="--")
    ax.plot([0], [0], marker="*", ms=14, color="red", mec="k", ls="none")
    ax.set_xlim(-half / 1e3, half / 1e3)
    ax.set_ylim(-half / 1e3, half / 1e3)
    ax.set_aspect("equal")
    ax.grid(True, alpha=0.3)
    ax.set_xlabel("east of the emitter (km)")
    ax.set_ylabel("north of the emitter (km)")
    ax.set_title(f"Around the emitter: isochrones and \u00b1{_fmt_error(error)} bands", fontsize="medium")


Handles = list[tuple[object, str]]  # legend entries: artist, text


def _draw_satellites(ax, plane, extent, scene: Scene, subs, mask: float) -> Handles:
    """Sub-satellite points and visibility edges, at the emitter's height."""
    handles: Handles = []
    for k, (st, sub) in enumerate(zip(scene.stations, subs)):
        colour = _SAT_COLOURS[k % len(_SAT_COLOURS)]
        edges = isolines.visibility_edge(scene.model, st.satellite, [0.0, mask], plane, extent, scene.emitter[2],
                                         resolution=300)
        _draw(ax, plane, edges[0.0], color=colour, lw=1.2, gid=f"horizon{k + 1}")
        _draw(ax, plane, edges[mask], color=colour, lw=1.0, ls="--", gid=f"mask{k + 1}")
        x, y = plane.forward(*sub)
        (m,) = ax.plot(x, y, marker="X", ms=11, color=colour, mec="k", ls="none", zorder=5, gid=f"satellite{k + 1}")
        ax.annotate(f"sat {k + 1}", (x, y), xytext=(-8, -14 - 10 * k), textcoords="offset points", fontsize="small")
        seen = float(scene.model.elevation(st.satellite, *scene.emitter))
        handles.append((m, f"satellite {k + 1} ({st.satellite_name}) over {_fmt_geo(sub)}, {seen:.1f}\u00b0 up "
                           "from the emitter"))
    grey = "0.4"
    handles.append((Line2D([], [], color=grey, lw=1.2), "visibility edge: elevation 0\u00b0"))
    handles.append((Line2D([], [], color=grey, lw=1.0, ls="--"), f"visibility edge: elevation {mask:g}\u00b0 (mask)"))
    handles.append((Line2D([], [], color=grey, lw=0.8, ls=":"), "link to the sub-satellite point"))
    handles.append((Line2D([], [], color=grey, lw=1.0, alpha=0.35),
                    "isochrone where a satellite of its pair is below the horizon"))
    return handles


def _draw_isochrones(ax, plane, scene: Scene, pairs: list[PairLines], error: float) -> Handles:
    handles: Handles = []
    for n, p in enumerate(pairs):
        colour = _PAIR_COLOURS[n % len(_PAIR_COLOURS)]
        i, j = p.pair
        seen, unseen = _by_visibility(scene, p.pair, p.line)
        _draw(ax, plane, seen, color=colour, lw=1.8, zorder=3, gid=f"isochrone{i + 1}{j + 1}")
        _draw(ax, plane, unseen, color=colour, lw=1.0, alpha=0.35, zorder=3, gid=f"isochrone{i + 1}{j + 1}-unseen")
        _draw(ax, plane, p.lower + p.upper, color=colour, lw=0.6, ls="--", zorder=3)
        what = f"TDOA {scene.stations[j].name} \u2212 {scene.stations[i].name} = {p.truth * 1e6:.4f} \u00b5s"
        if not np.isfinite(p.band_half_width_m):
            what += " everywhere: both links use one satellite, so the pair has no isochrone"
        else:
            what += f" (band \u00b1{_fmt_error(error)}: \u00b1{_fmt_metres(p.band_half_width_m)} at the emitter)"
        handles.append((Line2D([], [], color=colour, lw=1.8), what))
        if np.isfinite(p.band_half_width_m) and not p.line:
            handles.append((Patch(color="none"), "  (no part of it inside this view)"))
    return handles


def _draw_ground(ax, plane, scene: Scene) -> Handles:
    handles: Handles = []
    for st in scene.stations:
        x, y = plane.forward(*st.position[:2])
        (m,) = ax.plot(x, y, marker="^", ms=10, color="k", ls="none", zorder=6)
        ax.annotate(st.name, (x, y), xytext=(6, 4), textcoords="offset points", fontsize="medium", weight="bold")
        handles.append((m, f"{st.name}: {_fmt_geo(st.position)}"))
    x, y = plane.forward(*scene.emitter[:2])
    (m,) = ax.plot(x, y, marker="*", ms=16, color="red", mec="k", ls="none", zorder=7, gid="emitter")
    handles.append((m, f"emitter: {_fmt_geo(scene.emitter)}"))
    if scene.reference_emitter:
        x, y = plane.forward(*scene.reference_emitter[:2])
        (m,) = ax.plot(x, y, marker="D", ms=9, color="gold", mec="k", ls="none", zorder=7, gid="reference-emitter")
        handles.append((m, f"reference emitter: {_fmt_geo(scene.reference_emitter)}"))
    return handles


def _legend(fig: Figure, handles: Handles, width_px: float, height_px: float, footnote: str) -> None:
    """The entries in the largest font that fits them (pixels per character and line measured on DejaVu Sans)."""
    ax = fig.add_axes(_LEGEND_BOX)
    ax.axis("off")
    room = _LEGEND_BOX[3] * height_px
    for font, char_px, entry_px, line_px in (("small", 6.8, 18.5, 14.0), ("x-small", 5.7, 15.5, 11.7),
                                             ("xx-small", 4.6, 12.5, 9.4)):
        chars = int((_LEGEND_BOX[2] * width_px - 55) / char_px)  # beside the handles
        texts = [textwrap.fill(t, chars, subsequent_indent="  ") for _, t in handles]
        if sum(entry_px + line_px * t.count("\n") for t in texts) <= room:
            break
    ax.legend([h for h, _ in handles], texts, loc="upper left", fontsize=font, frameon=False, borderaxespad=0.0)
    fig.text(_LEGEND_BOX[0], 0.005, textwrap.fill(footnote, int(_LEGEND_BOX[2] * width_px / 5.5)),
             fontsize="x-small", color="0.3", va="bottom")


def geometry_figure(scene: Scene, *, size=SIZE, global_view: bool = False, mask: float = MASK_DEG,
                    tdoa_error: float = TDOA_ERROR_S, title: str | None = None) -> Figure:
    from . import _figure

    fig = _figure((size[0] / 100, size[1] / 100), layout=None)
    ground = [st.position[:2] for st in scene.stations] + [scene.emitter[:2]]
    if scene.reference_emitter:
        ground.append(scene.reference_emitter[:2])
    subs = [scene.model.subsatellite_point(st.satellite) for st in scene.stations]
    ax, plane, extent, note = _map_axes(fig, ground, subs, global_view)
    handles = _draw_satellites(ax, plane, extent, scene, subs, mask)
    handles += _draw_links(ax, plane, scene, mask)
    pairs = tdoa_isochrones(scene, plane, extent, error=tdoa_error, resolution=500)
    handles += _draw_isochrones(ax, plane, scene, pairs, tdoa_error)
    handles += _draw_ground(ax, plane, scene)
    _inset(fig, scene, pairs, tdoa_error)
    _legend(fig, handles, size[0], size[1], f"{scene.model.name}; TDOA: geometric (no clock, oscillator or transponder "
                                   f"terms), {scene.truth_origin}. {note}")
    fig.suptitle(title or f"Geometry of {os.path.basename(scene.source)}"
                 + (f": {scene.description}" if scene.description else ""), fontsize="large", x=0.02, ha="left")
    fig.text(0.02, 0.005, f"from {scene.source}", fontsize="x-small", color="0.3", va="bottom")
    return fig
