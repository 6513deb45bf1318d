"""The generator exports. Each takes the export's arguments in its order;
`seed` (keyword) selects the seeded form, which writes byte-identical files
for equal seeds. Positions are (x, y, z) in metres for satellites (ECEF) and
(longitude deg, latitude deg, height m) for stations and emitters.

Each runs the library's corvane_ entry point of its job, with options:
`delay_model` "continuous" (the default: a delay line over the stream, any
delay of either sign, frequency offsets of any real size, `df_rate` a drift
in Hz/s where a job has one offset) or "block-circular" (the exports' stage
and their files byte for byte, offsets in whole hertz); `threads` (0: as
many as pay); `progress(done, total)`, called as the job goes, stops it by
returning False (InterruptedError, the outputs left empty).

Arguments are checked before the call with the corvane command's rules:
positions by the library's own checks (corvaneCheckGeodetic,
corvaneCheckSatellite), integers within their C types, finite numbers; a
refusal raises ValueError naming the argument (or OverflowError,
TypeError). A failure the library reports raises ValueError (a request it
refuses) or OSError (files, memory), with the library's message; each
output is then checked (it exists and has the documented size): a missing
or short one raises OSError naming the argument.
`datatype` (keyword: ci16_le, the default, cf32_le or ci8) stores the
outputs in that format as the command's --format does: the library stores
the unquantised values in it directly. gen_signal_with_dt_df reads its input
in the format the input's SigMF core:datatype names (ci16_le without
metadata), at that format's precision, as the command's shift does.
With `sigmf=True` (the default) each output gets the SigMF record the
command writes for the same job; without a seed one is then drawn and
recorded, as the command does, so that the files can be made again.
"""

from __future__ import annotations

import ctypes
import os
import secrets
from collections.abc import Callable, Sequence
from typing import NamedTuple

from . import _args, _lib, _records
from ._args import PathLike
from .iq import DATATYPES as _STORED

Position = tuple[float, float, float]


# The entry point with options of each export.
_FORMS = {"genSatSignal": "corvane_sat_signal", "genSatSignals": "corvane_sat_signals",
          "genSatSignalsWithRef": "corvane_sat_signals_with_ref", "genSignalsWithDtDf": "corvane_pair",
          "genSignalWithDtDf": "corvane_shift", "genNoizes": "corvane_noise"}
_MODELS = {"continuous": _lib.DELAY_CONTINUOUS, "block-circular": _lib.DELAY_BLOCK_CIRCULAR}
_DATATYPES = {"ci16_le": 0, "cf32_le": 1, "ci8": 2}  # CORVANE_DATATYPE_*


class Job(NamedTuple):
    """The options every generator takes besides its own arguments."""

    delay_model: str = "continuous"
    threads: int = 0
    progress: Callable[[int, int], object] | None = None
    df_rate: float = 0.0
    datatype: str = "ci16_le"
    input_datatype: str = "ci16_le"


def _model(delay_model: str) -> str:
    if delay_model not in _MODELS:
        raise ValueError(f"delay_model: {delay_model!r}: continuous or block-circular")
    return delay_model


def _call(name: str, args: list, seed: int | None, job: Job = Job(), outputs=None) -> None:
    """Runs the job; a library failure raises with its message, a file one
    first naming the output that did not come out (outputs: the arguments
    check_outputs takes)."""
    o = _lib.Options()
    _lib.function("corvane_options_init")(ctypes.byref(o))
    if seed is not None:
        o.use_seed, o.seed = 1, _args.seed(seed)
    o.threads = _args.i32("threads", job.threads)
    o.delay_model = _MODELS[_model(job.delay_model)]
    o.freq_drift_hz_per_s = _args.finite("df_rate", job.df_rate)
    o.datatype = _DATATYPES[_records.check_datatype(job.datatype)]
    o.input_datatype = _DATATYPES[_records.check_datatype(job.input_datatype)]
    raised: list[BaseException] = []
    if job.progress is not None:
        def report(_user, done, total):
            try:
                return 1 if job.progress(done, total) is False else 0
            except BaseException as e:  # noqa: BLE001 - handed on after the call
                raised.append(e)
                return 1
        o.progress = _lib.PROGRESS(report)
    message = ctypes.create_string_buffer(512)
    code = _lib.function(_FORMS[name])(*args, ctypes.byref(o), message, len(message))
    if raised:
        raise raised[0]
    text = message.value.decode(errors="replace")
    if code == _lib.STATUS_INVALID:
        raise ValueError(text)
    if code == _lib.STATUS_INTERRUPTED:
        raise InterruptedError(text)
    if code != _lib.STATUS_OK:
        if outputs is not None:
            _records.check_outputs(*outputs, job.datatype)
        raise OSError(text)


