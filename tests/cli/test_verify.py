import json
import re

import pytest

from conftest import assert_usage_error, read_meta

PAIR = ["pair", "a.iq", "b.iq", "--rate", "1M", "--duration", "100ms"]


def verify_json(corvane, *args, code=0):
    r = corvane("verify", "--json", *args)
    assert r.returncode == code, f"exit {r.returncode}\nstdout: {r.stdout}\nstderr: {r.stderr}"
    return json.loads(r.stdout)


# Delays in samples at 1 Msps (fractional, half-sample, negative), offsets and SNRs.
@pytest.mark.parametrize("samples,df,snr", [
    (0.37, 0, 30), (0.37, 120, 0), (12.5, -1000, 10), (12.5, 0, 20), (-3.3, 120, 30), (-3.3, -1000, 0),
])
def test_verify_recovers_pair_ground_truth(corvane, samples, df, snr):
    corvane.ok(*PAIR, "--dt", f"{samples}us", "--df", df, "--snr1", snr, "--snr2", snr, "--seed", 3)
    report = verify_json(corvane, "a.iq", "b.iq")
    truth = report["ground_truth"]
    assert report["detected"] and truth["within_tolerance"]
    assert truth["delay_samples"] == pytest.approx(samples)
    assert truth["frequency_offset_hz"] == df
    assert abs(report["delay_samples"] - samples) <= 0.05
    assert report["delay_s"] == pytest.approx(report["delay_samples"] / 1e6)
    assert abs(report["frequency_offset_hz"] - df) <= 0.1 * report["frequency_bin_hz"]
    assert report["frequency_bin_hz"] == 10.0  # 1 Msps over 100000 samples
    if snr <= 20:
        assert abs(report["snr_db"] - snr) <= 1.0


def test_verify_prints_the_estimate(corvane):
    corvane.ok(*PAIR, "--dt", "12.5us", "--df", 120, "--seed", 1)
    r = corvane.ok("verify", "a.iq", "b.iq")
    assert re.search(r"delay\s+1\.25\d*e-05 s = 12\.5\d* samples", r.stdout), r.stdout
    assert re.search(r"frequency\s+\+1(19\.9|20\.0)\d* Hz \(bin 10 Hz\)", r.stdout), r.stdout
    assert re.search(r"PSR\s+\d+\.\d dB", r.stdout) and re.search(r"SNR\s+\d+\.\d dB", r.stdout)
    assert "recovered" in r.stdout and r.stderr == ""


def test_verify_default_scenario(corvane):
    r = corvane.ok("--builtin", "stations", "--seed", 4, "-o", "sc")
    printed = float(re.search(r"station 2: delay (-?[0-9.e-]+) s", r.stdout).group(1))
    report = verify_json(corvane, "sc/station1.sigmf-data", "sc/station2.sigmf-data")
    assert report["ground_truth"]["delay_s"] == pytest.approx(printed, abs=1e-15)
    assert report["ground_truth"]["within_tolerance"]
    assert abs(report["delay_s"] - printed) * 10e6 <= 0.05
    assert abs(report["frequency_offset_hz"] - 120) <= 0.1 * report["frequency_bin_hz"]


def test_verify_unrelated_files_are_no_detection(corvane):
    corvane.ok(*PAIR, "--seed", 1)
    corvane.ok("pair", "c.iq", "d.iq", "--rate", "1M", "--duration", "100ms", "--seed", 2)
    r = corvane("verify", "a.iq", "d.iq")
    assert r.returncode == 4, r.stderr
    assert "no detection" in r.stdout and "no detection" in r.stderr
    assert not re.search(r"^\s+delay ", r.stdout, re.M)  # no estimate offered
    report = verify_json(corvane, "a.iq", "c.iq", code=4)
    assert not report["detected"] and "delay_s" not in report
    assert report["peak_to_floor_db"] < report["threshold_db"]


