"""Physical scenarios end to end: the recordings give back their recorded
TDOA/FDOA, the reference emitter calibrates the clocks out, 16 receivers,
the same bytes on every thread count, an independent light-time solution
in numpy.longdouble, and bad input refused by key."""

from __future__ import annotations

import copy
import json
import os
import subprocess
import threading
from pathlib import Path

import numpy as np
import pytest

import corvane
from corvane import cramer_rao
from corvane.campaign import command

L = np.longdouble
C = L(299792458)
OMEGA = L("7.2921150e-5")
GM = L("3.986004418e14")
A_WGS84 = L(6378137)
F_WGS84 = L(1) / L("298.257223563")


def default() -> dict:
    out = subprocess.run([command(), "scenario", "--show"], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def run(spec: dict, folder: Path, *extra: str) -> subprocess.CompletedProcess:
    path = folder / "scenario.json"
    folder.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(spec))
    return subprocess.run([command(), "scenario", str(path), "--out-dir", str(folder / "out"), "--quiet", *extra],
                          capture_output=True, text=True)


def recording(folder: Path, k: int) -> tuple[np.ndarray, dict]:
    raw = np.fromfile(folder / "out" / f"receiver{k}.sigmf-data", dtype="<i2").astype(float)
    meta = json.loads((folder / "out" / f"receiver{k}.sigmf-meta").read_text())
    return raw[0::2] + 1j * raw[1::2], meta


def band(x: np.ndarray, rate: float, lo: float, hi: float) -> np.ndarray:
    f = np.fft.fftfreq(len(x), 1 / rate)
    return np.fft.ifft(np.fft.fft(x) * ((f >= lo) & (f <= hi)))


