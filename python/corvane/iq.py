"""IQ files: headerless little-endian int16 (I, Q) pairs, 4 bytes a sample."""

from __future__ import annotations

import contextlib
import os

import numpy as np

from ._args import PathLike

_RECORD = np.dtype([("i", "<i2"), ("q", "<i2")])
_CHUNK = 1 << 20  # samples converted at a time when writing


def sample_count(path: PathLike) -> int:
    """Whole samples in the file; 1 to 3 trailing bytes are not a sample."""
    return os.stat(path).st_size // 4


def read_iq(path: PathLike, count: int | None = None, offset: int = 0) -> np.ndarray:
    """`count` samples (all that remain when None) from sample `offset`, as
    complex64. The file is memory-mapped, so only the part asked for is read;
    a count beyond the end gives the samples there are."""
    if offset < 0 or (count is not None and count < 0):
        raise ValueError("offset and count must not be negative")
    available = max(sample_count(path) - offset, 0)
    n = available if count is None else min(count, available)
    out = np.empty(n, dtype=np.complex64)
    if n == 0:  # mmap refuses a zero-length map
        return out
    records = np.memmap(path, dtype=_RECORD, mode="r", offset=4 * offset, shape=(n,))
    out.real = records["i"]
    out.imag = records["q"]
    del records
    return out


def to_stored(x: np.ndarray) -> np.ndarray:
    """Stored form of complex samples as int16 (n, 2): truncated toward zero,
    saturated at -32768 and 32767, a non-number stored as 0 (as the library does)."""
    x = np.asarray(x)
    out = np.empty((x.shape[0], 2), dtype="<i2")
    for part, column in ((x.real, 0), (x.imag, 1)):
        v = np.trunc(np.asarray(part, dtype=np.float64))
        v = np.nan_to_num(v, nan=0.0, posinf=32767.0, neginf=-32768.0)
        out[:, column] = np.clip(v, -32768.0, 32767.0)
    return out


def write_iq(path: PathLike, samples: np.ndarray) -> None:
    """Writes complex samples as an IQ file (see to_stored for the conversion).
    A failed write leaves the file empty rather than short, and raises."""
    x = np.asarray(samples)
    if x.ndim != 1:
        raise ValueError(f"expected a 1-D array of samples, got shape {x.shape}")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
    try:
        for start in range(0, x.shape[0], _CHUNK):
            data = memoryview(to_stored(x[start:start + _CHUNK]).tobytes())
            while data:
                data = data[os.write(fd, data):]
    except BaseException:
        with contextlib.suppress(OSError):
            os.ftruncate(fd, 0)
        os.close(fd)
        raise
    try:
        os.close(fd)
    except OSError:
        with contextlib.suppress(OSError):
            os.truncate(path, 0)
        raise
