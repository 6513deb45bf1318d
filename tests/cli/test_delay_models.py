"""The command's delay models: the continuous line by default (a long delay
recovered whole, offsets of any real size), the block-circular stage on
request with the exports' bytes."""
import ctypes
import json
import sys
from pathlib import Path

import numpy as np
import pytest

from conftest import read_iq, read_meta
from signals import tone_frequency


def verify_json(corvane, *args):
    r = corvane("verify", "--json", *args)
    assert r.returncode == 0, f"exit {r.returncode}\nstdout: {r.stdout}\nstderr: {r.stderr}"
    return json.loads(r.stdout)


def test_thirty_milliseconds_at_ten_msps_recovered_whole(corvane):
    corvane.ok("pair", "a.iq", "b.iq", "--rate", "10M", "--duration", "1s", "--dt", "30ms", "--df", 500,
               "--seed", 5)
    report = verify_json(corvane, "a.iq", "b.iq", "--delay-window", "40ms")
    assert report["detected"] and report["ground_truth"]["within_tolerance"]
    assert abs(report["delay_samples"] - 300000) <= 0.05
    assert read_meta(corvane.cwd / "b.sigmf-meta")["global"]["corvane:delay_model"] == "continuous"


# Fractional hertz, in the pair and in a shift of a recording, recorded
# exactly and recovered (1 s: bins of 1 Hz, a tolerance of 0.1 Hz).
@pytest.mark.parametrize("df", ["12.5", "-0.125", "3.3"])
def test_fractional_hertz_pair_recovered(corvane, df):
    corvane.ok("pair", "a.iq", "b.iq", "--rate", "200k", "--duration", "1s", "--dt", "12.5us", "--df", df,
               "--snr1", 20, "--snr2", 20, "--seed", 4)
    g = read_meta(corvane.cwd / "b.sigmf-meta")["global"]
    assert g["corvane:frequency_offset_hz"] == float(df)
    report = verify_json(corvane, "a.iq", "b.iq")
    assert report["ground_truth"]["within_tolerance"], report
    assert abs(report["frequency_offset_hz"] - float(df)) <= 0.1


def test_fractional_hertz_shift_recovered(corvane):
    corvane.ok("pair", "a.iq", "b.iq", "--rate", "200k", "--duration", "1s", "--snr1", 30, "--seed", 6)
    corvane.ok("shift", "a.iq", "s.iq", "--dt", "-40us", "--df", "0.125")
    g = read_meta(corvane.cwd / "s.sigmf-meta")["global"]
    assert g["corvane:frequency_offset_hz"] == 0.125 and g["corvane:delay_model"] == "continuous"
    report = verify_json(corvane, "a.iq", "s.iq")
    assert "made from" in report["ground_truth"]["basis"] and report["ground_truth"]["within_tolerance"]
    assert abs(report["frequency_offset_hz"] - 0.125) <= 0.1
    assert abs(report["delay_samples"] + 8) <= 0.05


def library():
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
    from corvane import _lib
    return _lib


# --delay-model block-circular: the seeded export's files byte for byte, for
# delays of either sign.
@pytest.mark.parametrize("dt", ["12.5us", "-3.3us", "20ms"])
def test_block_circular_gives_the_exports_bytes(corvane, dt):
    corvane.ok("pair", "c1.iq", "c2.iq", "--rate", "1M", "--duration", "50ms", "--dt", dt, "--df", -300,
               "--snr2", 6, "--seed", 11, "--delay-model", "block-circular")
    assert read_meta(corvane.cwd / "c2.sigmf-meta")["global"]["corvane:delay_model"] == "block-circular"
    seconds = {"12.5us": 12.5e-6, "-3.3us": -3.3e-6, "20ms": 20e-3}[dt]
    fn = library().function("genSignalsWithDtDfSeeded")
    fn(str(corvane.cwd / "e1.iq").encode(), str(corvane.cwd / "e2.iq").encode(), 1_000_000, 50,
       ctypes.c_double(seconds), ctypes.c_double(-300.0), 6, 10, 11)
    for c, e in (("c1.iq", "e1.iq"), ("c2.iq", "e2.iq")):
        assert (corvane.cwd / c).read_bytes() == (corvane.cwd / e).read_bytes(), c


