"""What a map of a scenario needs, read from the files that describe it: a
scenario file, one job of a campaign (its manifest line, or the scenario
`corvane campaign FILE --show --jobs N` prints), or the SigMF record of one
station of a scenario or campaign run, whose siblings in the same folder
supply the other stations and satellites.

Time differences are those of each station against each other station of
the emitter's set, geometric only (no clock, oscillator or transponder
terms): recorded ones where the files carry them, else the model's at the
emitter. Physical scenarios (with receivers) are read by
corvane.physical_scene into a Scene of the same shape.
"""

from __future__ import annotations

import json
import math
import os
from dataclasses import dataclass, field
from pathlib import Path

from . import sigmf
from ._args import PathLike
from .geometry import GEOSTATIONARY_RADIUS, Link, StaticEllipsoid, geostationary


class SceneError(ValueError):
    """The file is not one a map can be drawn from; the message says why."""


@dataclass(frozen=True)
class Station:
    name: str
    position: tuple[float, float, float]  # longitude deg, latitude deg, height m
    satellite: tuple[float, float, float]  # ECEF m of the satellite that serves it
    satellite_name: str


@dataclass
class Scene:
    source: str
    description: str
    stations: list[Station]
    emitter: tuple[float, float, float]
    reference_emitter: tuple[float, float, float] | None = None
    # (i, j) -> seconds by which station j receives the emitter later than station i
    truth: dict[tuple[int, int], float] = field(default_factory=dict)
    truth_origin: str = ""
    model: StaticEllipsoid = field(default_factory=StaticEllipsoid)

    def link(self, k: int) -> Link:
        return Link(self.stations[k].satellite, self.stations[k].position)

    def pairs(self) -> list[tuple[int, int]]:
        n = len(self.stations)
        return [(i, j) for i in range(n) for j in range(i + 1, n)]


def _numbers(value, what: str, count: int = 3) -> tuple[float, ...]:
    parts = value.split(",") if isinstance(value, str) else value
    try:
        numbers = tuple(float(v) for v in parts)
    except (TypeError, ValueError):
        numbers = ()
    if len(numbers) != count:
        raise SceneError(f"{what}: expected {count} numbers, got {value!r}")
    return numbers


def _place(value, what: str) -> tuple[float, float, float]:
    """lon,lat,height as the command takes them."""
    lon, lat, h = _numbers(value, what)
    if not (-180.0 <= lon <= 360.0 and -90.0 <= lat <= 90.0):
        raise SceneError(f"{what}: {value!r} is not lon,lat,height (longitude -180..360, latitude -90..90)")
    return lon, lat, h


def _satellite(value, what: str) -> tuple[tuple[float, float, float], str]:
    if isinstance(value, str) and value.strip().startswith("geo:"):
        lon = _numbers(value.strip()[4:], what, 1)[0]
        return tuple(float(v) for v in geostationary(lon)), value.strip()
    xyz = _numbers(value, what)
    if math.hypot(*xyz) < StaticEllipsoid.semi_major_axis:
        raise SceneError(f"{what}: {value!r} lies inside the Earth (ECEF metres)")
    return xyz, value if isinstance(value, str) else ",".join(f"{v:g}" for v in xyz)


def _satellite_text(xyz) -> str:
    """geo:LON for a satellite where `geo:LON` puts one, else its coordinates."""
    lon = math.degrees(math.atan2(xyz[1], xyz[0]))
    if xyz[2] == 0.0 and abs(math.hypot(xyz[0], xyz[1]) - GEOSTATIONARY_RADIUS) < 1e-3:
        return f"geo:{round(lon, 6):g}"
    return ",".join(f"{v:.0f}" for v in xyz)


def _pair_truth(delays: list[float]) -> dict[tuple[int, int], float]:
    """Each station's delay after station 1 -> the delay of j after i."""
    n = len(delays)
    return {(i, j): float(delays[j]) - float(delays[i]) for i in range(n) for j in range(i + 1, n)}


def computed_truth(scene: Scene) -> dict[tuple[int, int], float]:
    """What the recordings would carry: the model's time differences at the emitter."""
    e = scene.model.ecef(*scene.emitter)
    return {(i, j): float(scene.model.tdoa(scene.link(i), scene.link(j), e)) for i, j in scene.pairs()}


def from_scenario(doc: dict, source: str) -> Scene:
    """A scenario as `corvane scenario FILE` reads it (positions only)."""
    for key in ("satellites", "stations", "emitter"):
        if key not in doc:
            raise SceneError(f"{source}: the key '{key}' is needed")
    sats, stations = doc["satellites"], doc["stations"]
    if not isinstance(stations, list) or len(stations) not in (2, 3) or not isinstance(sats, list) \
            or len(sats) != len(stations):
        raise SceneError(f"{source}: two or three stations are needed, each with its satellite")
    outputs = doc.get("outputs") or [f"station{k + 1}.sigmf-data" for k in range(len(stations))]
    built = []
    for k, (st, sat) in enumerate(zip(stations, sats)):
        xyz, text = _satellite(sat, f"{source}: satellites[{k}]")
        built.append(Station(Path(str(outputs[k])).stem, _place(st, f"{source}: stations[{k}]"), xyz, text))
    ref = doc.get("reference_emitter")
    scene = Scene(source, str(doc.get("description", "")), built, _place(doc["emitter"], f"{source}: emitter"),
                  _place(ref, f"{source}: reference_emitter") if ref is not None else None)
    scene.truth, scene.truth_origin = computed_truth(scene), "computed from the scenario's geometry"
    return scene


