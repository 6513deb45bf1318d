#!/usr/bin/env python3
"""One campaign process against GNU parallel shards, and one job alone.

The campaign is bench/campaign_60.json: the base scenario of
bench/base_scenario.json (two stations, 10 Msps, 200 ms) with the emitter
swept over 6 x 10 positions. Each trial makes it once in one process (jobs
side by side as the command chooses) and once as 15 shards of one thread
under GNU parallel, interleaved, into fresh folders; the files of both are
compared byte for byte. Wall time includes starting the processes. Peak RSS
is the one process's, and the largest shard's.

The single job is `corvane scenario bench/base_scenario.json` with a fixed
seed, on one thread and on all, for each command given (e.g. a build of an
earlier commit beside this one).

    /usr/bin/python3 bench/campaign_throughput.py --command build-bench/cli/corvane \
        [--before OLD_CORVANE] [--trials 5]
"""
import argparse
import filecmp
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
BENCH = ROOT / "bench"
SHARDS = 15
JOBS = 60


def load():
    return os.getloadavg()[0]


def timed(argv, cwd):
    """(wall, user, sys, peak RSS MiB) of argv under /usr/bin/time."""
    r = subprocess.run(["/usr/bin/time", "-f", "TIME %e %U %S %M", *argv], cwd=cwd, capture_output=True, text=True,
                       env={k: v for k, v in os.environ.items() if not k.startswith("SLURM_")})
    assert r.returncode == 0, r.stderr
    m = re.findall(r"TIME (\S+) (\S+) (\S+) (\S+)", r.stderr)[-1]
    return float(m[0]), float(m[1]), float(m[2]), float(m[3]) / 1024


def shards(cmd, out):
    argv = ["parallel", "--will-cite", "-j", str(SHARDS), "/usr/bin/time", "-f", "RSS_%M", cmd, "campaign",
            "campaign_60.json", "--out-dir", str(out), "--threads", "1", "--quiet", "--shard", f"{{}}/{SHARDS}",
            ":::", *map(str, range(SHARDS))]
    r = subprocess.run(["/usr/bin/time", "-f", "TOTAL %e %U %S", *argv], cwd=BENCH, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    wall, user, sys_ = map(float, re.search(r"TOTAL (\S+) (\S+) (\S+)", r.stderr).groups())
    rss = max(int(x) for x in re.findall(r"RSS_(\d+)", r.stderr)) / 1024
    return wall, user, sys_, rss


def same_files(a, b):
    for p in sorted(a.glob("job-*/*")):
        if not filecmp.cmp(p, b / p.relative_to(a), shallow=False):
            return False
    return len(list(a.glob("job-*/*"))) == len(list(b.glob("job-*/*"))) == JOBS * 4


def median_row(name, rows, loads):
    w, u, s, r = (statistics.median(x) for x in zip(*rows))
    return f"| {name} | {w:.2f} | {JOBS / w:.1f} | {u:.2f} | {s:.2f} | {r:.0f} | {min(loads):.1f}-{max(loads):.1f} |"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--command", default=str(ROOT / "build-bench" / "cli" / "corvane"))
    ap.add_argument("--before", help="an earlier build's corvane, for the single job")
    ap.add_argument("--trials", type=int, default=5)
    a = ap.parse_args()
    cmd = os.path.abspath(a.command)
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="corvane-throughput-"))
    try:
        one, par, loads_one, loads_par = [], [], [], []
        for t in range(a.trials):
            loads_one.append(load())
            one.append(timed([cmd, "campaign", "campaign_60.json", "--out-dir", str(tmp / f"one{t}"), "--quiet"],
                             BENCH))
            loads_par.append(load())
            par.append(shards(cmd, tmp / f"par{t}"))
            assert same_files(tmp / f"one{t}", tmp / f"par{t}"), "the two runs made different files"
            shutil.rmtree(tmp / f"one{t}")
            shutil.rmtree(tmp / f"par{t}")
        print(f"campaign, median of {a.trials} interleaved trials, files byte-identical in each")
        print("| run | wall s | jobs/s | user s | sys s | peak RSS MiB | load average |")
        print("|---|---:|---:|---:|---:|---:|---|")
        print(median_row("one process, jobs side by side", one, loads_one))
        print(median_row(f"{SHARDS} GNU parallel shards, --threads 1", par, loads_par))
        ratio = statistics.median(p[0] for p in par) / statistics.median(o[0] for o in one)
        print(f"one process at {ratio:.2f}x the shards' throughput")

        print()
        print(f"one job (corvane scenario base_scenario.json --seed 7), median of {a.trials * 2}")
        print("| build | threads | wall s | user s | sys s | peak RSS MiB | load average |")
        print("|---|---|---:|---:|---:|---:|---|")
        builds = [("before", os.path.abspath(a.before))] if a.before else []
        builds.append(("after", cmd))
        for name, c in builds:
            for threads in ("1", "0"):
                rows, loads = [], []
                for t in range(a.trials * 2):
                    loads.append(load())
                    rows.append(timed([c, "scenario", "base_scenario.json", "--seed", "7", "--threads", threads,
                                       "--out-dir", str(tmp / "job"), "--quiet"], BENCH))
                w, u, s, r = (statistics.median(x) for x in zip(*rows))
                label = "1" if threads == "1" else "all"
                print(f"| {name} | {label} | {w:.3f} | {u:.3f} | {s:.3f} | {r:.0f} | "
                      f"{min(loads):.1f}-{max(loads):.1f} |")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
