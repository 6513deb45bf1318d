"""Runs the real `corvane campaign` (CORVANE_CLI, else build/cli/corvane) in a fresh folder per test."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CLI = os.environ.get("CORVANE_CLI") or str(ROOT / "build" / "cli" / "corvane")
sys.path.insert(0, str(ROOT / "tests" / "cli"))  # geometry.py: the path delay written out from its formula
sys.path.insert(0, str(ROOT / "python"))

# Two stations; the swept snr makes each job a recording pair with the geometric delay.
PAIR_BASE = {
    "sample_rate": "1M", "duration": "10ms", "satellites": ["geo:7", "geo:10"],
    "stations": ["8.65,49.87,150", "-3.70,40.42,650"], "emitter": "2.35,48.86,50",
}

# Twelve jobs of 10 ms: satellite 2 at two longitudes x three SNRs x two frequency offsets.
SMALL_CAMPAIGN = {
    "description": "twelve small jobs", "seed": 20240601, "base": PAIR_BASE,
    "sweeps": [
        {"key": "satellites[1].longitude", "values": [10, 12.5]},
        {"key": "snr", "values": [0, 10, 30]},
        {"key": "frequency_offset", "range": {"from": -500, "to": 500, "step": 1000}},
    ],
}


def splitmix64(x):
    z = (x + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
    return z ^ (z >> 31)


def job_seed(campaign_seed, job):
    """The documented derivation, written out independently of the command."""
    return splitmix64((splitmix64(campaign_seed) + job) & 0xFFFFFFFFFFFFFFFF) >> 32


class Corvane:
    def __init__(self, cwd):
        self.cwd = pathlib.Path(cwd)

    def __call__(self, *args, env=None, **kw):
        full_env = dict(os.environ)
        for k in list(full_env):
            if k.startswith("SLURM_"):
                del full_env[k]
        full_env.update(env or {})
        return subprocess.run([CLI, *map(str, args)], cwd=self.cwd, env=full_env, capture_output=True,
                              text=True, timeout=240, **kw)

    def ok(self, *args, **kw):
        r = self(*args, **kw)
        assert r.returncode == 0, f"exit {r.returncode}\nstdout: {r.stdout}\nstderr: {r.stderr}"
        return r

    def write(self, name, campaign):
        path = self.cwd / name
        path.write_text(json.dumps(campaign))
        return path

    def files(self):
        return sorted(str(p.relative_to(self.cwd)) for p in self.cwd.rglob("*") if p.is_file())


@pytest.fixture
def corvane(tmp_path):
    return Corvane(tmp_path)


def manifest_lines(folder, pattern="manifest*.jsonl"):
    """Every line of every manifest in `folder`, as dicts."""
    lines = []
    for path in sorted(pathlib.Path(folder).glob(pattern)):
        lines += [json.loads(t) for t in path.read_text().splitlines() if t.strip()]
    return lines


def by_job(lines):
    """job -> (seed, {file: (bytes, sha256)}, truth); each job once."""
    jobs = {}
    for line in lines:
        assert line["job"] not in jobs, f"job {line['job']} recorded twice"
        jobs[line["job"]] = (line["seed"], {o["file"]: (o["bytes"], o["sha256"]) for o in line["outputs"]},
                             line["truth"])
    return jobs


THREE_BASE = {**PAIR_BASE, "satellites": ["geo:7", "geo:10", "geo:13"],
              "stations": PAIR_BASE["stations"] + ["12.5,41.9,20"]}
