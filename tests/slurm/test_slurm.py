"""The README's Slurm array script on a real one-node Slurm cluster: its
contiguous, stepped and list forms and with --claim make every job of a
campaign once, with the bytes of a plain run; a run cancelled midway and
resubmitted with another array size finishes the campaign the same way."""
import hashlib
import json
import pathlib
import re
import shutil
import sys
import tempfile
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "campaign"))
import cluster  # noqa: E402
from conftest import CLI, PAIR_BASE, ROOT, job_files, manifest_lines  # noqa: E402,F401

MISSING = cluster.missing()
pytestmark = pytest.mark.skipif(bool(MISSING), reason=f"Slurm is not installed (missing {', '.join(MISSING)}; "
                                                         "scripts/setup.sh installs slurm-wlm and munge)")

# Twenty quick jobs, of two sizes so that claiming has an order to follow.
TWENTY = {"seed": 8, "base": PAIR_BASE,
          "sweeps": [{"key": "emitter.latitude", "range": {"from": 40, "to": 49, "count": 10}},
                     {"key": "duration", "values": ["10ms", "30ms"]}]}
# Twelve jobs of about half a second: a cancel lands in the middle of a run.
SLOW = {"seed": 9, "base": {**PAIR_BASE, "duration": "1500ms"},
        "sweeps": [{"key": "emitter.latitude", "range": {"from": 40, "to": 51, "count": 12}}]}


def readme_script():
    """The array script of the README's Slurm section, as a user would copy it."""
    text = (ROOT / "README.md").read_text()
    scripts = re.findall(r"```sh\n(#!/bin/bash\n.*?#SBATCH --array.*?)```", text, re.S)
    assert len(scripts) == 1, "the README holds one Slurm array script"
    return scripts[0]


def script_for(tmp, campaign, out, claim=False):
    """The README's script with this campaign, folder and command filled in."""
    text = readme_script()
    line = next(l for l in text.splitlines() if l.startswith("corvane campaign"))
    words = line.split()
    words[0], words[2] = CLI, str(campaign)
    words[words.index("--out-dir") + 1] = str(out)
    if claim and "--claim" not in words:
        words.append("--claim")
    path = tmp / f"{out.name}.sh"
    path.write_text(text.replace(line, " ".join(words)))
    return path


@pytest.fixture(scope="module")
def slurm():
    # Under /tmp: the munge and slurmd sockets need paths within the 107 bytes of a socket address.
    folder = tempfile.mkdtemp(prefix="corvane-slurm-")
    c = cluster.Cluster(folder)
    try:
        c.start()
        yield c
    finally:
        c.stop()
        shutil.rmtree(folder, ignore_errors=True)


def made_plainly(folder, name, content, env):
    """The campaign file, and the folder of its plain run (one process, no Slurm)."""
    campaign = folder / name
    campaign.write_text(json.dumps(content))
    plain = folder / "plain"
    cluster.subprocess.run([CLI, "campaign", str(campaign), "--out-dir", str(plain), "--threads", "1"],
                           check=True, capture_output=True, env=env)
    return campaign, plain


def made_once(out, plain):
    """Each job has one line that made it, and the folder holds the plain run's bytes."""
    lines = manifest_lines(out)
    made = sorted(line["job"] for line in lines if "failed" not in line)
    assert made == sorted(set(made)), f"a job was made twice: {made}"
    assert not [line for line in lines if "failed" in line]
    assert job_files(out) == job_files(plain)
    assert not list(out.rglob("*.part"))
    assert all(any(d.iterdir()) for d in out.glob("job-*")), "an empty job folder"
    return made


def task_logs(folder, job):
    return sorted(folder.glob(f"slurm-{job}_*.out"))


def wait_for_workers(folder, job, tasks, timeout=60):
    """Until the command in each task has printed its last line: a cancelled job leaves the queue
    at once, while its tasks still clean up after the signal."""
    deadline = time.monotonic() + timeout
    final = re.compile(r"interrupted; the files this run started were removed|interrupted after the files of this run "
                       r"were completed|\d+ made, \d+ already complete")
    while True:
        logs = task_logs(folder, job)
        done = [log for log in logs if final.search(log.read_text(errors="replace"))]
        if len(done) == tasks:
            return
        assert time.monotonic() < deadline, f"the tasks did not end: {[l.read_text() for l in logs]}"
        time.sleep(0.05)


def test_every_array_form_makes_every_job_once(slurm, tmp_path):
    campaign, plain = made_plainly(tmp_path, "grid.json", TWENTY, slurm.env)
    forms = {"contiguous": ("0-4", False), "stepped": ("1-9:2", False), "list": ("0,3,7", False),
             "throttled": ("0-3%2", False), "claim": ("0-3", True), "more-tasks-than-jobs": ("0-24", False)}
    submitted = {}
    for name, (array, claim) in forms.items():
        out = tmp_path / name
        submitted[name] = slurm.submit(script_for(tmp_path, campaign, out, claim), f"--array={array}", cwd=tmp_path)
    slurm.wait_all()
    for name, job in submitted.items():
        out = tmp_path / name
        assert made_once(out, plain) == list(range(20)), name
        logs = task_logs(tmp_path, job)
        assert logs, f"{name}: no task ran"
        for log in logs:
            text = log.read_text()
            assert re.search(r"\d+ made, \d+ already complete, 0 failed", text), f"{name} {log.name}: {text}"
        manifests = sorted(p.name for p in out.glob("manifest*.jsonl"))
        assert all((out / m).stat().st_size > 0 for m in manifests), f"{name}: an empty manifest"
        if name == "list":
            # Its variables describe no contiguous array: every task claimed instead of taking a share.
            assert manifests == ["manifest-claim.jsonl"]
            assert all("claims jobs instead" in log.read_text() for log in logs)
        if name == "more-tasks-than-jobs":
            assert len(manifests) == 20  # tasks 20-24 had nothing to do and left no manifest


def test_a_cancelled_run_resubmitted_with_another_size_finishes_the_campaign(slurm, tmp_path):
    campaign, plain = made_plainly(tmp_path, "slow.json", SLOW, slurm.env)
    out = tmp_path / "run"
    job = slurm.submit(script_for(tmp_path, campaign, out), "--array=0-1", cwd=tmp_path)
    deadline = time.monotonic() + 120
    while not (out.exists() and manifest_lines(out)):
        assert time.monotonic() < deadline, "no job finished"
        time.sleep(0.05)
    slurm.run("scancel", job)
    slurm.wait_all()
    wait_for_workers(tmp_path, job, 2)
    first = sorted(line["job"] for line in manifest_lines(out))
    assert 0 < len(first) < 12, f"the cancel did not land midway: {first}"
    assert not list(out.rglob("*.part"))
    assert all(any(d.iterdir()) for d in out.glob("job-*")), "the cancel left an empty job folder"
    for name, digest in job_files(out).items():  # what is there is whole
        assert job_files(plain)[name] == digest, name

    again = slurm.submit(script_for(tmp_path, campaign, out), "--array=0-2", cwd=tmp_path)
    slurm.wait_all()
    assert made_once(out, plain) == list(range(12))
    kept = sum(log.read_text().count("complete, kept") for log in task_logs(tmp_path, again))
    assert kept == len(first)  # what the cancelled run finished was not made again
