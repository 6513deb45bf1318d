"""Station scenarios with the waveform options of `corvane pair` (or a file's
waveform object): the options recorded as pair records them, the waveform
found in the files themselves (its band around its carrier, the channels'
delays), refusals in one line, the same bytes on every thread count."""
import json

import numpy as np
import pytest

from conftest import assert_usage_error, read_iq, read_meta
from signals import correlation_lag, derotate

WAVE = ["--modulation", "8psk", "--symbol-rate", "1.2345M", "--rolloff", "0.2", "--carrier", "700k"]
BURSTS = ["--burst-length", "10ms", "--burst-period", "20ms", "--burst-ramp", "50us"]
THREE = ["--sat", "geo:7", "--sat", "geo:10", "--sat", "geo:13", "--station", "8.65,49.87,150",
         "--station", "-3.7,40.42,650", "--station", "12.5,41.9,20", "--df", "120", "--df=-80"]
COMMON = ["--builtin", "stations", "--rate", "4M", "--duration", "40ms", "--seed", "5"]

# name, extra options, station files, the recorded frequency offset of each
CASES = [
    ("two stations", [], 2, [0, 120]),
    ("two stations, bursts", BURSTS, 2, [0, 120]),
    ("three stations", THREE, 3, [0, 120, -80]),
    ("three stations with a reference", THREE + ["--ref-emitter", "4.35,50.85,80", "--ref-rate", "5M"], 3,
     [0, 120, -80]),
]


def band_share(z, rate, lower, upper):
    """The share of z's power between lower and upper (Hz)."""
    spec = np.abs(np.fft.fft(z)) ** 2
    f = np.fft.fftfreq(len(z), 1 / rate)
    return spec[(f >= lower) & (f <= upper)].sum() / spec.sum()


@pytest.mark.parametrize("name,extra,stations,offsets", CASES, ids=[c[0] for c in CASES])
def test_waveform_options_recorded_and_in_the_files(corvane, name, extra, stations, offsets):
    r = corvane.ok("scenario", *COMMON, *WAVE, *extra)
    edges = (700e3 - 1.2 * 1.2345e6 / 2, 700e3 + 1.2 * 1.2345e6 / 2)
    first = read_iq(corvane.cwd / "out/station1.sigmf-data")
    for k in range(stations):
        meta = read_meta(corvane.cwd / f"out/station{k + 1}.sigmf-meta")
        w = meta["global"]["corvane:waveform"]
        assert (w["modulation"], w["symbol_rate"], w["rolloff"], w["carrier_hz"]) == ("8psk", 1234500.0, 0.2, 700e3)
        assert ("bursts" in w) == (extra is BURSTS)
        marks = meta["annotations"]
        assert len(marks) >= 2 if extra is BURSTS else len(marks) == 1, marks
        for m in marks:
            assert m["core:freq_lower_edge"] == pytest.approx(edges[0] + offsets[k])
            assert m["core:freq_upper_edge"] == pytest.approx(edges[1] + offsets[k])
        z = read_iq(corvane.cwd / f"out/station{k + 1}.sigmf-data")
        assert len(z) == 160000
        if stations == 3:  # no noise: all but the pulse's tails inside the band
            assert band_share(z, 4e6, edges[0] + offsets[k], edges[1] + offsets[k]) > 0.99
        else:  # 10 dB SNR over the 4 MHz while on: the band holds the signal and its share of the noise
            on = sum(m["core:sample_count"] for m in marks) / len(z)
            share = band_share(z, 4e6, edges[0] + offsets[k], edges[1] + offsets[k])
            assert share == pytest.approx((10 * on + 1.2 * 1.2345 / 4) / (10 * on + 1), abs=0.01)
        delay = meta["global"]["corvane:delay_samples"]
        if k > 0 and extra is not BURSTS:
            lag = correlation_lag(first, derotate(z, offsets[k], 4e6))
            assert lag == pytest.approx(delay, abs=0.25), (k, lag, delay)
    if "--ref-emitter" in extra:
        ref = read_meta(corvane.cwd / "out/reference1.sigmf-meta")
        assert ref["global"]["corvane:waveform"]["modulation"] == "8psk"
        assert ref["global"]["core:sample_rate"] == 5e6
    assert "station 2: delay" in r.stdout


def test_burst_annotations_where_the_bursts_are(corvane):
    """Three stations, no noise: each annotated burst is on, the gaps off."""
    corvane.ok("scenario", *COMMON, *WAVE, *BURSTS, *THREE)
    for k in (1, 2, 3):
        z = read_iq(corvane.cwd / f"out/station{k}.sigmf-data")
        on = np.zeros(len(z), bool)
        for m in read_meta(corvane.cwd / f"out/station{k}.sigmf-meta")["annotations"]:
            on[m["core:sample_start"]:m["core:sample_start"] + m["core:sample_count"]] = True
        inner = np.convolve(on, np.ones(401), "same") > 400.5  # 50 samples past each edge and the pulse's tail
        outer = np.convolve(~on, np.ones(401), "same") > 400.5
        power = np.abs(z) ** 2
        assert power[outer].max() < 1e-6 * power[inner].mean() + 1.0  # ci16 rounding only
        assert power[inner].mean() == pytest.approx(250.0 ** 2, rel=0.05)


