#!/usr/bin/python3
"""The pair job of 10 Msps and 4 s in each stored format, against one or
more builds of the corvane command (an older one before the newer, say):
each run its own process, interleaved, median wall time, with the time to
write the same bytes with dd in the same folder as the floor.

  stored_formats.py [--corvane build/cli/corvane ...] [--runs 3] [--dir DIR] [--threads N]
"""
import argparse
import os
import resource
import statistics
import subprocess
import tempfile
import time

JOB = ["pair", "a.iq", "b.iq", "--rate", "10M", "--duration", "4s", "--dt", "123.4us", "--df", "250",
       "--seed", "1", "-q"]
FORMATS = {"ci16_le": 4, "cf32_le": 8, "ci8": 2}  # bytes per sample
SAMPLES = 40_000_000


def timed(args, cwd, cpu=None):
    """Wall seconds of one run; its CPU seconds (user and system) appended to `cpu`."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if cpu is not None:
        cpu.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return wall


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--corvane", nargs="+", default=["build/cli/corvane"])
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--dir", default=None, help="folder to write in (default: a temporary one)")
    p.add_argument("--threads", type=int, default=0, help="the job's --threads (0: as many as pay)")
    a = p.parse_args()
    builds = [os.path.abspath(c) for c in a.corvane]
    times = {(b, f): [] for b in builds for f in FORMATS}
    cpu = {(b, f): [] for b in builds for f in FORMATS}
    floor = {f: [] for f in FORMATS}
    with tempfile.TemporaryDirectory(dir=a.dir) as d:
        for _ in range(a.runs):
            for f, size in FORMATS.items():
                mib = SAMPLES * size // (1 << 20)
                floor[f].append(sum(timed(["dd", "if=/dev/zero", f"of={n}", "bs=1M", f"count={mib}"], d)
                                    for n in ("a.iq", "b.iq")))
                for b in builds:
                    times[(b, f)].append(timed([b, *JOB, "--format", f, "--threads", str(a.threads)], d,
                                               cpu[(b, f)]))
    print(f"load average {os.getloadavg()[0]:.1f}; {a.runs} interleaved runs; --threads {a.threads}; median wall s "
          f"(CPU s); two files of {SAMPLES} samples")
    print("| format | bytes written | dd floor s | " + " | ".join(f"build {k + 1} s" for k in range(len(builds))) + " |")
    print("|---|---:|---:|" + "---:|" * len(builds))
    for f, size in FORMATS.items():
        cells = " | ".join(f"{statistics.median(times[(b, f)]):.2f} ({statistics.median(cpu[(b, f)]):.2f})"
                           for b in builds)
        print(f"| {f} | {2 * SAMPLES * size / 1e6:.0f} MB | {statistics.median(floor[f]):.2f} | {cells} |")
    for k, b in enumerate(builds):
        print(f"build {k + 1}: {b}")


if __name__ == "__main__":
    main()
