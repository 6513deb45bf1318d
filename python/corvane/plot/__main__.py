"""python3 -m corvane.plot KIND FILE... : a PNG picture of IQ recordings,
or (KIND geometry) the map of a scenario, campaign job or scenario run.

Rates, frequencies and delays take units: 4M, 2.5e6, 48k; 12.5us, 3ms, 1e-6.
The rate, centre frequency and ground truth are read from FILE.sigmf-meta
when the options do not give them.
"""

from __future__ import annotations

import argparse
import json
import re
import sys

import numpy as np

from .. import sigmf
from ..iq import WORKING_PER_STORED, datatype_of, read_iq
from ..scene import SceneError
from . import caf, constellation, constellations, geomap, geometry, spectrum, waterfall

_SCALE = {"": 1.0, "k": 1e3, "K": 1e3, "M": 1e6, "G": 1e9}
_TIME = {"": 1.0, "s": 1.0, "ms": 1e-3, "us": 1e-6, "\u00b5s": 1e-6, "ns": 1e-9}
_NUMBER = r"([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)"


def _quantity(units: dict[str, float], what: str, suffix: str = ""):
    def parse(text: str) -> float:
        m = re.fullmatch(_NUMBER + r"\s*(" + "|".join(re.escape(u) for u in units if u) + ")?" + suffix,
                         text.strip())
        if not m:
            raise argparse.ArgumentTypeError(f"{text!r} is not a {what}")
        return float(m.group(1)) * units[m.group(2) or ""]

    return parse


rate_type = _quantity(_SCALE, "rate or frequency (e.g. 4M, 2.5e6, 48k)", "(?:Hz|sps)?")
time_type = _quantity(_TIME, "time (e.g. 12.5us, 3ms, 1e-6)")


def load_recording(path: str, count: int | None = None, offset: int = 0) -> np.ndarray:
    """Samples in the stored format the metadata names, at the int16 scale
    that the dBFS axes count from whatever the format."""
    datatype = datatype_of(path)
    x = read_iq(path, count=count, offset=offset, datatype=datatype)
    return x * np.float32(WORKING_PER_STORED[datatype])


def size_type(text: str) -> tuple[int, int]:
    m = re.fullmatch(r"(\d+)[xX](\d+)", text.strip())
    if not m or not (100 <= int(m.group(1)) <= 10000 and 100 <= int(m.group(2)) <= 10000):
        raise argparse.ArgumentTypeError(f"{text!r} is not a size in pixels from 100x100 to 10000x10000 (e.g. 1600x1000)")
    return int(m.group(1)), int(m.group(2))


def _meta(path: str) -> sigmf.Sigmf | None:
    try:
        return sigmf.read_sigmf(path)
    except (FileNotFoundError, ValueError):
        return None


def _rate(args, path: str) -> float:
    if args.rate is not None:
        return args.rate
    meta = _meta(path)
    if meta is None:
        raise SystemExit(f"corvane.plot: {path}: no --rate given and no SigMF metadata beside it")
    return float(meta.sample_rate)


def _centre(args, path: str) -> float:
    if args.centre is not None:
        return args.centre
    meta = _meta(path)
    return float(meta.frequency or 0.0) if meta else 0.0


def _truth(args) -> tuple[float, float] | None:
    """(dt, df) of B relative to A: the options, else the difference of the
    ground truth in their metadata (each relative to the same reference)."""
    ma, mb = _meta(args.a), _meta(args.b)

    def relative(field: str) -> float | None:
        b = getattr(mb, field) if mb else None
        if b is None:
            return None
        a = getattr(ma, field) if ma else None
        return b - (a or 0.0)

    dt = args.dt if args.dt is not None else relative("delay")
    df = args.df if args.df is not None else relative("frequency_offset")
    return None if dt is None else (dt, df or 0.0)


def _emitters(meta: sigmf.Sigmf | None, path: str) -> list[dict]:
    """The emitters of a physical recording's truth that carry a waveform,
    each with the first stretch its annotations mark (a burst, or all)."""
    truth = (meta.truth.get("truth") if meta else None) or {}
    found = [e for e in truth.get("emitters", []) if "waveform" in e]
    if not found:
        return []
    doc = json.loads(sigmf.find_meta(path).read_text())
    for e in found:
        marks = [a for a in doc.get("annotations", []) if a.get("corvane:emitter") == e["emitter"]]
        e["stretch"] = (marks[0]["core:sample_start"], marks[0]["core:sample_count"]) if marks else None
    return found


