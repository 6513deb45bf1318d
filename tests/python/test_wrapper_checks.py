"""The wrappers refuse what the command refuses, with the command's own words (the library's
argument checks), raise OSError for outputs that did not come out, and write the command's
SigMF records."""

import json
import os
import subprocess

import pytest

import corvane
from conftest import require
from test_cli_parity import pos
from test_generators import EMITTER, SAT1, SAT2, SAT3, ST1, ST2, ST3

KM_SAT = (42164.0, 0.0, 0.0)  # kilometres typed for metres
FAR_NORTH = (8.0, 148.0, 0.0)


def sat_signal(tmp, **kw):
    args = dict(sat1=SAT1, sat2=SAT2, station1=ST1, station2=ST2, emitter=EMITTER)
    args.update(kw)
    return corvane.gen_sat_signal(args["sat1"], args["sat2"], args["station1"], args["station2"], args["emitter"],
                                  1_000_000, 5, tmp / "a.iq", tmp / "b.iq", seed=1)


# (call, exception, words of the message: the argument named first)
REFUSED = {
    "station latitude 148": (lambda t: sat_signal(t, station2=FAR_NORTH), ValueError,
                             "station2: latitude 148 is outside -90..90"),
    "emitter longitude 400": (lambda t: sat_signal(t, emitter=(400.0, 0.0, 0.0)), ValueError, "emitter: longitude"),
    "satellite in km": (lambda t: sat_signal(t, sat2=KM_SAT), ValueError, "sat2: lies inside the Earth"),
    "three stations, satellite in km": (
        lambda t: corvane.gen_sat_signals(SAT1, SAT2, KM_SAT, ST1, ST2, ST3, EMITTER, 1_000_000, 5, 0, (0, 0),
                                          t / "a.iq", t / "b.iq", t / "c.iq"), ValueError, "sat3: lies inside"),
    # The block-circular model applies whole hertz; the continuous one takes any offset.
    "fractional df": (lambda t: corvane.gen_signals_with_dt_df(t / "a.iq", t / "b.iq", 1_000_000, 5, 0.0, 12.5, 10,
                                                               10, delay_model="block-circular"),
                      ValueError, "df: 12.5 Hz: the block-circular model"),
    "fractional offset": (
        lambda t: corvane.gen_sat_signals(SAT1, SAT2, SAT3, ST1, ST2, ST3, EMITTER, 1_000_000, 5, 0, (0.5, 0),
                                          t / "a.iq", t / "b.iq", t / "c.iq", delay_model="block-circular"),
        ValueError, "freq_offsets[0]"),
    "fractional shift": (lambda t: corvane.gen_signal_with_dt_df(t / "in.iq", t / "o.iq", 1000, 0.0, 0.25,
                                                                 delay_model="block-circular"),
                         ValueError, "df: 0.25 Hz"),
    "unknown model": (lambda t: corvane.gen_signals_with_dt_df(t / "a.iq", t / "b.iq", 1_000_000, 5, 0.0, 0.0, 10,
                                                               10, delay_model="fft"), ValueError, "delay_model"),
    "missing input": (lambda t: corvane.gen_signal_with_dt_df(t / "missing.iq", t / "o.iq", 1000, 0.0, 0.0),
                      FileNotFoundError, "in_file: "),
    "zero rate shift": (lambda t: corvane.gen_signal_with_dt_df(t / "in.iq", t / "o.iq", 0, 0.0, 0.0), ValueError,
                        "sample_rate"),
}


@pytest.mark.parametrize("name", REFUSED)
def test_refused_before_the_call(tmp_path, name):
    require("genSatSignalSeeded", "corvaneCheckGeodetic")
    call, error, words = REFUSED[name]
    (tmp_path / "in.iq").write_bytes(b"\1\0\2\0" * 100)
    with pytest.raises(error) as e:
        call(tmp_path)
    assert words in str(e.value)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.iq"]


@pytest.mark.parametrize("option,value,words", [("--station", FAR_NORTH, "latitude 148 is outside -90..90"),
                                                ("--sat", KM_SAT, "lies inside the Earth")])
def test_the_command_says_the_same(cli, tmp_path, option, value, words):
    args = ["scenario", "--sat", "geo:7", "--sat", "geo:10", "--station", pos(ST1), "--station", pos(ST2), "--show"]
    args[args.index(option) + 1] = pos(value)
    r = subprocess.run([str(cli), *args], capture_output=True, text=True, cwd=tmp_path)
    assert r.returncode == 2 and words in r.stderr, r.stderr