def from_manifest_line(doc: dict, source: str) -> Scene:
    """One line of a campaign manifest: its scenario, with the truth it recorded."""
    scene = from_scenario(doc["scenario"], source)
    truth = doc.get("truth") or {}
    delays = truth.get("geometric_delays_s") or truth.get("delays_s")
    if delays and len(delays) == len(scene.stations):
        scene.truth = _pair_truth(delays)
        scene.truth_origin = f"recorded truth of campaign job {doc.get('job')}"
    return scene


_RUN_KEYS = ("job", "campaign_job", "seed", "duration_ms", "reference_station")


def _run_records(meta: sigmf.Sigmf) -> list[sigmf.Sigmf]:
    same = []
    for path in sorted(meta.path.parent.glob("*" + sigmf.SUFFIX)):
        try:
            other = sigmf.read_sigmf(path)
        except (OSError, ValueError):
            continue
        if all(other.truth.get(k) == meta.truth.get(k) for k in _RUN_KEYS) and "channel" in other.truth:
            same.append(other)
    return same


def from_records(path: PathLike) -> Scene:
    """The run a station's SigMF record belongs to, from its sibling records."""
    source = os.fsdecode(path)
    try:
        meta = sigmf.read_sigmf(path)
    except (OSError, ValueError) as e:
        raise SceneError(f"{source}: not a readable SigMF record ({e})") from None
    need = ("channel", "satellite_ecef_m", "emitter", "reference_station")
    if meta.geolocation is None or any(k not in meta.truth for k in need):
        raise SceneError(f"{source}: not the record of a station of a scenario or campaign run "
                         "(no station position, satellite and emitter in its corvane: fields)")
    sets: dict[str, dict[int, sigmf.Sigmf]] = {}
    for r in _run_records(meta):
        sets.setdefault(r.truth.get("set", ""), {})[int(r.truth["channel"])] = r
    chosen = next((s for s in ("", "measured") if s in sets), meta.truth.get("set", ""))
    records = sets[chosen]
    n = 3 if "geometric_delay_s" in meta.truth else 2
    if sorted(records) != list(range(1, n + 1)):
        missing = sorted(set(range(1, n + 1)) - set(records))
        raise SceneError(f"{source}: the records of station(s) {', '.join(map(str, missing))} of this "
                         f"{n}-station run are missing from {meta.path.parent}")
    stations = []
    for k in range(1, n + 1):
        r = records[k]
        xyz = tuple(float(v) for v in r.truth["satellite_ecef_m"])
        geo = tuple(float(v) for v in r.geolocation) + (0.0,) * (3 - len(r.geolocation))
        stations.append(Station(r.dataset.stem, geo, xyz, _satellite_text(xyz)))
    delays = [float(records[k].truth.get("geometric_delay_s", records[k].truth.get("delay_s", 0.0)))
              for k in range(1, n + 1)]
    reference = sets.get("reference") if chosen == "measured" else None
    first = records[1]
    # "station 1 of a 3-station scenario, measured set: DESCRIPTION": the run's own description
    described = (first.description or "").partition(": ")[2]
    return Scene(source, described, stations, tuple(float(v) for v in first.truth["emitter"]),
                 tuple(float(v) for v in next(iter(reference.values())).truth["emitter"]) if reference else None,
                 _pair_truth(delays), "recorded truth of the run's SigMF records")


def load(path: PathLike, *, emitter: int = 0) -> Scene:
    """A scene from a scenario file, a campaign job (manifest line or --show
    output), or a station's or receiver's .sigmf-meta; SceneError for
    anything else. `emitter` (from 0) chooses whose lines a physical scenario draws."""
    source = os.fsdecode(path)
    try:
        return _load(path, source, emitter)
    except (TypeError, AttributeError, KeyError, IndexError) as e:
        # A value of the wrong shape deep in a physical scenario (a list where an object goes)
        raise SceneError(f"{source}: not a scenario the map can read ({type(e).__name__}: {e})") from None


def _load(path: PathLike, source: str, emitter: int) -> Scene:
    from . import physical_scene  # it builds on this module's Scene

    if source.endswith(sigmf.SUFFIX):
        try:
            meta = sigmf.read_sigmf(path)
        except (OSError, ValueError) as e:
            raise SceneError(f"{source}: not a readable SigMF record ({e})") from None
        if physical_scene.is_physical_record(meta):
            return physical_scene.from_records(meta, source, emitter=emitter)
        return from_records(path)
    try:
        doc = json.loads(Path(source).read_text())
    except OSError as e:
        raise SceneError(f"{source}: cannot read it ({e.strerror})") from None
    except (UnicodeDecodeError, json.JSONDecodeError):
        meta = sigmf.find_meta(path)
        hint = f" (its record is {meta})" if meta is not None else ""
        raise SceneError(f"{source}: neither a scenario or campaign-job JSON file nor a .sigmf-meta record"
                         + hint) from None
    if not isinstance(doc, dict):
        raise SceneError(f"{source}: a scenario or campaign job is a JSON object")
    if "scenario" in doc and isinstance(doc["scenario"], dict):
        if physical_scene.is_physical(doc["scenario"]):
            return physical_scene.from_manifest(doc, source, emitter=emitter)
        return from_manifest_line(doc, source)
    if "sweeps" in doc or "base" in doc:
        raise SceneError(f"{source}: a whole campaign; map one job of it: "
                         f"corvane campaign {source} --show --jobs N > job.json")
    if physical_scene.is_physical(doc):
        return physical_scene.from_physical(doc, source, emitter=emitter)
    if "stations" in doc:
        return from_scenario(doc, source)
    raise SceneError(f"{source}: neither a scenario (satellites, stations, emitter or receivers) nor a campaign job")
