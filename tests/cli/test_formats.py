"""The stored formats beside ci16_le: `info` and `verify` read cf32_le and ci8
files by their metadata's core:datatype; the writers store each format from
the unquantised values, at a level of the user's choice."""
import json
import math
import re

import numpy as np
import pytest

from conftest import Corvane, assert_usage_error, read_iq, read_meta, write_iq

# datatype, numpy component type, int16-scale value of one stored unit, full scale
FORMATS = {"cf32_le": ("<f4", 32768.0, 1.0), "ci8": ("i1", 256.0, 127.0)}


def convert(corvane, name, datatype):
    """A copy of NAME.iq in `datatype` as the library maps the int16 scale onto
    it, with its metadata saying so."""
    component, unit, _ = FORMATS[datatype]
    z = read_iq(corvane.cwd / f"{name}.iq") / unit
    if component == "i1":
        z = np.clip(np.trunc(z.real), -128, 127) + 1j * np.clip(np.trunc(z.imag), -128, 127)
    pairs = np.empty((z.size, 2), dtype=component)
    pairs[:, 0], pairs[:, 1] = z.real, z.imag
    out = f"{name}_{datatype}"
    pairs.tofile(corvane.cwd / f"{out}.iq")
    meta = read_meta(corvane.cwd / f"{name}.sigmf-meta")
    meta["global"]["core:datatype"] = datatype
    meta["global"]["core:dataset"] = f"{out}.iq"
    (corvane.cwd / f"{out}.sigmf-meta").write_text(json.dumps(meta))
    return f"{out}.iq"


def write(corvane, name, datatype, z, extra=b""):
    component, _, _ = FORMATS[datatype]
    pairs = np.empty((z.size, 2), dtype=component)
    pairs[:, 0], pairs[:, 1] = z.real, z.imag
    (corvane.cwd / name).write_bytes(pairs.tobytes() + extra)
    meta = {"global": {"core:datatype": datatype, "core:sample_rate": 1000000, "core:version": "1.2.0"},
            "captures": [], "annotations": []}
    (corvane.cwd / name).with_suffix(".sigmf-meta").write_text(json.dumps(meta))


@pytest.mark.parametrize("datatype", sorted(FORMATS))
def test_info_measures_in_the_format(corvane, datatype):
    _, _, full = FORMATS[datatype]
    n = np.arange(4096)
    tone = full * np.exp(2j * np.pi * n / 64)
    if datatype == "ci8":
        tone = np.trunc(tone.real) + 1j * np.trunc(tone.imag)
    write(corvane, "t.iq", datatype, tone, extra=b"\x01")
    (d,) = json.loads(corvane.ok("info", "--json", "t.iq").stdout)
    assert d["datatype"] == datatype
    assert d["samples"] == 4096 and d["trailing_bytes"] == 1
    assert math.isclose(d["duration_s"], 4096e-6)
    assert abs(d["rms_power_dbfs"]) < 0.1
    assert d["peak_component"] == pytest.approx(full, rel=1e-6)
    assert abs(d["peak_dbfs"]) < 1e-5
    text = corvane.ok("info", "t.iq").stdout
    assert f"format       {datatype}" in text


@pytest.mark.parametrize("datatype", sorted(FORMATS))
def test_verify_reads_each_format(corvane, datatype):
    corvane.ok("pair", "a.iq", "b.iq", "--rate", "1M", "--duration", "100ms", "--dt", "12.5us", "--df", 120,
               "--snr1", 20, "--snr2", 20, "--seed", 3)
    a, b = convert(corvane, "a", datatype), convert(corvane, "b", datatype)
    reference = json.loads(corvane.ok("verify", "--json", "a.iq", "b.iq").stdout)
    r = json.loads(corvane.ok("verify", "--json", a, b).stdout)
    assert r["detected"] and r["ground_truth"]["within_tolerance"]
    assert r["samples_compared"] == reference["samples_compared"]
    assert abs(r["delay_samples"] - 12.5) <= 0.05
    if datatype == "cf32_le":  # the same samples, so the same estimate
        assert r["delay_samples"] == pytest.approx(reference["delay_samples"], abs=1e-9)


