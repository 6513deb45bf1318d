"""The map's view of a physical scenario (one with `receivers`): read from
the scenario file, one campaign job of it, or the SigMF records of a run
(each record carries its run's scenario in `corvane:scenario` and its own
`corvane:truth`; the sibling records of the run give the other receivers').

Lines are drawn for one emitter at one true receive time, the instant the
truth gives: the records' and a scenario file's first instant (receiver 1's
first sample), a campaign manifest line's middle instant (the only one it
records). Differences are geometric: no clock, LO error or group delay.
"""

from __future__ import annotations

import math
import re
from dataclasses import dataclass, field
from pathlib import Path

from . import cramer_rao, sigmf
from .geometry import StaticEllipsoid, geostationary
from .moving import EARTH_ROTATION, FixedInEcef, MovingModel, OutsideTable, StateTable, TwoBody, Wgs84
from .scene import Scene, SceneError, Station

_TIME = {"": 1.0, "s": 1.0, "ms": 1e-3, "us": 1e-6, "\u00b5s": 1e-6, "ns": 1e-9, "ps": 1e-12}
_FREQUENCY = {"": 1.0, "Hz": 1.0, "k": 1e3, "kHz": 1e3, "M": 1e6, "MHz": 1e6, "G": 1e9, "GHz": 1e9,
              "sps": 1.0, "ksps": 1e3, "Msps": 1e6}
_DECIBELS = {"": 1.0, "dB": 1.0, "dBFS": 1.0, "dB-Hz": 1.0, "dBHz": 1.0}
_QUANTITY = re.compile(r"\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*([A-Za-z\u00b5-]*)\s*")


def _units(what: str) -> dict[str, float]:
    """The units a key takes, by its name as the scenario files spell it."""
    key = re.split(r"[.: ]", what)[-1]
    if key in ("t", "duration", "clock_offset", "group_delay", "start", "stop"):
        return _TIME
    if key.endswith("_hz") or key.endswith("_rate"):
        return _FREQUENCY
    if key.endswith("_db") or key.endswith("_dbhz"):
        return _DECIBELS
    return {"": 1.0}


def _value(v, what: str) -> float:
    """A number, or a string with a unit as the scenario files write them ("1.2e-06s", "14.25GHz")."""
    if isinstance(v, bool):
        raise SceneError(f"{what}: expected a number, got {v!r}")
    if isinstance(v, (int, float)):
        x = float(v)
    else:
        units = _units(what)
        m = _QUANTITY.fullmatch(str(v))
        if not m or m.group(2) not in units:
            raise SceneError(f"{what}: expected a number" + (" with a unit such as " + ", ".join(u for u in units if u)
                                                             if len(units) > 1 else "") + f", got {v!r}")
        x = float(m.group(1)) * units[m.group(2)]
    if not math.isfinite(x):
        raise SceneError(f"{what}: not finite: {v!r}")
    return x


def _triple(v, what: str) -> tuple[float, float, float]:
    parts = v.split(",") if isinstance(v, str) else v
    if not isinstance(parts, (list, tuple)) or len(parts) != 3:
        raise SceneError(f"{what}: expected three numbers, got {v!r}")
    return tuple(_value(p, what) for p in parts)


def _need(doc: dict, key: str, where: str):
    if key not in doc:
        raise SceneError(f"{where}: the key '{key}' is needed")
    return doc[key]


@dataclass
class Emitter:
    name: str
    position: tuple[float, float, float]
    uplink_hz: float
    level_db: float
    symbol_rate: float
    rolloff: float


@dataclass
class PhysicalScene(Scene):
    """A Scene whose links are receivers of a moving-satellite scenario."""

    emitters: list[Emitter] = field(default_factory=list)
    emitter_index: int = 0
    instant_s: float = 0.0
    instant_name: str = "first"
    fdoa_truth: dict[tuple[int, int], float] = field(default_factory=dict)
    links: list = field(default_factory=list)
    satellite_of: list[int] = field(default_factory=list)
    tdoa_bounds: dict[tuple[int, int], float] = field(default_factory=dict)
    fdoa_bounds: dict[tuple[int, int], float] = field(default_factory=dict)

    def link(self, k: int):
        return self.links[k]

    def pairs(self) -> list[tuple[int, int]]:
        n = len(self.stations)
        if n <= 4:
            return [(i, j) for i in range(n) for j in range(i + 1, n)]
        return [(0, j) for j in range(1, n)]  # many receivers: against receiver 1, as the truth is given

    def shares_satellite(self, pair: tuple[int, int]) -> bool:
        return self.satellite_of[pair[0]] == self.satellite_of[pair[1]]

    def other_emitters(self) -> list[tuple[str, tuple[float, float, float]]]:
        return [(e.name, e.position) for k, e in enumerate(self.emitters) if k != self.emitter_index]


