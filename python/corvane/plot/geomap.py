"""The map of a scenario: stations, emitters, satellites with their
visibility edges and links, and each receiver pair's TDOA isochrone (and a
physical scenario's FDOA isoline) with its error band (corvane.pair_lines),
over coastlines when Debian's cartopy and its data are present (see views)."""

from __future__ import annotations

import os
import textwrap

import numpy as np
from matplotlib.figure import Figure
from matplotlib.lines import Line2D
from matplotlib.patches import Patch

from .. import isolines
from ..pair_lines import (TDOA_ERROR_S, PairLines, band_half_width, by_visibility, pair_errors,  # noqa: F401
                          pair_lines, tdoa_isochrones)
from ..scene import Scene
from . import views

MASK_DEG = 5.0
SIZE = (1600, 1000)
_MAP_BOX = (0.02, 0.06, 0.60, 0.86)  # left, bottom, width, height (figure fractions)
_INSET_BOX = (0.70, 0.60, 0.27, 0.31)
_LEGEND_BOX = (0.64, 0.065, 0.35, 0.475)
_PAIR_COLOURS = ("tab:purple", "tab:green", "tab:brown")
_SAT_COLOURS = ("tab:blue", "tab:orange", "tab:cyan")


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


def _fmt_hz(hz: float) -> str:
    return f"{hz * 1e3:.3g} mHz" if abs(hz) < 1 else f"{hz:.4g} Hz"


def _fmt_band(kind: str, error: float) -> str:
    return _fmt_error(error) if kind == "tdoa" else _fmt_hz(error)


def _fmt_metres(m: float) -> str:
    return f"{m:.0f} m" if m < 10e3 else f"{m / 1e3:.1f} km"


def _link_status(elevation: float, mask: float) -> str | None:
    if elevation < 0:
        return f"elevation {elevation:.1f}\u00b0, below the horizon: outside the satellite's visibility"
    if elevation < mask:
        return f"elevation {elevation:.1f}\u00b0, below the {mask:g}\u00b0 mask"
    return None


def _satellite_of(scene: Scene, k: int) -> int:
    """Which satellite serves link k: a physical scene says, a station scene has one per station."""
    of = getattr(scene, "satellite_of", None)
    return of[k] if of else k


def _satellites(scene: Scene) -> list[tuple[int, int]]:
    """(satellite number, the first link through it) for each satellite in use."""
    seen: dict[int, int] = {}
    for k in range(len(scene.stations)):
        seen.setdefault(_satellite_of(scene, k), k)
    return sorted(seen.items())


def _emitters(scene: Scene) -> list[tuple[str, tuple]]:
    """The emitter whose lines are drawn first, then every other one."""
    if hasattr(scene, "other_emitters"):
        return [(f"emitter {scene.emitters[scene.emitter_index].name}", scene.emitter)] + scene.other_emitters()
    return [("emitter", scene.emitter)] + ([("reference emitter", scene.reference_emitter)]
                                           if scene.reference_emitter else [])


def _draw_links(ax, plane, scene: Scene, mask: float) -> list[tuple[Line2D, str]]:
    """Dotted great circles from each emitter and each station to the
    sub-satellite point; links the satellite cannot see get their own legend entry."""
    entries = []
    done = set()
    for k, st in enumerate(scene.stations):
        n = _satellite_of(scene, k)
        sub = scene.model.subsatellite_point(st.satellite)
        colour = _SAT_COLOURS[n % len(_SAT_COLOURS)]
        ends = [(st.name, st.position, f"link-station{k + 1}")]
        if n not in done:  # each emitter's uplink once per satellite
            ends += [(who, where, f"link-emitter{n + 1}" + ("" if e == 0 else f"-{e + 1}"))
                     for e, (who, where) in enumerate(_emitters(scene))]
            done.add(n)
        for who, where, gid in ends:
            elevation = float(scene.model.elevation(st.satellite, *where))
            status = _link_status(elevation, mask)
            x, y = plane.forward(*isolines.great_circle(where[:2], sub))
            style = dict(color=colour, lw=0.8, ls=":", alpha=0.8) if status is None else \
                dict(color="red", lw=1.6, ls="--")
            (line,) = ax.plot(x, y, gid=gid, **style)
            if status:
                entries.append((line, f"{who} \u2192 satellite {n + 1}: {status}"))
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


