"""The merge exports: two or three recordings at input_rate into one at
output_rate, input k centred at centre_k Hz. A rejected request raises
MergeError with the library's code and a sentence saying what is wrong."""

from __future__ import annotations

import enum
import os
from collections.abc import Sequence

from . import _args, _lib
from ._args import PathLike


class MergeResult(enum.IntEnum):
    OK = 0
    FILE_ERROR = 1
    TOO_SHORT = 2
    BAND_OUTSIDE = 3
    BANDS_OVERLAP = 4
    BAD_RATES = 5
    RESOURCE_ERROR = 6


class MergeError(Exception):
    """A merge the library refused or could not complete; `code` is its MergeResult."""

    def __init__(self, code: MergeResult, reason: str):
        super().__init__(reason)
        self.code = code
        self.reason = reason


_RATE_RULES = {
    "mergeSignals": "output rate must be the input rate times a power of two",
    "mergeSignalsEx": "output rate must be the input rate times a power of two",
    "mergeSignalsEx_MN": "output rate must be the input rate times a whole number of at least 4",
    "mergeSignalsEx_M": "output rate must be a multiple of 3062500 whose quotient divides the input rate, "
                        "and at least 4 times the input rate",
}


def _size(p: bytes) -> int | None:
    try:
        st = os.stat(p)
    except OSError:
        return None
    return st.st_size if os.path.isfile(p) else None


def _reason(export: str, code: MergeResult, input_rate: int, inputs: Sequence[tuple[bytes, int]],
            output_rate: int, out: bytes) -> str:
    """The code as a sentence, with the particulars worked out from the request."""
    half, out_half = input_rate // 2, output_rate // 2
    if code == MergeResult.BAD_RATES:
        return f"rates {input_rate} -> {output_rate} not admissible: {_RATE_RULES[export]}"
    if code == MergeResult.BAND_OUTSIDE:
        for k, (_, c) in enumerate(inputs, 1):
            if c - half < -out_half or c + half > out_half:
                return (f"band {k} ({c - half} to {c + half} Hz) reaches beyond the output band "
                        f"(-{out_half} to {out_half} Hz)")
        return "a band cannot be placed inside the output spectrum (it touches an edge with an odd input rate)"
    if code == MergeResult.BANDS_OVERLAP:
        for a in range(len(inputs)):
            for b in range(a + 1, len(inputs)):
                apart = abs(inputs[a][1] - inputs[b][1])
                if apart <= 2 * half:
                    how = "touch" if apart == 2 * half else "overlap"
                    return (f"bands {a + 1} and {b + 1} {how} (centres {inputs[a][1]} and "
                            f"{inputs[b][1]} Hz, each band {2 * half} Hz wide)")
        return "two bands overlap"
    if code == MergeResult.FILE_ERROR:
        for k, (p, _) in enumerate(inputs, 1):
            if _size(p) is None:
                return f"input {k} ({os.fsdecode(p)}) is missing or not a regular file"
        return (f"an input could not be read completely, or the output {os.fsdecode(out)} could not be "
                f"written or names an input")
    if code == MergeResult.TOO_SHORT:
        sizes = [s for s in (_size(p) for p, _ in inputs) if s is not None]
        # The rule counts 0.1 x input_rate bytes: 25 ms of 4-byte samples at any rate.
        lasts = f"lasts {min(sizes) / 4 / input_rate * 1e3:.6g} ms" if sizes else "is too short"
        return f"the shortest input {lasts} at the input rate; at least 25 ms are needed"
    if code == MergeResult.RESOURCE_ERROR:
        return "memory or a transform plan is unavailable"
    return f"unknown merge result {int(code)}"


def _merge(export: str, input_rate: int, inputs: list[tuple[PathLike, int]], output_rate: int,
           out_file: PathLike) -> None:
    ir, orate = _args.i64("input_rate", input_rate), _args.i64("output_rate", output_rate)
    ins = [(_args.path(f"in_file{k}", p), _args.i64(f"centre_freq{k}", c)) for k, (p, c) in enumerate(inputs, 1)]
    out = _args.path("out_file", out_file)
    flat = [x for pair in ins for x in pair]
    code = _lib.function(export)(ir, *flat, orate, out)
    if code != MergeResult.OK:
        try:
            result = MergeResult(code)
        except ValueError:
            raise MergeError(code, f"unknown merge result {code}") from None
        raise MergeError(result, _reason(export, result, ir, ins, orate, out))


def merge_signals(input_rate: int, in_file1: PathLike, centre_freq1: int, in_file2: PathLike,
                  centre_freq2: int, output_rate: int, out_file: PathLike) -> None:
    """Two inputs, FFT engine; output_rate = input_rate x 2^k."""
    _merge("mergeSignals", input_rate, [(in_file1, centre_freq1), (in_file2, centre_freq2)], output_rate,
           out_file)


def merge_signals_ex(input_rate: int, in_file1: PathLike, centre_freq1: int, in_file2: PathLike,
                     centre_freq2: int, in_file3: PathLike, centre_freq3: int, output_rate: int,
                     out_file: PathLike) -> None:
    """Three inputs, FFT engine; output_rate = input_rate x 2^k."""
    _merge("mergeSignalsEx", input_rate,
           [(in_file1, centre_freq1), (in_file2, centre_freq2), (in_file3, centre_freq3)], output_rate, out_file)


def merge_signals_ex_mn(input_rate: int, in_file1: PathLike, centre_freq1: int, in_file2: PathLike,
                        centre_freq2: int, in_file3: PathLike, centre_freq3: int, output_rate: int,
                        out_file: PathLike) -> None:
    """Three inputs, DFT engine; output_rate = input_rate x m, m >= 4."""
    _merge("mergeSignalsEx_MN", input_rate,
           [(in_file1, centre_freq1), (in_file2, centre_freq2), (in_file3, centre_freq3)], output_rate, out_file)


def merge_signals_ex_m(input_rate: int, in_file1: PathLike, centre_freq1: int, in_file2: PathLike,
                       centre_freq2: int, in_file3: PathLike, centre_freq3: int, output_rate: int,
                       out_file: PathLike) -> None:
    """Three inputs, DFT engine on a 3062500 Hz grid (see corvane.h for its scaling)."""
    _merge("mergeSignalsEx_M", input_rate,
           [(in_file1, centre_freq1), (in_file2, centre_freq2), (in_file3, centre_freq3)], output_rate, out_file)
