"""`corvane verify` on recordings made here (moving.py) whose delay drifts, whose frequencies are offset by
kilohertz, and that hold several emitters, each with a corvane:truth."""
import json

import numpy as np
import pytest

from conftest import assert_usage_error
from moving import Emitter, write_pair

RATE = 1_000_000


def verify_json(corvane, a, b, code=0):
    r = corvane("verify", "--json", a, b)
    assert r.returncode == code, f"exit {r.returncode}\nstdout: {r.stdout}\nstderr: {r.stderr}"
    return json.loads(r.stdout)


# A non-geostationary delay rate either way, none, and 12 kHz of FDOA (1 ppm at 12 GHz) beyond the default
# +-2 kHz window: found without options, the delay at the middle of the integration.
@pytest.mark.parametrize("carrier,tdoa,rate,fdoa", [
    (100e3, 123.45e-6, 2.5e-5, 12000.0), (0.0, -87.6e-6, -2.5e-5, -12000.0), (-150e3, 40.3e-6, 0.0, 3500.0),
])
def test_moving_emitter_recovered_at_the_middle(corvane, carrier, tdoa, rate, fdoa):
    a, b = write_pair(corvane.cwd, [Emitter(carrier, 250e3, 0, tdoa, rate, fdoa)], snr_db=10, seed=5)
    report = verify_json(corvane, a, b)
    [truth] = report["ground_truth"]["emitters"]
    assert report["ground_truth"]["within_tolerance"] and truth["within_tolerance"]
    assert report["frequency_window_hz"] > abs(fdoa)
    assert report["middle_sample"] == 100_000
    # The correlator's lag: B receives what A does at t a lag L = tdoa / (1 - rate) later.
    assert truth["delay_samples"] == pytest.approx(tdoa / (1 - rate) * RATE, abs=1e-9)
    assert abs(report["delay_samples"] - truth["delay_samples"]) <= 0.02
    assert abs(report["frequency_offset_hz"] - fdoa) <= 0.05
    assert report["delay_rate"] == pytest.approx(rate, abs=5e-7)


def test_long_drift_is_followed(corvane):
    """1 s at 1 Msps: the delay drifts 25 samples, far beyond the lag the coarse search found in the first
    segments; the blocks' peaks are found across the window, the line through them followed."""
    a, b = write_pair(corvane.cwd, [Emitter(100e3, 250e3, 0, 123.45e-6, 2.5e-5, 12000.0)], n=1_000_000,
                      snr_db=10, seed=3)
    report = verify_json(corvane, a, b)
    [truth] = report["ground_truth"]["emitters"]
    assert truth["within_tolerance"] and abs(truth["delay_error_samples"]) <= 0.01
    assert report["delay_rate"] == pytest.approx(2.5e-5, abs=1e-8)


def test_drift_compensation_matters(corvane):
    """The delay drifts by 5 samples over the recording, so a single lag fits neither end: the drift is
    measured (5 samples over the overlap) and the delay at the middle still lands within 0.02 sample."""
    a, b = write_pair(corvane.cwd, [Emitter(0.0, 250e3, 0, 100e-6, 2.5e-5, 500.0)], snr_db=10, seed=2)
    report = verify_json(corvane, a, b)
    assert abs(report["ground_truth"]["emitters"][0]["delay_error_samples"]) <= 0.02
    assert report["delay_rate"] * report["samples_compared"] == pytest.approx(5.0, abs=0.05)


EMITTERS = [Emitter(100e3, 250e3, 0, 123.45e-6, 2.5e-5, 12000.0),
            Emitter(-250e3, 125e3, -3, -321.0e-6, -1.0e-5, -7500.0),
            Emitter(350e3, 62.5e3, -6, 50.0e-6, 0.0, 300.0)]