def test_unknown_datatype_is_bad_input(corvane):
    write(corvane, "t.iq", "ci8", np.ones(100))
    meta = read_meta(corvane.cwd / "t.sigmf-meta")
    meta["global"]["core:datatype"] = "cu16_le"
    (corvane.cwd / "t.sigmf-meta").write_text(json.dumps(meta))
    r = corvane("info", "t.iq")
    assert_usage_error(r, "cu16_le")
    r = corvane("verify", "t.iq", "t.iq")
    assert_usage_error(r, "FILE_A")


def test_non_finite_cf32_samples(corvane):
    """info leaves NaN and infinity out of its figures and counts them;
    verify refuses them (they would pass for "no common signal")."""
    z = np.array([0.5 + 0.5j, complex(np.nan, 1), complex(np.inf, -0.25), 0.1 + 0.2j])
    write(corvane, "bad.iq", "cf32_le", z)
    (d,) = json.loads(corvane.ok("info", "--json", "bad.iq").stdout)
    assert d["non_finite_samples"] == 2 and d["samples"] == 4
    assert d["peak_component"] == 0.5
    assert np.allclose(d["dc_offset"], [0.3, 0.35])
    assert "non-finite   2 samples" in corvane.ok("info", "bad.iq").stdout
    long = np.exp(2j * np.pi * 0.01 * np.arange(4096)) * 0.5
    long[3000] = complex(0.1, np.nan)
    write(corvane, "long.iq", "cf32_le", long)
    r = corvane("verify", "long.iq", "long.iq")
    assert_usage_error(r, "long.iq")
    assert "sample 3000 is not a finite number" in r.stderr


# The writing commands' --format: the same samples, stored as each format stores the int16 scale.
STORED = {"ci16_le": ("<i2", 1.0), "cf32_le": ("<f4", 32768.0), "ci8": ("i1", 256.0)}
WRITERS = {
    "pair": (["pair", "a.iq", "b.iq", "--rate", "1M", "--duration", "50ms", "--dt", "3us", "--seed", 5],
             ["a.iq", "b.iq"]),
    "noise": (["noise", "n.iq", "--rate", "1M", "--duration", "50ms", "--sigma", 20000, "--seed", 5], ["n.iq"]),
    "scenario": (["scenario", "--builtin", "stations", "-o", "run", "--rate", "1M", "--duration", "50ms", "--seed", 5],
                 ["run/station1.sigmf-data", "run/station2.sigmf-data"]),
    "physical": (["scenario", "-o", "run", "--duration", "50ms", "--seed", 5],
                 ["run/receiver1.sigmf-data", "run/receiver2.sigmf-data", "run/receiver3.sigmf-data"]),
}


def stored(path, datatype):
    """The file's samples as the datatype stores them, and in int16-scale units."""
    component, unit = STORED[datatype]
    raw = np.fromfile(path, dtype=component).reshape(-1, 2)
    return raw, raw.astype(np.float64) * unit


def assert_kept_from_ci16(raw, ci16, datatype, scale=1.0):
    """What a format keeps of the working values that ci16 truncated toward zero (each in
    [ci16, ci16 + 1) away from zero), times `scale`: float32 within a float's rounding of them,
    ci8 their nearest multiple of 256 (saturated), ci16 themselves."""
    ci16 = ci16.astype(np.float64)
    if datatype == "ci16_le":
        assert np.array_equal(raw, ci16)
        return
    rail = (ci16 >= 32767) | (ci16 <= -32768)  # saturated there: the value lies beyond
    low = np.where(ci16 > 0, ci16, ci16 - 1) * scale
    high = np.where(ci16 < 0, ci16, ci16 + 1) * scale
    v = raw.astype(np.float64) * (32768.0 if datatype == "cf32_le" else 1.0)
    if datatype == "cf32_le":
        slack = np.abs(v) * 2.0 ** -23
        assert np.all(((v >= low - slack) & (v <= high + slack))[~rail])
        assert np.all(np.abs(v[rail]) >= 32767 * scale - slack[rail])
        return
    # Rounding halves away from zero lies between rounding them down and up.
    down, up = np.ceil(low / 256 - 0.5), np.floor(high / 256 + 0.5)
    inside = ~rail & (up <= 127) & (down >= -128)
    assert np.all((v >= down) & (v <= up) | ~inside)
    assert np.all(np.abs(v[~inside & ((up > 127) | (down < -128))]) >= 127)


