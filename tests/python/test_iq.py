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
