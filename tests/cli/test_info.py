import json
import math

import numpy as np

from conftest import write_iq


def info_json(corvane, *args):
    return json.loads(corvane.ok("info", "--json", *args).stdout)


def test_measures_a_known_file(corvane):
    rng = np.random.default_rng(3)
    z = np.round(rng.normal(40, 300, 5000)) + 1j * np.round(rng.normal(-7, 300, 5000))
    z[1234] = -32768 + 100j  # the peak component
    write_iq(corvane.cwd / "k.iq", z)
    (d,) = info_json(corvane, "k.iq", "--rate", "50k")
    assert d["samples"] == 5000 and d["bytes"] == 20000 and d["trailing_bytes"] == 0
    assert d["sample_rate"] == 50000 and math.isclose(d["duration_s"], 0.1)
    assert d["peak_component"] == 32768
    assert math.isclose(d["peak_dbfs"], 20 * math.log10(32768 / 32767), abs_tol=1e-9)
    assert math.isclose(d["peak_magnitude"], np.max(np.abs(z)))
    power = np.mean(np.abs(z) ** 2)
    assert math.isclose(d["rms_power_dbfs"], 10 * math.log10(power / 32767 ** 2), abs_tol=1e-9)
    assert np.allclose(d["dc_offset"], [np.mean(z.real), np.mean(z.imag)])
    assert "sigmf" not in d


def test_full_scale_tone_is_zero_dbfs(corvane):
    n = np.arange(4096)
    write_iq(corvane.cwd / "t.iq", np.round(32767 * np.exp(2j * np.pi * n / 64)))
    (d,) = info_json(corvane, "t.iq")
    assert abs(d["rms_power_dbfs"]) < 0.01
    assert "duration_s" not in d  # no rate given, no metadata


def test_trailing_bytes_and_empty_file(corvane):
    (corvane.cwd / "odd.iq").write_bytes(bytes(4 * 10 + 3))
    (corvane.cwd / "empty.iq").write_bytes(b"")
    odd, empty = info_json(corvane, "odd.iq", "empty.iq")
    assert odd["samples"] == 10 and odd["trailing_bytes"] == 3 and odd["peak_component"] == 0
    assert empty["samples"] == 0 and "peak_component" not in empty


def test_reads_rate_and_fields_from_sigmf(corvane):
    corvane.ok("noise", "n.iq", "--rate", "2M", "--duration", "250ms", "--seed", 4)
    (d,) = info_json(corvane, "n.iq")
    assert d["sample_rate"] == 2_000_000 and d["sample_rate_from"] == "SigMF metadata"
    assert math.isclose(d["duration_s"], 0.25)
    assert d["sigmf"]["corvane:seed"] == 4 and d["sigmf_meta"] == "n.sigmf-meta"
    # The metadata file itself leads to its dataset; --rate wins over the metadata.
    (m,) = info_json(corvane, "n.sigmf-meta", "--rate", "1M")
    assert m["file"] == "n.iq" and m["samples"] == 500_000 and math.isclose(m["duration_s"], 0.5)


def test_text_report(corvane):
    corvane.ok("noise", "n.iq", "--rate", "10M", "--duration", "100ms", "--seed", 1)
    out = corvane.ok("info", "n.iq").stdout
    for expected in ("samples      1000000 (4000000 bytes)", "0.1 s at 10 Msps", "dBFS", "DC offset", "core:datatype", "ci16_le",
                     "corvane:seed"):
        assert expected in out, out


def test_broken_metadata_is_bad_input(corvane):
    write_iq(corvane.cwd / "b.iq", np.zeros(8))
    (corvane.cwd / "b.sigmf-meta").write_text("{ not json")
    r = corvane("info", "b.iq")
    assert r.returncode == 2 and "b.sigmf-meta" in r.stderr and r.stderr.count("\n") == 1
