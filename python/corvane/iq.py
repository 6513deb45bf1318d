"""IQ files: headerless little-endian complex samples in one of three stored
formats, named as SigMF's core:datatype names them:

- ``ci16_le``: int16 I, Q (4 bytes a sample), the default;
- ``cf32_le``: float32 I, Q (8 bytes);
- ``ci8``: int8 I, Q (2 bytes).

These functions work in each format's stored units (the integers, or the
floats, that the file holds). The library and the command make signals at
the int16 scale and map their unquantised values onto each format's full
scale: cf32_le holds v / 32768 (full scale 1.0), ci8 holds v / 256 rounded
to the nearest integer and saturated (full scale 127), each times the
factor of a level when the record names one (corvane:storage_scale);
`WORKING_PER_STORED` gives the factor back."""

from __future__ import annotations

import contextlib
import json
import os

import numpy as np

from ._args import PathLike

DATATYPES = {
    "ci16_le": np.dtype([("i", "<i2"), ("q", "<i2")]),
    "cf32_le": np.dtype([("i", "<f4"), ("q", "<f4")]),
    "ci8": np.dtype([("i", "i1"), ("q", "i1")]),
}
DEFAULT_DATATYPE = "ci16_le"
# The int16-scale value of one stored unit, and the stored full scale.
WORKING_PER_STORED = {"ci16_le": 1.0, "cf32_le": 32768.0, "ci8": 256.0}
FULL_SCALE = {"ci16_le": 32767.0, "cf32_le": 1.0, "ci8": 127.0}
_LIMITS = {"ci16_le": (-32768.0, 32767.0), "ci8": (-128.0, 127.0)}
_CHUNK = 1 << 20  # samples converted at a time when writing


def _record(datatype: str) -> np.dtype:
    try:
        return DATATYPES[datatype]
    except KeyError:
        raise ValueError(f"datatype {datatype!r} is not one of {', '.join(DATATYPES)}") from None


def datatype_of(path: PathLike) -> str:
    """The core:datatype of the SigMF metadata beside `path`; ci16_le when
    there is none or it names none. ValueError for one not read here, or
    for metadata that is not JSON."""
    from .sigmf import find_meta  # here: sigmf imports this module

    meta = find_meta(path)
    if meta is None:
        return DEFAULT_DATATYPE
    g = json.loads(meta.read_text()).get("global", {})
    datatype = g.get("core:datatype", DEFAULT_DATATYPE) if isinstance(g, dict) else DEFAULT_DATATYPE
    _record(datatype)
    return datatype


def sample_count(path: PathLike, datatype: str = DEFAULT_DATATYPE) -> int:
    """Whole samples in the file; trailing bytes short of a sample are not one."""
    return os.stat(path).st_size // _record(datatype).itemsize


def read_iq(path: PathLike, count: int | None = None, offset: int = 0, datatype: str | None = None) -> np.ndarray:
    """`count` samples (all that remain when None) from sample `offset`, as
    complex64 in stored units. `datatype` defaults to the metadata's
    core:datatype (see datatype_of). The file is memory-mapped, so only the
    part asked for is read; a count beyond the end gives the samples there are."""
    if offset < 0 or (count is not None and count < 0):
        raise ValueError("offset and count must not be negative")
    datatype = datatype_of(path) if datatype is None else datatype
    record = _record(datatype)
    available = max(sample_count(path, datatype) - offset, 0)
    n = available if count is None else min(count, available)
    out = np.empty(n, dtype=np.complex64)
    if n == 0:  # mmap refuses a zero-length map
        return out
    records = np.memmap(path, dtype=record, mode="r", offset=record.itemsize * offset, shape=(n,))
    out.real = records["i"]
    out.imag = records["q"]
    del records
    return out


def to_stored(x: np.ndarray, datatype: str = DEFAULT_DATATYPE) -> np.ndarray:
    """Stored form of complex samples as an (n, 2) array of the format's
    component type. Integers: truncated toward zero, saturated at the type's
    limits. cf32_le: rounded to the nearest float32. A non-number is stored
    as 0 in each, as the library does."""
    record = _record(datatype)
    x = np.asarray(x)
    component = record["i"]
    out = np.empty((x.shape[0], 2), dtype=component)
    for part, column in ((x.real, 0), (x.imag, 1)):
        v = np.asarray(part, dtype=np.float64)
        if datatype in _LIMITS:
            low, high = _LIMITS[datatype]
            v = np.nan_to_num(np.trunc(v), nan=0.0, posinf=high, neginf=low)
            v = np.clip(v, low, high)
        else:
            v = np.nan_to_num(v, nan=0.0, posinf=np.inf, neginf=-np.inf)
        out[:, column] = v
    return out


def write_iq(path: PathLike, samples: np.ndarray, datatype: str = DEFAULT_DATATYPE) -> None:
    """Writes complex samples, in stored units, as an IQ file of `datatype`
    (see to_stored for the conversion). A failed write leaves the file empty
    rather than short, and raises."""
    _record(datatype)
    x = np.asarray(samples)
    if x.ndim != 1:
        raise ValueError(f"expected a 1-D array of samples, got shape {x.shape}")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
    try:
        for start in range(0, x.shape[0], _CHUNK):
            data = memoryview(to_stored(x[start:start + _CHUNK], datatype).tobytes())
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