def test_three_emitters_in_one_pair(corvane):
    a, b = write_pair(corvane.cwd, EMITTERS, snr_db=10, seed=1)
    report = verify_json(corvane, a, b)
    dets = report["detections"]
    assert len(dets) == 3
    levels = [d["peak_to_floor_db"] for d in dets]
    assert levels == sorted(levels, reverse=True)  # strongest first
    found = report["ground_truth"]["emitters"]
    assert [e["detection"] for e in found] == [1, 2, 3]
    for e, truth in zip(found, EMITTERS):
        assert e["within_tolerance"], e
        assert e["fdoa_hz"] == truth.fdoa_hz and e["tdoa_s"] == truth.tdoa_s
    # Each detection's bound is over its own band.
    for d, truth in zip(dets, EMITTERS):
        lo, hi = d["cramer_rao"]["band_hz"]
        centre = truth.carrier_hz + truth.fdoa_hz
        assert lo <= centre <= hi and hi - lo <= truth.band_hz * 1.01


def test_an_emitter_absent_from_the_files_is_missed(corvane):
    """The truth names an emitter the files do not carry: exit 3, that emitter without a detection."""
    a, b = write_pair(corvane.cwd, EMITTERS[:2], snr_db=10, seed=1)
    for path, k in ((a, 1), (b, 2)):
        meta_path = path.with_suffix(".sigmf-meta")
        meta = json.loads(meta_path.read_text())
        ghost = json.loads(json.dumps(meta["global"]["corvane:truth"]["emitters"][0]))
        ghost["emitter"] = 9
        ghost["middle"]["tdoa_s"] = 0.0 if k == 1 else 2.0e-3
        meta["global"]["corvane:truth"]["emitters"].append(ghost)
        meta_path.write_text(json.dumps(meta))
    report = verify_json(corvane, a, b, code=3)
    ghost = [e for e in report["ground_truth"]["emitters"] if e["emitter"] == 9][0]
    assert ghost["detection"] is None and not ghost["within_tolerance"]
    assert all(e["within_tolerance"] for e in report["ground_truth"]["emitters"] if e["emitter"] != 9)


def test_other_runs_truth_is_not_used(corvane):
    """Files of different runs (corvane:job) have no common truth: the 12 kHz FDOA stays outside the
    default window and nothing is found."""
    a, _ = write_pair(corvane.cwd, EMITTERS[:1], snr_db=10, seed=1, job="run-1")
    (corvane.cwd / "other").mkdir()
    _, b = write_pair(corvane.cwd / "other", EMITTERS[:1], snr_db=10, seed=1, job="run-2")
    report = verify_json(corvane, a, b, code=4)
    assert "ground_truth" not in report and report["frequency_window_hz"] == 2000


@pytest.mark.parametrize("field,value", [
    ("tdoa_s", "12us"), ("tdoa_s", None), ("delay_rate", [1]),
])
def test_malformed_truth_is_bad_input(corvane, field, value):
    a, b = write_pair(corvane.cwd, EMITTERS[:1], n=20_000, snr_db=10, seed=1)
    meta_path = b.with_suffix(".sigmf-meta")
    meta = json.loads(meta_path.read_text())
    meta["global"]["corvane:truth"]["emitters"][0]["middle"][field] = value
    meta_path.write_text(json.dumps(meta))
    r = corvane("verify", a, b)
    assert_usage_error(r, "rx2.sigmf-meta")
    assert f"middle.{field}" in r.stderr


def test_spread_over_seeds_matches_the_cramer_rao_bound(corvane):
    """Over seeds, at 0 dB (6 dB in band, where the estimator should be efficient) and a drifting delay, the
    spread of the delay and frequency errors is that of the bounds printed beside them, within a factor 2."""
    errors, bounds = [], []
    for seed in range(10):
        folder = corvane.cwd / f"s{seed}"
        folder.mkdir()
        a, b = write_pair(folder, [Emitter(50e3, 250e3, 0, 61.7e-6, 2.5e-5, 12000.0)], n=65_536,
                          snr_db=0, seed=100 + seed)
        report = verify_json(corvane, a, b)
        e = report["ground_truth"]["emitters"][0]
        crb = report["cramer_rao"]
        errors.append((e["delay_error_samples"], e["frequency_error_bins"] * report["frequency_bin_hz"]))
        bounds.append((crb["delay_samples"], crb["frequency_hz"]))
    errors, bounds = np.array(errors), np.array(bounds)
    spread = np.sqrt(np.mean(errors ** 2, axis=0))
    bound = np.mean(bounds, axis=0)
    ratio = spread / bound
    assert np.all(ratio > 0.5) and np.all(ratio < 2.0), (spread, bound)