def no_scratch(corvane):
    assert not [f for f in corvane.files() if "scratch" in f or f.endswith(".part")], corvane.files()


# Keys the stored format adds to a record: the level and the scale it took.
FORMAT_KEYS = ("core:datatype", "corvane:storage_scale", "corvane:level_dbfs")


@pytest.mark.parametrize("command", sorted(WRITERS))
@pytest.mark.parametrize("datatype", ["cf32_le", "ci8"])
def test_writers_store_the_format(corvane, command, datatype):
    """Each writer stores the unquantised working values in the format: the ci16_le run's
    values are their truncations, and a float file holds more than the int16 grid."""
    args, outputs = WRITERS[command]
    reference = Corvane(corvane.cwd / "ci16")
    reference.cwd.mkdir()
    reference.ok(*args)
    corvane.ok(*args, "--format", datatype)
    for name in outputs:
        ci16, _ = stored(reference.cwd / name, "ci16_le")
        raw, _ = stored(corvane.cwd / name, datatype)
        assert (corvane.cwd / name).stat().st_size == ci16.shape[0] * 2 * np.dtype(STORED[datatype][0]).itemsize
        meta = read_meta((corvane.cwd / name).with_suffix(".sigmf-meta"))
        ref_meta = read_meta((reference.cwd / name).with_suffix(".sigmf-meta"))
        scale = meta["global"].get("corvane:storage_scale", 1.0)
        assert_kept_from_ci16(raw, ci16, datatype, scale)
        if datatype == "cf32_le":
            assert np.mean(raw.astype(np.float64) * 32768.0 % 1.0 == 0) < 0.01
        assert meta["global"]["core:datatype"] == datatype
        assert ref_meta["global"].pop("core:datatype") == "ci16_le"
        for key in FORMAT_KEYS:
            meta["global"].pop(key, None)
        assert meta == ref_meta  # the format changes nothing else the record says
    no_scratch(corvane)


def rms_dbfs(raw, datatype):
    full = {"ci16_le": 32767.0, "cf32_le": 1.0, "ci8": 127.0}[datatype]
    return 10 * np.log10(np.mean(np.sum(raw.astype(np.float64) ** 2, axis=1)) / full ** 2)


# The louder file of a pair at --level; ci8 at -12 dBFS unless told.
LEVELS = [("ci8", None, -12.0, 10), ("ci8", "-20", -20.0, -5), ("ci16_le", "-6", -6.0, 0), ("cf32_le", "-1", -1.0, 20)]


@pytest.mark.parametrize("datatype,given,want,snr2", LEVELS)
def test_pair_level(corvane, datatype, given, want, snr2):
    level = () if given is None else ("--level", given)
    corvane.ok("pair", "a.iq", "b.iq", "--rate", "1M", "--duration", "100ms", "--snr2", snr2, "--seed", 4,
               "--format", datatype, *level)
    louder = "b.iq" if snr2 < 10 else "a.iq"
    raw, _ = stored(corvane.cwd / louder, datatype)
    assert abs(rms_dbfs(raw, datatype) - want) < 0.2
    (d,) = json.loads(corvane.ok("info", "--json", louder).stdout)
    assert abs(d["rms_power_dbfs"] - want) < 0.2
    g = read_meta(corvane.cwd / "a.sigmf-meta")["global"]
    assert g["corvane:level_dbfs"] == want and g["corvane:storage_scale"] > 1
    r = json.loads(corvane.ok("verify", "--json", "a.iq", "b.iq").stdout)
    assert r["detected"] and r["ground_truth"]["within_tolerance"]


