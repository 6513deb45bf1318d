#!/usr/bin/env python3
"""Claiming workers against fixed shards on uneven jobs: 40 jobs whose
durations run from 20 to 200 ms at 4 Msps (two stations, 1 thread each), in a
seeded random order in the campaign file, made by 8 workers at once.

The ideal is the total work divided by 8, the work being the sum of the jobs'
own times (their manifest lines' elapsed_s) in the same run. The measured time
is the wall time from starting the first worker to the last one's exit, so it
includes starting the processes, reading the campaign and checking the jobs.

    /usr/bin/python3 bench/claim_balance.py [--command build/cli/corvane] [--trials 5]
"""
import argparse
import json
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
WORKERS = 8
JOBS = 40


def campaign():
    durations = [20 + round(180 * i / (JOBS - 1)) for i in range(JOBS)]
    random.Random(2024).shuffle(durations)
    return {"seed": 5,
            "base": {"sample_rate": "4M", "duration": "20ms", "satellites": ["geo:7", "geo:10"],
                     "stations": ["8.65,49.87,150", "-3.70,40.42,650"], "emitter": "2.35,48.86,50"},
            "sweeps": [{"key": "duration", "values": [f"{d}ms" for d in durations]}]}


def run(cmd, path, out, mode):
    argv = [cmd, "campaign", str(path), "--out-dir", str(out), "--threads", "1", "--quiet"]
    env = {k: v for k, v in os.environ.items() if not k.startswith("SLURM_")}
    start = time.monotonic()
    procs = [subprocess.Popen(argv + (["--claim"] if mode == "claim" else ["--shard", f"{i}/{WORKERS}"]),
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env) for i in range(WORKERS)]
    for p in procs:
        _, err = p.communicate()
        assert p.returncode == 0, err
    wall = time.monotonic() - start
    lines = [json.loads(t) for m in out.glob("manifest*.jsonl") for t in m.read_text().splitlines()]
    assert sorted(line["job"] for line in lines) == list(range(JOBS))
    work = sum(line["elapsed_s"] for line in lines)
    return wall, work / WORKERS


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--command", default=str(ROOT / "build" / "cli" / "corvane"))
    ap.add_argument("--trials", type=int, default=5)
    a = ap.parse_args()
    folder = pathlib.Path(tempfile.mkdtemp(prefix="corvane-claim-"))
    try:
        path = folder / "uneven.json"
        path.write_text(json.dumps(campaign()))
        results = {"claim": [], "shard": []}
        load = os.getloadavg()[0]
        for t in range(a.trials):
            for mode in ("claim", "shard"):  # interleaved, so that both see the same load
                out = folder / f"{mode}-{t}"
                results[mode].append(run(a.command, path, out, mode))
                shutil.rmtree(out)
        print(f"{WORKERS} workers, {JOBS} jobs of 20-200 ms at 4 Msps; load average {load:.1f} before, "
              f"{os.getloadavg()[0]:.1f} after; median of {a.trials}")
        print("| mode | wall s | ideal s (work / 8) | wall / ideal |")
        print("|---|---:|---:|---:|")
        for mode, rs in results.items():
            ratio = statistics.median(w / i for w, i in rs)
            print(f"| {mode} | {statistics.median(w for w, _ in rs):.3f} | {statistics.median(i for _, i in rs):.3f} "
                  f"| {ratio:.2f} |")
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