def _trajectory(sat: dict, omega: float, static: bool, where: str):
    if "geo" in sat:
        return FixedInEcef(geostationary(_value(sat["geo"], f"{where}.geo")), omega)
    if "position" in sat:
        r = _triple(sat["position"], f"{where}.position")
        if static:
            return FixedInEcef(r, 0.0)
        return TwoBody(r, _triple(_need(sat, "velocity", where), f"{where}.velocity"), omega)
    states = _need(sat, "states", where)
    if not isinstance(states, list) or len(states) < 2:
        raise SceneError(f"{where}.states: a list of two or more timed states")
    table = StateTable([_value(_need(s, "t", where), f"{where}.states[].t") for s in states],
                       [_triple(_need(s, "position", where), f"{where}.states[].position") for s in states],
                       [_triple(_need(s, "velocity", where), f"{where}.states[].velocity") for s in states], omega)
    if not static:
        return table
    try:
        return FixedInEcef(table.interpolate_ecef(0.0)[0], 0.0)
    except OutsideTable as e:
        raise SceneError(f"{where}: {e}") from None


def _satellite_text(sat: dict, k: int) -> str:
    name = sat.get("name") or f"satellite {k + 1}"
    if "geo" in sat:
        return f"{name}, geo:{_value(sat['geo'], 'geo'):g}"
    return f"{name}, {'state table' if 'states' in sat else 'state at the epoch'}"


def _satellite_index(v, sats: list, where: str) -> int:
    if isinstance(v, int) and not isinstance(v, bool) and 0 <= v < len(sats):
        return v
    for k, s in enumerate(sats):
        if isinstance(v, str) and s.get("name") == v:
            return k
    raise SceneError(f"{where}.satellite: {v!r} is not a satellite's index or name")


def _noise(rx: dict, where: str) -> tuple[str, float]:
    if "cn0_dbhz" in rx:
        return "cn0", _value(rx["cn0_dbhz"], f"{where}.cn0_dbhz")
    if rx.get("noise") == "none":
        return "none", math.inf
    return "snr", _value(rx.get("snr_db", 20.0), f"{where}.snr_db")


def from_physical(doc: dict, source: str, *, emitter: int = 0) -> PhysicalScene:
    """A physical scenario as `corvane scenario FILE` reads it, its truth computed at the first instant."""
    scene, rxs = _build(doc, source, emitter)
    rx1 = rxs[0]
    delta = _value(rx1.get("clock_offset", 0.0), f"{source}: receivers[0].clock_offset")
    eps = _value(rx1.get("clock_ppm", 0.0), f"{source}: receivers[0].clock_ppm") * 1e-6
    _place_links(scene, doc, (0.0 - delta) / (1.0 + eps), "first")
    e = scene.model.ecef(*scene.emitter)
    for i, j in scene.pairs():
        scene.truth[(i, j)] = float(scene.model.tdoa(scene.links[i], scene.links[j], e))
        scene.fdoa_truth[(i, j)] = float(scene.model.fdoa(scene.links[i], scene.links[j], e))
    scene.truth_origin = "computed from the scenario's geometry"
    return scene


def _emitter(e: dict, k: int, source: str) -> Emitter:
    """An emitter of the file: its symbol rate and roll-off in its waveform
    object when it has one (whose carrier_hz moves the uplink), else beside."""
    where = f"{source}: emitters[{k}]"
    w = e.get("waveform")
    signal, keys = (w, f"{where}.waveform") if isinstance(w, dict) else (e, where)
    carrier = _value(w.get("carrier_hz", 0.0), f"{keys}.carrier_hz") if isinstance(w, dict) else 0.0
    # The command refuses a waveform level_db that differs from the emitter's.
    level = (w["level_db"], f"{keys}.level_db") if isinstance(w, dict) and "level_db" in w else \
        (e.get("level_db", 0.0), f"{where}.level_db")
    return Emitter(str(e.get("name") or f"emitter {k + 1}"), _triple(_need(e, "position", f"{source}: emitters"),
                                                                     f"{where}.position"),
                   _value(_need(e, "uplink_hz", source), f"{where}.uplink_hz") + carrier,
                   _value(*level),
                   _value(_need(signal, "symbol_rate", source), f"{keys}.symbol_rate"),
                   _value(signal.get("rolloff", 0.25), f"{keys}.rolloff"))