def test_ci16_bytes_unchanged_without_level(corvane):
    """No --level, ci16_le: the library's bytes and a record without a scale."""
    corvane.ok("pair", "a.iq", "b.iq", "--rate", "1M", "--duration", "50ms", "--seed", 4)
    corvane.ok("pair", "c.iq", "d.iq", "--rate", "1M", "--duration", "50ms", "--seed", 4, "--format", "ci16_le")
    assert (corvane.cwd / "a.iq").read_bytes() == (corvane.cwd / "c.iq").read_bytes()
    assert "corvane:storage_scale" not in read_meta(corvane.cwd / "c.sigmf-meta")["global"]


def test_saturation_is_counted_and_reported(corvane):
    r = corvane.ok("pair", "a.iq", "b.iq", "--rate", "1M", "--duration", "50ms", "--snr2", -10, "--seed", 4,
                   "--level", "-2")
    # Counted as the job computes them: every file's rails, and what the delay's rolls saturated.
    rail = sum(np.sum((raw == 32767) | (raw == -32768)) for raw in
               (stored(corvane.cwd / name, "ci16_le")[0] for name in ("a.iq", "b.iq")))
    counted = int(re.search(r"warning: (\d+) components saturated at ci16_le's full scale", r.stderr).group(1))
    assert 0 < counted and abs(counted - rail) <= 0.01 * rail
    assert "saturated" in r.stderr


@pytest.mark.parametrize("value", ["1", "abc", "-1e9"])
def test_bad_level_writes_nothing(corvane, value):
    assert_usage_error(corvane("pair", "x.iq", "y.iq", "--rate", "1M", "--duration", "50ms", "--level", value),
                       "--level")
    assert corvane.files() == []


@pytest.mark.parametrize("datatype", sorted(STORED))
def test_round_trip_pair_shift_merge(corvane, datatype):
    """A pair, a shift of its second file and a merge, all in one format, read back by info,
    verify and numpy: shift and merge read the stored values and store their results as the
    format keeps the int16 scale."""
    fmt = ("--format", datatype)
    corvane.ok("pair", "a.iq", "b.iq", "--rate", "1M", "--duration", "100ms", "--dt", "12.5us", "--df", 120,
               "--snr1", 20, "--snr2", 20, "--seed", 3, *fmt)
    corvane.ok("shift", "b.iq", "s.iq", "--dt", "2.5us", "--df", -300, *fmt)
    corvane.ok("merge", "a.iq@-1M", "s.iq@1M", "--output-rate", "4M", "-o", "m.iq", *fmt)
    for name, samples in (("a.iq", 100_000), ("s.iq", 100_000), ("m.iq", 400_000)):
        (d,) = json.loads(corvane.ok("info", "--json", name).stdout)
        assert d["datatype"] == datatype and d["samples"] == samples and d["trailing_bytes"] == 0
    r = json.loads(corvane.ok("verify", "--json", "a.iq", "s.iq").stdout)
    assert r["detected"] and r["ground_truth"]["within_tolerance"]
    assert abs(r["delay_samples"] - 15.0) <= 0.05  # 12.5 of the pair and 2.5 of the shift
    # The same shift and merge of the stored values brought to int16 here, which the format keeps of
    # the unquantised results where its values lie on the int16 grid. Floats are read as floats: their
    # results stray from the int16 ones by what truncating the inputs changed, within a unit or so
    # (test_float_inputs_keep_their_precision checks them against numpy).
    for name in ("a.iq", "b.iq", "s.iq"):
        write_iq(corvane.cwd / f"ref_{name}", stored(corvane.cwd / name, datatype)[1] @ [1, 1j])
    corvane.ok("shift", "ref_b.iq", "ref_s2.iq", "--rate", "1M", "--dt", "2.5us", "--df", -300)
    corvane.ok("merge", "ref_a.iq@-1M", "ref_s.iq@1M", "--input-rate", "1M", "--output-rate", "4M", "-o", "ref_m.iq")
    for name, ref in (("s.iq", "ref_s2.iq"), ("m.iq", "ref_m.iq")):
        raw, ci16 = stored(corvane.cwd / name, datatype)[0], stored(corvane.cwd / ref, "ci16_le")[0]
        if datatype != "cf32_le":
            assert_kept_from_ci16(raw, ci16, datatype)
            continue
        stray = raw.astype(np.float64) * 32768.0 - ci16
        assert np.sqrt(np.mean(stray ** 2)) < 1.5 and np.max(np.abs(stray)) < 8
        assert np.mean(stray % 1.0 == 0) < 0.01  # and not the int16 results
    no_scratch(corvane)