def measure(a, b, rate, truth_a, truth_b, e, span):
    """caf of emitter e's band around the middle sample, windows from the truth."""
    ia, ib = truth_a["emitters"][e], truth_b["emitters"][e]
    lo, hi = ia["band_hz"]
    dt = ib["middle"]["tdoa_s"] - ia["middle"]["tdoa_s"]
    df = ib["middle"]["fdoa_hz"] - ia["middle"]["fdoa_hz"]
    n = len(a)
    mid = slice(n // 2 - span // 2, n // 2 + span // 2)
    fa, fb = band(a, rate, lo, hi)[mid], band(b, rate, lo + df - 200, hi + df + 200)[mid]
    r = corvane.caf(fa, fb, rate, delay_window=(dt - 4 / rate, dt + 4 / rate), freq_window=(df - 300, df + 300))
    return r, dt, df


@pytest.fixture(scope="module")
def built(tmp_path_factory) -> tuple[Path, dict]:
    folder = tmp_path_factory.mktemp("default")
    spec = default()
    done = run(spec, folder, "--seed", "11")
    assert done.returncode == 0, done.stderr
    return folder, spec


def delay_bound(spec: dict, e: int, samples: int) -> float:
    """The Cramer-Rao bound of emitter e's TDOA between two of the default
    scenario's receivers (10 dB SNR over the full band), seconds."""
    w = spec["emitters"][e]["waveform"]
    b = cramer_rao.scenario_bound(w["symbol_rate"], w["rolloff"], spec["emitters"][e]["level_db"], ("snr", 10),
                                  ("snr", 10), 2e6, samples)
    return b.delay_s


# At 10 dB SNR over 2 MHz and 0.5 s the delay's Cramer-Rao bound is 0.42 ns
# for the 400 kbaud signal and 3.4 ns for the 100 kbaud reference 6 dB down
# (the frequency's 0.3 and 0.7 mHz): five bounds, and for the frequency room
# for the filtering and the band edges.
def test_files_give_back_recorded_tdoa_fdoa(built):
    folder, spec = built
    rate = 2e6
    a, ma = recording(folder, 1)
    for k in (2, 3):
        b, mb = recording(folder, k)
        for e in (0, 1):
            r, dt, df = measure(a, b, rate, ma["global"]["corvane:truth"], mb["global"]["corvane:truth"], e, 1 << 20)
            assert abs(r.dt - dt) < 5 * delay_bound(spec, e, 1 << 20), (k, e, r.dt, dt)
            assert abs(r.df - df) < 0.05, (k, e, r.df, df)


# With clock and LO errors on every link, the signal's measured TDOA/FDOA
# minus the reference's equals the geometric difference of differences.
def test_reference_emitter_calibrates_the_clocks(built):
    folder, spec = built
    rate = 2e6
    a, ma = recording(folder, 1)
    ta = ma["global"]["corvane:truth"]
    for k in (2, 3):
        b, mb = recording(folder, k)
        tb = mb["global"]["corvane:truth"]
        sig, _, _ = measure(a, b, rate, ta, tb, 0, 1 << 20)
        ref, _, _ = measure(a, b, rate, ta, tb, 1, 1 << 20)
        geo = [tb["emitters"][e]["middle"] for e in (0, 1)]
        ddt = geo[0]["tdoa_geometric_s"] - geo[1]["tdoa_geometric_s"]
        ddf = geo[0]["fdoa_geometric_hz"] - geo[1]["fdoa_geometric_hz"]
        assert abs(geo[0]["fdoa_hz"] - geo[0]["fdoa_geometric_hz"]) > 100  # the clocks do show
        assert abs((sig.dt - ref.dt) - ddt) < 5 * np.hypot(delay_bound(spec, 0, 1 << 20), delay_bound(spec, 1, 1 << 20))
        assert abs((sig.df - ref.df) - ddf) < 0.1


def test_same_bytes_on_every_thread_count(tmp_path):
    spec = default()
    spec["duration"] = "0.2s"
    digests = []
    for threads in ("1", "3", "8"):
        done = run(spec, tmp_path / threads, "--seed", "5", "--threads", threads)
        assert done.returncode == 0, done.stderr
        digests.append([(tmp_path / threads / "out" / f"receiver{k}.sigmf-data").read_bytes() for k in (1, 2, 3)])
    assert digests[0] == digests[1] == digests[2]


@pytest.mark.parametrize("pipes", [(1, 2, 3), (2,)], ids=["all pipes", "one pipe"])
def test_pipes_get_the_bytes_of_files(pipes, tmp_path):
    # Files take each block where it belongs as it is made; pipes need the
    # blocks in order, and with one among the outputs every output gets them so.
    spec = default()
    spec["duration"] = "0.2s"
    done = run(spec, tmp_path / "files", "--seed", "5", "--threads", "8")
    assert done.returncode == 0, done.stderr
    out = tmp_path / "pipes" / "out"
    out.mkdir(parents=True)
    got = {}
    readers = []
    for k in pipes:
        os.mkfifo(out / f"receiver{k}.sigmf-data")
        readers.append(threading.Thread(target=lambda k=k: got.update({k: (out / f"receiver{k}.sigmf-data").read_bytes()})))
        readers[-1].start()
    done = run(spec, tmp_path / "pipes", "--seed", "5", "--threads", "8")
    for r in readers:
        r.join(timeout=60)
    assert done.returncode == 0, done.stderr
    for k in (1, 2, 3):
        want = (tmp_path / "files" / "out" / f"receiver{k}.sigmf-data").read_bytes()
        assert (got[k] if k in pipes else (out / f"receiver{k}.sigmf-data").read_bytes()) == want, k


def test_sixteen_receivers(tmp_path):
    spec = default()
    spec["duration"] = "0.1s"
    sites = [[-9 + 2.5 * i, 38 + 1.2 * (i % 7), 100 + 10 * i] for i in range(16)]
    base = spec["receivers"][0]
    spec["receivers"] = [dict(base, name=f"r{i + 1}", site=sites[i], satellite=i % 2, clock_ppm=0.01 * (i - 8),
                              clock_offset=f"{i * 0.1}us", output=f"receiver{i + 1}.sigmf-data") for i in range(16)]
    truths = corvane.scenario(spec, tmp_path / "out", seed=3)
    assert len(truths) == 16
    assert [t["receiver"] for t in truths] == list(range(1, 17))
    a, ma = recording(tmp_path, 1)
    b, mb = recording(tmp_path, 16)
    assert len(a) == len(b) == 200000
    r, dt, df = measure(a, b, 2e6, ma["global"]["corvane:truth"], mb["global"]["corvane:truth"], 0, 1 << 17)
    assert abs(r.dt - dt) < 1e-8 and abs(r.df - df) < 2


# -- an independent solution of the light-time, in extended precision ---------------------------

def geodetic(lon, lat, h):
    lon, lat, h = np.radians(L(lon)), np.radians(L(lat)), L(h)
    e2 = F_WGS84 * (2 - F_WGS84)
    n = A_WGS84 / np.sqrt(1 - e2 * np.sin(lat) ** 2)
    return np.array([(n + h) * np.cos(lat) * np.cos(lon), (n + h) * np.cos(lat) * np.sin(lon),
                     (n * (1 - e2) + h) * np.sin(lat)], dtype=L)


def rz(t):
    c, s = np.cos(OMEGA * t), np.sin(OMEGA * t)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]], dtype=L)