def _constellation(args, path: str, x: np.ndarray, rate: float, out: str) -> None:
    """The recorded waveform(s): a pair's corvane:waveform (with its
    frequency offset), or each emitter of a physical recording at the
    frequency its band lands at (the middle instant's); else the exports' QPSK."""
    meta = _meta(path)
    emitters = _emitters(meta, path)
    if emitters:
        if args.emitter is not None:
            chosen = [e for e in emitters if e["emitter"] == args.emitter]
            if not chosen:
                raise ValueError(f"{path}: no emitter {args.emitter} with a waveform in its truth")
            emitters = chosen
        rows = []
        for e in emitters:
            part = x
            if e["stretch"] and args.offset == 0 and args.count is None:
                start, count = e["stretch"]
                part = x[start:start + count]
            hz = e["middle"]["frequency_hz"] + (args.freq_offset or 0.0)
            rows.append((e["name"], e["waveform"], hz, part))
        if len(rows) == 1:
            name, w, hz, part = rows[0]
            constellation(part, rate, waveform=dict(w, carrier_hz=0.0), freq_offset=hz, count=args.symbols,
                          title=args.title or f"{name}: constellation", path=out)
            return
        constellations(x, rate, rows, count=args.symbols, title=args.title, path=out)
        return
    offset = args.freq_offset
    if offset is None:
        offset = (meta.frequency_offset if meta else None) or 0.0
    waveform = meta.truth.get("waveform") if meta else None
    if waveform and waveform.get("bursts") and args.offset == 0 and args.count is None:
        marks = json.loads(sigmf.find_meta(path).read_text()).get("annotations", [])
        if marks:
            x = x[marks[0]["core:sample_start"]:marks[0]["core:sample_start"] + marks[0]["core:sample_count"]]
    constellation(x, rate, freq_offset=offset, count=args.symbols, waveform=waveform, title=args.title, path=out)


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog="python3 -m corvane.plot", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    kinds = p.add_subparsers(dest="kind", required=True, metavar="KIND")

    def common(sub, files):
        for f in files:
            sub.add_argument(f, help="IQ file (ci16_le, or the core:datatype of its SigMF metadata)")
        sub.add_argument("-o", "--output", help="PNG to write (default: FILE.KIND.png)")
        sub.add_argument("--rate", type=rate_type, help="sample rate, samples/s (default: from SigMF)")
        sub.add_argument("--count", type=int, help="samples to use from the start (default: all)")
        sub.add_argument("--offset", type=int, default=0, help="first sample to use (default 0)")
        sub.add_argument("--title", help="title instead of the default one")

    s = kinds.add_parser("spectrum", help="Welch power spectrum (dBFS/Hz)")
    common(s, ["file"])
    s.add_argument("--centre", type=rate_type, help="centre frequency, Hz (default: SigMF or 0)")
    s.add_argument("--nfft", type=int, default=1024, help="segment length (default 1024)")

    w = kinds.add_parser("waterfall", help="spectra over time")
    common(w, ["file"])
    w.add_argument("--centre", type=rate_type, help="centre frequency, Hz (default: SigMF or 0)")
    w.add_argument("--nfft", type=int, default=512, help="spectrum length (default 512)")
    w.add_argument("--rows", type=int, default=256, help="time rows at most (default 256)")

    c = kinds.add_parser("constellation", help="symbols after the matched filter, with symbol timing")
    common(c, ["file"])
    c.add_argument("--freq-offset", type=rate_type,
                   help="offset to take out first, Hz (default: the file's recorded frequency offset, else 0)")
    c.add_argument("--symbols", type=int, default=4000, help="symbols to draw (default 4000)")
    c.add_argument("--emitter", type=int,
                   help="of a physical recording, only this emitter (from 1; default: one panel per emitter)")

    a = kinds.add_parser("caf", help="cross-ambiguity of B against A around its peak, truth marked")
    common(a, ["a", "b"])
    a.add_argument("--max-delay", type=time_type, help="delay window +-, seconds (default: every lag)")
    a.add_argument("--freq-window", type=rate_type, default=1000.0, help="frequency window +-, Hz (default 1k)")
    a.add_argument("--dt", type=time_type, help="true delay of B after A (default: from their SigMF ground truth)")
    a.add_argument("--df", type=rate_type, help="true frequency offset of B from A (default: from SigMF)")

    g = kinds.add_parser("geometry", help="map of a scenario: stations, emitters, satellites, TDOA and FDOA lines",
                         description="FILE: a scenario JSON file, a campaign job (a manifest line, or the output "
                                     "of corvane campaign FILE --show --jobs N), or a station's or receiver's .sigmf-meta "
                                     "of a scenario or campaign run (its sibling records supply the other ones).")
    g.add_argument("file", help="scenario or campaign-job JSON, or a .sigmf-meta of a run")
    g.add_argument("-o", "--output", help="PNG to write (default: FILE.geometry.png)")
    g.add_argument("--size", type=size_type, default=geomap.SIZE,
                   help="pixels, WxH (default {}x{})".format(*geomap.SIZE))
    g.add_argument("--global", dest="global_view", action="store_true",
                   help="the whole visible hemisphere instead of a view zoomed to the scenario")
    g.add_argument("--mask", type=float, default=geomap.MASK_DEG,
                   help=f"elevation mask for the visibility edges, degrees (default {geomap.MASK_DEG:g})")
    g.add_argument("--tdoa-error", type=time_type,
                   help="TDOA error band +-, seconds (default: a physical scenario's Cramer-Rao bound, "
                        f"else {geomap.TDOA_ERROR_S * 1e9:g}ns)")
    g.add_argument("--fdoa-error", type=_quantity({"": 1.0, "m": 1e-3, "u": 1e-6, "\u00b5": 1e-6, "k": 1e3},
                                                  "frequency (e.g. 5mHz, 0.01)", "(?:Hz)?"),
                   help="FDOA error band +-, Hz, of a physical scenario (default: its Cramer-Rao bound)")
    g.add_argument("--emitter", type=int, default=1,
                   help="the emitter (from 1) whose lines a physical scenario draws (default 1)")
    g.add_argument("--title", help="title instead of the default one")
    return p


