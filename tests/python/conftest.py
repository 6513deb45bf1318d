"""Shared fixtures: the library under test, the command beside it, and
synthetic recordings built straight from the emitter's definition."""

from __future__ import annotations

import math
import os
from pathlib import Path

import numpy as np
import pytest

from corvane import _lib


def require(*exports: str) -> None:
    """Skips the test when this build of the library lacks an export."""
    missing = [e for e in exports if not _lib.has(e)]
    if missing:
        pytest.skip(f"not built yet: {', '.join(missing)}")


@pytest.fixture
def cli() -> Path:
    """The corvane command of the same build as the library."""
    explicit = os.environ.get("CORVANE_CLI")
    if explicit:
        path = Path(explicit)
    else:
        lib = Path(_lib.path()) if _lib.has("genNoizes") else Path("build/libcorvane.so")
        path = lib.resolve().parent / "cli" / "corvane"
    if not path.is_file():
        pytest.skip(f"the corvane command is not built ({path})")
    return path.resolve()


def raised_cosine(t: np.ndarray, roll_off: float = 0.25) -> np.ndarray:
    """The continuous raised-cosine pulse, t in symbol periods."""
    d = 1 - (2 * roll_off * t) ** 2
    safe = np.where(np.abs(d) < 1e-12, 1.0, d)
    p = np.cos(roll_off * math.pi * t) * np.sinc(t) / safe
    limit = (math.pi / 4) * np.sinc(1 / (2 * roll_off))  # value where d vanishes
    return np.where(np.abs(d) < 1e-12, limit, p)


def qpsk(n_symbols: int, rate: float, *, delay: float = 0.0, freq: float = 0.0, snr_db: float | None = None,
         seed: int = 1, noise_seed: int = 0) -> np.ndarray:
    """QPSK at 4 samples per symbol through a raised-cosine pulse over +-8
    symbols, evaluated at t - delay (samples) and shifted by freq Hz: a
    fractional delay built analytically, with no resampling involved. Equal
    seeds give equal symbols; noise_seed tells the noise of two copies apart."""
    rng = np.random.default_rng(seed)
    s = rng.integers(0, 4, n_symbols)
    values = 500 * np.exp(1j * (np.pi / 2 * s + np.pi / 4))
    n = 4 * n_symbols
    t = (np.arange(n) - delay) / 4.0  # in symbol periods
    out = np.zeros(n, dtype=np.complex128)
    for k in range(-8, 9):  # the pulse's reach, for every symbol at once
        idx = np.floor(t).astype(int) - k
        ok = (idx >= 0) & (idx < n_symbols)
        out[ok] += values[idx[ok]] * raised_cosine(t[ok] - idx[ok])
    out *= np.exp(2j * np.pi * freq * np.arange(n) / rate)
    if snr_db is not None:
        noise_rng = np.random.default_rng([seed, noise_seed, 1])
        sigma = math.sqrt(np.mean(np.abs(out) ** 2) / 10 ** (snr_db / 10) / 2)
        out += sigma * (noise_rng.standard_normal(n) + 1j * noise_rng.standard_normal(n))
    return out