class TwoBody:
    """Inertial two-body motion from an Earth-fixed state at t = 0 (RK4, 1 ms steps)."""

    def __init__(self, r, v, reach=3.0, h=L("1e-3")):
        r, v = np.array(r, dtype=L), np.array(v, dtype=L)
        v = v + np.cross(np.array([0, 0, OMEGA], dtype=L), r)
        self.h, self.start = h, -L(reach)
        n = int(2 * reach / float(h)) + 1

        def acc(x):
            return -GM * x / np.sqrt(x @ x) ** 3

        def step(x, u, dt):
            k1x, k1v = u, acc(x)
            k2x, k2v = u + dt / 2 * k1v, acc(x + dt / 2 * k1x)
            k3x, k3v = u + dt / 2 * k2v, acc(x + dt / 2 * k2x)
            k4x, k4v = u + dt * k3v, acc(x + dt * k3x)
            return x + dt / 6 * (k1x + 2 * k2x + 2 * k3x + k4x), u + dt / 6 * (k1v + 2 * k2v + 2 * k3v + k4v)

        back, fwd = [(r, v)], [(r, v)]
        for _ in range(n // 2):
            back.append(step(*back[-1], -h))
            fwd.append(step(*fwd[-1], h))
        self.states = back[::-1] + fwd[1:]
        self.t0 = -h * (len(back) - 1)

    def __call__(self, t):
        # cubic Hermite between the steps, accurate far below a micrometre at 1 ms
        i = int((t - self.t0) // self.h)
        s = (t - self.t0) / self.h - i
        (r0, v0), (r1, v1) = self.states[i], self.states[i + 1]
        h = self.h
        h00, h10, h01, h11 = 2 * s**3 - 3 * s**2 + 1, s**3 - 2 * s**2 + s, -2 * s**3 + 3 * s**2, s**3 - s**2
        return h00 * r0 + h10 * h * v0 + h01 * r1 + h11 * h * v1


def geo_satellite(lon):
    p = np.array([L(42164000) * np.cos(np.radians(L(lon))), L(42164000) * np.sin(np.radians(L(lon))), 0], dtype=L)
    return lambda t: rz(t) @ p


def satellite_of(sat):
    if "geo" in sat:
        return geo_satellite(sat["geo"])
    return TwoBody(sat["position"], sat["velocity"])


def leg(fixed_ecef, moving, t, receive_at_fixed):
    """Light-time between an Earth-fixed point and a satellite: received at t
    by the fixed point (downlink) or by the satellite (uplink)."""
    tau = L("0.12")
    for _ in range(12):
        if receive_at_fixed:
            tau = np.sqrt(np.sum((rz(t) @ fixed_ecef - moving(t - tau)) ** 2)) / C
        else:
            tau = np.sqrt(np.sum((moving(t) - rz(t - tau) @ fixed_ecef) ** 2)) / C
    return tau


def legs(spec, k, e, sats, t):
    rx = spec["receivers"][k]
    sat = spec["satellites"][rx["satellite"]]
    d = L(sat.get("group_delay_s", 0.0))
    down = leg(geodetic(*rx["site"]), sats[rx["satellite"]], t, True)
    up = leg(geodetic(*spec["emitters"][e]["position"]), sats[rx["satellite"]], t - down - d, False)
    return up, down


def geometric(spec, k, e, sats, t, h=L("0.01")):
    """tau_up + tau_down and (f_down - f_rx) - f_up dtau_up/dt - f_down dtau_down/dt, five-point stencils."""
    rx = spec["receivers"][k]
    sat = spec["satellites"][rx["satellite"]]
    f_up = L(spec["emitters"][e]["uplink_hz"])
    f_down = f_up - L(sat["lo_hz"])
    pts = [legs(spec, k, e, sats, t + j * h) for j in (-2, -1, 1, 2)]

    def rate(i):
        return (pts[0][i] - 8 * pts[1][i] + 8 * pts[2][i] - pts[3][i]) / (12 * h)

    up, down = legs(spec, k, e, sats, t)
    return up + down, (f_down - L(rx["centre_hz"])) - f_up * rate(0) - f_down * rate(1)


def seconds(text):
    text = str(text)
    for unit, scale in (("us", 1e-6), ("ms", 1e-3), ("s", 1.0)):
        if text.endswith(unit):
            return float(text[: -len(unit)]) * scale
    return float(text)


GEOMETRIES = {
    "two-geo-one-drifting": lambda s: s,
    "inclined-and-continents": lambda s: {
        **s,
        "emitters": [dict(s["emitters"][0], position=[18.4, -33.9, 20]), dict(s["emitters"][1], position=[-43.2, -22.9, 10])],
        "satellites": [dict(s["satellites"][0], geo=-5),
                       dict(s["satellites"][1], position=[42164000 * np.cos(np.radians(-2)), 42164000 * np.sin(np.radians(-2)), 0],
                            velocity=[0, 0, 40])],
        "receivers": [dict(s["receivers"][0], site=[-0.1, 51.5, 30]), dict(s["receivers"][1], site=[28.0, -26.2, 1700]),
                      dict(s["receivers"][2], site=[-46.6, -23.5, 760])]},
    "medium-orbit": lambda s: {
        **s,
        "satellites": [s["satellites"][0],
                       dict(s["satellites"][1], position=[2.0e7 * np.cos(np.radians(8)), 2.0e7 * np.sin(np.radians(8)), 1.5e7],
                            velocity=[-1500.0, 2500.0, 1200.0])]},
}


@pytest.mark.parametrize("name", GEOMETRIES)
def test_independent_geometry(name, tmp_path):
    spec = GEOMETRIES[name](default())
    spec["duration"] = "0.02s"
    truths = corvane.scenario(spec, seed=1)
    for sat in spec["satellites"]:
        sat["group_delay_s"] = seconds(sat.get("group_delay", 0))
    sats = [satellite_of(s) for s in spec["satellites"]]
    t = L(repr(truths[0]["instants_s"]["middle"]))
    for e in range(len(spec["emitters"])):
        ref = geometric(spec, 0, e, sats, t)
        for k in range(1, len(spec["receivers"])):
            tau, f = geometric(spec, k, e, sats, t)
            got = truths[k]["emitters"][e]["middle"]
            assert abs(float(tau - ref[0]) - got["tdoa_geometric_s"]) < 1e-12, (name, k, e)
            assert abs(float(f - ref[1]) - got["fdoa_geometric_hz"]) < 1e-6, (name, k, e, float(f - ref[1]), got["fdoa_geometric_hz"])


# -- bad input: exit 2, one line naming the key, nothing written ----------------------------------

def set_key(spec, path, value):
    s = copy.deepcopy(spec)
    node = s
    for p in path[:-1]:
        node = node[p]
    if value is DELETE:
        del node[path[-1]]
    else:
        node[path[-1]] = value
    return s


DELETE = object()
BAD = [
    (("emitters", 0, "uplink_hz"), "14 s", "emitters[0].uplink_hz"),
    (("emitters", 0, "uplink_hz"), 0, "emitters[0].uplink_hz"),
    (("emitters", 0, "uplink_hz"), "nan", "emitters[0].uplink_hz"),
    (("emitters", 0, "level_db"), "3 Hz", "emitters[0].level_db"),
    (("emitters", 0, "position"), [2.35, 95, 0], "emitters[0].position"),
    (("emitters", 0, "symbol_rate"), "3M", "emitters[0].symbol_rate"),
    (("satellites", 1, "position"), [1000.0, 0.0, 0.0], "satellites[1].position"),
    (("satellites", 1, "velocity"), "1,2", "satellites[1].velocity"),
    (("satellites", 0, "lo_hz"), "2.3 s", "satellites[0].lo_hz"),
    (("satellites", 0, "lo_error_hz"), "inf", "satellites[0].lo_error_hz"),
    (("satellites", 0, "group_delay"), "5 Hz", "satellites[0].group_delay"),
    (("satellites", 0, "geo"), -120, "receivers[0]"),  # below the horizon
    (("receivers", 0, "centre_hz"), 0, "receivers[0].centre_hz"),
    (("receivers", 0, "clock_ppm"), "fast", "receivers[0].clock_ppm"),
    (("receivers", 0, "clock_offset"), "2 Hz", "receivers[0].clock_offset"),
    (("receivers", 0, "snr_db"), "10 s", "receivers[0].snr_db"),
    (("receivers", 0, "level_dbfs"), 3, "receivers[0].level_dbfs"),
    (("receivers", 0, "satellite"), 7, "receivers[0].satellite"),
    (("epoch",), "2026-02-30T00:00:00Z", "epoch"),
    (("epoch",), "yesterday", "epoch"),
    (("duration",), "-1s", "duration"),
    (("model",), "flat", "model"),
]


@pytest.mark.parametrize("path,value,key", BAD, ids=[b[2] + "=" + str(b[1]) for b in BAD])
def test_bad_input_names_the_key(path, value, key, tmp_path):
    done = run(set_key(default(), list(path), value), tmp_path)
    assert done.returncode == 2, done.stderr
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and key in lines[0], lines
    assert not (tmp_path / "out").exists() or not any((tmp_path / "out").iterdir())


def test_hidden_link_override(tmp_path):
    spec = set_key(default(), ["satellites", 0, "geo"], -120)
    spec["allow_hidden"] = True
    spec["duration"] = "0.01s"
    assert run(spec, tmp_path).returncode == 0


# -- campaigns sweep the physical keys ------------------------------------------------------------

def test_campaign_sweeps_physical_keys(tmp_path):
    base = default()
    base["duration"] = "0.02s"
    base.pop("description")
    campaign = {"seed": 9, "base": base, "sweeps": [{"key": "receivers[1].clock_ppm", "values": [0.0, 0.1]},
                                                    {"key": "satellites[1].velocity", "values": [[0, 0, 3], "0,0,30"]},
                                                    {"key": "format", "values": ["ci8"]}]}
    path = tmp_path / "c.json"
    path.write_text(json.dumps(campaign))
    done = subprocess.run([command(), "campaign", str(path), "-o", str(tmp_path / "runs"), "-q"], capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr
    truth = {}
    for job in range(4):
        meta = json.loads((tmp_path / "runs" / f"job-{job}" / "receiver2.sigmf-meta").read_text())
        truth[job] = meta["global"]["corvane:truth"]["emitters"][0]["middle"]
    rx = base["receivers"][1]["centre_hz"]
    # 0.1 ppm more on receiver 2's clock lowers its frequency by f_rx * 1e-7, seen per second of its clock
    shift = truth[2]["fdoa_hz"] - truth[0]["fdoa_hz"]
    assert abs(shift - (-rx * 1e-7)) < 0.01 * rx * 1e-7
    assert truth[2]["fdoa_geometric_hz"] == truth[0]["fdoa_geometric_hz"]
    assert abs(truth[1]["fdoa_geometric_hz"] - truth[0]["fdoa_geometric_hz"]) > 1  # 30 m/s drift shows
    assert meta["global"]["core:datatype"] == "ci8"
    assert (tmp_path / "runs" / "job-0" / "receiver2.sigmf-data").stat().st_size == 2 * 40000
    lines = [json.loads(l) for l in (tmp_path / "runs" / "manifest.jsonl").read_text().splitlines()]
    assert sorted(l["job"] for l in lines) == [0, 1, 2, 3] and all("emitters" in l["truth"] for l in lines)


def test_campaign_refuses_unknown_physical_key(tmp_path):
    base = default()
    campaign = {"seed": 1, "base": base, "sweeps": [{"key": "receivers[9].clock_ppm", "values": [0.0]}]}
    path = tmp_path / "c.json"
    path.write_text(json.dumps(campaign))
    done = subprocess.run([command(), "campaign", str(path), "--count"], capture_output=True, text=True)
    assert done.returncode == 2 and "receivers[9]" in done.stderr


def test_clipping_is_reported(tmp_path):
    spec = default()
    spec["duration"] = "0.05s"
    spec["receivers"][0]["level_dbfs"] = -1
    done = run(spec, tmp_path, "--seed", "2")
    assert done.returncode == 0
    assert "warning: receiver 1 clipped" in done.stderr and "receiver 2" not in done.stderr


def test_format_option_stores_the_same_samples(tmp_path):
    spec = default()
    spec["duration"] = "0.02s"
    assert run(spec, tmp_path / "a", "--seed", "4").returncode == 0
    assert run(spec, tmp_path / "b", "--seed", "4", "--format", "cf32_le").returncode == 0
    ints = np.fromfile(tmp_path / "a" / "out" / "receiver2.sigmf-data", dtype="<i2").astype(np.float32)
    floats = np.fromfile(tmp_path / "b" / "out" / "receiver2.sigmf-data", dtype="<f4")
    meta = json.loads((tmp_path / "b" / "out" / "receiver2.sigmf-meta").read_text())
    assert meta["global"]["core:datatype"] == "cf32_le" and "corvane:truth" in meta["global"]
    # cf32_le holds v / 32768 of the values that ci16_le truncates toward zero
    v = floats.astype(np.float64) * 32768
    assert len(floats) == len(ints) and np.all(np.abs(v - ints) < 1 + 1e-3) and np.all(np.abs(v) + 1e-3 >= np.abs(ints))
    assert np.mean(v % 1.0 == 0) < 0.01


def test_show_reads_back_and_runs_into_the_same_bytes(tmp_path):
    shown = default()
    path = tmp_path / "s.json"
    path.write_text(json.dumps(shown))
    again = subprocess.run([command(), "scenario", str(path), "--show"], capture_output=True, text=True, check=True)
    assert json.loads(again.stdout) == shown
    a = subprocess.run([command(), "scenario", str(path), "--duration", "20ms", "--seed", "6", "-o", str(tmp_path / "a"),
                        "-q"], capture_output=True, text=True)
    b = subprocess.run([command(), "--duration", "20ms", "--seed", "6", "-o", str(tmp_path / "b"), "-q"],
                       capture_output=True, text=True)
    assert a.returncode == b.returncode == 0
    for k in (1, 2, 3):
        name = f"receiver{k}.sigmf-data"
        assert (tmp_path / "a" / name).read_bytes() == (tmp_path / "b" / name).read_bytes()


# The noise alone is the difference of a noisy and a noiseless run of one
# seed (the waveforms come first from it): its power against the strongest
# emitter's, at -20 dBFS, is what snr_db or cn0_dbhz over the 2 MHz band says.
@pytest.mark.parametrize("key,value,snr_db", [("snr_db", 7, 7.0), ("cn0_dbhz", 70, 70 - 10 * np.log10(2e6))])
def test_noise_settings(key, value, snr_db, tmp_path):
    spec = default()
    spec["duration"] = "0.1s"
    quiet = copy.deepcopy(spec)
    for r in quiet["receivers"]:
        r.pop("snr_db")
        r["noise"] = "none"
    for r in spec["receivers"]:
        r.pop("snr_db")
        r[key] = value
    assert run(spec, tmp_path / "n", "--seed", "8").returncode == 0
    assert run(quiet, tmp_path / "q", "--seed", "8").returncode == 0
    noisy, _ = recording(tmp_path / "n", 2)
    clean, _ = recording(tmp_path / "q", 2)
    noise = np.mean(np.abs(noisy - clean) ** 2)
    signal = (32767 * 10 ** (-20 / 20)) ** 2
    assert abs(10 * np.log10(signal / noise) - snr_db) < 0.1


# A state table made from the same two-body motion (Earth-fixed states every
# 0.5 s, from 3 s before the epoch) gives the truth the state itself gives.
def test_state_table_matches_the_state(tmp_path):
    spec = default()
    spec["duration"] = "0.02s"
    sat = spec["satellites"][1]
    motion = TwoBody(sat["position"], sat["velocity"], reach=3.5)
    w = np.array([0, 0, OMEGA], dtype=L)
    states = []
    for t in np.arange(-3.0, 1.01, 0.5):
        i = int(round((L(t) - motion.t0) / motion.h))
        r, v = motion.states[i]
        back = rz(-L(t))
        re = back @ r
        states.append({"t": f"{t}s", "position": [float(x) for x in re],
                       "velocity": [float(x) for x in back @ v - np.cross(w, re)]})
    table = copy.deepcopy(spec)
    table["satellites"][1] = {k: v for k, v in sat.items() if k not in ("position", "velocity")}
    table["satellites"][1]["states"] = states
    a = corvane.scenario(spec, seed=1)
    b = corvane.scenario(table, seed=1)
    for k in (1, 2):
        for e in (0, 1):
            x, y = a[k]["emitters"][e]["middle"], b[k]["emitters"][e]["middle"]
            assert abs(x["tdoa_s"] - y["tdoa_s"]) < 1e-14
            assert abs(x["fdoa_hz"] - y["fdoa_hz"]) < 1e-5