def _offset(name: str, value: float, delay_model: str) -> float:
    """An offset: any real one, or whole hertz under the block-circular model."""
    return _whole_hertz(name, value) if _model(delay_model) == "block-circular" else _args.finite(name, value)


def _checked(check: str, name: str, value: Sequence[float]) -> ctypes.Array:
    """A position as the C array, refused (ValueError naming it) where the command refuses it."""
    arr = _args.doubles(name, value, 3)
    message = ctypes.create_string_buffer(256)
    if _lib.function(check)(arr, message, len(message)) != 0:
        raise ValueError(f"{name}: {message.value.decode(errors='replace')}")
    return arr


def _satellites(**named: Sequence[float]) -> list[ctypes.Array]:
    return [_checked("corvaneCheckSatellite", k, v) for k, v in named.items()]


def _geodetic(**named: Sequence[float]) -> list[ctypes.Array]:
    return [_checked("corvaneCheckGeodetic", k, v) for k, v in named.items()]


def _whole_hertz(name: str, value: float) -> float:
    # The block-circular stage applies whole hertz; a fraction would be cut without a word.
    v = _args.finite(name, value)
    if not v.is_integer():
        raise ValueError(f"{name}: {v:g} Hz: the block-circular model applies whole hertz")
    return v


def _seed_for(seed: int | None, sigmf: bool) -> int | None:
    """The seed to call with: a record names one, so it is drawn when none is given."""
    return secrets.randbits(32) if seed is None and sigmf else seed


def _geometric(sat1, sat, station1, station, emitter) -> float:
    """The geometry's part of a channel's delay, as the library computes it: genSatSignal reports it
    before any file is touched, and a rate of 0 makes no samples (into /dev/null)."""
    d = ctypes.c_double()
    arrays = [(ctypes.c_double * 3)(*map(float, v)) for v in (sat1, sat, station1, station, emitter)]
    _lib.function("genSatSignal")(*arrays, 0, 0, b"/dev/null", b"/dev/null", ctypes.byref(d))
    return d.value


def _split(delays, offsets, base, with_jitter, sats, stations, emitter):
    """Per channel (delay, offset, geometric, base, jitter) as the command records them: the jitter in
    whole microseconds, so rounding drops the last bits the subtraction leaves."""
    rows = [(0.0, 0.0, 0.0, 0.0, 0.0)]
    for k in (1, 2):
        g = _geometric(sats[0], sats[k], stations[0], stations[k], emitter)
        b = base[k - 1]
        j = round((delays[k - 1] - b - g) * 1e6) / 1e6 + 0.0 if with_jitter else 0.0
        rows.append((delays[k - 1], offsets[k - 1], g, b, j))
    return rows


def _drift_truth(copy: bool, df_rate: float) -> dict:
    return {"frequency_drift_hz_per_s": _records.number(df_rate)} if copy and df_rate else {}


def _seed_truth(seed: int | None) -> dict:
    return {} if seed is None else {"seed": _args.seed(seed)}


