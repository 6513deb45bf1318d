"""Pictures of recordings: spectrum, waterfall, constellation, caf (the
cross-ambiguity surface around its peak; the estimator itself is
corvane.caf), and the map of a scenario's geometry with its TDOA isochrones
(and a physical scenario's FDOA isolines).
Each function returns a matplotlib
Figure drawn with the Agg canvas (no display needed, the global backend is
left alone) and writes a PNG when given `path`.

The command line form is `python3 -m corvane.plot --help`.
"""

from __future__ import annotations

import os
from collections.abc import Sequence

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from matplotlib.ticker import MaxNLocator

from .. import analysis
from .. import scene as _scene
from .._args import PathLike
from ..caf import CafResult, ambiguity
from ..caf import caf as _estimate
from . import geomap

_SIZE = (6.4, 4.0)
_DPI = 100


def _figure(size=_SIZE, layout: str | None = "constrained") -> Figure:
    fig = Figure(figsize=size, dpi=_DPI, layout=layout)
    FigureCanvasAgg(fig)
    return fig


def _finish(fig: Figure, path: str | os.PathLike | None) -> Figure:
    if path is not None:
        fig.savefig(path, format="png", dpi=_DPI)
    return fig


def _hz_label(values: np.ndarray) -> tuple[float, str]:
    span = float(np.max(np.abs(values))) if len(values) else 0.0
    for scale, unit in ((1e9, "GHz"), (1e6, "MHz"), (1e3, "kHz")):
        if span >= scale:
            return scale, unit
    return 1.0, "Hz"


def spectrum(x, rate: float, *, centre: float = 0.0, nfft: int = 1024, title: str | None = None,
             path: str | os.PathLike | None = None) -> Figure:
    """Welch power spectrum in dBFS/Hz over frequency (centre + baseband)."""
    freqs, density = analysis.welch(x, rate, centre=centre, nfft=nfft)
    scale, unit = _hz_label(freqs)
    fig = _figure()
    ax = fig.add_subplot()
    ax.plot(freqs / scale, density, lw=0.8, gid="spectrum")
    ax.set_xlabel(f"frequency ({unit})")
    ax.set_ylabel("power spectral density (dBFS/Hz)")
    ax.set_title(title or f"Power spectrum (Welch, {nfft}-point Hann, {rate / 1e6:g} Msps)")
    ax.grid(True, alpha=0.3)
    ax.set_xlim(freqs[0] / scale, freqs[-1] / scale)
    return _finish(fig, path)


def waterfall(x, rate: float, *, centre: float = 0.0, nfft: int = 512, rows: int = 256,
              title: str | None = None, path: str | os.PathLike | None = None) -> Figure:
    """Short-time spectra over time, dBFS/Hz in colour."""
    freqs, times, image = analysis.waterfall(x, rate, centre=centre, nfft=nfft, rows=rows)
    scale, unit = _hz_label(freqs)
    fig = _figure()
    ax = fig.add_subplot()
    row = times[1] - times[0] if len(times) > 1 else nfft / rate
    top = np.max(image)
    mesh = ax.imshow(image, aspect="auto", origin="lower", cmap="viridis", vmin=top - 60, vmax=top,
                     extent=(freqs[0] / scale, freqs[-1] / scale, times[0] * 1e3, (times[-1] + row) * 1e3))
    mesh.set_gid("waterfall")
    fig.colorbar(mesh, ax=ax, label="dBFS/Hz")
    ax.set_xlabel(f"frequency ({unit})")
    ax.set_ylabel("time (ms)")
    ax.set_title(title or f"Waterfall ({nfft}-point spectra, {rate / 1e6:g} Msps)")
    return _finish(fig, path)