# The paths of shift and merge that store their results: both delay models, every merge engine.
PATHS = {
    "shift-continuous": ["shift", "in.iq", "o.iq", "--dt", "2.5us", "--df", 300],
    "shift-block-circular": ["shift", "in.iq", "o.iq", "--dt", "2.5us", "--df", 300, "--delay-model",
                             "block-circular"],
    "merge-fft": ["merge", "in.iq@-1M", "in2.iq@1M", "--output-rate", "4M", "-o", "o.iq", "--engine", "fft"],
    "merge-dft": ["merge", "in.iq@-1.5M", "in2.iq@1.5M", "--output-rate", "5M", "-o", "o.iq", "--engine", "dft"],
}


@pytest.mark.parametrize("path", sorted(PATHS))
@pytest.mark.parametrize("datatype", ["cf32_le", "ci8"])
def test_shift_and_merge_store_each_format(corvane, path, datatype):
    """The same job on ci16_le inputs, stored as ci16_le and as another format: the format holds
    the values ci16_le truncates."""
    for name, seed in (("in.iq", 1), ("in2.iq", 2)):
        corvane.ok("pair", name, f"other{seed}.iq", "--rate", "1M", "--duration", "100ms", "--snr1", 20,
                   "--seed", seed)
    corvane.ok(*PATHS[path])
    ci16, _ = stored(corvane.cwd / "o.iq", "ci16_le")
    corvane.ok(*PATHS[path], "--format", datatype)
    raw, _ = stored(corvane.cwd / "o.iq", datatype)
    assert raw.shape == ci16.shape
    assert_kept_from_ci16(raw, ci16, datatype)
    if datatype == "cf32_le":
        # Off the int16 grid, but for a merge's output samples that fall on its inputs' own
        # (every k-th at k times the rate, where the bands' shifts are whole or half turns): their sums are whole.
        on_grid = np.mean(raw.astype(np.float64) * 32768.0 % 1.0 == 0)
        assert on_grid < (0.3 if path.startswith("merge") else 0.01)
    no_scratch(corvane)


BAD_FORMAT = {
    "pair": ["pair", "x.iq", "y.iq", "--rate", "1M", "--duration", "50ms"],
    "noise": ["noise", "x.iq", "--rate", "1M", "--duration", "50ms"],
    "scenario": ["scenario", "-o", "run", "--duration", "50ms"],
    "shift": ["shift", "a.iq", "x.iq"],
    "merge": ["merge", "a.iq@-1M", "a2.iq@1M", "--output-rate", "4M", "-o", "x.iq"],
}


@pytest.mark.parametrize("command", sorted(BAD_FORMAT))
@pytest.mark.parametrize("value", ["cf16", "CI8", ""])
def test_bad_format_writes_nothing(corvane, command, value):
    corvane.ok("noise", "a.iq", "--rate", "1M", "--duration", "50ms", "--seed", 1)
    corvane.ok("noise", "a2.iq", "--rate", "1M", "--duration", "50ms", "--seed", 2)
    before = corvane.files()
    assert_usage_error(corvane(*BAD_FORMAT[command], "--format", value), "--format")
    assert corvane.files() == before