def _build(doc: dict, source: str, emitter: int) -> tuple[PhysicalScene, list[dict]]:
    sats, rxs, ems = (_need(doc, k, source) for k in ("satellites", "receivers", "emitters"))
    if not (isinstance(sats, list) and sats and isinstance(rxs, list) and len(rxs) >= 2 and isinstance(ems, list)
            and ems):
        raise SceneError(f"{source}: a physical scenario needs satellites, two or more receivers and emitters")
    if not 0 <= emitter < len(ems):
        raise SceneError(f"{source}: there is no emitter {emitter + 1} (the scenario has {len(ems)})")
    static = doc.get("model", "rotating-wgs84") == "static"
    omega = 0.0 if static else EARTH_ROTATION
    surface = StaticEllipsoid() if static else Wgs84()
    trajectories = [_trajectory(s, omega, static, f"{source}: satellites[{k}]") for k, s in enumerate(sats)]
    name = ("static: the library's ellipsoid, no rotation, satellites fixed" if static else
            "rotating WGS84 (\u03c9 = 7.2921150e-5 rad/s), moving satellites, light-time in the inertial frame")
    emitters = [_emitter(e, k, source) for k, e in enumerate(ems)]
    stations, satellite_of = [], []
    for k, rx in enumerate(rxs):
        where = f"{source}: receivers[{k}]"
        s = _satellite_index(_need(rx, "satellite", where), sats, where)
        satellite_of.append(s)
        out = rx.get("output") or f"receiver{k + 1}.sigmf-data"
        site = _triple(_need(rx, "site", where), f"{where}.site")
        stations.append(Station(str(rx.get("name") or Path(out).stem), site, (0.0, 0.0, 0.0),
                                _satellite_text(sats[s], s)))
    chosen = emitters[emitter]
    scene = PhysicalScene(source, str(doc.get("description", "")), stations, chosen.position, None,
                          model=MovingModel(surface, omega, trajectories, name), emitters=emitters,
                          emitter_index=emitter, satellite_of=satellite_of)
    return scene, rxs


def _place_links(scene: PhysicalScene, doc: dict, t: float, instant: str) -> None:
    """Solves every receiver's downlink at t and sets the satellites where the uplinks meet them."""
    sats, rxs = doc["satellites"], doc["receivers"]
    f_up = scene.emitters[scene.emitter_index].uplink_hz
    scene.instant_s, scene.instant_name, scene.links = t, instant, []
    for k, rx in enumerate(rxs):
        where = f"{scene.source}: receivers[{k}]"
        sat = sats[scene.satellite_of[k]]
        try:
            link = scene.model.link(scene.satellite_of[k], scene.stations[k].position, t, uplink_hz=f_up,
                                    lo_hz=_value(_need(sat, "lo_hz", where), f"{where}: lo_hz"),
                                    receiver_hz=_value(_need(rx, "centre_hz", where), f"{where}.centre_hz"),
                                    group_delay=_value(sat.get("group_delay", 0.0), f"{where}: group_delay"))
        except OutsideTable as e:
            raise SceneError(f"{where}: {e}") from None
        scene.links.append(link)
        st = scene.stations[k]
        scene.stations[k] = Station(st.name, st.position, tuple(float(v) for v in scene.model.satellite_ecef(link)),
                                    st.satellite_name)
    _set_bounds(scene, doc)