def _scatter(ax, points: np.ndarray) -> None:
    ax.scatter(points.real, points.imag, s=3, alpha=0.5, gid="symbols")
    reach = 1.15 * float(np.max(np.abs(points))) if len(points) else 1.0
    ax.set_xlim(-reach, reach)
    ax.set_ylim(-reach, reach)
    ax.set_aspect("equal")
    ax.axhline(0, color="0.7", lw=0.5)
    ax.axvline(0, color="0.7", lw=0.5)
    ax.set_xlabel("in-phase (I)")
    ax.set_ylabel("quadrature (Q)")


def _describe(w: dict) -> str:
    rate = float(w["symbol_rate"])
    return (f"{w.get('modulation', 'qpsk')} {rate / 1e6:g} Msym/s, {w.get('pulse', 'rrc')} {w.get('rolloff', 0.25):g}"
            f" at {float(w.get('carrier_hz', 0.0)) / 1e6:+g} MHz")


def constellation(x, rate: float | None = None, *, freq_offset: float = 0.0, count: int = 4000,
                  waveform: dict | None = None, title: str | None = None,
                  path: str | os.PathLike | None = None) -> Figure:
    """Symbols after the matched filter at the timing of most symbol energy,
    beside the timing metric. Without `waveform`: the exports' QPSK (the
    raised-cosine pulse, roll-off 0.25, 4 samples per symbol); with one (a
    `corvane:waveform` object, or a corvane.Waveform): its modulation, symbol
    rate, pulse and carrier (needs rate). freq_offset (Hz, with rate) is
    taken out first."""
    if waveform is not None:
        if rate is None:
            raise ValueError("a waveform's constellation needs the rate")
        w = waveform.to_dict() if hasattr(waveform, "to_dict") else dict(waveform)
        points, best, offsets, energy = analysis.waveform_symbols(x, rate, w, freq_offset=freq_offset, count=count)
        unit = "symbols"
    else:
        y = analysis.matched_filter(x, freq_offset=freq_offset, rate=rate)
        best, offsets, energy = analysis.symbol_timing(y)
        points = analysis.symbols(y, best, count=count)
        unit = "samples"
    fig = _figure((8.0, 4.0))
    left, right = fig.subplots(1, 2, width_ratios=(1.1, 1))
    _scatter(left, points)
    left.set_title(f"{len(points)} symbols, timing {best:g} {unit}")
    right.plot(offsets, energy / np.max(energy), marker=".", gid="timing")
    right.axvline(best, color="C3", ls="--", label=f"chosen: {best:g}")
    right.set_xlabel(f"timing offset within the symbol ({unit})")
    right.set_ylabel("mean symbol energy (relative)")
    right.set_title("Symbol timing")
    right.legend(loc="lower right")
    default = ("Constellation after matched filter (raised cosine, roll-off 0.25, 4 samples/symbol)"
               if waveform is None else "Constellation: " + _describe(w))
    fig.suptitle(title or default, fontsize="medium")
    return _finish(fig, path)


def constellations(x, rate: float, emitters: Sequence[tuple], *, count: int = 4000,
                   title: str | None = None, path: str | os.PathLike | None = None) -> Figure:
    """One constellation per emitter of a wide recording: (name, its
    waveform object, the frequency its band lands at in Hz; the waveform's
    carrier_hz is not added again), and optionally the stretch of x to read
    its symbols from (a burst)."""
    fig = _figure((3.6 * max(1, len(emitters)), 4.0))
    axes = np.atleast_1d(fig.subplots(1, max(1, len(emitters))))
    for ax, (name, w, hz, *part) in zip(axes, emitters):
        w = dict(w, carrier_hz=0.0)
        points, _, _, _ = analysis.waveform_symbols(part[0] if part else x, rate, w, freq_offset=hz, count=count)
        _scatter(ax, points)
        ax.set_title(f"{name}\n{_describe(dict(w, carrier_hz=hz))}", fontsize="small")
    fig.suptitle(title or f"Constellations of {len(emitters)} emitters", fontsize="medium")
    return _finish(fig, path)


