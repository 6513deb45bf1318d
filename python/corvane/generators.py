"""The generator exports. Each takes the export's arguments in its order;
`seed` (keyword) selects the seeded form, which writes byte-identical files
for equal seeds. Positions are (x, y, z) in metres for satellites (ECEF) and
(longitude deg, latitude deg, height m) for stations and emitters.

The library's generators report no failure: an output that could not be
written is left missing or empty (see corvane.h). Arguments that ctypes would
silently wrap (integers out of range) or that the library would ignore
(non-finite delays, offsets, positions) raise here instead.
"""

from __future__ import annotations

import ctypes
from collections.abc import Sequence
from typing import NamedTuple

from . import _args, _lib
from ._args import PathLike

Position = tuple[float, float, float]


def _call(name: str, args: list, seed: int | None) -> None:
    if seed is None:
        _lib.function(name)(*args)
    else:
        _lib.function(name + "Seeded")(*args, _args.seed(seed))


def _positions(**named: Sequence[float]) -> list[ctypes.Array]:
    return [_args.doubles(k, v, 3) for k, v in named.items()]


def gen_sat_signal(sat1: Position, sat2: Position, station1: Position, station2: Position,
                   emitter: Position, sample_rate: int, duration_ms: int, file1: PathLike,
                   file2: PathLike, *, seed: int | None = None) -> float:
    """Two stations; returns the delay of station 2's copy in seconds (it is
    also shifted by +120 Hz; both files carry noise 10 dB below the signal)."""
    delay = ctypes.c_double()
    pos = _positions(sat1=sat1, sat2=sat2, station1=station1, station2=station2, emitter=emitter)
    _call("genSatSignal", pos + [_args.i64("sample_rate", sample_rate), _args.i32("duration_ms", duration_ms),
                                 _args.path("file1", file1), _args.path("file2", file2), ctypes.byref(delay)],
          seed)
    return delay.value


def gen_sat_signals(sat1: Position, sat2: Position, sat3: Position, station1: Position,
                    station2: Position, station3: Position, emitter: Position, sample_rate: int,
                    duration_ms: int, jitter_us: int, freq_offsets: Sequence[float], file1: PathLike,
                    file2: PathLike, file3: PathLike, *, seed: int | None = None) -> tuple[float, float]:
    """Three stations, no noise; freq_offsets are those of channels 2 and 3.
    Returns the delays applied to channels 2 and 3 (geometry plus jitter)."""
    delays = (ctypes.c_double * 2)()
    pos = _positions(sat1=sat1, sat2=sat2, sat3=sat3, station1=station1, station2=station2,
                     station3=station3, emitter=emitter)
    _call("genSatSignals",
          pos + [_args.i64("sample_rate", sample_rate), _args.i32("duration_ms", duration_ms),
                 _args.i32("jitter_us", jitter_us), _args.doubles("freq_offsets", freq_offsets, 2),
                 _args.path("file1", file1), _args.path("file2", file2), _args.path("file3", file3), delays],
          seed)
    return delays[0], delays[1]


class RefDelays(NamedTuple):
    """Delays of gen_sat_signals_with_ref, in the export's order (seconds)."""

    measured2: float
    measured3: float
    reference2: float
    reference3: float


def gen_sat_signals_with_ref(sat1: Position, sat2: Position, sat3: Position, station1: Position,
                             station2: Position, station3: Position, emitter: Position,
                             ref_emitter: Position, sample_rate: int, ref_sample_rate: int,
                             duration_ms: int, jitter_us: int, freq_offsets: Sequence[float],
                             file1: PathLike, file2: PathLike, file3: PathLike, ref_file1: PathLike,
                             ref_file2: PathLike, ref_file3: PathLike, *,
                             seed: int | None = None) -> RefDelays:
    """A reference set (ref_emitter, no jitter) and a measured set; channels 2
    and 3 carry extra base delays of 200 us and 180 us. freq_offsets: channels
    2 and 3 of the measured set, then of the reference set."""
    delays = (ctypes.c_double * 4)()
    pos = _positions(sat1=sat1, sat2=sat2, sat3=sat3, station1=station1, station2=station2,
                     station3=station3, emitter=emitter, ref_emitter=ref_emitter)
    files = [_args.path(k, v) for k, v in (("file1", file1), ("file2", file2), ("file3", file3),
                                            ("ref_file1", ref_file1), ("ref_file2", ref_file2),
                                            ("ref_file3", ref_file3))]
    _call("genSatSignalsWithRef",
          pos + [_args.i64("sample_rate", sample_rate), _args.i64("ref_sample_rate", ref_sample_rate),
                 _args.i32("duration_ms", duration_ms), _args.i32("jitter_us", jitter_us),
                 _args.doubles("freq_offsets", freq_offsets, 4)] + files + [delays],
          seed)
    return RefDelays(*delays)


def gen_signals_with_dt_df(file1: PathLike, file2: PathLike, sample_rate: int, duration_ms: int,
                           dt: float, df: float, snr2_db: int, snr1_db: int, *,
                           seed: int | None = None) -> None:
    """A pair: file2 is file1's signal delayed by dt seconds and shifted by df
    Hz (whole hertz, truncated). Note the export's order: snr2_db (file 2) first."""
    _call("genSignalsWithDtDf",
          [_args.path("file1", file1), _args.path("file2", file2), _args.i64("sample_rate", sample_rate),
           _args.i32("duration_ms", duration_ms), _args.finite("dt", dt), _args.finite("df", df),
           _args.i32("snr2_db", snr2_db), _args.i32("snr1_db", snr1_db)],
          seed)


def gen_signal_with_dt_df(in_file: PathLike, out_file: PathLike, sample_rate: int, dt: float,
                          df: float) -> None:
    """Applies dt and df to an existing recording, in blocks of 2^22 samples."""
    _lib.function("genSignalWithDtDf")(
        _args.path("in_file", in_file), _args.path("out_file", out_file),
        _args.i64("sample_rate", sample_rate), _args.finite("dt", dt), _args.finite("df", df))


def gen_noizes(out_file: PathLike, sample_rate: int, duration_ms: int, sigma: int, *,
               seed: int | None = None) -> None:
    """Complex white Gaussian noise, sigma per component in stored units;
    sample_rate * duration_ms / 1000 samples."""
    _call("genNoizes",
          [_args.path("out_file", out_file), _args.i64("sample_rate", sample_rate),
           _args.i32("duration_ms", duration_ms), _args.i32("sigma", sigma)],
          seed)
