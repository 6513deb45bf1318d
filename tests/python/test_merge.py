"""The merge wrappers: a rejected request raises MergeError with the
library's code and a sentence naming what is wrong; nothing is written."""

import numpy as np
import pytest

import corvane
from conftest import require
from corvane import MergeError, MergeResult, read_iq, write_iq

MHZ = 1_000_000


def test_codes():
    assert [(m.name, int(m)) for m in MergeResult] == [
        ("OK", 0), ("FILE_ERROR", 1), ("TOO_SHORT", 2), ("BAND_OUTSIDE", 3), ("BANDS_OVERLAP", 4),
        ("BAD_RATES", 5), ("RESOURCE_ERROR", 6)]


@pytest.fixture
def inputs(tmp_path):
    """Three inputs of 100000 bytes (0.1 s worth of bytes at 1 MHz) and one of 99999."""
    paths = {}
    for name, size in (("a", 100_000), ("b", 100_000), ("c", 100_000), ("short", 99_999)):
        p = tmp_path / f"{name}.iq"
        p.write_bytes(np.full(size, 1, dtype=np.uint8).tobytes())
        paths[name] = p
    (tmp_path / "dir.iq").mkdir()
    paths["dir"], paths["missing"] = tmp_path / "dir.iq", tmp_path / "missing.iq"
    return paths


# (export, input rate, [(input, centre)], output rate, code, words of the reason)
REJECTIONS = [
    ("mergeSignals", MHZ, [("a", -1_500_000), ("b", 1_500_000)], 3 * MHZ, MergeResult.BAD_RATES, ["rates"]),
    ("mergeSignals", MHZ, [("a", -1_500_001), ("b", 0)], 4 * MHZ, MergeResult.BAND_OUTSIDE, ["band 1"]),
    ("mergeSignals", MHZ, [("a", -500_000), ("b", 500_000)], 4 * MHZ, MergeResult.BANDS_OVERLAP,
     ["bands 1 and 2 touch"]),
    ("mergeSignals", MHZ, [("a", -400_000), ("b", 500_000)], 4 * MHZ, MergeResult.BANDS_OVERLAP,
     ["bands 1 and 2 overlap"]),
    ("mergeSignals", MHZ, [("a", -1_000_000), ("missing", 1_000_000)], 4 * MHZ, MergeResult.FILE_ERROR,
     ["input 2", "missing.iq"]),
    ("mergeSignals", MHZ, [("dir", -1_000_000), ("b", 1_000_000)], 4 * MHZ, MergeResult.FILE_ERROR, ["input 1"]),
    ("mergeSignals", MHZ, [("a", -1_000_000), ("short", 1_000_000)], 4 * MHZ, MergeResult.TOO_SHORT,
     ["lasts 24.99", "at least 25 ms"]),
    ("mergeSignals", MHZ, [("missing", -3_000_000), ("b", 0)], 3 * MHZ, MergeResult.BAD_RATES, []),  # rates first
    ("mergeSignals", MHZ, [("missing", -3_000_000), ("b", 0)], 4 * MHZ, MergeResult.BAND_OUTSIDE, []),
    ("mergeSignalsEx", MHZ, [("a", -1_500_000), ("b", 0), ("c", 900_000)], 4 * MHZ, MergeResult.BANDS_OVERLAP,
     ["bands 2 and 3"]),
    ("mergeSignalsEx_MN", MHZ, [("a", -1_500_000), ("b", 0), ("c", 1_500_000)], 5_500_000, MergeResult.BAD_RATES,
     ["whole number"]),
    ("mergeSignalsEx_M", 3_062_500, [("a", -4_000_000), ("b", 0), ("c", 4_000_000)], 12_250_001,
     MergeResult.BAD_RATES, ["3062500"]),
]

WRAPPERS = {"mergeSignals": corvane.merge_signals, "mergeSignalsEx": corvane.merge_signals_ex,
            "mergeSignalsEx_MN": corvane.merge_signals_ex_mn, "mergeSignalsEx_M": corvane.merge_signals_ex_m}


def _args(input_rate, bands, output_rate, out, paths):
    flat = [x for name, centre in bands for x in (paths[name], centre)]
    return [input_rate, *flat, output_rate, out]


@pytest.mark.parametrize("export, input_rate, bands, output_rate, code, words", REJECTIONS)
def test_rejections_raise_with_code_and_reason(tmp_path, inputs, export, input_rate, bands, output_rate, code,
                                               words):
    require(export)
    out = tmp_path / "out.iq"
    before = {p.name: p.stat().st_size for p in tmp_path.iterdir() if p.is_file()}
    with pytest.raises(MergeError) as caught:
        WRAPPERS[export](*_args(input_rate, bands, output_rate, out, inputs))
    assert caught.value.code is code
    assert isinstance(caught.value.code, MergeResult)
    for w in words:
        assert w in caught.value.reason and w in str(caught.value)
    assert not out.exists()
    assert {p.name: p.stat().st_size for p in tmp_path.iterdir() if p.is_file()} == before


def test_output_naming_an_input_is_refused(tmp_path, inputs):
    require("mergeSignals")
    before = inputs["a"].read_bytes()
    with pytest.raises(MergeError) as caught:
        corvane.merge_signals(MHZ, inputs["a"], -1_000_000, inputs["b"], 1_000_000, 4 * MHZ, inputs["a"])
    assert caught.value.code is MergeResult.FILE_ERROR and "output" in caught.value.reason
    assert inputs["a"].read_bytes() == before


def test_a_merge_that_runs(tmp_path):
    require("mergeSignals")
    # Constant inputs: a constant at centre 0 comes out as the same constant.
    n = 25_000
    a, b, out = tmp_path / "a.iq", tmp_path / "b.iq", tmp_path / "wide.iq"
    write_iq(a, np.full(n, 1000 + 500j))
    write_iq(b, np.zeros(n))
    assert corvane.merge_signals(MHZ, a, 0, b, 1_500_000, 4 * MHZ, out) is None
    y = read_iq(out)
    assert len(y) == 4 * n
    assert np.median(np.abs(y - (1000 + 500j))) <= 2
