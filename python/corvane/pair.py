"""`pair(...)`: two recordings of any waveform with a given time and
frequency difference, written by the command (`corvane pair`), so that a
`Waveform` (modulation, symbol rate, carrier, bursts) is one argument. The
exports' QPSK pair without a command is `gen_signals_with_dt_df`."""

from __future__ import annotations

import json
import os
from pathlib import Path
from typing import Any

from .campaign import command
from .physical import run_command
from .waveform import Waveform


def pair(file1: str | os.PathLike, file2: str | os.PathLike, rate: float | str, duration: float | str, *,
         dt: float | str = 0.0, df: float | str = 0.0, snr1: int = 10, snr2: int = 10,
         waveform: Waveform | None = None, seed: int | None = None, datatype: str | None = None,
         df_rate: float | None = None, threads: int | None = None, cmd: str | None = None) -> list[dict[str, Any]]:
    """Writes file2 = file1's signal delayed by dt (s) and shifted by df (Hz),
    each with its SNR, and returns both SigMF records' global objects.
    rate in samples/s, duration in s (or strings such as "10M", "200ms")."""
    def seconds(v):
        return f"{v!r}s" if isinstance(v, (int, float)) else str(v)

    args = [cmd or command(), "pair", str(file1), str(file2), "--rate", str(rate), "--duration", seconds(duration),
            "--dt", seconds(dt), "--df", str(df), "--snr1", str(int(snr1)), "--snr2", str(int(snr2)), "--quiet"]
    if waveform is not None:
        args += waveform.pair_options()
    if seed is not None:
        args += ["--seed", str(int(seed))]
    if datatype is not None:
        args += ["--format", datatype]
    if df_rate is not None:
        args += ["--df-rate", str(df_rate)]
    if threads is not None:
        args += ["--threads", str(int(threads))]
    run_command(args, "pair")
    records = []
    for f in (file1, file2):
        p = Path(f)
        meta = p.with_suffix(".sigmf-meta")
        records.append(json.loads(meta.read_text())["global"])
    return records