# (call, argument named): the library writes nothing, the wrapper says so.
FAILED = {
    "missing folder": (lambda t: corvane.gen_signals_with_dt_df(t / "nodir/a.iq", t / "b.iq", 1_000_000, 5, 0.0, 0.0,
                                                                10, 10), "file1"),
    "a folder as output": (lambda t: corvane.gen_noizes(t, 1_000_000, 5, 10), "out_file"),
    "aliased outputs": (lambda t: corvane.gen_sat_signal(
        SAT1, SAT2, ST1, ST2, EMITTER, 1_000_000, 5, t / "a.iq", t / "a.iq"), "file1"),
}


@pytest.mark.parametrize("name", FAILED)
def test_outputs_that_did_not_come_out_raise(tmp_path, name):
    require("genSatSignal")
    call, argument = FAILED[name]
    with pytest.raises(OSError) as e:
        call(tmp_path)
    assert f"{argument}: " in str(e.value), str(e.value)


def test_python_files_carry_the_command_s_record(cli, tmp_path):
    require("genSignalsWithDtDfSeeded")
    dt = 3.25e-6
    subprocess.run([str(cli), "pair", "c1.iq", "c2.iq", "--rate", "1M", "--duration", "50ms", "--dt", f"{dt!r}s",
                    "--df", "120", "--snr2", "6", "--seed", "9"], cwd=tmp_path, check=True, capture_output=True)
    corvane.gen_signals_with_dt_df(tmp_path / "p1.iq", tmp_path / "p2.iq", 1_000_000, 50, dt, 120, 6, 10, seed=9)
    for c, p in (("c1", "p1"), ("c2", "p2")):
        mine = json.loads((tmp_path / f"{p}.sigmf-meta").read_text())
        theirs = json.loads((tmp_path / f"{c}.sigmf-meta").read_text())
        assert mine["global"].pop("core:dataset") == f"{p}.iq"
        assert theirs["global"].pop("core:dataset") == f"{c}.iq"
        assert mine == theirs
    # The command checks the ground truth the package recorded.
    r = subprocess.run([str(cli), "verify", "--json", "p1.iq", "p2.iq"], cwd=tmp_path, capture_output=True,
                       text=True)
    assert r.returncode == 0 and json.loads(r.stdout)["ground_truth"]["within_tolerance"], r.stdout


@pytest.mark.parametrize("make", ["sat_signal", "noise", "shift"])
def test_every_generator_writes_metadata(tmp_path, make):
    require("genSatSignal", "genNoizes", "genSignalWithDtDf")
    if make == "sat_signal":
        delay = corvane.gen_sat_signal(SAT1, SAT2, ST1, ST2, EMITTER, 1_000_000, 5, tmp_path / "a.iq",
                                       tmp_path / "b.iq")
        b = corvane.read_sigmf(tmp_path / "b.iq")
        assert b.delay == delay and b.frequency_offset == 120 and b.geolocation == ST2
        assert b.truth["earth"]["semi_major_axis_m"] == 6378137.4 and isinstance(b.truth["seed"], int)
    elif make == "noise":
        corvane.gen_noizes(tmp_path / "n.sigmf-data", 1_000_000, 5, 300, seed=4)
        n = corvane.read_sigmf(tmp_path / "n.sigmf-data")
        assert n.truth == {"job": "noise", "sigma": 300, "duration_ms": 5, "seed": 4}
        assert "core:dataset" not in n.globals  # a conforming recording
    else:
        corvane.gen_noizes(tmp_path / "in.iq", 8000, 100, 300, seed=4)
        corvane.gen_signal_with_dt_df(tmp_path / "in.iq", tmp_path / "out.iq", 8000, 1e-3, 40)
        o = corvane.read_sigmf(tmp_path / "out.iq")
        assert (o.truth["source"], o.delay, o.frequency_offset, o.sample_rate) == ("in.iq", 1e-3, 40, 8000)
    corvane.gen_noizes(tmp_path / "plain.iq", 1000, 5, 3, sigmf=False)
    assert not (tmp_path / "plain.sigmf-meta").exists()


