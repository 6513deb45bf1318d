"""Runs the real `corvane campaign` (CORVANE_CLI, else build/cli/corvane) in a fresh folder per test."""
import json
import pathlib
import sys

import pytest

# harness.py runs the command; geometry.py writes the path delay out from its formula.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "cli"))
from harness import CLI, ROOT, Corvane  # noqa: E402,F401  (the tests import CLI from here)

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


def job_files(folder):
    """relative name -> SHA-256 of every file in the job folders of `folder`, hashed here."""
    import hashlib

    folder = pathlib.Path(folder)
    return {str(p.relative_to(folder)): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted(folder.glob("job-*/**/*")) if p.is_file()}


def latest_by_job(lines):
    """job -> its last line (a job made again has several)."""
    return {line["job"]: line for line in lines}
