#!/usr/bin/python3
"""Physical scenario job timings: a two-receiver moving scenario (a drifting
satellite in the rotating model: time-varying continuous delay, Doppler,
noise on both) against the static model's pair of the same length (constant
delay through the same continuous line), on 1 thread and on all cores.

    bench/physical_bench.py build/cli/corvane [--repeat 5] [--rate 4M] [--duration 4s]
"""

import argparse
import json
import os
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


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--rate", default="4M")
    ap.add_argument("--duration", default="4s")
    a = ap.parse_args()
    cores = os.cpu_count()
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for model, label in (("static", "static continuous-delay pair"), ("rotating-wgs84", "moving pair")):
            path = os.path.join(tmp, model + ".json")
            with open(path, "w") as f:
                json.dump(scenario(model, a.rate, a.duration), f)
            for threads in (1, cores):
                times = []
                for _ in range(a.repeat):
                    t0 = time.perf_counter()
                    subprocess.run([a.cli, "scenario", path, "--out-dir", os.path.join(tmp, "out"), "--seed", "1",
                                    "--threads", str(threads), "-q"], check=True, stdout=subprocess.DEVNULL)
                    times.append(time.perf_counter() - t0)
                rows.append((label, threads, statistics.median(times), min(times), max(times)))
    print(f"| job | threads | median s | min-max s |\n|---|---:|---:|---|")
    for label, threads, med, lo, hi in rows:
        print(f"| {label} | {threads} | {med:.3f} | {lo:.3f}-{hi:.3f} |")
    by = {(r[0], r[1]): r[2] for r in rows}
    print(f"\nmoving / static on 1 thread: {by[('moving pair', 1)] / by[('static continuous-delay pair', 1)]:.2f}; "
          f"moving 1 thread / {cores} threads: {by[('moving pair', 1)] / by[('moving pair', cores)]:.2f}")


if __name__ == "__main__":
    main()