def test_shift_records_what_the_command_records(cli, tmp_path):
    require("genSignalWithDtDf")
    subprocess.run([str(cli), "pair", "a.iq", "b.iq", "--rate", "1M", "--duration", "50ms", "--dt", "2us",
                    "--df", "100", "--seed", "2"], cwd=tmp_path, check=True, capture_output=True)
    for maker in ("c", "p"):
        src, mid, last = "b.iq", f"{maker}1.iq", f"{maker}2.iq"
        if maker == "c":
            for i, o, dt, df in ((src, mid, "3us", "20"), (mid, last, "-1us", "-5")):
                subprocess.run([str(cli), "shift", i, o, "--dt", dt, "--df", df], cwd=tmp_path, check=True,
                               capture_output=True)
        else:
            corvane.gen_signal_with_dt_df(tmp_path / src, tmp_path / mid, 1_000_000, 3e-6, 20)
            corvane.gen_signal_with_dt_df(tmp_path / mid, tmp_path / last, 1_000_000, -1e-6, -5)
    for c, p in (("c1", "p1"), ("c2", "p2")):
        mine = json.loads((tmp_path / f"{p}.sigmf-meta").read_text())["global"]
        theirs = json.loads((tmp_path / f"{c}.sigmf-meta").read_text())["global"]
        for g in (mine, theirs):  # the names differ, c1.iq against p1.iq
            g.pop("core:dataset"), g.pop("core:description")
            if g["corvane:source"] != "b.iq":
                g["corvane:source"] = "the first copy"
        assert mine == theirs
        assert ("corvane:origin" in mine) == (p == "p2") and mine["corvane:run"]["job"] == "pair"


def test_three_station_records_equal_the_command_s(cli, tmp_path):
    require("genSatSignalsWithRefSeeded")
    from test_generators import REF_EMITTER
    stations = ["--sat", pos(SAT1), "--sat", pos(SAT2), "--sat", pos(SAT3), "--station", pos(ST1), "--station",
                pos(ST2), "--station", pos(ST3), "--jitter", "2us", "--df", "10", "--df", "20"]
    subprocess.run([str(cli), "scenario", *stations, "--emitter", pos(EMITTER), "--ref-emitter", pos(REF_EMITTER),
                    "--ref-rate", "500k", "--ref-df", "30", "--ref-df", "40", "--rate", "1M", "--duration", "10ms",
                    "--seed", "8", "--out-dir", "cli", "-q"], cwd=tmp_path, check=True, capture_output=True)
    names = [f"station{k}" for k in (1, 2, 3)] + [f"reference{k}" for k in (1, 2, 3)]
    corvane.gen_sat_signals_with_ref(SAT1, SAT2, SAT3, ST1, ST2, ST3, EMITTER, REF_EMITTER, 1_000_000, 500_000, 10,
                                     2, (10.0, 20.0, 30.0, 40.0), *(tmp_path / f"{n}.sigmf-data" for n in names),
                                     seed=8)
    for n in names:
        mine = json.loads((tmp_path / f"{n}.sigmf-meta").read_text())
        theirs = json.loads((tmp_path / "cli" / f"{n}.sigmf-meta").read_text())
        assert mine == theirs, n


def test_two_station_records_equal_the_command_s(cli, tmp_path):
    require("genSatSignalSeeded")
    scenario = {"sample_rate": 1_000_000, "duration": "10ms", "satellites": [pos(SAT1), pos(SAT2)],
                "stations": [pos(ST1), pos(ST2)], "emitter": pos(EMITTER), "seed": 5}
    (tmp_path / "s.json").write_text(json.dumps(scenario))
    subprocess.run([str(cli), "scenario", "s.json", "--out-dir", "cli", "-q"], cwd=tmp_path, check=True,
                   capture_output=True)
    corvane.gen_sat_signal(SAT1, SAT2, ST1, ST2, EMITTER, 1_000_000, 10, tmp_path / "station1.sigmf-data",
                           tmp_path / "station2.sigmf-data", seed=5)
    for n in ("station1", "station2"):
        assert json.loads((tmp_path / f"{n}.sigmf-meta").read_text()) == json.loads(
            (tmp_path / "cli" / f"{n}.sigmf-meta").read_text()), n


def test_devices_get_no_record():
    require("genNoizes")
    corvane.gen_noizes("/dev/null", 1000, 10, 3, seed=1)
    assert not os.path.exists("/dev/null.sigmf-meta")