def _inset(fig: Figure, scene: Scene, layers: list[tuple[str, list[PairLines]]]):
    """Close-up around the emitter, east/north km, where the bands are wide enough to see."""
    ax = fig.add_axes(_INSET_BOX)
    plane = isolines.LocalPlane(scene.model, *scene.emitter)
    widths = [p.band_half_width_m for _, pairs in layers for p in pairs if np.isfinite(p.band_half_width_m)]
    half = max(4.0 * max(widths, default=0.0), 1000.0)
    extent = (-half, half, -half, half)
    for kind, pairs in layers:
        errors = {p.pair: p.error for p in pairs}
        for n, close in enumerate(pair_lines(scene, kind, plane, extent, errors=errors, resolution=120)):
            colour = _PAIR_COLOURS[n % len(_PAIR_COLOURS)]
            ls = "-" if kind == "tdoa" else "-."
            for lon, lat in close.line:
                x, y = plane.forward(lon, lat)
                ax.plot(x / 1e3, y / 1e3, color=colour, lw=1.5, ls=ls, gid=f"inset-{kind}")
            if len(close.lower) == 1 and len(close.upper) == 1:
                (xl, yl), (xu, yu) = plane.forward(*close.lower[0]), plane.forward(*close.upper[0])
                if np.hypot(xl[0] - xu[0], yl[0] - yu[0]) > np.hypot(xl[0] - xu[-1], yl[0] - yu[-1]):
                    xu, yu = xu[::-1], yu[::-1]
                ax.fill(np.r_[xl, xu[::-1]] / 1e3, np.r_[yl, yu[::-1]] / 1e3, color=colour,
                        alpha=0.18 if kind == "tdoa" else 0.10, lw=0, hatch=None if kind == "tdoa" else "//")
            for edge in close.lower + close.upper:
                x, y = plane.forward(*edge)
                ax.plot(x / 1e3, y / 1e3, color=colour, lw=0.6, ls="--" if kind == "tdoa" else ":")
    ax.plot([0], [0], marker="*", ms=14, color="red", mec="k", ls="none")
    ax.set_xlim(-half / 1e3, half / 1e3)
    ax.set_ylim(-half / 1e3, half / 1e3)
    ax.set_aspect("equal")
    ax.grid(True, alpha=0.3)
    ax.set_xlabel("east of the emitter (km)")
    ax.set_ylabel("north of the emitter (km)")
    what = " and FDOA lines" if len(layers) > 1 else "s"
    ax.set_title(f"Around the emitter: TDOA{what}, error bands", fontsize="medium")


Handles = list[tuple[object, str]]  # legend entries: artist, text


def _draw_satellites(ax, plane, extent, scene: Scene, mask: float) -> Handles:
    """Sub-satellite points and visibility edges, at the emitter's height."""
    handles: Handles = []
    for row, (n, k) in enumerate(_satellites(scene)):
        st = scene.stations[k]
        sub = scene.model.subsatellite_point(st.satellite)
        colour = _SAT_COLOURS[n % len(_SAT_COLOURS)]
        edges = isolines.visibility_edge(scene.model, st.satellite, [0.0, mask], plane, extent, scene.emitter[2],
                                         resolution=300)
        _draw(ax, plane, edges[0.0], color=colour, lw=1.2, gid=f"horizon{n + 1}")
        _draw(ax, plane, edges[mask], color=colour, lw=1.0, ls="--", gid=f"mask{n + 1}")
        x, y = plane.forward(*sub)
        (m,) = ax.plot(x, y, marker="X", ms=11, color=colour, mec="k", ls="none", zorder=5, gid=f"satellite{n + 1}")
        ax.annotate(f"sat {n + 1}", (x, y), xytext=(-8, -14 - 10 * row), textcoords="offset points", fontsize="small")
        seen = float(scene.model.elevation(st.satellite, *scene.emitter))
        handles.append((m, f"satellite {n + 1} ({st.satellite_name}) over {_fmt_geo(sub)}, {seen:.1f}\u00b0 up "
                           "from the emitter"))
    grey = "0.4"
    handles.append((Line2D([], [], color=grey, lw=1.2), "visibility edge: elevation 0\u00b0"))
    handles.append((Line2D([], [], color=grey, lw=1.0, ls="--"), f"visibility edge: elevation {mask:g}\u00b0 (mask)"))
    handles.append((Line2D([], [], color=grey, lw=0.8, ls=":"), "link to the sub-satellite point"))
    handles.append((Line2D([], [], color=grey, lw=1.0, alpha=0.35),
                    "line where a satellite of its pair is below the horizon"))
    return handles


