#!/usr/bin/python3
"""The pair job of 10 Msps and 4 s in each stored format, against one or
more builds of the corvane command (an older one before the newer, say):
each run its own process, interleaved, median wall time, with the time to
write the same bytes with dd in the same folder as the floor. With --read,
the jobs that read such files instead: a shift of one file and a merge of
both into 40 Msps, each input in the format, the outputs in ci16_le (the
inputs made once per format by the first build, untimed).

  stored_formats.py [--corvane build/cli/corvane ...] [--runs 3] [--dir DIR] [--threads N] [--read]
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
# The readers of the pair's files, and the ci16_le bytes each writes.
READERS = {"shift": (["shift", "a.iq", "s.iq", "--dt", "2.5us", "--df", "-300", "-q"], 4 * SAMPLES),
           "merge": (["merge", "a.iq@-10M", "b.iq@10M", "--output-rate", "40M", "-o", "m.iq", "-q"], 16 * SAMPLES)}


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


def dd_floor(d, names, mib):
    return sum(timed(["dd", "if=/dev/zero", f"of={n}", "bs=1M", f"count={mib}"], d) for n in names)


def print_table(title, rows, builds, times, cpu, floor):
    print(title)
    print("| job | format | bytes written | dd floor s | " + " | ".join(f"build {k + 1} s" for k in range(len(builds)))
          + " |")
    print("|---|---|---:|---:|" + "---:|" * len(builds))
    for job, f, written in rows:
        cells = " | ".join(f"{statistics.median(times[(b, job, f)]):.2f} ({statistics.median(cpu[(b, job, f)]):.2f})"
                           for b in builds)
        print(f"| {job} | {f} | {written / 1e6:.0f} MB | {statistics.median(floor[(job, f)]):.2f} | {cells} |")
    for k, b in enumerate(builds):
        print(f"build {k + 1}: {b}")


def read_jobs(a, builds, d):
    """Shift and merge of the pair's files in each format, every build in turn."""
    keys = [(job, f) for f in FORMATS for job in READERS]
    times = {(b, *k): [] for b in builds for k in keys}
    cpu = {(b, *k): [] for b in builds for k in keys}
    floor = {k: [] for k in keys}
    for f in FORMATS:
        sub = os.path.join(d, f)
        os.mkdir(sub)
        timed([builds[0], *JOB, "--format", f], sub)
    for _ in range(a.runs):
        for job, f in keys:
            args, written = READERS[job]
            sub = os.path.join(d, f)
            floor[(job, f)].append(dd_floor(sub, ["floor.iq"], written // (1 << 20)))
            for b in builds:
                times[(b, job, f)].append(timed([b, *args, "--threads", str(a.threads)], sub, cpu[(b, job, f)]))
    rows = [(job, f, READERS[job][1]) for job, f in keys]
    print_table(f"load average {os.getloadavg()[0]:.1f}; {a.runs} interleaved runs; --threads {a.threads}; median "
                f"wall s (CPU s); inputs of {SAMPLES} samples in the format, outputs ci16_le", rows, builds, times,
                cpu, floor)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--corvane", nargs="+", default=["build/cli/corvane"])
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--dir", default=None, help="folder to write in (default: a temporary one)")
    p.add_argument("--threads", type=int, default=0, help="the job's --threads (0: as many as pay)")
    p.add_argument("--read", action="store_true", help="time shift and merge of files in each format instead")
    a = p.parse_args()
    builds = [os.path.abspath(c) for c in a.corvane]
    if a.read:
        with tempfile.TemporaryDirectory(dir=a.dir) as d:
            read_jobs(a, builds, d)
        return
    times = {(b, "pair", f): [] for b in builds for f in FORMATS}
    cpu = {(b, "pair", f): [] for b in builds for f in FORMATS}
    floor = {("pair", f): [] for f in FORMATS}
    with tempfile.TemporaryDirectory(dir=a.dir) as d:
        for _ in range(a.runs):
            for f, size in FORMATS.items():
                floor[("pair", f)].append(dd_floor(d, ("a.iq", "b.iq"), SAMPLES * size // (1 << 20)))
                for b in builds:
                    times[(b, "pair", f)].append(timed([b, *JOB, "--format", f, "--threads", str(a.threads)], d,
                                                       cpu[(b, "pair", f)]))
    rows = [("pair", f, 2 * SAMPLES * size) for f, size in FORMATS.items()]
    print_table(f"load average {os.getloadavg()[0]:.1f}; {a.runs} interleaved runs; --threads {a.threads}; median "
                f"wall s (CPU s); two files of {SAMPLES} samples", rows, builds, times, cpu, floor)

if __name__ == "__main__":
    main()