def gen_sat_signal(sat1: Position, sat2: Position, station1: Position, station2: Position,
                   emitter: Position, sample_rate: int, duration_ms: int, file1: PathLike,
                   file2: PathLike, *, seed: int | None = None, sigmf: bool = True, datatype: str = "ci16_le",
                   delay_model: str = "continuous", threads: int = 0,
                   progress: Callable[[int, int], object] | None = None) -> float:
    """Two stations; returns the delay of station 2's copy in seconds (it is
    also shifted by +120 Hz; both files carry noise 10 dB below the signal)."""
    delay = ctypes.c_double()
    pos = _satellites(sat1=sat1, sat2=sat2) + _geodetic(station1=station1, station2=station2, emitter=emitter)
    rate, ms = _args.i64("sample_rate", sample_rate), _args.i32("duration_ms", duration_ms)
    files = [("file1", _args.path("file1", file1)), ("file2", _args.path("file2", file2))]
    seed = _seed_for(seed, sigmf)
    _records.check_datatype(datatype)
    _call("genSatSignal", pos + [rate, ms, files[0][1], files[1][1], ctypes.byref(delay)], seed,
          Job(delay_model, threads, progress, datatype=datatype), (files, [_records.signal_bytes(rate, ms)] * 2))
    _records.check_outputs(files, [_records.signal_bytes(rate, ms)] * 2, datatype)
    if sigmf:
        job = {"snr_db": 10, **_seed_truth(seed), "duration_ms": ms, "delay_model": delay_model}
        truth = [_records.station_truth(job, k + 1, d, f, rate, sat, emitter, station1)
                 for k, (d, f, sat) in enumerate([(0.0, 0, sat1), (delay.value, 120, sat2)])]
        _records.write_records([p for _, p in files], rate, "station {k} of a 2-station scenario", truth,
                               [station1, station2], datatype=datatype)
    return delay.value


def gen_sat_signals(sat1: Position, sat2: Position, sat3: Position, station1: Position,
                    station2: Position, station3: Position, emitter: Position, sample_rate: int,
                    duration_ms: int, jitter_us: int, freq_offsets: Sequence[float], file1: PathLike,
                    file2: PathLike, file3: PathLike, *, seed: int | None = None,
                    sigmf: bool = True, datatype: str = "ci16_le", delay_model: str = "continuous",
                    threads: int = 0, progress: Callable[[int, int], object] | None = None) -> tuple[float, float]:
    """Three stations, no noise; freq_offsets are those of channels 2 and 3.
    Returns the delays applied to channels 2 and 3 (geometry plus jitter)."""
    delays = (ctypes.c_double * 2)()
    pos = _satellites(sat1=sat1, sat2=sat2, sat3=sat3) + _geodetic(station1=station1, station2=station2,
                                                                   station3=station3, emitter=emitter)
    rate, ms = _args.i64("sample_rate", sample_rate), _args.i32("duration_ms", duration_ms)
    offsets = _args.doubles("freq_offsets", freq_offsets, 2)
    for k, v in enumerate(offsets):
        _offset(f"freq_offsets[{k}]", v, delay_model)
    files = [(k, _args.path(k, v)) for k, v in (("file1", file1), ("file2", file2), ("file3", file3))]
    seed = _seed_for(seed, sigmf)
    _records.check_datatype(datatype)
    jitter = _args.i32("jitter_us", jitter_us)
    _call("genSatSignals", pos + [rate, ms, jitter, offsets] + [p for _, p in files] + [delays], seed,
          Job(delay_model, threads, progress, datatype=datatype), (files, [_records.signal_bytes(rate, ms)] * 3))
    _records.check_outputs(files, [_records.signal_bytes(rate, ms)] * 3, datatype)
    if sigmf:
        job = {"noise": "none", "jitter_bound_us": min(abs(jitter), (1 << 31) - 1), **_seed_truth(seed),
               "duration_ms": ms, "delay_model": delay_model}
        rows = _split(delays, offsets, (0.0, 0.0), True, (sat1, sat2, sat3), (station1, station2, station3), emitter)
        truth = [_records.station_truth(job, k + 1, d, f, rate, sat, emitter, station1, (g, b, j))
                 for k, ((d, f, g, b, j), sat) in enumerate(zip(rows, (sat1, sat2, sat3)))]
        _records.write_records([p for _, p in files], rate, "station {k} of a 3-station scenario", truth,
                               [station1, station2, station3], datatype=datatype)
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
                             seed: int | None = None, sigmf: bool = True, datatype: str = "ci16_le",
                             delay_model: str = "continuous", threads: int = 0,
                             progress: Callable[[int, int], object] | None = None) -> RefDelays:
    """A reference set (ref_emitter, no jitter) and a measured set; channels 2
    and 3 carry extra base delays of 200 us and 180 us. freq_offsets: channels
    2 and 3 of the measured set, then of the reference set."""
    delays = (ctypes.c_double * 4)()
    pos = _satellites(sat1=sat1, sat2=sat2, sat3=sat3) + _geodetic(
        station1=station1, station2=station2, station3=station3, emitter=emitter, ref_emitter=ref_emitter)
    files = [(k, _args.path(k, v)) for k, v in (("file1", file1), ("file2", file2), ("file3", file3),
                                                 ("ref_file1", ref_file1), ("ref_file2", ref_file2),
                                                 ("ref_file3", ref_file3))]
    rate, ref_rate = _args.i64("sample_rate", sample_rate), _args.i64("ref_sample_rate", ref_sample_rate)
    ms, jitter = _args.i32("duration_ms", duration_ms), _args.i32("jitter_us", jitter_us)
    offsets = _args.doubles("freq_offsets", freq_offsets, 4)
    for k, v in enumerate(offsets):
        _offset(f"freq_offsets[{k}]", v, delay_model)
    seed = _seed_for(seed, sigmf)
    _records.check_datatype(datatype)
    sizes = (files, [_records.signal_bytes(rate, ms)] * 3 + [_records.signal_bytes(ref_rate, ms)] * 3)
    _call("genSatSignalsWithRef", pos + [rate, ref_rate, ms, jitter, offsets] + [p for _, p in files] + [delays],
          seed, Job(delay_model, threads, progress, datatype=datatype), sizes)
    _records.check_outputs(*sizes, datatype)
    if sigmf:
        sats, stations = (sat1, sat2, sat3), (station1, station2, station3)
        sets = [("reference", ref_rate, ref_emitter, delays[2:], offsets[2:], 0, False, files[3:]),
                ("measured", rate, emitter, delays[:2], offsets[:2], min(abs(jitter), (1 << 31) - 1), True,
                 files[:3])]
        for name, r, em, ds, fs, bound, jittered, paths in sets:
            job = {"set": name, "noise": "none", "jitter_bound_us": bound, **_seed_truth(seed), "duration_ms": ms,
                   "delay_model": delay_model}
            rows = _split(ds, fs, (200e-6, 180e-6), jittered, sats, stations, em)
            truth = [_records.station_truth(job, k + 1, d, f, r, sat, em, station1, (g, b, j))
                     for k, ((d, f, g, b, j), sat) in enumerate(zip(rows, sats))]
            _records.write_records([p for _, p in paths], r, "station {k} of a 3-station scenario, " + name + " set",
                                   truth, [station1, station2, station3], datatype=datatype)
    return RefDelays(*delays)


