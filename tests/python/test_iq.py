"""IQ files from Python: memory-mapped reads, conversion on writing."""

import os
import struct

import numpy as np
import pytest

from corvane import read_iq, sample_count, to_stored, write_iq


def _raw(samples) -> bytes:
    return b"".join(struct.pack("<hh", i, q) for i, q in samples)


def test_read_ignores_trailing_bytes(tmp_path):
    path = tmp_path / "odd.iq"
    samples = [(1, -2), (32767, -32768), (-1, 0)]
    for extra in (b"", b"\x01", b"\x01\x02", b"\x01\x02\x03"):
        path.write_bytes(_raw(samples) + extra)
        x = read_iq(path)
        assert x.dtype == np.complex64
        assert sample_count(path) == 3
        np.testing.assert_array_equal(x, [complex(i, q) for i, q in samples])


@pytest.mark.parametrize("count, offset, expect", [
    (None, 0, range(10)),
    (4, 0, range(4)),
    (None, 7, range(7, 10)),
    (2, 3, range(3, 5)),
    (50, 8, range(8, 10)),  # more than there is: what there is
    (None, 10, []),
    (3, 25, []),
    (0, 2, []),
])
def test_read_window(tmp_path, count, offset, expect):
    path = tmp_path / "ramp.iq"
    path.write_bytes(_raw([(k, -k) for k in range(10)]) + b"\x07")
    x = read_iq(path, count=count, offset=offset)
    np.testing.assert_array_equal(x, [complex(k, -k) for k in expect])


def test_read_empty_and_bad_arguments(tmp_path):
    path = tmp_path / "empty.iq"
    path.write_bytes(b"\x01\x02")
    assert read_iq(path).shape == (0,)
    with pytest.raises(ValueError):
        read_iq(path, offset=-1)
    with pytest.raises(ValueError):
        read_iq(path, count=-1)
    with pytest.raises(FileNotFoundError):
        read_iq(tmp_path / "missing.iq")


def test_write_stores_little_endian_pairs(tmp_path):
    path = tmp_path / "one.iq"
    write_iq(path, np.array([1 - 2j]))
    assert path.read_bytes() == b"\x01\x00\xfe\xff"


# The library's rule: truncate toward zero, saturate, a non-number stores 0.
CONVERSIONS = [
    (0.0, 0), (-0.0, 0), (-0.999, 0), (1.999, 1), (-1.999, -1), (353.9, 353), (-353.9, -353),
    (32767.5, 32767), (32768.0, 32767), (40000.0, 32767), (-32768.9, -32768), (-32769.0, -32768),
    (65536.0, 32767), (1e10, 32767), (-1e10, -32768), (np.inf, 32767), (-np.inf, -32768), (np.nan, 0),
]


def test_conversion_truncates_and_saturates(tmp_path):
    values = np.array([v for v, _ in CONVERSIONS])
    expect = [e for _, e in CONVERSIONS]
    # Each value on both components, swapped, so that I and Q are both checked.
    x = np.empty(len(values), dtype=complex)
    x.real, x.imag = values, values[::-1]  # not values + 1j * ...: 1j * inf has a NaN real part
    stored = to_stored(x)
    assert stored[:, 0].tolist() == expect
    assert stored[:, 1].tolist() == expect[::-1]
    path = tmp_path / "conv.iq"
    write_iq(path, x)
    back = read_iq(path)
    assert back.real.tolist() == expect and back.imag.tolist() == expect[::-1]


def test_round_trip_of_a_long_array(tmp_path):
    rng = np.random.default_rng(7)
    n = (1 << 20) + 13  # more than one conversion chunk
    ints = rng.integers(-32768, 32768, size=(n, 2))
    x = ints[:, 0] + 1j * ints[:, 1]
    path = tmp_path / "long.iq"
    write_iq(path, x.astype(np.complex64))
    assert os.path.getsize(path) == 4 * n
    np.testing.assert_array_equal(read_iq(path), x)
    np.testing.assert_array_equal(read_iq(path, count=5, offset=n - 5), x[-5:])