def caf(a, b, rate: float, *, truth: Sequence[float] | None = None, result: CafResult | None = None,
        delay_window=None, freq_window=1000.0, span_samples: float = 8.0, span_bins: float = 3.0,
        length: int | None = None, title: str | None = None, path: str | os.PathLike | None = None) -> Figure:
    """|A(dt, df)| around its peak, normalised, with the estimate marked and,
    when given, the true (dt seconds, df Hz). `result` reuses an estimate
    from corvane.caf(); otherwise one is made with the windows given."""
    r = result or _estimate(a, b, rate, delay_window=delay_window, freq_window=freq_window, length=length)
    n = min(len(a), len(b), length or len(a))
    bin_hz = rate / n
    delays = np.round(r.dt_samples) + np.arange(-span_samples, span_samples + 0.125, 0.25)
    freqs = r.df + np.linspace(-span_bins, span_bins, 41) * bin_hz
    surface = ambiguity(a, b, rate, delays, freqs, length=n)
    us = 1e6 / rate
    fig = _figure()
    ax = fig.add_subplot()
    mesh = ax.pcolormesh(delays * us, freqs, surface, shading="nearest", cmap="magma", gid="caf-surface")
    fig.colorbar(mesh, ax=ax, label="|A| (normalised)")
    ax.plot([r.dt * 1e6], [r.df], ls="none", marker="x", ms=8, mew=2, color="cyan", gid="estimate",
            label=f"estimate: {r.dt_samples:.3f} samples, {r.df:.2f} Hz")
    if truth is not None:
        dt, df = float(truth[0]), float(truth[1])
        ax.plot([dt * 1e6], [df], ls="none", marker="o", ms=16, mew=1.5, fillstyle="none", color="white", gid="truth",
                label=f"truth: {dt * rate:.3f} samples, {df:.2f} Hz")
    ax.set_xlabel("delay of B after A (\u00b5s)")
    ax.set_ylabel("frequency offset of B (Hz)")
    top = ax.secondary_xaxis("top", functions=(lambda v: v / us, lambda v: v * us))
    top.set_xlabel("delay (samples)")
    # Far from 0 every label is long: few ticks, so that they stay apart.
    for axis in (ax.xaxis, top.xaxis):
        axis.set_major_locator(MaxNLocator(nbins=4))
    ax.legend(loc="lower left", fontsize="small", framealpha=0.8)
    ax.set_title(title or f"Cross-ambiguity around its peak (PSR {r.psr_db:.1f} dB)")
    return _finish(fig, path)


def geometry(source: _scene.Scene | PathLike, *, size: tuple[int, int] = geomap.SIZE, global_view: bool = False,
             mask: float = geomap.MASK_DEG, tdoa_error: float | None = None, fdoa_error: float | None = None,
             emitter: int = 1, title: str | None = None, path: str | os.PathLike | None = None) -> Figure:
    """The map of a scenario: `source` a Scene, or a scenario file, campaign
    job (manifest line or `corvane campaign FILE --show --jobs N`) or a
    station's or receiver's .sigmf-meta of a run (its sibling records supply
    the rest). `size` in pixels; zoomed to the scenario, or the visible
    hemisphere with `global_view`; visibility edges at 0 degrees and `mask`
    degrees of elevation; TDOA bands of +-`tdoa_error` seconds and, for a
    physical scenario, FDOA isolines with bands of +-`fdoa_error` Hz (by
    default its Cramer-Rao bounds; a station scenario's TDOA band is 50 ns);
    a physical scenario's lines are those of emitter number `emitter` (from 1)."""
    s = source if isinstance(source, _scene.Scene) else _scene.load(source, emitter=emitter - 1)
    return _finish(geomap.geometry_figure(s, size=size, global_view=global_view, mask=mask, tdoa_error=tdoa_error,
                                          fdoa_error=fdoa_error, title=title), path)


# The name this picture had before it was named for its kind as the others are.
caf_surface = caf