def _describe(scene: Scene, kind: str, p: PairLines, bounded: bool) -> str:
    i, j = p.pair
    a, b = scene.stations[i].name, scene.stations[j].name
    value = f"{p.truth * 1e6:.4f} \u00b5s" if kind == "tdoa" else f"{p.truth:.4f} Hz"
    what = f"{'TDOA' if kind == 'tdoa' else 'FDOA'} {b} \u2212 {a} = {value}"
    if not np.isfinite(p.band_half_width_m):
        return what + " everywhere: both links use one satellite, so the pair has no line"
    source = " (Cram\u00e9r\u2013Rao)" if bounded and p.pair in getattr(scene, f"{kind}_bounds", {}) else ""
    ground = _fmt_metres(p.band_half_width_m)
    return what + f" (band \u00b1{_fmt_band(kind, p.error)}{source}: \u00b1{ground} at the emitter)"


def _draw_pair_lines(ax, plane, scene: Scene, kind: str, pairs: list[PairLines], bounded: bool) -> Handles:
    handles: Handles = []
    name, ls, width = ("isochrone", "-", 1.8) if kind == "tdoa" else ("fdoa", "-.", 1.6)
    drawn = [p for p in pairs if np.isfinite(p.band_half_width_m)]
    for n, p in enumerate(drawn):
        colour = _PAIR_COLOURS[n % len(_PAIR_COLOURS)]
        i, j = p.pair
        seen, unseen = by_visibility(scene, p.pair, p.line)
        # Pairs sharing a receiver can draw one line (the third pair's difference constant): earlier ones wider beneath
        wide = width * (1 + 0.8 * (len(drawn) - 1 - n)) if len(drawn) <= 3 else width
        _draw(ax, plane, seen, color=colour, lw=wide, ls=ls, zorder=3, gid=f"{name}{i + 1}{j + 1}")
        _draw(ax, plane, unseen, color=colour, lw=1.0, ls=ls, alpha=0.35, zorder=3, gid=f"{name}{i + 1}{j + 1}-unseen")
        _draw(ax, plane, p.lower + p.upper, color=colour, lw=0.6, ls="--" if kind == "tdoa" else ":", zorder=3)
        handles.append((Line2D([], [], color=colour, lw=width, ls=ls), _describe(scene, kind, p, bounded)))
        if not p.line:
            handles.append((Patch(color="none"), "  (no part of it inside this view)"))
    flat = [p for p in pairs if not np.isfinite(p.band_half_width_m)]
    if len(flat) == 1:
        handles.append((Line2D([], [], color="0.6", lw=width, ls=ls), _describe(scene, kind, flat[0], bounded)))
    elif flat:
        names = ", ".join(f"{scene.stations[p.pair[1]].name} \u2212 {scene.stations[p.pair[0]].name}" for p in flat)
        handles.append((Line2D([], [], color="0.6", lw=width, ls=ls),
                        f"no {kind.upper()} line for {names}: both links of each use one satellite"))
    return handles


