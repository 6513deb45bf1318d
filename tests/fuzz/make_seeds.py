#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: one valid call of each kind
(so that fuzzing starts past the checks) and a few refused ones, in the byte
layout each target reads. Run again after changing a target's layout."""
import pathlib
import struct

here = pathlib.Path(__file__).parent / "corpus"


def u16(n):
    return struct.pack("<H", n)


def blob(data):
    return u16(len(data)) + data


def write(target, name, data):
    d = here / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data)


# fuzz_iq_reader: four read sizes (signed bytes), then the file's bytes.
write("iq_reader", "records", bytes([4, 1, 127, 0]) + blob(bytes(range(64))))
write("iq_reader", "trailing", bytes([3, 0xFF, 2, 5]) + blob(bytes(range(1, 22))))
write("iq_reader", "empty", bytes([0, 0, 0, 0]) + blob(b""))

# fuzz_generators. Pickers: a selector byte, a special when below the table's
# length. Rates: 8 = 8000; durations: 5 = 100 ms; doubles: 3 = 0, 5 = 1e-6,
# 14 = 120; ints: 3 = 10. Positions: 1 = the usual one. Paths: 8 = a new
# file, 3 = /dev/null, 7 = the input. Pointers: 1 = given. A 1 before the
# input of genSignalWithDtDf lets the call run.
SEED = struct.pack("<I", 7)
RATE, MS = bytes([8]), bytes([5])
POS, NEW = bytes([1]), bytes([8])
write("generators", "noise", bytes([1]) + SEED + RATE + MS + NEW + bytes([4]))
write("generators", "sat", bytes([3]) + SEED + RATE + MS + POS * 5 + NEW + NEW + bytes([1]))
write("generators", "triple",
      bytes([5]) + SEED + RATE + MS + POS * 7 + bytes([3]) + bytes([14, 3]) + bytes([1]) + NEW * 3 + bytes([1]))
write("generators", "with_ref",
      bytes([7]) + SEED + RATE + MS + RATE + POS * 8 + bytes([3]) + bytes([14, 3, 5, 3]) + bytes([1]) + NEW * 6
      + bytes([1]))
write("generators", "pair", bytes([9]) + SEED + RATE + MS + NEW + NEW + bytes([5, 14]) + bytes([3, 3]))
write("generators", "shift",
      bytes([10]) + SEED + RATE + MS + bytes([1]) + blob(bytes(range(40))) + bytes([7]) + NEW + bytes([5, 14]))
write("generators", "refused", bytes([2]) + SEED + bytes([0]) + MS + bytes([0]) * 5 + bytes([0, 1, 1]))

# fuzz_merge: export, input rate, output rate, form, multiplier, centres,
# inputs, output. Rates: 5 = 1000, 8 = 612500, 9 = 1e6, 11 = 3062500; form 1
# multiplies the input rate by multiplier 2 = 4, 3 = 5, 5 = 8. Centres: 0 =
# 0 Hz, 1 = +edge, 2 = -edge. Inputs: kind 6 is a pattern repeated to
# length 1 = the least, 4 = four times that, 5 = 512 KiB.
def inputs(count, length):
    return b"".join(bytes([6]) + blob(bytes([k + 1, 2 * k + 3, 0x80, 0x7F])) + bytes([length])
                    for k in range(count))


# A last byte of 1 lets a request with a wide transform of 2^20 points or
# more run (the FFT and grid mergers).
write("merge", "signals", bytes([0, 5, 0, 1, 2, 2, 1]) + inputs(2, 4) + bytes([0, 1]))
write("merge", "signals_ex", bytes([1, 5, 0, 1, 5, 2, 0, 1]) + inputs(3, 4) + bytes([0, 1]))
write("merge", "signals_ex_mn", bytes([2, 9, 0, 1, 3, 2, 0, 1]) + inputs(3, 5) + bytes([0]))
write("merge", "signals_ex_m", bytes([3, 8, 11, 0, 0, 2, 0, 1]) + inputs(3, 1) + bytes([0, 1]))
write("merge", "bad_rates", bytes([2, 15, 16, 0, 0, 5, 6, 0]) + inputs(3, 0) + bytes([6]))