def test_real_input_and_shape(tmp_path):
    path = tmp_path / "real.iq"
    write_iq(path, np.array([1.5, -2.5, 3]))
    np.testing.assert_array_equal(read_iq(path), [1, -2, 3])
    with pytest.raises(ValueError):
        write_iq(path, np.zeros((2, 2), dtype=complex))


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_failed_write_raises():
    with pytest.raises(OSError):
        write_iq("/dev/full", np.ones(1000, dtype=complex))


# ---- the other stored formats -------------------------------------------------------

from corvane import read_sigmf, write_sigmf  # noqa: E402
from corvane.iq import DATATYPES, WORKING_PER_STORED, datatype_of  # noqa: E402

FORMATS = [  # datatype, bytes of the sample (1 - 2j), bytes a sample
    ("ci16_le", b"\x01\x00\xfe\xff", 4),
    ("cf32_le", struct.pack("<ff", 1.0, -2.0), 8),
    ("ci8", b"\x01\xfe", 2),
]


@pytest.mark.parametrize("datatype, raw, size", FORMATS)
def test_each_format_stores_its_bytes(tmp_path, datatype, raw, size):
    path = tmp_path / "one.iq"
    write_iq(path, np.array([1 - 2j]), datatype)
    assert path.read_bytes() == raw
    assert DATATYPES[datatype].itemsize == size
    # One trailing byte short of a second sample is not read.
    path.write_bytes(raw + raw[:-1])
    assert sample_count(path, datatype) == 1
    np.testing.assert_array_equal(read_iq(path, datatype=datatype), [1 - 2j])


@pytest.mark.parametrize("datatype", ["cf32_le", "ci8"])
def test_metadata_names_the_format(tmp_path, datatype):
    rng = np.random.default_rng(1)
    part = lambda: np.clip(np.trunc(rng.normal(0, 40, 5000)), -128, 127)  # noqa: E731
    x = part() + 1j * part()
    path = tmp_path / "x.iq"
    write_iq(path, x, datatype)
    assert datatype_of(path) == "ci16_le"  # no metadata yet: the default
    write_sigmf(path, 1e6, datatype=datatype)
    assert read_sigmf(path).datatype == datatype == datatype_of(path)
    np.testing.assert_array_equal(read_iq(path), x)
    np.testing.assert_array_equal(read_iq(path, count=7, offset=4990), x[4990:4997])


def test_ci8_truncates_and_saturates():
    values = np.array([0.0, -0.9, 1.9, -1.9, 126.9, 127.5, 300.0, -128.5, -1e9, np.inf, -np.inf, np.nan])
    expect = [0, 0, 1, -1, 126, 127, 127, -128, -128, 127, -128, 0]
    stored = to_stored(values + 0j, "ci8")
    assert stored.dtype == np.int8 and stored[:, 0].tolist() == expect


def test_cf32_keeps_floats_and_zeroes_non_numbers():
    stored = to_stored(np.array([0.1 + 1e-30j, np.nan + 3j]), "cf32_le")
    assert stored.dtype == np.float32
    assert stored.tolist() == [[np.float32(0.1), np.float32(1e-30)], [0.0, 3.0]]


def test_unknown_datatype_is_refused(tmp_path):
    path = tmp_path / "x.iq"
    with pytest.raises(ValueError, match="ci16_be"):
        write_iq(path, np.ones(3), "ci16_be")
    with pytest.raises(ValueError, match="ci16_be"):
        write_sigmf(path, 1e6, datatype="ci16_be")
    write_iq(path, np.ones(3))
    (tmp_path / "x.sigmf-meta").write_text('{"global": {"core:datatype": "cu8", "core:sample_rate": 1}}')
    with pytest.raises(ValueError, match="cu8"):
        read_iq(path)


@pytest.mark.parametrize("datatype", ["ci16_le", "cf32_le", "ci8"])
def test_plots_read_each_format_at_one_scale(tmp_path, datatype):
    from corvane.plot.__main__ import load_recording

    n = np.arange(4096)
    working = 20000 * np.exp(2j * np.pi * n / 64)  # the int16 scale
    stored = working / WORKING_PER_STORED[datatype]
    path = tmp_path / "t.iq"
    write_iq(path, stored, datatype)
    write_sigmf(path, 1e6, datatype=datatype)
    x = load_recording(str(path))
    step = {"ci16_le": 1.0, "cf32_le": 1e-2, "ci8": 256.0}[datatype]
    assert np.max(np.abs(x - working)) < 1.5 * step