def gen_signals_with_dt_df(file1: PathLike, file2: PathLike, sample_rate: int, duration_ms: int,
                           dt: float, df: float, snr2_db: int, snr1_db: int, *,
                           seed: int | None = None, sigmf: bool = True, datatype: str = "ci16_le",
                           delay_model: str = "continuous", df_rate: float = 0.0, threads: int = 0,
                           progress: Callable[[int, int], object] | None = None) -> None:
    """A pair: file2 is file1's signal delayed by dt seconds and shifted by df
    Hz (drifting by df_rate Hz/s). Note the export's order: snr2_db (file 2) first."""
    files = [("file1", _args.path("file1", file1)), ("file2", _args.path("file2", file2))]
    rate, ms = _args.i64("sample_rate", sample_rate), _args.i32("duration_ms", duration_ms)
    dt, df = _args.finite("dt", dt), _offset("df", df, delay_model)
    snr2, snr1 = _args.i32("snr2_db", snr2_db), _args.i32("snr1_db", snr1_db)
    seed = _seed_for(seed, sigmf)
    _records.check_datatype(datatype)
    _call("genSignalsWithDtDf", [files[0][1], files[1][1], rate, ms, dt, df, snr2, snr1], seed,
          Job(delay_model, threads, progress, df_rate, datatype), (files, [_records.signal_bytes(rate, ms)] * 2))
    _records.check_outputs(files, [_records.signal_bytes(rate, ms)] * 2, datatype)
    if sigmf:
        rows = [(1, 0.0, 0.0, snr1, "the signal"), (2, dt, df, snr2, "the delayed, shifted copy")]
        for (channel, d, f, snr, role), (_, path) in zip(rows, files):
            truth = {"job": "pair", "channel": channel, "delay_s": d, "delay_samples": d * rate,
                     "frequency_offset_hz": _records.number(f), "snr_db": snr, **_seed_truth(seed),
                     "duration_ms": ms, **_drift_truth(channel == 2, df_rate), "delay_model": delay_model}
            _records.write_records([path], rate, "QPSK recording pair, " + role, [truth], datatype=datatype)