def test_inputs_of_mixed_formats_merge(corvane):
    """Each input is read in its own format: a float and an int8 recording merge with a ci16_le one."""
    for name, datatype, seed in (("a", "ci16_le", 1), ("b", "cf32_le", 2), ("c", "ci8", 3)):
        corvane.ok("noise", f"{name}.iq", "--rate", "1M", "--duration", "50ms", "--sigma", 8000, "--seed", seed,
                   "--format", datatype)
    corvane.ok("merge", "a.iq@-1.5M", "b.iq@0", "c.iq@1.5M", "--output-rate", "4M", "-o", "m.iq")
    _, m = stored(corvane.cwd / "m.iq", "ci16_le")
    z = np.fft.fft(m[:, 0] + 1j * m[:, 1])
    f = np.fft.fftfreq(z.size, 1 / 4e6)
    for centre in (-1.5e6, 0.0, 1.5e6):
        band = np.abs(f - centre) < 0.5e6
        power = np.sum(np.abs(z[band]) ** 2) / z.size ** 2
        assert abs(10 * np.log10(power / (2 * 8000.0 ** 2))) < 0.3  # each band its input's power


@pytest.mark.parametrize("command", ["shift", "merge"])
def test_non_finite_inputs_are_refused(corvane, command):
    """A NaN in a float input would enter the job as a 0 nobody recorded: bad input, nothing written."""
    z = np.exp(2j * np.pi * 0.01 * np.arange(50_000)) * 0.5
    z[4321] = complex(np.inf, 0)
    write(corvane, "f.iq", "cf32_le", z)
    write(corvane, "g.iq", "cf32_le", np.ones(50_000) * 0.25)
    before = corvane.files()
    args = ["shift", "f.iq", "o.iq"] if command == "shift" else ["merge", "g.iq@-1M", "f.iq@1M", "--output-rate",
                                                                  "4M", "-o", "o.iq"]
    r = corvane(*args)
    assert_usage_error(r, "f.iq")
    assert "sample 4321 is not a finite number" in r.stderr
    assert corvane.files() == before


def faint_tones(samples, seed):
    """A float recording below the int16 grid's reach: a tone at 1e-3 of full scale (33 int16 units) and
    one at 2e-6 (a fifteenth of a unit), raised and lowered over 2000 samples so that its ends carry no
    step a delay would ring on."""
    rng = np.random.default_rng(seed)
    n = np.arange(samples)
    f1, f2 = rng.uniform(-0.3, 0.3, 2)
    z = 1e-3 * np.exp(2j * np.pi * f1 * n) + 2e-6 * np.exp(2j * np.pi * (f2 * n + rng.uniform()))
    ramp = np.sin(0.5 * np.pi * np.minimum(1.0, np.minimum(n, samples - 1 - n) / 2000.0)) ** 2
    return (z * ramp).astype(np.complex64).astype(np.complex128)


def fft_delay(z, delay, length):
    """z (zero-padded to `length`) delayed by `delay` samples over the whole stream: a linear phase
    over its spectrum."""
    f = np.fft.fftfreq(length)
    return np.fft.ifft(np.fft.fft(z, length) * np.exp(-2j * np.pi * f * delay))[:z.size]


def turned(z, hz, rate):
    """z turned by hz, sample k by its index k + 1, as the shifter counts."""
    return z * np.exp(2j * np.pi * hz * (np.arange(z.size) + 1) / rate)


def assert_below_the_grid(out, ref, datatype):
    """cf32_le: within 1e-3 of an int16 unit of the reference; ci16_le: its truncation, wherever the
    reference is not within that of a whole unit."""
    if datatype == "cf32_le":
        err = np.abs(out - ref)
        assert np.max(err) < 1e-3, np.max(err)
        return
    for got, want in ((out.real, ref.real), (out.imag, ref.imag)):
        clear = np.abs(want - np.round(want)) > 1e-3
        assert np.array_equal(got[clear], np.trunc(want[clear]))


# (delay model, dt, df, the delay in samples at 1 Msps): any real values under the continuous line; whole
# samples and hertz under the block-circular stage, whose one block turns by e^(-2 pi i D / 2^22) besides.
FLOAT_SHIFTS = {
    "continuous": ("continuous", "12.3456us", 317.25, 12.3456),
    "block-circular": ("block-circular", "12us", 317, 12.0),
}


