"""Resuming: a killed or interrupted shard run again finishes the campaign
with the same bytes, keeps what was finished and makes no job twice."""
import json
import signal
import subprocess
import time

import pytest

from conftest import CLI, PAIR_BASE, by_job, manifest_lines

# Short and long jobs alternate, so a kill after job 0's line lands in job 1.
KILLABLE = {
    "seed": 77, "base": PAIR_BASE,
    "sweeps": [{"key": "emitter.latitude", "values": [45, 50]},
               {"key": "duration", "values": ["10ms", "1500ms"]}],
}


def start(corvane, path, *options):
    return subprocess.Popen([CLI, "campaign", str(path), "--threads", "1", *options], cwd=corvane.cwd,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def wait_for_lines(manifest, n, proc, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if manifest.exists() and manifest.read_text().count("\n") >= n:
            return
        assert proc.poll() is None, f"the run ended first: {proc.communicate()}"
        time.sleep(0.002)
    raise AssertionError("no manifest line appeared")


def stamps(folder):
    return {p.name: (p.stat().st_ino, p.stat().st_mtime_ns) for p in folder.iterdir()}


@pytest.mark.parametrize("how", [signal.SIGKILL, signal.SIGTERM])
def test_a_shard_stopped_midway_and_run_again_completes_with_the_same_bytes(corvane, how):
    path = corvane.write("c.json", KILLABLE)
    corvane.ok("campaign", path, "--out-dir", "reference", "--shard", "0/1", "--threads", "1")
    reference = by_job(manifest_lines(corvane.cwd / "reference"))

    manifest = corvane.cwd / "run" / "manifest-shard-0-of-1.jsonl"
    proc = start(corvane, path, "--out-dir", "run", "--shard", "0/1")
    wait_for_lines(manifest, 1, proc)
    proc.send_signal(how)
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == (-signal.SIGKILL if how == signal.SIGKILL else 130), err
    assert [line["job"] for line in manifest_lines(corvane.cwd / "run")] == [0]
    job1 = corvane.cwd / "run" / "job-1"
    left = sorted(p.name for p in job1.iterdir()) if job1.exists() else []
    # Nothing of the unfinished job has a final name; an interrupt also removes its partial files.
    assert all(name.endswith(".part") for name in left), left
    if how == signal.SIGTERM:
        assert left == [] and "interrupted" in err
        assert not job1.exists()  # nor its folder, left empty
    before = stamps(corvane.cwd / "run" / "job-0")

    r = corvane.ok("campaign", path, "--out-dir", "run", "--shard", "0/1", "--threads", "1")
    assert "job 0: complete, kept" in r.stdout and "3 made, 1 already complete, 0 failed" in r.stdout
    assert stamps(corvane.cwd / "run" / "job-0") == before  # not made again
    lines = manifest_lines(corvane.cwd / "run")
    assert sorted(line["job"] for line in lines) == [0, 1, 2, 3]  # each once
    run = {n: (seed, files, truth) for n, (seed, files, truth) in by_job(lines).items()}
    assert run == reference
    assert not list((corvane.cwd / "run").rglob("*.part"))

    # A third run has nothing left to do.
    r = corvane.ok("campaign", path, "--out-dir", "run", "--shard", "0/1")
    assert "0 made, 4 already complete" in r.stdout
    assert len(manifest_lines(corvane.cwd / "run")) == 4


def test_a_job_whose_files_no_longer_match_is_made_again(corvane):
    path = corvane.write("c.json", {**KILLABLE, "sweeps": KILLABLE["sweeps"][:1]})
    corvane.ok("campaign", path)
    out = corvane.cwd / "c.out"
    original = by_job(manifest_lines(out))

    # Same size, one byte changed: only the hash tells.
    data = out / "job-0" / "station2.sigmf-data"
    raw = bytearray(data.read_bytes())
    raw[1000] ^= 1
    data.write_bytes(bytes(raw))
    r = corvane.ok("campaign", path, "--check", "size")
    assert "0 made, 2 already complete" in r.stdout
    r = corvane.ok("campaign", path)
    assert "job 0: made" in r.stdout and "job 1: complete, kept" in r.stdout
    (out / "job-1" / "station1.sigmf-meta").unlink()
    r = corvane.ok("campaign", path)
    assert "job 1: made" in r.stdout

    lines = manifest_lines(out)
    # The first run made both side by side, in either order; the later line supersedes.
    assert sorted(line["job"] for line in lines[:2]) == [0, 1] and [line["job"] for line in lines[2:]] == [0, 1]
    assert by_job(lines[2:]) == original

    # Remade through another manifest without metadata, the job's new line
    # holds for runs without metadata only: a line vouches for exactly the
    # job's outputs, so a normal run makes it again with its metadata.
    (out / "job-0" / "station1.sigmf-meta").unlink()
    assert "job 0: made" in corvane.ok("campaign", path, "--jobs", "0", "--no-sigmf").stdout
    (remade,) = manifest_lines(out, "manifest-jobs.jsonl")
    assert {o["file"]: o["sha256"] for o in remade["outputs"]} == \
        {f: h for f, (_, h) in original[0][1].items() if f.endswith((".iq", ".sigmf-data"))}
    assert "job 0: complete, kept" in corvane.ok("campaign", path, "--jobs", "0", "--no-sigmf").stdout
    r = corvane.ok("campaign", path)
    assert "made again" in r.stdout and "1 made, 1 already complete" in r.stdout
    assert (out / "job-0" / "station1.sigmf-meta").exists()
    assert by_job(manifest_lines(out, "manifest.jsonl")[-1:]) == {0: original[0]}


def test_a_torn_manifest_line_is_passed_over_and_ended(corvane):
    path = corvane.write("c.json", {**KILLABLE, "sweeps": KILLABLE["sweeps"][:1]})
    corvane.ok("campaign", path, "--jobs", "0")
    manifest = corvane.cwd / "c.out" / "manifest-jobs.jsonl"
    whole = manifest.read_text()
    torn = whole[: len(whole) // 2]  # a line cut short by a kill
    with open(manifest, "a") as f:
        f.write(torn)
    r = corvane.ok("campaign", path, "--jobs", "0,1")
    assert "job 0: complete, kept" in r.stdout
    text = manifest.read_text().splitlines()
    assert text[:2] == [whole.strip(), torn] and len(text) == 3
    assert json.loads(text[2])["job"] == 1


def test_concurrent_runs_sharing_one_manifest_write_whole_lines(corvane):
    c = {**KILLABLE, "sweeps": [{"key": "emitter.longitude", "range": {"from": 0, "to": 1.5, "step": 0.1}}]}
    path = corvane.write("c.json", c)
    procs = [start(corvane, path, "--jobs", str(j), "--out-dir", "out", "--manifest", "out.jsonl")
             for j in range(16)]
    for p in procs:
        _, err = p.communicate(timeout=120)
        assert p.returncode == 0, err
    lines = manifest_lines(corvane.cwd, "out.jsonl")
    assert sorted(line["job"] for line in lines) == list(range(16))
    assert len((corvane.cwd / "out.jsonl").read_text().splitlines()) == 16  # and each parsed whole
