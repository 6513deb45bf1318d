"""Waveforms in the jobs: three emitters of different modulations, rates
and a burst carrier in one 10 Msps recording on two receivers, each
TDOA/FDOA recovered by `corvane verify` and the noise floor continuous
between the bands; burst edges at the samples the annotations give, read
from the files' power envelopes; `corvane pair` with a waveform; the
waveform keys refused by key when wrong, swept in campaigns."""

from __future__ import annotations

import copy
import json
import subprocess
from pathlib import Path

import numpy as np
import pytest

from corvane.campaign import command

THREE = {
    "description": "three emitters in one 10 Msps band: 8PSK, QPSK and a 16APSK burst carrier",
    "epoch": "2026-12-24T12:00:00.000Z",
    "duration": "60ms",
    "sample_rate": "10M",
    "seed": 7,
    "emitters": [
        {"name": "8psk", "position": [2.35, 48.86, 50], "uplink_hz": 14.25e9,
         "waveform": {"modulation": "8psk", "symbol_rate": "1.2345M", "rolloff": 0.2, "carrier_hz": "1.7M"}},
        {"name": "qpsk", "position": [12.5, 41.9, 40], "uplink_hz": 14.25e9, "level_db": -2,
         "waveform": {"modulation": "qpsk", "symbol_rate": "2M", "rolloff": 0.25, "carrier_hz": "-2M"}},
        {"name": "16apsk-bursts", "position": [-0.13, 51.5, 30], "uplink_hz": 14.25e9,
         "waveform": {"modulation": "16apsk", "symbol_rate": "1M", "rolloff": 0.2, "carrier_hz": "3.1M",
                      "bursts": {"start": "-0.26s", "length": "8ms", "period": "12ms", "ramp": "20us"}}},
    ],
    "satellites": [
        {"name": "west", "geo": 10, "lo_hz": 2.3e9, "lo_error_hz": 150, "group_delay": "1.2us"},
        {"name": "east", "position": [41083339.4116, 9484836.2554, 0], "velocity": [0, 0, 3], "lo_hz": 2.3e9,
         "lo_error_hz": -80, "group_delay": "0.9us"},
    ],
    "receivers": [
        {"name": "darmstadt-west", "site": [8.65, 49.87, 150], "satellite": "west", "centre_hz": 11.95e9,
         "clock_offset": "0.3us", "clock_ppm": 0.02, "snr_db": 10},
        {"name": "darmstadt-east", "site": [8.65, 49.87, 150], "satellite": "east", "centre_hz": 11.95e9,
         "clock_offset": "-0.5us", "clock_ppm": -0.03, "snr_db": 10},
    ],
}


def run(args: list[str], cwd: Path) -> subprocess.CompletedProcess:
    return subprocess.run([command(), *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=240)


def scenario(spec: dict, folder: Path) -> subprocess.CompletedProcess:
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "scenario.json").write_text(json.dumps(spec))
    return run(["scenario", "scenario.json", "--out-dir", "out"], folder)


def samples(path: Path) -> np.ndarray:
    raw = np.fromfile(path, dtype="<i2").astype(float)
    return raw[0::2] + 1j * raw[1::2]


def meta(path: Path) -> dict:
    return json.loads(path.with_suffix(".sigmf-meta").read_text())


@pytest.fixture(scope="module")
def three(tmp_path_factory) -> Path:
    folder = tmp_path_factory.mktemp("three")
    done = scenario(THREE, folder)
    assert done.returncode == 0, done.stderr
    return folder / "out"


def test_verify_recovers_every_emitter(three):
    done = run(["verify", "receiver1.sigmf-data", "receiver2.sigmf-data", "--json"], three)
    assert done.returncode == 0, done.stdout + done.stderr
    found = json.loads(done.stdout)["ground_truth"]["emitters"]
    assert sorted(e["emitter"] for e in found) == [1, 2, 3]
    for e in found:
        assert e["within_tolerance"], e
        assert abs(e["delay_error_samples"]) < 0.02, e


