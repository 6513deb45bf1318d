#!/usr/bin/python3
"""Waveform job timings, beside physical_bench.py:

 1. the three-emitter scenario of python/examples/three_emitters.json (8PSK
    at 1.2345 Msym/s, QPSK at 2 Msym/s, a 16APSK burst carrier) at 10 Msps
    for 4 s on two receivers, on all cores, against writing the same bytes
    to the same file system (no sync), measured in the same run;
 2. a QPSK pair made by the waveform synthesiser at a quarter of the rate
    (--modulation qpsk --symbol-rate RATE/4) against the exports' QPSK pair
    of the same rate and length (the job as it was before waveforms).

    bench/waveform_bench.py build/cli/corvane [--repeat 5] [--duration 4s]
        [--pair-only] [--pair-threads N] [--pin CPU]

--pair-only times the pairs alone; --pair-threads gives them --threads N,
--pin runs them on that one CPU. The two pairs alternate run by run.
"""

import argparse
import json
import os
import statistics
import tempfile
from pathlib import Path

from physical_bench import timed_into, write_floor  # the same floor and runs, beside it

ROOT = Path(__file__).resolve().parents[1]


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--duration", default="4s")
    ap.add_argument("--pair-rate", default="10M")
    ap.add_argument("--pair-only", action="store_true")
    ap.add_argument("--pair-threads", type=int)
    ap.add_argument("--pin", type=int)
    a = ap.parse_args()
    pin = (lambda: os.sched_setaffinity(0, {a.pin})) if a.pin is not None else None
    cores = os.cpu_count()
    load = os.getloadavg()[0]
    spec = json.loads((ROOT / "python" / "examples" / "three_emitters.json").read_text())
    spec["duration"] = a.duration
    seconds = float(a.duration.rstrip("s"))
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "three.json")
        Path(path).write_text(json.dumps(spec))
        job, floor = [], []
        for rep in range(0 if a.pair_only else a.repeat):
            job.append(timed_into([a.cli, "scenario", path, "--threads", str(cores), "-q"],
                                  os.path.join(tmp, f"out{rep}")))
            floor.append(write_floor(os.path.join(tmp, f"floor{rep}"), 2, int(10e6 * seconds) * 4))
        pair = [a.cli, "pair", "{out}/a.iq", "{out}/b.iq", "--rate", a.pair_rate,
                "--duration", a.duration, "--dt", "12.5us", "--df", "120", "--seed", "1", "-q"]
        if a.pair_threads:
            pair += ["--threads", str(a.pair_threads)]
        rate = float(a.pair_rate.rstrip("M")) * 1e6
        before, synth = [], []
        for rep in range(a.repeat):
            before.append(timed_into(pair, os.path.join(tmp, f"before{rep}"), pin))
            synth.append(timed_into(pair + ["--modulation", "qpsk", "--symbol-rate", repr(rate / 4)],
                                    os.path.join(tmp, f"synth{rep}"), pin))
    mb = 2 * int(10e6 * seconds) * 4 / 1e6
    print(f"load average before and after: {load:.1f}, {os.getloadavg()[0]:.1f} (1 min)")
    if job:
        j, w = statistics.median(job), statistics.median(floor)
        print(f"three emitters, 10 Msps, {a.duration}, two receivers, {cores} threads: {j:.3f} s "
              f"(min {min(job):.3f}); writing the same {mb:.0f} MB: {w:.3f} s; ratio {j / w:.1f}")
    b, s = statistics.median(before), statistics.median(synth)
    where = (f"{a.pair_threads or cores} threads" + (f" on CPU {a.pin}" if a.pin is not None else ""))
    print(f"pair at {a.pair_rate} for {a.duration}, {where}: exports' QPSK {b:.3f} s "
          f"(min {min(before):.3f}, max {max(before):.3f}), synthesised QPSK at rate/4 {s:.3f} s "
          f"(min {min(synth):.3f}, max {max(synth):.3f}); ratio {s / b:.2f}; "
          f"synthesised faster in {sum(x < y for x, y in zip(synth, before))} of {len(synth)} pairs of runs")


if __name__ == "__main__":
    main()