def _draw_ground(ax, plane, scene: Scene) -> Handles:
    handles: Handles = []
    for st in scene.stations:
        if any(other.position == st.position for other in scene.stations[:scene.stations.index(st)]):
            continue  # a site shared by two links: one marker, named by its first
        x, y = plane.forward(*st.position[:2])
        (m,) = ax.plot(x, y, marker="^", ms=10, color="k", ls="none", zorder=6)
        names = ", ".join(o.name for o in scene.stations if o.position == st.position)
        ax.annotate(names, (x, y), xytext=(6, 4), textcoords="offset points", fontsize="medium", weight="bold")
        handles.append((m, f"{names}: {_fmt_geo(st.position)}"))
    for k, (who, where) in enumerate(_emitters(scene)):
        x, y = plane.forward(*where[:2])
        style = dict(marker="*", ms=16, color="red") if k == 0 else dict(marker="D", ms=9, color="gold")
        gid = "emitter" if k == 0 else ("reference-emitter" if k == 1 else f"emitter{k + 1}")
        (m,) = ax.plot(x, y, mec="k", ls="none", zorder=7, gid=gid, **style)
        drawn = " (its lines are drawn)" if k == 0 and hasattr(scene, "other_emitters") else ""
        handles.append((m, f"{who}: {_fmt_geo(where)}{drawn}"))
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


def _instant(scene: Scene) -> str:
    if not hasattr(scene, "instant_s"):
        return ""
    which = "receiver 1's first sample" if scene.instant_name == "first" else "receiver 1's middle sample"
    return f" at t = {scene.instant_s:.9f} s after the epoch ({which}, true receive time)"


def geometry_figure(scene: Scene, *, size=SIZE, global_view: bool = False, mask: float = MASK_DEG,
                    tdoa_error: float | None = None, fdoa_error: float | None = None,
                    title: str | None = None) -> Figure:
    """`tdoa_error` (s) and `fdoa_error` (Hz): the bands' half widths; None
    takes a physical scene's Cramer-Rao bounds, else 50 ns."""
    from . import _figure

    fig = _figure((size[0] / 100, size[1] / 100), layout=None)
    ground = [st.position[:2] for st in scene.stations] + [where[:2] for _, where in _emitters(scene)]
    subs = [scene.model.subsatellite_point(scene.stations[k].satellite) for _, k in _satellites(scene)]
    ax, plane, extent, note = _map_axes(fig, ground, subs, global_view)
    handles = _draw_satellites(ax, plane, extent, scene, mask)
    handles += _draw_links(ax, plane, scene, mask)
    physical = hasattr(scene, "fdoa_truth")
    layers = []
    for kind, error in (("tdoa", tdoa_error), ("fdoa", fdoa_error))[:2 if physical else 1]:
        bounded = error is None and bool(getattr(scene, f"{kind}_bounds", None))
        pairs = pair_lines(scene, kind, plane, extent, errors=pair_errors(scene, kind, error), resolution=500)
        handles += _draw_pair_lines(ax, plane, scene, kind, pairs, bounded)
        layers.append((kind, pairs))
    handles += _draw_ground(ax, plane, scene)
    _inset(fig, scene, layers)
    what = "TDOA and FDOA" if physical else "TDOA"
    bands = " Bands: the Cram\u00e9r\u2013Rao bounds of the scenario's SNR, band and length." \
        if physical and tdoa_error is None and fdoa_error is None else ""
    _legend(fig, handles, size[0], size[1], f"{scene.model.name}; {what}: geometric (no clock, oscillator or "
                                            f"transponder terms){_instant(scene)}, {scene.truth_origin}.{bands} {note}")
    heading = title or f"Geometry of {os.path.basename(scene.source)}" + (f": {scene.description}"
                                                                         if scene.description else "")
    fig.suptitle(textwrap.fill(heading, int(size[0] / 9.5)), fontsize="large", x=0.02, ha="left")
    fig.text(0.02, 0.005, f"from {scene.source}", fontsize="x-small", color="0.3", va="bottom")
    return fig
