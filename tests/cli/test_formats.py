"""The stored formats beside ci16_le: `info` and `verify` read cf32_le and ci8
files by their metadata's core:datatype."""
import json
import math

import numpy as np
import pytest

from conftest import assert_usage_error, read_iq, read_meta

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