@pytest.mark.parametrize("out_type", ["cf32_le", "ci16_le"])
@pytest.mark.parametrize("model", sorted(FLOAT_SHIFTS))
def test_float_inputs_keep_their_precision_through_a_shift(corvane, model, out_type):
    """A cf32_le input is shifted at float precision: the copy is numpy's whole-stream FFT delay of the
    turned input within far less than one int16 unit, the faint tone kept, where an int16 copy of the
    input would already be a unit off."""
    name, dt, df, delay = FLOAT_SHIFTS[model]
    z = faint_tones(60_000, 1)
    write(corvane, "f.iq", "cf32_le", z)
    corvane.ok("shift", "f.iq", "o.iq", "--dt", dt, "--df", df, "--delay-model", name, "--format", out_type)
    units = z * 32768.0
    ref = fft_delay(turned(units, df, 1e6), delay, 1 << 17)
    if name == "block-circular":
        ref *= np.exp(-2j * np.pi * delay / 2 ** 22)
    raw, out = stored(corvane.cwd / "o.iq", out_type)
    assert_below_the_grid(out @ [1, 1j], ref, out_type)
    assert np.max(np.abs(units.real - np.trunc(units.real))) > 0.9  # what int16 would have lost
    assert read_meta(corvane.cwd / "o.sigmf-meta")["global"]["core:datatype"] == out_type


# (engine, output rate, centres): each band one block of its engine, centred on its wide bins.
FLOAT_MERGES = {
    "fft": ("fft", 4_000_000, (-1_000_000, 1_000_000)),
    "dft": ("dft", 5_000_000, (-1_500_000, 1_250_000)),
}


def placed(z, centre, band, wide, out_rate):
    """The band's spectrum (one block of `band` samples, zero-padded) on its wide bins: band bin q to the
    wide bin its centre lands on, q's centred position from there, as a wide spectrum in natural order."""
    spectrum = np.fft.fft(z, band)
    start = (centre * wide + wide // 2 * out_rate) // out_rate - band // 2
    q = np.arange(band)
    into = np.zeros(wide, complex)
    into[(start + (q + band // 2) % band + wide // 2) % wide] = spectrum
    return into


@pytest.mark.parametrize("out_type", ["cf32_le", "ci16_le"])
@pytest.mark.parametrize("engine", sorted(FLOAT_MERGES))
def test_float_inputs_keep_their_precision_through_a_merge(corvane, engine, out_type):
    """cf32_le inputs are merged at float precision: the output is numpy's placement of each band's
    spectrum at its centre within far less than one int16 unit, and each band's faint tones lie where
    their centre puts them."""
    name, out_rate, centres = FLOAT_MERGES[engine]
    band, wide = (1 << 21, 1 << 23) if name == "fft" else (100_000, out_rate // 1_000_000 * 100_000)
    inputs = [faint_tones(60_000, seed) for seed in (2, 3)]
    for k, z in enumerate(inputs):
        write(corvane, f"f{k}.iq", "cf32_le", z)
    corvane.ok("merge", *(f"f{k}.iq@{c}" for k, c in enumerate(centres)), "--output-rate", out_rate, "-o", "m.iq",
               "--engine", name, "--format", out_type)
    spectrum = sum(placed(z * 32768.0, c, band, wide, out_rate) for z, c in zip(inputs, centres))
    ref = np.fft.ifft(spectrum)[:60_000 * out_rate // 1_000_000] * (wide / band)
    _, out = stored(corvane.cwd / "m.iq", out_type)
    out = out @ [1, 1j]
    assert out.size == ref.size
    assert_below_the_grid(out, ref, out_type)
    # Each band's strongest tone at its own frequency plus its centre, with its amplitude.
    f = np.fft.fftfreq(out.size, 1 / out_rate)
    for z, c in zip(inputs, centres):
        own = np.fft.fftfreq(z.size, 1e-6)[np.argmax(np.abs(np.fft.fft(z)))]
        peak = f[np.argmax(np.abs(np.fft.fft(out)) * (np.abs(f - c) < 500_000))]
        assert abs(peak - (own + c)) <= 2 * out_rate / out.size
