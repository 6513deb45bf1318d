#!/usr/bin/python3
"""The pair job under both delay models, one thread and all cores: the
corvane command run as its own process, interleaved, median wall time.

  delay_models.py [--corvane build/cli/corvane] [--runs 9]
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

JOB = ["pair", "a.iq", "b.iq", "--rate", "10M", "--duration", "1s", "--dt", "123.4us", "--df", "250",
       "--seed", "1", "--no-sigmf", "-q"]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--corvane", default="build/cli/corvane")
    p.add_argument("--runs", type=int, default=9)
    a = p.parse_args()
    a.corvane = os.path.abspath(a.corvane)
    cores = os.cpu_count() or 1
    cases = [(m, t) for t in (1, cores) for m in ("block-circular", "continuous")]
    times = {c: [] for c in cases}
    with tempfile.TemporaryDirectory() as d:
        for _ in range(a.runs):
            for model, threads in cases:
                t0 = time.perf_counter()
                subprocess.run([a.corvane, *JOB, "--delay-model", model, "--threads", str(threads)], cwd=d,
                               check=True, stdout=subprocess.DEVNULL)
                times[(model, threads)].append((time.perf_counter() - t0) * 1e3)
    print(f"load average {os.getloadavg()[0]:.1f}; {a.runs} interleaved runs; median wall ms")
    print("| threads | block-circular ms | continuous ms | speed, continuous / block-circular |")
    print("|---|---:|---:|---:|")
    for t in (1, cores):
        bc, co = statistics.median(times[("block-circular", t)]), statistics.median(times[("continuous", t)])
        print(f"| {t} | {bc:.1f} | {co:.1f} | {bc / co:.2f}x |")


if __name__ == "__main__":
    main()
