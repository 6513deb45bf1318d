"""Satellite states for a scenario file from two-line elements.

    python3 -m corvane.ephemeris TLE_FILE --epoch 2024-06-15T12:00:00.25Z [--table=T0,T1,STEP]

reads every element set of TLE_FILE (two lines each, optionally after a name
line) and prints JSON: ``{"epoch": ..., "satellites": [{"name", "position",
"velocity"}]}`` with Earth-fixed (ECEF) position in metres and velocity in
m/s at the epoch; with ``--table`` each satellite also gets ``"states"``, a
list of ``{"t", "position", "velocity"}`` from T0 to T1 seconds around the
epoch every STEP seconds (write `--table=-1,60,10`: a
leading minus needs the `=`), for a state table that covers the link delays
before the epoch (start it at least 0.3 s before).

The elements are propagated with SGP4 (Debian's python3-sgp4, WGS72
constants as the elements were fitted with), whose output is in the TEME
frame (true equator, mean equinox of date). It is turned Earth-fixed by the
Greenwich mean sidereal time of the 1982 model that goes with TEME, not by
the newer Earth rotation angle (0.35 deg apart in 2024, some 250 km at
geostationary distance), with UT1 = UTC (at most 0.9 s: 3 km along a
geostationary orbit's rotation, well under a TLE's own error) and no polar
motion (some 10 m):

    r_ecef = Rz(-GMST) r_teme
    v_ecef = Rz(-GMST) v_teme - omega x r_ecef,   omega = 7.2921150e-5 rad/s

The epoch is UTC in ISO 8601 (``Z`` or an offset; without either it is
taken as UTC), fractional seconds to microseconds.
"""

from __future__ import annotations

import argparse
import json
import math
import sys
from collections.abc import Sequence
from dataclasses import dataclass
from datetime import datetime, timedelta, timezone

EARTH_ROTATION_RATE = 7.2921150e-5  # rad/s, as the library's geometry


@dataclass
class ElementSet:
    name: str
    line1: str
    line2: str


@dataclass
class EcefState:
    position: tuple[float, float, float]  # m
    velocity: tuple[float, float, float]  # m/s


def parse_epoch(text: str) -> datetime:
    """An aware UTC datetime from ISO 8601 text; ValueError naming the text otherwise."""
    try:
        when = datetime.fromisoformat(text.strip().replace("z", "Z"))
    except ValueError:
        raise ValueError(f"epoch: not an ISO 8601 date and time: {text!r}") from None
    if when.tzinfo is None:
        when = when.replace(tzinfo=timezone.utc)
    return when.astimezone(timezone.utc)


def read_tle(text: str) -> list[ElementSet]:
    """Element sets of a TLE file: line pairs starting '1 ' and '2 ', each optionally after a name line."""
    lines = [line.rstrip() for line in text.splitlines() if line.strip()]
    sets: list[ElementSet] = []
    name = ""
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("1 ") and i + 1 < len(lines) and lines[i + 1].startswith("2 "):
            sets.append(ElementSet(name or line[2:7].strip(), line, lines[i + 1]))
            name = ""
            i += 2
            continue
        if line.startswith(("1 ", "2 ")):
            raise ValueError(f"line {i + 1}: element line without its partner: {line!r}")
        name = line.strip().removeprefix("0 ")
        i += 1
    if not sets:
        raise ValueError("no two-line element sets found")
    return sets


def _julian(when: datetime) -> tuple[float, float]:
    from sgp4.api import jday
    seconds = when.second + when.microsecond * 1e-6
    return jday(when.year, when.month, when.day, when.hour, when.minute, seconds)


def teme_to_ecef(r_teme: Sequence[float], v_teme: Sequence[float], when: datetime) -> EcefState:
    """TEME (m, m/s) to Earth-fixed at a UTC instant, by GMST 1982 with UT1 = UTC."""
    from sgp4.propagation import gstime
    jd, fr = _julian(when)
    theta = gstime(jd + fr)
    c, s = math.cos(theta), math.sin(theta)
    x = c * r_teme[0] + s * r_teme[1]
    y = -s * r_teme[0] + c * r_teme[1]
    z = r_teme[2]
    vx = c * v_teme[0] + s * v_teme[1] + EARTH_ROTATION_RATE * y
    vy = -s * v_teme[0] + c * v_teme[1] - EARTH_ROTATION_RATE * x
    return EcefState((x, y, z), (vx, vy, v_teme[2]))


def ecef_state(elements: ElementSet, when: datetime) -> EcefState:
    """SGP4 state of one element set at a UTC instant, Earth-fixed."""
    from sgp4.api import WGS72, Satrec
    sat = Satrec.twoline2rv(elements.line1, elements.line2, WGS72)
    jd, fr = _julian(when)
    error, r, v = sat.sgp4(jd, fr)
    if error:
        raise ValueError(f"{elements.name}: SGP4 failed at {when.isoformat()} (error {error})")
    return teme_to_ecef([1e3 * a for a in r], [1e3 * a for a in v], when)


def _entry(state: EcefState) -> dict:
    return {"position": list(state.position), "velocity": list(state.velocity)}


def scenario_satellites(sets: Sequence[ElementSet], epoch: datetime,
                        table: tuple[float, float, float] | None = None) -> dict:
    """The JSON object the command prints."""
    satellites = []
    for elements in sets:
        item = {"name": elements.name, **_entry(ecef_state(elements, epoch))}
        if table is not None:
            start, stop, step = table
            count = int(math.floor((stop - start) / step + 1e-9)) + 1
            times = [start + k * step for k in range(count)]
            item["states"] = [{"t": t, **_entry(ecef_state(elements, epoch + timedelta(seconds=t)))} for t in times]
        satellites.append(item)
    return {"epoch": epoch.isoformat(timespec="microseconds").replace("+00:00", "Z"), "satellites": satellites}


def _table(text: str) -> tuple[float, float, float]:
    try:
        start, stop, step = (float(v) for v in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected T0,T1,STEP in seconds, got {text!r}") from None
    if not (math.isfinite(start) and math.isfinite(stop) and step > 0 and stop >= start):
        raise argparse.ArgumentTypeError(f"need T0 <= T1 and STEP > 0, got {text!r}")
    return start, stop, step


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m corvane.ephemeris",
                                     description="Earth-fixed satellite states from two-line elements.")
    parser.add_argument("tle_file")
    parser.add_argument("--epoch", required=True, help="UTC, ISO 8601, e.g. 2024-06-15T12:00:00.25Z")
    parser.add_argument("--table", type=_table, help="T0,T1,STEP: also a state table (s around the epoch)")
    args = parser.parse_args(argv)
    try:
        epoch = parse_epoch(args.epoch)
        with open(args.tle_file, encoding="ascii") as f:
            sets = read_tle(f.read())
        out = scenario_satellites(sets, epoch, args.table)
    except (OSError, ValueError, UnicodeDecodeError) as e:
        print(f"corvane.ephemeris: {e}", file=sys.stderr)
        return 2
    json.dump(out, sys.stdout, indent=2)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
