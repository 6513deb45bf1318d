"""Argument conversion for the C interface: ctypes wraps out-of-range
integers silently, so ranges are checked here before a call."""

from __future__ import annotations

import ctypes
import math
import operator
import os
from collections.abc import Sequence
from typing import Union

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def path(name: str, value: PathLike) -> bytes:
    try:
        encoded = os.fsencode(value)
    except TypeError:
        raise TypeError(f"{name}: expected a path, got {type(value).__name__}") from None
    if b"\0" in encoded:
        raise ValueError(f"{name}: path contains a NUL byte")
    return encoded


def integer(name: str, value: object, bits: int, signed: bool = True) -> int:
    """An int, or a float with no fraction (4e6 for a rate), within the C type's range."""
    if isinstance(value, bool):
        raise TypeError(f"{name}: expected an integer, got bool")
    if isinstance(value, float):
        if not value.is_integer():
            raise ValueError(f"{name}: {value} is not a whole number")
        value = int(value)
    try:
        v = operator.index(value)
    except TypeError:
        raise TypeError(f"{name}: expected an integer, got {type(value).__name__}") from None
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    if not lo <= v <= hi:
        raise OverflowError(f"{name}: {v} is outside the {'' if signed else 'un'}signed {bits}-bit range")
    return v


def i32(name: str, value: object) -> int:
    return integer(name, value, 32)


def i64(name: str, value: object) -> int:
    return integer(name, value, 64)


def seed(value: object) -> int:
    return integer("seed", value, 32, signed=False)


def finite(name: str, value: object) -> float:
    v = float(value)  # type: ignore[arg-type]
    if not math.isfinite(v):
        raise ValueError(f"{name}: {v} is not finite")
    return v


def doubles(name: str, values: Sequence[float], count: int) -> ctypes.Array:
    """A C array of `count` finite doubles (a position or a list of offsets)."""
    seq = list(values)
    if len(seq) != count:
        raise ValueError(f"{name}: expected {count} numbers, got {len(seq)}")
    return (ctypes.c_double * count)(*(finite(f"{name}[{i}]", v) for i, v in enumerate(seq)))
