"""What the generator wrappers write beside their outputs: the SigMF records
the corvane command writes for the same job, and the check that each output
came out whole."""

from __future__ import annotations

import os
from collections.abc import Sequence
from pathlib import Path
from typing import Any


from .iq import DATATYPES
from .sigmf import write_sigmf


# The library's ellipsoid (corvane.h), recorded as the command records it.
EARTH = {"semi_major_axis_m": 6378137.4, "eccentricity_squared": 0.0066943800229,
         "note": "positions are geodetic on this ellipsoid, not on WGS84 (a = 6378137.0 m, "
                 "e2 = 0.00669437999014)"}


def number(v: float) -> int | float:
    """A whole value as an int, as the command's JSON has it."""
    return int(v) if float(v).is_integer() and abs(v) < 9e15 else float(v)


def signal_bytes(rate: int, ms: int) -> int:
    """16 N bytes per file, N = floor((rate / 4) * ms / 1000) symbols (corvane.h)."""
    if rate <= 0 or ms <= 0:
        return 0
    return 16 * ((rate // 4) * ms // 1000)


def check_outputs(outputs: Sequence[tuple[str, bytes]], expected: Sequence[int], datatype: str = "ci16_le") -> None:
    """OSError naming the argument when an output is missing or not of its size
    (`expected` in ci16_le bytes, for outputs stored as `datatype`): the
    library's generators report no failure but leave such outputs."""
    per_record = DATATYPES[datatype].itemsize
    for (name, path), ci16_bytes in zip(outputs, expected):
        want = ci16_bytes // 4 * per_record
        shown = os.fsdecode(path)
        try:
            got = os.stat(path).st_size
        except OSError as e:
            raise OSError(e.errno, f"{name}: {shown} was not written ({e.strerror})", shown) from None
        if os.path.isdir(path):
            raise IsADirectoryError(21, f"{name}: {shown} is a folder, not written", shown)
        if os.path.isfile(path) and got != want:
            raise OSError(f"{name}: {shown} holds {got} bytes, {want} expected: the call failed")


def check_datatype(datatype: str) -> str:
    """ValueError, before anything is written, for a format not written here."""
    if datatype not in DATATYPES:
        raise ValueError(f"datatype: {datatype!r} is not one of {', '.join(DATATYPES)}")
    return datatype


def write_records(paths: Sequence[bytes], rate: int, description: str, per_file: Sequence[dict[str, Any]],
                  geolocations: Sequence[Sequence[float] | None] | None = None, datatype: str = "ci16_le") -> None:
    for k, path in enumerate(paths):
        if not os.path.isfile(path):  # a device such as /dev/null: no record beside it
            continue
        geo = geolocations[k] if geolocations else None
        write_sigmf(Path(os.fsdecode(path)), rate, description=description.format(k=k + 1), geolocation=geo,
                    truth=per_file[k], datatype=datatype)


def station_truth(job: dict[str, Any], channel: int, delay: float, offset: float, rate: int,
                  sat: Sequence[float], emitter: Sequence[float], reference: Sequence[float],
                  parts: tuple[float, float, float] | None = None) -> dict[str, Any]:
    """A station's record; `parts` (geometric, base, jitter) for three-station sets."""
    t = {"job": "scenario", "channel": channel, "delay_s": delay, "delay_samples": delay * rate,
         "frequency_offset_hz": number(offset)}
    if parts is not None:
        t.update({"geometric_delay_s": parts[0], "base_delay_s": parts[1], "jitter_s": parts[2]})
    t.update(job)
    t.update({"satellite_ecef_m": [float(v) for v in sat], "emitter": [float(v) for v in emitter],
              "reference_station": [float(v) for v in reference], "earth": EARTH})
    return t


def composed_truth(source: dict[str, Any], dt: float, df: float, rate: int) -> dict[str, Any]:
    """What a shift of a recording with `source` truth adds, as the command records it: its channel
    of a run (corvane:run) and its difference to the file the input was made from (corvane:origin);
    delays and offsets add up along the way."""
    out: dict[str, Any] = {}
    run = source.get("run")
    if not isinstance(run, dict) and source.get("job") not in (None, "shift"):
        run = {k: source[k] for k in ("job", "seed", "set", "channel", "delay_s", "frequency_offset_hz")
               if k in source}
    if isinstance(run, dict) and "delay_s" in run and "frequency_offset_hz" in run:
        d = run["delay_s"] + dt
        out["run"] = {**{k: run[k] for k in ("job", "channel", "seed", "set") if k in run}, "delay_s": d,
                      "delay_samples": d * rate, "frequency_offset_hz": number(run["frequency_offset_hz"] + df)}
    origin = source.get("origin")
    if not isinstance(origin, dict) and "source" in source:
        origin = {"source": source["source"], "delay_s": source.get("delay_s"),
                  "frequency_offset_hz": source.get("frequency_offset_hz")}
    if isinstance(origin, dict) and origin.get("delay_s") is not None and origin.get("frequency_offset_hz") is not None:
        d = origin["delay_s"] + dt
        out["origin"] = {"source": origin["source"], "delay_s": d, "delay_samples": d * rate,
                         "frequency_offset_hz": number(origin["frequency_offset_hz"] + df)}
    return out