def _set_bounds(scene: PhysicalScene, doc: dict) -> None:
    """Each pair's Cramer-Rao bounds for the chosen emitter over the whole recording."""
    rate = _value(_need(doc, "sample_rate", scene.source), f"{scene.source}: sample_rate")
    duration = _value(_need(doc, "duration", scene.source), f"{scene.source}: duration")
    strongest = max(e.level_db for e in scene.emitters)
    e = scene.emitters[scene.emitter_index]
    noise = [_noise(rx, f"{scene.source}: receivers[{k}]") for k, rx in enumerate(doc["receivers"])]
    for i, j in scene.pairs():
        b = cramer_rao.scenario_bound(e.symbol_rate, e.rolloff, e.level_db - strongest, noise[i], noise[j],
                                      rate, int(round(duration * rate)))
        if b is not None:
            scene.tdoa_bounds[(i, j)], scene.fdoa_bounds[(i, j)] = b.delay_s, b.frequency_hz


def _pair_values(per_receiver: list[float]) -> dict[tuple[int, int], float]:
    n = len(per_receiver)
    return {(i, j): float(per_receiver[j]) - float(per_receiver[i]) for i in range(n) for j in range(i + 1, n)}


def _keep_pairs(scene: PhysicalScene, values: dict) -> dict:
    return {p: values[p] for p in scene.pairs()}


def from_manifest(doc: dict, source: str, *, emitter: int = 0) -> PhysicalScene:
    """A campaign job of a physical base: its recorded truth at the middle instant."""
    scene, _ = _build(doc["scenario"], source, emitter)
    truth = doc.get("truth") or {}
    ems = truth.get("emitters") or []
    if "middle_s" not in truth or len(ems) <= emitter:
        raise SceneError(f"{source}: the manifest line carries no truth for emitter {emitter + 1}")
    _place_links(scene, doc["scenario"], float(truth["middle_s"]), "middle")
    scene.truth = _keep_pairs(scene, _pair_values(ems[emitter]["tdoa_geometric_s"]))
    scene.fdoa_truth = _keep_pairs(scene, _pair_values(ems[emitter]["fdoa_geometric_hz"]))
    scene.truth_origin = f"recorded truth of campaign job {doc.get('job')}"
    return scene


def _siblings(meta: sigmf.Sigmf, count: int) -> dict[int, dict]:
    """receiver number -> corvane:truth of each record of the same run beside `meta`."""
    found = {}
    for path in sorted(meta.path.parent.glob("*" + sigmf.SUFFIX)):
        try:
            other = sigmf.read_sigmf(path)
        except (OSError, ValueError):
            continue
        t = other.truth.get("truth")
        if other.truth.get("job") == meta.truth.get("job") and isinstance(t, dict) and t.get("receivers") == count:
            found[int(t.get("receiver", 0))] = t
    return found


def from_records(meta: sigmf.Sigmf, source: str, *, emitter: int = 0) -> PhysicalScene:
    """A physical run from one of its receivers' records and its siblings: the recorded first instant."""
    doc, own = meta.truth.get("scenario"), meta.truth["truth"]
    if not isinstance(doc, dict):
        raise SceneError(f"{source}: the record does not carry its run's scenario (corvane:scenario): "
                         "made by an older corvane; map the scenario file instead")
    n = int(own.get("receivers", 0))
    truths = _siblings(meta, n)
    missing = sorted(set(range(1, n + 1)) - set(truths))
    if missing:
        raise SceneError(f"{source}: the records of receiver(s) {', '.join(map(str, missing))} of this "
                         f"{n}-receiver run are missing from {meta.path.parent}")
    scene, _ = _build(doc, source, emitter)
    _place_links(scene, doc, float(own["instants_s"]["first"]), "first")
    firsts = []
    for k in range(1, n + 1):
        entry = next((e for e in truths[k].get("emitters", []) if e.get("emitter") == emitter + 1), None)
        if entry is None:
            raise SceneError(f"{source}: receiver {k}'s record has no truth for emitter {emitter + 1}")
        firsts.append(entry["first"])
    scene.truth = _keep_pairs(scene, _pair_values([f["tdoa_geometric_s"] for f in firsts]))
    scene.fdoa_truth = _keep_pairs(scene, _pair_values([f["fdoa_geometric_hz"] for f in firsts]))
    scene.truth_origin = "recorded truth of the run's SigMF records"
    return scene


def is_physical(doc) -> bool:
    return isinstance(doc, dict) and "receivers" in doc


def is_physical_record(meta: sigmf.Sigmf) -> bool:
    return isinstance(meta.truth.get("truth"), dict) and "instants_s" in meta.truth["truth"]

