"""Finding and loading libcorvane.so, and the C prototypes of its exports."""

from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path

_i32, _i64, _u32 = ctypes.c_int32, ctypes.c_int64, ctypes.c_uint32
_dp, _cp = ctypes.POINTER(ctypes.c_double), ctypes.c_char_p

# Argument types of every export. The seeded forms take their twin's
# arguments and a trailing seed.
_GEN_SAT_SIGNAL = [_dp] * 5 + [_i64, _i32, _cp, _cp, _dp]
_GEN_SAT_SIGNALS = [_dp] * 7 + [_i64, _i32, _i32, _dp, _cp, _cp, _cp, _dp]
_GEN_SAT_SIGNALS_WITH_REF = [_dp] * 8 + [_i64, _i64, _i32, _i32, _dp] + [_cp] * 6 + [_dp]
_GEN_SIGNALS_WITH_DT_DF = [_cp, _cp, _i64, _i32, ctypes.c_double, ctypes.c_double, _i32, _i32]
_DOUBLE = ctypes.c_double

# The progress callback of the options: (user, done, total) -> non-zero stops.
PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int64, ctypes.c_int64)
DELAY_CONTINUOUS, DELAY_BLOCK_CIRCULAR = 0, 1
# What the corvane_ entry points return.
STATUS_OK, STATUS_INVALID, STATUS_FILE, STATUS_RESOURCE, STATUS_INTERRUPTED, STATUS_INTERNAL = range(6)


class Options(ctypes.Structure):
    """corvane_options of corvane_options.h."""
    _fields_ = [("size", _u32), ("use_seed", _u32), ("seed", _u32), ("threads", _i32),
                ("progress", PROGRESS), ("user", ctypes.c_void_p), ("delay_model", _i32),
                ("datatype", _i32), ("input_datatype", _i32), ("reserved_int", _i32 * 5), ("freq_drift_hz_per_s", _DOUBLE), ("reserved_real", _DOUBLE * 7)]


OPTIONS_POINTER = ctypes.POINTER(Options)
# corvane_run_scenario's structs are passed as opaque pointers here; their
# layouts are those of corvane_scenario.h.
SCENARIO_POINTER = ctypes.c_void_p
TRUTH_POINTER = ctypes.c_void_p
# The corvane_ forms: the job's arguments, the options, the message buffer.
_WITH_OPTIONS = [OPTIONS_POINTER, ctypes.c_char_p, ctypes.c_size_t]
_MERGE2 = [_i64, _cp, _i64, _cp, _i64, _i64, _cp]
_MERGE3 = [_i64, _cp, _i64, _cp, _i64, _cp, _i64, _i64, _cp]

PROTOTYPES: dict[str, tuple[list, object]] = {
    "genSatSignal": (_GEN_SAT_SIGNAL, None),
    "genSatSignalSeeded": (_GEN_SAT_SIGNAL + [_u32], None),
    "genSatSignals": (_GEN_SAT_SIGNALS, None),
    "genSatSignalsSeeded": (_GEN_SAT_SIGNALS + [_u32], None),
    "genSatSignalsWithRef": (_GEN_SAT_SIGNALS_WITH_REF, None),
    "genSatSignalsWithRefSeeded": (_GEN_SAT_SIGNALS_WITH_REF + [_u32], None),
    "genSignalsWithDtDf": (_GEN_SIGNALS_WITH_DT_DF, None),
    "genSignalsWithDtDfSeeded": (_GEN_SIGNALS_WITH_DT_DF + [_u32], None),
    "genSignalWithDtDf": ([_cp, _cp, _i64, ctypes.c_double, ctypes.c_double], None),
    "genNoizes": ([_cp, _i64, _i32, _i32], None),
    "genNoizesSeeded": ([_cp, _i64, _i32, _i32, _u32], None),
    "mergeSignals": (_MERGE2, _i32),
    "mergeSignalsEx": (_MERGE3, _i32),
    "mergeSignalsEx_MN": (_MERGE3, _i32),
    "mergeSignalsEx_M": (_MERGE3, _i32),
    "corvaneCheckGeodetic": ([_dp, ctypes.c_char_p, _i32], _i32),
    "corvaneCheckSatellite": ([_dp, ctypes.c_char_p, _i32], _i32),
    "corvane_options_init": ([OPTIONS_POINTER], None),
    "corvane_pair": (_GEN_SIGNALS_WITH_DT_DF + _WITH_OPTIONS, _i32),
    "corvane_shift": ([_cp, _cp, _i64, _DOUBLE, _DOUBLE] + _WITH_OPTIONS, _i32),
    "corvane_sat_signal": (_GEN_SAT_SIGNAL + _WITH_OPTIONS, _i32),
    "corvane_sat_signals": (_GEN_SAT_SIGNALS + _WITH_OPTIONS, _i32),
    "corvane_sat_signals_with_ref": (_GEN_SAT_SIGNALS_WITH_REF + _WITH_OPTIONS, _i32),
    "corvane_noise": ([_cp, _i64, _i32, _i32] + _WITH_OPTIONS, _i32),
    "corvane_run_scenario": ([SCENARIO_POINTER, OPTIONS_POINTER, TRUTH_POINTER, ctypes.c_size_t,
                              ctypes.c_char_p, ctypes.c_size_t], _i32),
}

_NAMES = ("libcorvane.so", "libcorvane.so.0")


class LibraryError(OSError):
    """libcorvane could not be found or lacks an export."""


def candidates() -> list[Path]:
    """Where the library is looked for, in order, after CORVANE_LIBRARY."""
    here = Path(__file__).resolve().parent
    repo = here.parent.parent  # python/corvane -> the repository, when run from a checkout
    found = [here / n for n in _NAMES]
    for tree in ("build", "build-test"):
        found += [repo / tree / n for n in _NAMES]
    return found


def _open() -> ctypes.CDLL:
    explicit = os.environ.get("CORVANE_LIBRARY")
    if explicit:
        # A named library that fails to load is an error, not a reason to
        # quietly pick up some other build.
        try:
            return ctypes.CDLL(explicit)
        except OSError as e:
            raise LibraryError(f"CORVANE_LIBRARY={explicit}: {e}") from e
    for path in candidates():
        if path.is_file():
            return ctypes.CDLL(str(path))
    try:  # installed with the library (cmake --install): the dynamic loader's path
        return ctypes.CDLL("libcorvane.so.0")
    except OSError:
        pass
    tried = ", ".join(str(p) for p in candidates()[::2])
    raise LibraryError(f"libcorvane.so not found: set CORVANE_LIBRARY, or build it (tried {tried})")


_lock = threading.Lock()
_lib: ctypes.CDLL | None = None
_functions: dict[str, ctypes._CFuncPtr] = {}


def library() -> ctypes.CDLL:
    """The loaded library (loaded on first use)."""
    global _lib
    with _lock:
        if _lib is None:
            _lib = _open()
        return _lib


def function(name: str):
    """The export `name` with its prototype set; LibraryError if this build lacks it."""
    fn = _functions.get(name)
    if fn is not None:
        return fn
    lib = library()
    try:
        fn = getattr(lib, name)
    except AttributeError:
        raise LibraryError(f"{lib._name} does not export {name} (not built in this version)") from None
    fn.argtypes, fn.restype = PROTOTYPES[name]
    _functions[name] = fn
    return fn


def has(name: str) -> bool:
    """True when the loaded library exports `name`."""
    try:
        function(name)
        return True
    except LibraryError:
        return False


def path() -> str:
    """The file the library was loaded from (as given to the loader)."""
    return library()._name