# --df-rate: the copy's offset drifts linearly, recorded; a tenth of a second
# of the copy at its start and at its end, its delay taken out, sits at the
# offset of the tenth's middle.
def test_drift_of_the_offset(corvane):
    rate, dt = 200_000, 50e-6
    corvane.ok("pair", "a.iq", "b.iq", "--rate", "200k", "--duration", "1s", "--dt", "50us", "--df", 100,
               "--df-rate", 40, "--snr1", 40, "--snr2", 40, "--seed", 2)
    g = read_meta(corvane.cwd / "b.sigmf-meta")["global"]
    assert g["corvane:frequency_drift_hz_per_s"] == 40 and g["corvane:frequency_offset_hz"] == 100
    a, b = read_iq(corvane.cwd / "a.iq"), read_iq(corvane.cwd / "b.iq")
    d = round(dt * rate)
    product = b[d:] * np.conj(a[:-d])
    tenth = rate // 10
    for part, middle in ((product[:tenth], 0.05), (product[-tenth:], 0.95)):
        assert abs(tone_frequency(part, rate) - (100 + 40 * middle)) < 0.5, middle


# The scenario command takes the model from its file or --delay-model, and
# records it; an unknown model in a file is refused, naming the key.
def test_scenario_delay_model(corvane):
    corvane.ok("scenario", "--builtin", "stations", "--rate", "1M", "--duration", "10ms", "--seed", 3, "--out-dir", "c")
    corvane.ok("scenario", "--builtin", "stations", "--rate", "1M", "--duration", "10ms", "--seed", 3, "--out-dir", "b",
               "--delay-model", "block-circular")
    for folder, model in (("c", "continuous"), ("b", "block-circular")):
        g = read_meta(corvane.cwd / folder / "station2.sigmf-meta")["global"]
        assert g["corvane:delay_model"] == model
    assert (corvane.cwd / "c/station2.sigmf-data").read_bytes() != (corvane.cwd / "b/station2.sigmf-data").read_bytes()
    shown = json.loads(corvane.ok("scenario", "--builtin", "stations", "--show").stdout)
    assert shown["delay_model"] == "continuous"
    shown["delay_model"] = "fft"
    (corvane.cwd / "s.json").write_text(json.dumps(shown))
    r = corvane("scenario", "s.json", "--out-dir", "x")
    assert r.returncode == 2 and "delay_model" in r.stderr, r.stderr


def test_campaign_delay_model(corvane):
    base = {"sample_rate": "1M", "duration": "10ms", "satellites": ["geo:7", "geo:10"],
            "stations": ["8.55,47.37,410", "11.58,48.14,520"], "emitter": "12.5,41.9,20"}
    for model in ("block-circular", "continuous"):
        (corvane.cwd / f"{model}.json").write_text(json.dumps({"base": {**base, "delay_model": model}, "seed": 3}))
        corvane.ok("campaign", f"{model}.json", "-q")
        g = read_meta(corvane.cwd / f"{model}.out/job-0/station2.sigmf-meta")["global"]
        assert g["corvane:delay_model"] == model


# Fractional-hertz offsets in scenario and campaign files: taken under the
# continuous model, recorded exactly and recovered by verify (1 s: bins of
# 1 Hz, a tolerance of 0.1 Hz); refused under the block-circular model,
# naming the key.
FRACTIONAL_BASE = {"sample_rate": "200k", "duration": "1s", "satellites": ["geo:7", "geo:10"],
                   "stations": ["8.55,47.37,410", "11.58,48.14,520"], "emitter": "12.5,41.9,20", "snr": 20}


def recovered_offset(corvane, folder, df):
    g = read_meta(corvane.cwd / folder / "station2.sigmf-meta")["global"]
    assert g["corvane:frequency_offset_hz"] == df and g["corvane:delay_model"] == "continuous"
    report = verify_json(corvane, str(folder / Path("station1.sigmf-data")), str(folder / Path("station2.sigmf-data")))
    assert report["ground_truth"]["within_tolerance"], report
    assert abs(report["frequency_offset_hz"] - df) <= 0.1, report


@pytest.mark.parametrize("df", [12.5, 0.125])
def test_fractional_hertz_scenario_file_recovered(corvane, df):
    (corvane.cwd / "s.json").write_text(json.dumps({**FRACTIONAL_BASE, "frequency_offset": df, "seed": 7}))
    corvane.ok("scenario", "s.json", "--out-dir", "out", "--quiet")
    recovered_offset(corvane, Path("out"), df)