def _geometry(args) -> int:
    out = args.output or f"{args.file}.geometry.png"
    if not (0.0 <= args.mask < 90.0) or not (args.tdoa_error is None or 0.0 < args.tdoa_error < 1.0) \
            or not (args.fdoa_error is None or 0.0 < args.fdoa_error < 1e6) or args.emitter < 1:
        print("corvane.plot: --mask takes 0 to 90 degrees, --tdoa-error more than 0 and less than 1 s, "
              "--fdoa-error more than 0 and less than 1 MHz, --emitter 1 or more", file=sys.stderr)
        return 2
    try:
        geometry(args.file, size=args.size, global_view=args.global_view, mask=args.mask, tdoa_error=args.tdoa_error,
                 fdoa_error=args.fdoa_error, emitter=args.emitter, title=args.title, path=out)
    except SceneError as e:
        print(f"corvane.plot: {e}", file=sys.stderr)
        return 2
    except (OSError, ValueError) as e:
        print(f"corvane.plot: {e}", file=sys.stderr)
        return 1
    print(out)
    return 0


def main(argv: list[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    if args.kind == "geometry":
        return _geometry(args)
    first = args.a if args.kind == "caf" else args.file
    out = args.output or f"{first}.{args.kind}.png"
    rate = _rate(args, first)

    def load(path: str):
        x = load_recording(path, count=args.count, offset=args.offset)
        if len(x) == 0:
            raise SystemExit(f"corvane.plot: {path}: no samples")
        return x

    try:
        if args.kind == "spectrum":
            spectrum(load(first), rate, centre=_centre(args, first), nfft=args.nfft, title=args.title, path=out)
        elif args.kind == "waterfall":
            waterfall(load(first), rate, centre=_centre(args, first), nfft=args.nfft, rows=args.rows,
                      title=args.title, path=out)
        elif args.kind == "constellation":
            _constellation(args, first, load(first), rate, out)
        else:
            truth = _truth(args)
            caf(load(args.a), load(args.b), rate, truth=truth, delay_window=args.max_delay,
                freq_window=args.freq_window, title=args.title, path=out)
    except (OSError, ValueError) as e:
        print(f"corvane.plot: {e}", file=sys.stderr)
        return 1
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