def gen_signal_with_dt_df(in_file: PathLike, out_file: PathLike, sample_rate: int, dt: float,
                          df: float, *, sigmf: bool = True, datatype: str = "ci16_le",
                          delay_model: str = "continuous", df_rate: float = 0.0, threads: int = 0,
                          progress: Callable[[int, int], object] | None = None) -> None:
    """Applies dt and df to an existing recording, read in the format its SigMF
    core:datatype names (ci16_le without metadata) at that format's precision:
    continuous, zeros where the recording has no sample; block-circular, in
    blocks of 2^22 samples."""
    src, out = _args.path("in_file", in_file), _args.path("out_file", out_file)
    rate = _args.i64("sample_rate", sample_rate)
    dt, df = _args.finite("dt", dt), _offset("df", df, delay_model)
    if rate <= 0:
        raise ValueError(f"sample_rate: {rate}: the rate must be positive")
    if not os.path.isfile(src):
        raise FileNotFoundError(2, f"in_file: {os.fsdecode(src)} is missing or not a regular file",
                                os.fsdecode(src))
    from .sigmf import find_meta, read_sigmf
    source = read_sigmf(src) if find_meta(src) is not None else None
    in_type = source.datatype if source is not None else "ci16_le"
    if in_type not in _DATATYPES:
        raise ValueError(f"in_file: core:datatype {in_type!r} is not one of {', '.join(_DATATYPES)}")
    samples = os.stat(src).st_size // _STORED[in_type].itemsize
    if samples < 1:
        raise ValueError(f"in_file: {os.fsdecode(src)} holds no sample")
    _records.check_datatype(datatype)
    sizes = ([("out_file", out)], [4 * samples])
    _call("genSignalWithDtDf", [src, out, rate, dt, df], None,
          Job(delay_model, threads, progress, df_rate, datatype, in_type), sizes)
    _records.check_outputs(*sizes, datatype)
    if sigmf:
        truth = {"job": "shift", "source": os.path.basename(os.fsdecode(src)), "delay_s": dt,
                 "delay_samples": dt * rate, "frequency_offset_hz": _records.number(df),
                 **_drift_truth(True, df_rate), "delay_model": delay_model}
        if source is not None and source.sample_rate == rate:
            truth.update(_records.composed_truth(source.truth, dt, df, rate))
        geo = source.geolocation if source is not None else None
        _records.write_records([out], rate, f"'{os.path.basename(os.fsdecode(src))}' delayed and shifted", [truth],
                               [geo], datatype=datatype)


def gen_noizes(out_file: PathLike, sample_rate: int, duration_ms: int, sigma: int, *,
               seed: int | None = None, sigmf: bool = True, datatype: str = "ci16_le", threads: int = 0,
               progress: Callable[[int, int], object] | None = None) -> None:
    """Complex white Gaussian noise, sigma per component in stored units;
    sample_rate * duration_ms / 1000 samples."""
    out = _args.path("out_file", out_file)
    rate, ms, sig = _args.i64("sample_rate", sample_rate), _args.i32("duration_ms", duration_ms), _args.i32(
        "sigma", sigma)
    seed = _seed_for(seed, sigmf)
    _records.check_datatype(datatype)
    sizes = ([("out_file", out)], [4 * (rate * ms // 1000) if rate > 0 and ms > 0 else 0])
    _call("genNoizes", [out, rate, ms, sig], seed, Job(threads=threads, progress=progress, datatype=datatype), sizes)
    _records.check_outputs(*sizes, datatype)
    if sigmf:
        truth = {"job": "noise", "sigma": sig, "duration_ms": ms, **_seed_truth(seed)}
        _records.write_records([out], rate, f"complex white Gaussian noise, sigma {sig} per component", [truth],
                               datatype=datatype)