def test_file_waveform_object_and_show_round_trip(corvane):
    shown = corvane.ok("scenario", *COMMON, *WAVE, *BURSTS, "--show").stdout
    spec = json.loads(shown)
    assert spec["waveform"]["modulation"] == "8psk" and spec["waveform"]["bursts"]["period"] == "0.02s"
    corvane.write("s.json", spec)
    assert json.loads(corvane.ok("scenario", "s.json", "--show").stdout) == spec
    corvane.ok("scenario", "s.json", "--out-dir", "file")
    corvane.ok("scenario", *COMMON, *WAVE, *BURSTS, "--out-dir", "options")
    for k in (1, 2):
        assert (corvane.cwd / f"file/station{k}.sigmf-data").read_bytes() == \
            (corvane.cwd / f"options/station{k}.sigmf-data").read_bytes()


@pytest.mark.parametrize("stations", [2, 3])
def test_same_bytes_on_every_thread_count(corvane, stations):
    made = []
    for threads in (1, 3, 6):
        corvane.ok("scenario", *COMMON, *WAVE, *BURSTS, *(THREE if stations == 3 else []), "--out-dir", str(threads),
                   "--threads", threads)
        made.append([(corvane.cwd / f"{threads}/station{k}.sigmf-data").read_bytes() for k in range(1, stations + 1)])
    assert made[0] == made[1] == made[2]


REFUSED = [
    (["--delay-model", "block-circular"], "--modulation"),
    (["--symbol-rate", "9M"], "--symbol-rate"),
    (["--carrier", "1.9M"], "--carrier"),
    (["--rolloff", "0"], "--rolloff"),
    (["--modulation", "9psk"], "--modulation"),
    (["--burst-length", "30ms", "--burst-period", "10ms"], "--burst-period"),
    (["--burst-length", "3ms"], "--burst-period"),
]


@pytest.mark.parametrize("extra,option", REFUSED, ids=[" ".join(r[0]) for r in REFUSED])
def test_refused_in_one_line(corvane, extra, option):
    assert_usage_error(corvane("scenario", *COMMON, *WAVE, *extra), option)
    assert corvane.files() == []


def test_physical_scenario_refuses_the_options(corvane):
    assert_usage_error(corvane("scenario", "--builtin", "physical", "--symbol-rate", "1M"), "--symbol-rate")
    assert corvane.files() == []


@pytest.mark.parametrize("key,value,named", [
    ("delay_model", "block-circular", "waveform"),
    ("waveform", {"modulation": "qpsk", "symbol_rate": "1M", "level_db": -3}, "waveform"),
    ("waveform", {"modulation": "qpsk", "symbol_rate": "5M"}, "waveform.symbol_rate"),
])
def test_file_waveform_refused_by_key(corvane, key, value, named):
    spec = json.loads(corvane.ok("scenario", *COMMON, *WAVE, "--show").stdout)
    spec[key] = value
    corvane.write("s.json", spec)
    assert_usage_error(corvane("scenario", "s.json"), named)
    assert corvane.files() == ["s.json"]


BURSTS_JSON = {"length": "5ms", "period": "10ms"}
STATION_SWEEPS = [
    # key by key into the base's waveform
    (True, [{"key": "waveform.symbol_rate", "values": ["500k", "1M"]},
            {"key": "waveform.bursts", "values": [BURSTS_JSON]}]),
    # a whole waveform into a base without one (each sweep alone must make a scenario)
    (False, [{"key": "waveform", "values": [{"symbol_rate": "500k", "bursts": BURSTS_JSON},
                                            {"symbol_rate": "1M", "bursts": BURSTS_JSON}]}]),
]


@pytest.mark.parametrize("with_waveform,sweeps", STATION_SWEEPS, ids=["key by key", "whole object"])
def test_campaign_sweeps_station_waveforms(corvane, with_waveform, sweeps):
    base = json.loads(corvane.ok("scenario", *COMMON, *(WAVE if with_waveform else []), "--show").stdout)
    del base["seed"]
    corvane.write("c.json", {"base": base, "seed": 1, "sweeps": sweeps})
    for job, rate in ((0, "500k"), (1, "1M")):  # --show gives the values as swept
        w = json.loads(corvane.ok("campaign", "c.json", "--show", "--jobs", job).stdout)["waveform"]
        assert w["symbol_rate"] == rate and w["bursts"] == BURSTS_JSON, w
        assert w.get("carrier_hz", 0) == (700e3 if with_waveform else 0)
    corvane.ok("campaign", "c.json", "--out-dir", "run", "--jobs", "1")
    meta = read_meta(corvane.cwd / "run/job-1/station2.sigmf-meta")
    assert meta["global"]["corvane:waveform"]["symbol_rate"] == 1e6
    assert len(meta["annotations"]) >= 4  # 40 ms of 5 ms bursts every 10 ms
    # A band wider than 0.8 of 4 Msps: refused before any job.
    bad = json.loads(json.dumps(sweeps).replace('"1M"', '"9M"'))
    corvane.write("c.json", {"base": base, "seed": 1, "sweeps": bad})
    assert_usage_error(corvane("campaign", "c.json", "--out-dir", "bad"), "waveform.symbol_rate")
    assert not (corvane.cwd / "bad").exists()
