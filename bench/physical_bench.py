#!/usr/bin/python3
"""Physical scenario job timings: a two-receiver moving scenario (a drifting
satellite in the rotating model: time-varying continuous delay, Doppler,
noise on both) against the static model's pair of the same length (constant
delay through the same continuous line), on 1 thread and on all cores.

    bench/physical_bench.py build/cli/corvane [--repeat 5] [--rate 4M] [--duration 4s]

Then sixteen receivers of 1 s at 1 Msps on all cores against writing the
same bytes to the same file system (no sync), measured in the same run.
"All cores" are those the process may run on (taskset narrows them); the
one-thread runs are pinned to one of them. Runs are interleaved.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def scenario(model: str, rate: str, duration: str) -> dict:
    return {
        "epoch": "2026-12-24T12:00:00Z", "duration": duration, "sample_rate": rate, "model": model,
        "emitters": [{"name": "signal", "position": [2.35, 48.86, 50], "uplink_hz": 14.25e9, "symbol_rate": "1M"}],
        "satellites": [{"name": "west", "geo": 10, "lo_hz": 2.3e9},
                       {"name": "east", "position": [41083339.4116, 9484836.2554, 0], "velocity": [0, 0, 3],
                        "lo_hz": 2.3e9}],
        "receivers": [{"site": [8.65, 49.87, 150], "satellite": 0, "centre_hz": 11.95e9, "snr_db": 10},
                      {"site": [-3.7, 40.42, 650], "satellite": 1, "centre_hz": 11.95e9, "snr_db": 10,
                       "clock_ppm": 0.05}],
    }


def sixteen() -> dict:
    s = scenario("rotating-wgs84", "1M", "1s")
    s["emitters"][0]["symbol_rate"] = "250k"
    s["receivers"] = [{"site": [-9 + 2.5 * i, 38 + 1.2 * (i % 7), 100], "satellite": i % 2, "centre_hz": 11.95e9,
                       "snr_db": 10, "clock_ppm": 0.01 * i, "output": f"r{i + 1}.sigmf-data"} for i in range(16)]
    return s


def write_floor(folder: str, files: int, size: int) -> float:
    """Seconds to write `files` files of `size` bytes into a new folder,
    removed afterwards (untimed)."""
    block = os.urandom(1 << 20)
    os.makedirs(folder)
    t0 = time.perf_counter()
    for i in range(files):
        with open(os.path.join(folder, f"floor{i}.bin"), "wb") as f:
            for _ in range(size // len(block)):
                f.write(block)
            f.write(block[: size % len(block)])
    took = time.perf_counter() - t0
    shutil.rmtree(folder)
    return took


def timed_into(cmd: list[str], out: str, pin=None) -> float:
    """Seconds a command writing into the new folder `out` takes (given as
    --out-dir, or as {out} in its arguments); the folder is removed
    afterwards (untimed). Replacing the last run's files instead would time
    their removal too, which on a file system mounted with online discard is
    30 to 40 ms per 64 MB, the same on any number of threads."""
    if any("{out}" in c for c in cmd):
        os.makedirs(out)
        cmd = [c.replace("{out}", out) for c in cmd]
    else:
        cmd = [*cmd, "--out-dir", out]
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, preexec_fn=pin)
    took = time.perf_counter() - t0
    shutil.rmtree(out)
    return took


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--rate", default="4M")
    ap.add_argument("--duration", default="4s")
    a = ap.parse_args()
    load_start = os.getloadavg()[0]
    cores = len(os.sched_getaffinity(0))
    one_core = {max(os.sched_getaffinity(0))}
    times = {}
    with tempfile.TemporaryDirectory() as tmp:
        jobs = []
        for model, label in (("static", "static continuous-delay pair"), ("rotating-wgs84", "moving pair")):
            path = os.path.join(tmp, model + ".json")
            with open(path, "w") as f:
                json.dump(scenario(model, a.rate, a.duration), f)
            jobs += [(label, threads, path) for threads in (1, cores)]
        sixteen_path = os.path.join(tmp, "sixteen.json")
        with open(sixteen_path, "w") as f:
            json.dump(sixteen(), f)
        # Interleaved, so that a change in the machine's load reaches every
        # configuration alike; one thread pinned to one core; each run into
        # a new folder.
        for rep in range(a.repeat):
            for i, (label, threads, path) in enumerate(jobs):
                pin = (lambda: os.sched_setaffinity(0, one_core)) if threads == 1 else None
                cmd = [a.cli, "scenario", path, "--seed", "1", "--threads", str(threads), "-q"]
                times.setdefault((label, threads), []).append(timed_into(cmd, os.path.join(tmp, f"out{rep}-{i}"), pin))
            cmd = [a.cli, "scenario", sixteen_path, "--seed", "1", "--threads", str(cores), "-q"]
            times.setdefault("job", []).append(timed_into(cmd, os.path.join(tmp, f"out16-{rep}")))
            times.setdefault("floor", []).append(write_floor(os.path.join(tmp, f"floor{rep}"), 16, 4_000_000))
    rows = [(label, threads, statistics.median(times[(label, threads)]), min(times[(label, threads)]),
             max(times[(label, threads)])) for label, threads, _ in jobs]
    job, floor = times["job"], times["floor"]
    print(f"| job | threads | median s | min-max s |\n|---|---:|---:|---|")
    for label, threads, med, lo, hi in rows:
        print(f"| {label} | {threads} | {med:.3f} | {lo:.3f}-{hi:.3f} |")
    by = {(r[0], r[1]): r[2] for r in rows}
    print(f"\nmoving / static on 1 thread: {by[('moving pair', 1)] / by[('static continuous-delay pair', 1)]:.2f}; "
          f"moving 1 thread / {cores} threads: {by[('moving pair', 1)] / by[('moving pair', cores)]:.2f}")
    j, w = statistics.median(job), statistics.median(floor)
    print(f"sixteen receivers, 1 s at 1 Msps, {cores} threads: {j:.3f} s; writing the same 64 MB: {w:.3f} s; "
          f"ratio {j / w:.1f}")
    print(f"load average (1 min) at the start {load_start:.1f}, at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