def test_fractional_hertz_campaign_jobs_recovered(corvane):
    c = {"seed": 9, "base": {**FRACTIONAL_BASE, "frequency_offset": 1},
         "sweeps": [{"key": "frequency_offset", "values": [12.5, 0.125]}]}
    (corvane.cwd / "c.json").write_text(json.dumps(c))
    corvane.ok("campaign", "c.json", "-q")
    for job, df in enumerate((12.5, 0.125)):
        recovered_offset(corvane, Path(f"c.out/job-{job}"), df)


@pytest.mark.parametrize("spec,key", [
    ({**FRACTIONAL_BASE, "frequency_offset": 12.5}, "frequency_offset"),
    ({**FRACTIONAL_BASE, "snr": None, "stations": FRACTIONAL_BASE["stations"] + ["-3.7,40.42,650"],
      "satellites": ["geo:7", "geo:10", "geo:13"], "frequency_offsets": [0.125, 3]}, "frequency_offsets"),
])
def test_fractional_hertz_refused_under_block_circular(corvane, spec, key):
    spec = {k: v for k, v in spec.items() if v is not None}
    (corvane.cwd / "s.json").write_text(json.dumps({**spec, "delay_model": "block-circular"}))
    r = corvane("scenario", "s.json", "--out-dir", "x")
    assert r.returncode == 2 and key in r.stderr and "whole hertz" in r.stderr, r.stderr
    assert not (corvane.cwd / "x").exists()
    (corvane.cwd / "s.json").write_text(json.dumps(spec))
    corvane.ok("scenario", "s.json", "--out-dir", "y", "--duration", "10ms", "--quiet")


# verify's coarse search covers the window on both sides: B earlier than A
# by far more than the coarse segments' span is found as well as B later,
# the window taken from the truth, or from --delay-window without one.
@pytest.mark.parametrize("dt,sign,truth", [("-30ms", -1, True), ("30ms", 1, True), ("-30ms", -1, False)])
def test_verify_finds_long_delays_of_either_sign(corvane, dt, sign, truth):
    extra = [] if truth else ["--no-sigmf"]
    corvane.ok("pair", "a.iq", "b.iq", "--rate", "10M", "--duration", "1s", "--dt", dt, "--df", 500,
               "--seed", 5, *extra)
    options = [] if truth else ["--rate", "10M", "--delay-window", "35ms"]
    report = verify_json(corvane, "a.iq", "b.iq", *options)
    assert report["detected"], report
    assert abs(report["delay_samples"] - sign * 300000) <= 0.05, report
    assert abs(report["frequency_offset_hz"] - 500) <= 0.1, report
    if truth:
        assert report["ground_truth"]["within_tolerance"] and report["ground_truth"]["inside_search"]
    else:
        assert "ground_truth" not in report


# A delay that is most of the recordings: the fine passes weigh only the
# samples whose copy B holds (counting the rest pulled the drift fit off by
# a third of a sample).
@pytest.mark.parametrize("dt,samples", [("900ms", 900000), ("-900ms", -900000)])
def test_verify_delay_most_of_the_recording(corvane, dt, samples):
    corvane.ok("pair", "a.iq", "b.iq", "--rate", "1M", "--duration", "2s", "--dt", dt, "--df", 50, "--seed", 5)
    report = verify_json(corvane, "a.iq", "b.iq", "--freq-window", "200")  # the delay window from the truth
    assert report["ground_truth"]["within_tolerance"], report
    assert abs(report["delay_samples"] - samples) <= 0.05 and report["delay_rate"] == pytest.approx(0, abs=1e-9)


# A truth beyond the widest window the search can make is reported outside
# the search (exit 4, the note), not refused as a window nobody typed.
def test_verify_truth_beyond_the_widest_window(corvane):
    corvane.ok("pair", "a.iq", "b.iq", "--rate", "1M", "--duration", "3s", "--dt", "2.2s", "--df", 50, "--seed", 5)
    r = corvane("verify", "a.iq", "b.iq", "--freq-window", "100", "--json")
    assert r.returncode == 4, r.stderr
    report = json.loads(r.stdout)
    assert report["ground_truth"]["inside_search"] is False and report["delay_window_samples"] < 2200000
