"""The wrappers and the corvane command make the same files for the same
seed, and the package reads the command's SigMF metadata."""

import json
import subprocess

import numpy as np
import pytest

import corvane
from conftest import require
from test_generators import EMITTER, REF_EMITTER, SAT1, SAT2, SAT3, ST1, ST2, ST3


def run(cli, *args, cwd):
    done = subprocess.run([str(cli), *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done


def pos(p):
    return ",".join(repr(float(v)) for v in p)  # repr: the exact double, parsed back exactly


def same_files(folder, cli_names, py_names):
    for c, p in zip(cli_names, py_names):
        data = (folder / c).read_bytes()
        assert len(data) > 0 and data == (folder / p).read_bytes(), (c, p)


@pytest.mark.parametrize("seed", [7, 4294967295])
def test_noise(cli, tmp_path, seed):
    require("genNoizesSeeded")
    run(cli, "noise", "cli.iq", "--rate", "1M", "--duration", "5ms", "--sigma", "1000", "--seed", seed, cwd=tmp_path)
    corvane.gen_noizes(tmp_path / "py.iq", 1_000_000, 5, 1000, seed=seed)
    same_files(tmp_path, ["cli.iq"], ["py.iq"])
    assert len((tmp_path / "py.iq").read_bytes()) == 20_000


def test_pair(cli, tmp_path):
    require("genSignalsWithDtDfSeeded")
    dt = 12.5 / 4e6
    run(cli, "pair", "c1.iq", "c2.iq", "--rate", "4M", "--duration", "20ms", "--dt", f"{dt!r}s", "--df", "-1000",
        "--snr1", "10", "--snr2", "3", "--seed", "11", cwd=tmp_path)
    corvane.gen_signals_with_dt_df(tmp_path / "p1.iq", tmp_path / "p2.iq", 4_000_000, 20, dt, -1000.0, 3, 10, seed=11)
    same_files(tmp_path, ["c1.iq", "c2.iq"], ["p1.iq", "p2.iq"])
    second = corvane.read_sigmf(tmp_path / "c2.iq")
    assert second.delay == dt and second.frequency_offset == -1000.0
    assert second.truth["snr_db"] == 3 and second.truth["seed"] == 11
    assert corvane.read_sigmf(tmp_path / "c1.iq").delay == 0.0


def test_shift(cli, tmp_path):
    require("genSignalWithDtDf")
    rng = np.random.default_rng(4)
    corvane.write_iq(tmp_path / "in.iq", rng.integers(-5000, 5000, 3000) + 1j * rng.integers(-5000, 5000, 3000))
    run(cli, "shift", "in.iq", "c.iq", "--rate", "48k", "--dt", "250us", "--df", "300", cwd=tmp_path)
    corvane.gen_signal_with_dt_df(tmp_path / "in.iq", tmp_path / "p.iq", 48_000, 250e-6, 300.0)
    same_files(tmp_path, ["c.iq"], ["p.iq"])


# (input's datatype, output's): the input read at its own precision by both, whatever the output.
SHIFT_FORMATS = [("cf32_le", "cf32_le"), ("cf32_le", "ci16_le"), ("ci8", "ci16_le"), ("ci8", "cf32_le")]


@pytest.mark.parametrize("in_type,out_type", SHIFT_FORMATS)
def test_shift_of_each_input_format(cli, tmp_path, in_type, out_type):
    """An input of another format, named by its metadata, shifts to the command's bytes; a float input
    below one int16 unit is kept (not rounded to the int16 grid on the way in)."""
    require("genSignalWithDtDf")
    rng = np.random.default_rng(5)
    z = rng.normal(size=3000) + 1j * rng.normal(size=3000)
    z = z * (3e-6 if in_type == "cf32_le" else 40.0)  # stored units: a tenth of an int16 unit, 40 int8 steps
    corvane.write_iq(tmp_path / "in.iq", z, in_type)
    corvane.write_sigmf(tmp_path / "in.iq", 48_000, datatype=in_type)
    run(cli, "shift", "in.iq", "c.iq", "--dt", "250us", "--df", "300", "--format", out_type, cwd=tmp_path)
    corvane.gen_signal_with_dt_df(tmp_path / "in.iq", tmp_path / "p.iq", 48_000, 250e-6, 300.0, datatype=out_type)
    same_files(tmp_path, ["c.iq"], ["p.iq"])
    if in_type == out_type == "cf32_le":
        # Read as int16 the input would be all zeros (|z| of 1e-5 full scale), and so the copy.
        assert np.any(np.abs(corvane.read_iq(tmp_path / "p.iq")) > 0)


def test_shift_refuses_a_float_that_is_not_a_number(tmp_path):
    require("genSignalWithDtDf")
    parts = np.full(2 * 3000, 0.25, dtype="<f4")
    parts[2 * 1234 + 1] = np.nan  # written raw: write_iq would store it as 0
    parts.tofile(tmp_path / "in.iq")
    corvane.write_sigmf(tmp_path / "in.iq", 48_000, datatype="cf32_le")
    with pytest.raises(ValueError, match="sample 1234 is not a finite number"):
        corvane.gen_signal_with_dt_df(tmp_path / "in.iq", tmp_path / "p.iq", 48_000, 250e-6, 300.0)
    assert not (tmp_path / "p.sigmf-meta").exists()


def scenario(cli, tmp_path, *args):
    run(cli, "scenario", "--out-dir", "cli", "--rate", "1M", "--duration", "10ms", "--emitter", pos(EMITTER),
        *args, cwd=tmp_path)
    return tmp_path / "cli"


def truth(folder, name):
    return json.loads((folder / name).with_suffix(".sigmf-meta").read_text())["global"]


def test_two_station_scenario(cli, tmp_path):
    require("genSatSignalSeeded")
    out = scenario(cli, tmp_path, "--sat", pos(SAT1), "--sat", pos(SAT2), "--station", pos(ST1),
                   "--station", pos(ST2), "--seed", "5")
    delay = corvane.gen_sat_signal(SAT1, SAT2, ST1, ST2, EMITTER, 1_000_000, 10, tmp_path / "p1.iq",
                                   tmp_path / "p2.iq", seed=5)
    same_files(tmp_path, ["cli/station1.sigmf-data", "cli/station2.sigmf-data"], ["p1.iq", "p2.iq"])
    assert truth(out, "station2.sigmf-data")["corvane:delay_s"] == delay
    assert truth(out, "station2.sigmf-data")["corvane:frequency_offset_hz"] == 120


def test_three_station_scenario(cli, tmp_path):
    require("genSatSignalsSeeded")
    stations = ["--sat", pos(SAT1), "--sat", pos(SAT2), "--sat", pos(SAT3), "--station", pos(ST1), "--station",
                pos(ST2), "--station", pos(ST3), "--jitter", "3us", "--df", "120", "--df=-80"]
    out = scenario(cli, tmp_path, *stations, "--seed", "6")
    names = sorted(p.name for p in out.glob("*.sigmf-data"))
    assert len(names) == 3
    delays = corvane.gen_sat_signals(SAT1, SAT2, SAT3, ST1, ST2, ST3, EMITTER, 1_000_000, 10, 3, (120.0, -80.0),
                                     *(tmp_path / f"p{k}.iq" for k in (1, 2, 3)), seed=6)
    same_files(tmp_path, [f"cli/{n}" for n in names], ["p1.iq", "p2.iq", "p3.iq"])
    assert [truth(out, n)["corvane:delay_s"] for n in names[1:]] == list(delays)


def test_scenario_with_reference(cli, tmp_path):
    require("genSatSignalsWithRefSeeded")
    stations = ["--sat", pos(SAT1), "--sat", pos(SAT2), "--sat", pos(SAT3), "--station", pos(ST1), "--station",
                pos(ST2), "--station", pos(ST3), "--jitter", "2us", "--df", "10", "--df", "20"]
    out = scenario(cli, tmp_path, *stations, "--ref-emitter", pos(REF_EMITTER), "--ref-rate", "500k", "--ref-df",
                   "30", "--ref-df", "40", "--seed", "8")
    files = [tmp_path / f"p{k}.iq" for k in range(6)]
    delays = corvane.gen_sat_signals_with_ref(SAT1, SAT2, SAT3, ST1, ST2, ST3, EMITTER, REF_EMITTER, 1_000_000,
                                              500_000, 10, 2, (10.0, 20.0, 30.0, 40.0), *files, seed=8)
    by_set = {}
    for meta in out.glob("*.sigmf-meta"):
        g = json.loads(meta.read_text())["global"]
        data = meta.with_suffix(".sigmf-data")  # conforming: found by its name
        by_set[(g.get("corvane:set", "measured"), g["corvane:channel"])] = (data, g)
    assert len(by_set) == 6
    order = [("measured", 1), ("measured", 2), ("measured", 3), ("reference", 1), ("reference", 2), ("reference", 3)]
    for key, mine in zip(order, files):
        assert by_set[key][0].read_bytes() == mine.read_bytes(), key
    got = [by_set[k][1]["corvane:delay_s"] for k in (order[1], order[2], order[4], order[5])]
    assert got == list(delays)


def test_merge(cli, tmp_path):
    require("mergeSignalsEx_MN")
    rng = np.random.default_rng(9)
    for k in range(3):
        corvane.write_iq(tmp_path / f"in{k}.iq", rng.normal(0, 800, 30_000) + 1j * rng.normal(0, 800, 30_000))
    run(cli, "merge", "in0.iq@-2M", "in1.iq@0", "in2.iq@2M", "--input-rate", "1M", "--output-rate", "5M",
        "--engine", "dft", "-o", "c.iq", cwd=tmp_path)
    corvane.merge_signals_ex_mn(1_000_000, tmp_path / "in0.iq", -2_000_000, tmp_path / "in1.iq", 0,
                                tmp_path / "in2.iq", 2_000_000, 5_000_000, tmp_path / "p.iq")
    same_files(tmp_path, ["c.iq"], ["p.iq"])


def test_command_metadata_reads_back(cli, tmp_path):
    run(cli, "noise", "n.iq", "--rate", "2.5M", "--duration", "2ms", "--seed", "3", cwd=tmp_path)
    meta = corvane.read_sigmf(tmp_path / "n.iq")
    assert meta.sample_rate == 2_500_000 and meta.datatype == "ci16_le"
    assert meta.dataset == tmp_path / "n.iq"
    assert meta.truth["seed"] == 3
    mine = corvane.read_sigmf(corvane.write_sigmf(tmp_path / "mine.iq", 2_500_000))
    # The same required fields, the same conventions, from both writers.
    for key in ("core:datatype", "core:version", "core:dataset", "core:description", "core:extensions"):
        assert key in mine.globals and key in meta.globals
    assert mine.globals["core:version"] == meta.globals["core:version"]
    assert mine.globals["core:recorder"] == meta.globals["core:recorder"]
    assert mine.globals["core:extensions"] == meta.globals["core:extensions"]
    assert mine.path.name == "mine.sigmf-meta" and meta.path.name == "n.sigmf-meta"


def test_picture_of_a_command_pair(cli, tmp_path):
    # The truth for the marker comes from the command's metadata.
    run(cli, "pair", "a.iq", "b.iq", "--rate", "2M", "--duration", "30ms", "--dt", "-1.85us", "--df", "75",
        "--seed", "2", cwd=tmp_path)
    import sys
    done = subprocess.run([sys.executable, "-m", "corvane.plot", "caf", "a.iq", "b.iq", "--max-delay", "20us"],
                          cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "a.iq.caf.png").stat().st_size > 15_000
    r = corvane.caf(corvane.read_iq(tmp_path / "a.iq"), corvane.read_iq(tmp_path / "b.iq"), 2e6,
                    delay_window=20e-6)
    assert r.dt == pytest.approx(-1.85e-6, abs=0.05 / 2e6) and r.df == pytest.approx(75, abs=0.1 * r.bin_hz)


@pytest.mark.parametrize("dt, df", [("12.5us", "120"), ("-3.7us", "-1000")])
def test_caf_agrees_with_the_command_verify(cli, tmp_path, dt, df):
    # Two estimators written apart (segmented, tapered and weighted in the
    # command; one whole integration here) on the same files.
    run(cli, "pair", "a.iq", "b.iq", "--rate", "1M", "--duration", "100ms", "--dt", dt, "--df", df, "--snr1", "20",
        "--snr2", "20", "--seed", "4", cwd=tmp_path)
    theirs = json.loads(run(cli, "verify", "a.iq", "b.iq", "--json", cwd=tmp_path).stdout)
    ours = corvane.caf(corvane.read_iq(tmp_path / "a.iq"), corvane.read_iq(tmp_path / "b.iq"), 1e6,
                       delay_window=50e-6, freq_window=2000)
    assert theirs["detected"] and theirs["ground_truth"]["within_tolerance"]
    assert ours.dt_samples == pytest.approx(theirs["delay_samples"], abs=0.01)
    assert ours.df == pytest.approx(theirs["frequency_offset_hz"], abs=0.01 * ours.bin_hz)
    assert ours.bin_hz == theirs["frequency_bin_hz"]