def test_noise_floor_is_continuous_across_the_band(three):
    """Between and beyond the bands the density is the receiver's noise, the
    same everywhere (a merge of narrow recordings leaves -163 dBFS/Hz holes)."""
    x = samples(three / "receiver1.sigmf-data") / 32767
    rate = 10e6
    n = 4096
    seg = x[: len(x) // n * n].reshape(-1, n) * np.hanning(n)
    psd = np.mean(np.abs(np.fft.fftshift(np.fft.fft(seg, axis=1), axes=1)) ** 2, axis=0)
    psd /= np.sum(np.hanning(n) ** 2) * rate
    f = np.fft.fftshift(np.fft.fftfreq(n, 1 / rate))
    # The strongest emitter at -20 dBFS RMS, 10 dB above the noise over the full band.
    expected = 10 ** ((-20 - 10) / 10) / rate
    bands = [(e["band_hz"][0], e["band_hz"][1]) for e in meta(three / "receiver1.sigmf-data")["global"]
             ["corvane:truth"]["emitters"]]
    gaps = np.ones(n, bool)
    for lo, hi in bands:
        gaps &= (f < lo - 100e3) | (f > hi + 100e3)
    gaps &= np.abs(f) < 4.5e6
    assert gaps.sum() > 400
    # Averaged over 16 bins (a spread of 0.1 dB); the stretches that lie wholly in a gap.
    smooth = np.convolve(psd, np.ones(16) / 16, mode="same")
    whole = np.convolve(gaps, np.ones(16), mode="same") == 16
    ratio_db = 10 * np.log10(smooth[whole] / expected)
    assert np.all(np.abs(ratio_db) < 0.5), (ratio_db.min(), ratio_db.max())


def test_waveforms_recorded_per_emitter(three):
    m = meta(three / "receiver2.sigmf-data")
    emitters = m["global"]["corvane:truth"]["emitters"]
    assert [e["waveform"]["modulation"] for e in emitters] == ["8psk", "qpsk", "16apsk"]
    assert emitters[0]["waveform"]["symbol_rate"] == 1234500.0
    assert emitters[0]["waveform"]["carrier_hz"] == 1.7e6
    # The band lands at the carrier (plus the link's frequency, some hundred hertz).
    assert abs(np.mean(emitters[0]["band_hz"]) - 1.7e6) < 2e3
    starts = [a["core:sample_start"] for a in m["annotations"]]
    assert starts == sorted(starts)
    bursts = [a for a in m["annotations"] if a["corvane:emitter"] == 3]
    assert len(bursts) >= 4 and all("burst" in a["core:label"] for a in bursts)


def on_edges(x: np.ndarray, level: float) -> list[tuple[int, int]]:
    """(first, end) of each stretch whose magnitude stands above half the level."""
    on = np.abs(x) > level / 2
    d = np.diff(on.astype(int))
    starts = list(np.flatnonzero(d == 1) + 1)
    ends = list(np.flatnonzero(d == -1) + 1)
    if on[0]:
        starts.insert(0, 0)
    if on[-1]:
        ends.append(len(x))
    return list(zip(starts, ends))


BURSTS = [
    ("periodic", {"start": "-0.2575s", "length": "3ms", "period": "7ms"}),
    ("intervals", {"intervals": [{"start": "-0.25s", "length": "2.5ms"}, {"start": "-0.244s", "length": "10ms"}],
                   "ramp": "0us"}),
]


@pytest.mark.parametrize("name,bursts", BURSTS, ids=[b[0] for b in BURSTS])
def test_burst_edges_where_annotated(name, bursts, tmp_path):
    """A tone (constant envelope) bursting, no noise: the files' envelopes
    switch at the annotations' samples on both receivers."""
    spec = copy.deepcopy(THREE)
    spec["duration"] = "20ms"
    spec["sample_rate"] = "2M"
    spec["emitters"] = [{"name": "tone", "position": [2.35, 48.86, 50], "uplink_hz": 14.25e9,
                         "waveform": {"modulation": "cw", "carrier_hz": "100k", "bursts": bursts}}]
    for r in spec["receivers"]:
        del r["snr_db"]
        r["noise"] = "none"
    done = scenario(spec, tmp_path)
    assert done.returncode == 0, done.stderr
    for k in (1, 2):
        path = tmp_path / "out" / f"receiver{k}.sigmf-data"
        x = samples(path)
        level = 32767 * 10 ** (-20 / 20)
        found = on_edges(x, level)
        marked = [(a["core:sample_start"], a["core:sample_start"] + a["core:sample_count"])
                  for a in meta(path)["annotations"]]
        assert len(found) == len(marked) >= 2, (found, marked)
        for (a, b), (c, d) in zip(found, marked):
            assert abs(a - c) <= 1 and abs(b - d) <= 1, (found, marked)


def test_pair_with_a_waveform(tmp_path):
    args = ["pair", "a.sigmf-data", "b.sigmf-data", "--rate", "10M", "--duration", "40ms", "--dt", "3.3us",
            "--df", "40", "--modulation", "8psk", "--symbol-rate", "1.2345M", "--rolloff", "0.2", "--carrier", "1.7M",
            "--seed", "3"]
    done = run(args, tmp_path)
    assert done.returncode == 0, done.stderr
    w = meta(tmp_path / "b.sigmf-data")["global"]["corvane:waveform"]
    assert (w["modulation"], w["symbol_rate"], w["rolloff"], w["carrier_hz"]) == ("8psk", 1234500.0, 0.2, 1.7e6)
    checked = run(["verify", "a.sigmf-data", "b.sigmf-data"], tmp_path)
    assert checked.returncode == 0, checked.stdout
    # The band sits at the carrier: its power within the occupied band.
    x = samples(tmp_path / "a.sigmf-data")
    spec = np.abs(np.fft.fftshift(np.fft.fft(x))) ** 2
    f = np.fft.fftshift(np.fft.fftfreq(len(x), 1e-7))
    inside = (f > 1.7e6 - 0.74e6) & (f < 1.7e6 + 0.74e6)
    assert spec[inside].sum() / spec.sum() > 0.85


def test_pair_bursts_at_their_samples(tmp_path):
    done = run(["pair", "a.sigmf-data", "b.sigmf-data", "--rate", "1M", "--duration", "30ms", "--dt", "123.4us",
                "--modulation", "cw", "--carrier", "10k", "--burst-start", "2ms", "--burst-length", "3ms",
                "--burst-period", "8ms", "--snr1", "90", "--snr2", "90", "--seed", "1"], tmp_path)
    assert done.returncode == 0, done.stderr
    for name, lag in (("a", 0), ("b", 123.4)):
        x = samples(tmp_path / f"{name}.sigmf-data")
        found = on_edges(x, 250)
        expect = [(2000 + 8000 * i + lag, 5000 + 8000 * i + lag) for i in range(4)]
        assert len(found) == 4, found
        for (a, b), (c, d) in zip(found, expect):
            assert abs(a - c) <= 1 and abs(b - d) <= 1, (found, expect)
        marked = [(a["core:sample_start"], a["core:sample_count"]) for a in meta(tmp_path / f"{name}.sigmf-data")
                  ["annotations"]]
        assert [round(c) for c, _ in expect] == [s for s, _ in marked]


BAD_PAIR = [
    (["--modulation", "9psk", "--symbol-rate", "1M"], "--modulation"),
    (["--symbol-rate", "9M"], "--symbol-rate"),
    (["--symbol-rate", "1M", "--carrier", "4.5M"], "--carrier"),
    (["--symbol-rate", "1M", "--rolloff", "1.5"], "--rolloff"),
    (["--symbol-rate", "1M", "--rolloff", "0"], "--rolloff"),
    (["--symbol-rate", "1M", "--delay-model", "block-circular"], "--symbol-rate"),
    (["--modulation", "8psk"], "--symbol-rate"),
    (["--symbol-rate", "1M", "--burst-length", "3ms"], "--burst-period"),
    (["--symbol-rate", "1M", "--pulse", "gauss"], "--pulse"),
]


@pytest.mark.parametrize("extra,option", BAD_PAIR, ids=[b[1] + ":" + " ".join(b[0]) for b in BAD_PAIR])
def test_pair_refuses_bad_waveforms(extra, option, tmp_path):
    done = run(["pair", "a.iq", "b.iq", "--rate", "10M", "--duration", "10ms", *extra], tmp_path)
    assert done.returncode == 2, done.stderr
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and option in lines[0], lines
    assert not any(tmp_path.iterdir())


def waveform_of(spec: dict, e: int) -> dict:
    return spec["emitters"][e]["waveform"]


BAD_FILE = [
    ("symbol_rate", "9M", "emitters[0].waveform.symbol_rate"),
    ("carrier_hz", "4.2M", "emitters[0].waveform.carrier_hz"),
    ("rolloff", 1.5, "emitters[0].waveform.rolloff"),
    ("rolloff", 0, "emitters[0].waveform.rolloff"),
    ("modulation", "9psk", "emitters[0].waveform.modulation"),
    ("pulse", "gauss", "emitters[0].waveform.pulse"),
    ("span", 0, "emitters[0].waveform.span"),
    ("code_rate", "1/9", "emitters[0].waveform.code_rate"),
    ("bursts", {"length": "2ms", "period": "1ms"}, "emitters[0].waveform.bursts.period"),
    ("bursts", {"length": "2ms", "period": "3ms", "ramp": "1.5ms"}, "emitters[0].waveform.bursts"),
    ("colour", "red", "emitters[0].waveform"),
]


@pytest.mark.parametrize("key,value,named", BAD_FILE, ids=[b[2] + "=" + str(b[1]) for b in BAD_FILE])
def test_bad_waveform_keys(key, value, named, tmp_path):
    spec = copy.deepcopy(THREE)
    spec["emitters"][0]["waveform"]["modulation"] = "16apsk" if key == "code_rate" else "8psk"
    waveform_of(spec, 0)[key] = value
    done = scenario(spec, tmp_path)
    assert done.returncode == 2, done.stderr
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and named in lines[0], lines
    assert not (tmp_path / "out").exists() or not any((tmp_path / "out").iterdir())


def test_plain_emitter_form_still_read(tmp_path):
    """An emitter without a waveform object: QPSK of symbol_rate and rolloff."""
    spec = copy.deepcopy(THREE)
    spec["emitters"] = [{"name": "plain", "position": [2.35, 48.86, 50], "uplink_hz": 14.25e9,
                         "symbol_rate": "9M"}]
    done = scenario(spec, tmp_path)
    assert done.returncode == 2 and "emitters[0].symbol_rate" in done.stderr, done.stderr
    spec["emitters"][0]["symbol_rate"] = "2M"
    (tmp_path / "s.json").write_text(json.dumps(spec))
    shown = run(["scenario", "s.json", "--show"], tmp_path)
    w = waveform_of(json.loads(shown.stdout), 0)
    assert (w["modulation"], w["symbol_rate"], w["rolloff"], w["pulse"]) == ("qpsk", 2e6, 0.25, "rrc")
    both = copy.deepcopy(THREE)
    both["emitters"][0]["rolloff"] = 0.3
    done = scenario(both, tmp_path / "both")
    assert done.returncode == 2 and "emitters[0].rolloff" in done.stderr, done.stderr


def test_show_prints_the_waveforms_and_reads_back(tmp_path):
    (tmp_path / "s.json").write_text(json.dumps(THREE))
    shown = run(["scenario", "s.json", "--show"], tmp_path)
    assert shown.returncode == 0, shown.stderr
    printed = json.loads(shown.stdout)
    w = waveform_of(printed, 2)
    assert (w["modulation"], w["symbol_rate"], w["carrier_hz"]) == ("16apsk", 1e6, 3.1e6)
    assert w["bursts"]["period"] == "0.012s"
    assert printed["emitters"][0]["uplink_hz"] == 14.25e9
    (tmp_path / "again.json").write_text(shown.stdout)
    again = run(["scenario", "again.json", "--show"], tmp_path)
    assert json.loads(again.stdout) == printed


def test_campaign_sweeps_waveform_keys(tmp_path):
    base = copy.deepcopy(THREE)
    base["duration"] = "5ms"
    del base["seed"]
    campaign = {"base": base, "seed": 1, "sweeps": [
        {"key": "emitters[0].waveform.modulation", "values": ["bpsk", "32apsk"]},
        {"key": "emitters[1].waveform.bursts", "values": [{"length": "1ms", "period": "2ms"}]},
        {"key": "emitters[2].waveform.bursts.period", "values": ["20ms", "30ms"]}]}
    (tmp_path / "c.json").write_text(json.dumps(campaign))
    shown = run(["campaign", "c.json", "--show", "--jobs", "1"], tmp_path)
    assert shown.returncode == 0, shown.stderr
    job = json.loads(shown.stdout)
    assert waveform_of(job, 0)["modulation"] == "bpsk"
    assert waveform_of(job, 1)["bursts"]["period"] == "2ms"
    assert waveform_of(job, 2)["bursts"]["period"] == "30ms"


# One block on threads of a pool, and (1.2 s: 19 blocks) blocks made at
# once; QPSK at 4 samples a symbol and no carrier is summed by lookup.
@pytest.mark.parametrize("duration,modulation,symbol_rate,carrier",
                         [("700ms", "16qam", "777k", "-1M"), ("1.2s", "qpsk", "1M", "0")])
def test_pair_waveform_same_bytes_on_every_thread_count(duration, modulation, symbol_rate, carrier, tmp_path):
    made = []
    for threads in (1, 3, 8):
        folder = tmp_path / str(threads)
        folder.mkdir()
        done = run(["pair", "a.iq", "b.iq", "--rate", "4M", "--duration", duration, "--dt", "-7.7us", "--df", "12.5",
                    "--modulation", modulation, "--symbol-rate", symbol_rate, "--carrier", carrier,
                    "--burst-length", "30ms", "--burst-period", "70ms", "--burst-ramp", "1ms", "--seed", "9",
                    "--threads", threads], folder)
        assert done.returncode == 0, done.stderr
        made.append(((folder / "a.iq").read_bytes(), (folder / "b.iq").read_bytes()))
    assert made[0] == made[1] == made[2]


@pytest.mark.parametrize("symbol_rate", ["500k", "100k"])
def test_verify_finds_a_narrow_carrier_in_a_wide_recording(symbol_rate, tmp_path):
    """20 and 100 samples a symbol: the correlation's main lobe spans tens of
    lags, which is no sidelobe of it."""
    spec = copy.deepcopy(THREE)
    spec["emitters"] = [{"name": "narrow", "position": [-0.13, 51.5, 30], "uplink_hz": 14.25e9,
                         "waveform": {"modulation": "16apsk", "symbol_rate": symbol_rate, "rolloff": 0.2,
                                      "carrier_hz": "3.2M"}}]
    assert scenario(spec, tmp_path).returncode == 0
    done = run(["verify", "receiver1.sigmf-data", "receiver2.sigmf-data", "--json"], tmp_path / "out")
    assert done.returncode == 0, done.stdout + done.stderr
    [found] = json.loads(done.stdout)["ground_truth"]["emitters"]
    assert found["within_tolerance"], found


def test_pair_noise_is_the_same_between_bursts(tmp_path):
    """The SNR counts against the power while on: between bursts the noise is
    that power less the SNR, not the little a block's own power would give."""
    done = run(["pair", "a.iq", "b.iq", "--rate", "1M", "--duration", "40ms", "--modulation", "qpsk",
                "--symbol-rate", "200k", "--burst-length", "5ms", "--burst-period", "20ms", "--snr1", "10",
                "--snr2", "3", "--seed", "5"], tmp_path)
    assert done.returncode == 0, done.stderr
    for name, snr in (("a", 10), ("b", 3)):
        x = samples(tmp_path / f"{name}.iq")
        on = np.mean(np.abs(x[1000:4000]) ** 2)      # within the first burst (0 to 5 ms)
        off = np.mean(np.abs(x[8000:18000]) ** 2)    # between it and the next (20 ms)
        assert abs(10 * np.log10(off / 250.0**2) + snr) < 0.3, (name, off)
        assert abs(10 * np.log10(on / (250.0**2 * (1 + 10 ** (-snr / 10))))) < 0.3, (name, on)


def small_three(**reference_level) -> dict:
    """THREE at 5 ms, emitter 2's level set where `reference_level` says:
    emitter=..., waveform=... (either or both)."""
    spec = copy.deepcopy(THREE)
    spec["duration"] = "5ms"
    e = spec["emitters"][1]
    e.pop("level_db")
    if "emitter" in reference_level:
        e["level_db"] = reference_level["emitter"]
    if "waveform" in reference_level:
        e["waveform"]["level_db"] = reference_level["waveform"]
    return spec


# Where emitter 2's level is given; each must make the same bytes as the
# emitter's own level_db of -6 dB.
LEVEL_PLACES = [
    {"waveform": -6},
    {"waveform": "-6dB"},
    {"emitter": -6, "waveform": -6},
    {"emitter": "-6 dB", "waveform": -6.0},
]


def receiver_bytes(spec: dict, folder: Path) -> list[bytes]:
    done = scenario(spec, folder)
    assert done.returncode == 0, done.stderr
    return [(folder / "out" / f"receiver{k}.sigmf-data").read_bytes() for k in (1, 2)]


def test_waveform_level_is_the_emitters_level(tmp_path):
    reference = receiver_bytes(small_three(emitter=-6), tmp_path / "emitter")
    assert receiver_bytes(small_three(emitter=0), tmp_path / "louder") != reference  # the level matters
    for i, place in enumerate(LEVEL_PLACES):
        assert receiver_bytes(small_three(**place), tmp_path / str(i)) == reference, place


@pytest.mark.parametrize("emitter,waveform", [(-6, -3), (0, "-0.5dB"), ("-6dB", -6.01)])
def test_two_different_levels_are_refused(emitter, waveform, tmp_path):
    done = scenario(small_three(emitter=emitter, waveform=waveform), tmp_path)
    assert done.returncode == 2, done.stderr
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and "emitters[1].waveform.level_db" in lines[0] and "level_db" in lines[0], lines
    assert not (tmp_path / "out").exists() or not any((tmp_path / "out").iterdir())


def test_bad_waveform_level_is_refused_by_key(tmp_path):
    for i, value in enumerate(["loud", "3 dBFS", "inf"]):
        done = scenario(small_three(waveform=value), tmp_path / str(i))
        assert done.returncode == 2 and "emitters[1].waveform.level_db" in done.stderr, (value, done.stderr)


def test_show_round_trips_the_waveform_level(tmp_path):
    (tmp_path / "s.json").write_text(json.dumps(small_three(waveform="-4.5dB")))
    shown = run(["scenario", "s.json", "--show"], tmp_path)
    assert shown.returncode == 0, shown.stderr
    printed = json.loads(shown.stdout)
    assert printed["emitters"][1]["waveform"]["level_db"] == -4.5
    assert "level_db" not in printed["emitters"][1]  # given once, where the file gave it
    assert printed["emitters"][0]["level_db"] == 0 and "level_db" not in waveform_of(printed, 0)
    (tmp_path / "again.json").write_text(shown.stdout)
    again = run(["scenario", "again.json", "--show"], tmp_path)
    assert json.loads(again.stdout) == printed


def test_campaign_sweeps_the_waveform_level(tmp_path):
    base = small_three()
    del base["seed"]
    campaign = {"base": base, "seed": 1,
                "sweeps": [{"key": "emitters[1].waveform.level_db", "values": [-3, -9]}]}
    (tmp_path / "c.json").write_text(json.dumps(campaign))
    for job, level in ((0, -3), (1, -9)):
        shown = run(["campaign", "c.json", "--show", "--jobs", str(job)], tmp_path)
        assert shown.returncode == 0, shown.stderr
        assert json.loads(shown.stdout)["emitters"][1]["waveform"]["level_db"] == level