def test_three_merged_emitters_each_detected(corvane):
    """Three pair runs merged side by side into one wideband pair: each run's delay and offset is a
    detection of its own (to a single-peak search their peaks are each other's sidelobes)."""
    runs = [(12.5, 120, 1), (-40.25, -800, 2), (77.0, 450, 3)]  # dt in us, df in Hz, seed
    for k, (dt, df, seed) in enumerate(runs):
        corvane.ok("pair", f"a{k}.iq", f"b{k}.iq", "--rate", "1M", "--duration", "100ms", "--dt", f"{dt}us",
                   "--df", df, "--snr1", 20, "--snr2", 20, "--seed", seed)
    for side in "ab":
        corvane.ok("merge", *[f"{side}{k}.iq@{c}" for k, c in enumerate(("-1.5M", "0", "1.5M"))],
                   "--output-rate", "4M", "-o", f"{side}.iq")
    r = corvane("verify", "--json", "a.iq", "b.iq")
    assert r.returncode == 0, r.stdout + r.stderr
    dets = json.loads(r.stdout)["detections"]
    assert len(dets) == 3
    for dt, df, _ in runs:
        best = min(dets, key=lambda d: abs(d["delay_s"] - dt * 1e-6))
        assert abs(best["delay_s"] - dt * 1e-6) * 4e6 <= 0.05
        assert abs(best["frequency_offset_hz"] - df) <= 0.1 * best["frequency_bin_hz"]


def test_reference_emitter_calibrates_the_clocks(corvane):
    """B's clock 3.7 us ahead and its oscillator 1 ppm high at 12 GHz add +3.7 us and -12 kHz to what both
    emitters show; the signal's measured TDOA/FDOA minus the reference's is the geometric difference of
    differences, within the verifier's tolerance."""
    clock_s, lo_hz = 3.7e-6, -12000.0
    geometric = {"signal": (151.3e-6, 2.5e-5, 820.0), "reference": (-44.9e-6, 1.2e-5, -310.0)}
    emitters = [Emitter(-150e3, 250e3, 0, t + clock_s, rate, f + lo_hz)
                for t, rate, f in geometric.values()]
    emitters[1] = Emitter(220e3, 125e3, -3, *[getattr(emitters[1], k) for k in ("tdoa_s", "tdoa_rate", "fdoa_hz")])
    a, b = write_pair(corvane.cwd, emitters, snr_db=10, seed=4)
    report = verify_json(corvane, a, b)
    sig, ref = report["ground_truth"]["emitters"]
    dets = report["detections"]
    ds, dr = dets[sig["detection"] - 1], dets[ref["detection"] - 1]
    lag = lambda e: e.tdoa_s / (1 - e.tdoa_rate)  # noqa: E731
    want_dt = lag(emitters[0]) - lag(emitters[1])
    want_df = geometric["signal"][2] - geometric["reference"][2]
    assert abs((ds["delay_s"] - dr["delay_s"]) - want_dt) * RATE <= 0.05
    assert abs((ds["frequency_offset_hz"] - dr["frequency_offset_hz"]) - want_df) <= 0.1 * ds["frequency_bin_hz"]
    # The clock terms cancel: to first order the difference of the geometric TDOAs.
    assert abs((ds["delay_s"] - dr["delay_s"]) - (geometric["signal"][0] - geometric["reference"][0])) * RATE < 0.02