@pytest.mark.parametrize("key,change", [("corvane:delay_s", 1e-6), ("corvane:frequency_offset_hz", 3.0)])
def test_verify_reports_a_missed_ground_truth(corvane, key, change):
    """Metadata claiming one sample more delay, or 0.3 bin more offset, than the files hold."""
    corvane.ok(*PAIR, "--dt", "2us", "--df", 50, "--seed", 6)
    meta = read_meta(corvane.cwd / "b.sigmf-meta")
    meta["global"][key] += change
    (corvane.cwd / "b.sigmf-meta").write_text(json.dumps(meta))
    r = corvane("verify", "a.iq", "b.iq")
    assert r.returncode == 3, r.stderr
    assert "MISSED" in r.stdout and "ground truth" in r.stderr
    report = verify_json(corvane, "a.iq", "b.iq", code=3)
    assert not report["ground_truth"]["within_tolerance"]
    # A looser tolerance accepts it.
    verify_json(corvane, "a.iq", "b.iq", "--delay-tolerance", 1.5, "--freq-tolerance", 0.5)


def test_verify_a_shifted_copy_against_its_source(corvane):
    corvane.ok(*PAIR, "--seed", 9)
    corvane.ok("shift", "a.iq", "s.iq", "--rate", "1M", "--dt", "-7.25us", "--df", 300)
    report = verify_json(corvane, "a.iq", "s.iq")
    truth = report["ground_truth"]
    assert "made from" in truth["basis"] and truth["within_tolerance"]
    assert truth["delay_samples"] == pytest.approx(-7.25)
    assert abs(report["delay_samples"] + 7.25) <= 0.05


def test_verify_takes_the_metadata_files_too(corvane):
    # a.iq's record names its dataset; a conforming recording's does not.
    corvane.ok(*PAIR, "--dt", "3.5us", "--df", 200, "--seed", 4)
    corvane.ok("shift", "a.iq", "s.sigmf-data", "--rate", "1M", "--dt", "2us")
    for a, b in [("a.iq", "b.iq"), ("a.iq", "s.sigmf-data")]:
        by_data = verify_json(corvane, a, b)
        by_meta = verify_json(corvane, a.rsplit(".", 1)[0] + ".sigmf-meta", b.rsplit(".", 1)[0] + ".sigmf-meta")
        assert by_meta == by_data and by_meta["ground_truth"]["within_tolerance"]


def test_verify_without_metadata(corvane):
    corvane.ok(*PAIR, "--dt", "1us", "--seed", 2, "--no-sigmf")
    assert_usage_error(corvane("verify", "a.iq", "b.iq"), "--rate")
    report = verify_json(corvane, "a.iq", "b.iq", "--rate", "1M")
    assert report["detected"] and "ground_truth" not in report
    assert abs(report["delay_samples"] - 1.0) <= 0.05


def test_verify_windows_bound_the_search(corvane):
    corvane.ok(*PAIR, "--dt", "300us", "--df", 1500, "--seed", 5)
    narrow = verify_json(corvane, "a.iq", "b.iq", "--delay-window", "100us", code=4)
    assert narrow["delay_window_samples"] == 100 and not narrow["ground_truth"]["inside_search"]
    report = verify_json(corvane, "a.iq", "b.iq", "--delay-window", "1ms", "--freq-window", "3k", "--segment", 4096)
    assert report["segment_length"] == 4096 and report["ground_truth"]["within_tolerance"]


@pytest.mark.parametrize("args,argument", [
    (["missing.iq", "b.iq"], "FILE_A"),
    (["a.iq", "b.iq", "--segment", "1000"], "--segment"),
    (["a.iq", "b.iq", "--freq-window", "600k"], "--freq-window"),
    (["a.iq", "b.iq", "--delay-window", "-1ms"], "--delay-window"),
    (["a.iq", "b.iq", "--rate", "fast"], "--rate"),
])
def test_verify_bad_input(corvane, args, argument):
    corvane.ok(*PAIR, "--seed", 1)
    assert_usage_error(corvane("verify", *args), argument)
