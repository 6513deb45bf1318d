"""What a re-run keeps is what the campaign now asks for: a job is kept only
when its manifest line carries the job's own fingerprint and exactly its
files, intact; failures are recorded and the rest goes on; locked jobs are
never made twice."""
import copy
import json
import os
import subprocess
import tempfile

import pytest

from conftest import CLI, PAIR_BASE, job_files, latest_by_job, manifest_lines

FOUR = {
    "seed": 11, "base": PAIR_BASE,
    "sweeps": [{"key": "emitter.latitude", "values": [45, 50]}, {"key": "snr", "values": [0, 10]}],
}


def edited(change):
    c = copy.deepcopy(FOUR)
    change(c)
    return c


def set_base(key, value):
    return lambda c: c["base"].__setitem__(key, value)


def set_sweep(k, values):
    return lambda c: c["sweeps"][k].__setitem__("values", values)


# An edit, and the jobs whose scenario it leaves as they were (kept; every other is made again).
EDITS = [
    ("duration", set_base("duration", "8ms"), set()),
    ("seed", lambda c: c.__setitem__("seed", 12), set()),
    ("sweep extended", set_sweep(1, [0, 5, 10, 15, 20]), {0}),  # job 0 is still latitude 45, snr 0
    ("ten to eleven values", set_sweep(1, [0, 10] + [20] * 9), {0, 1}),
    ("a value the sweeps override", set_base("emitter", "2.35,30,50"), {0, 1, 2, 3}),  # latitude swept over it
    ("an added base key", set_base("description", "renamed"), set()),  # the whole scenario counts
]


@pytest.mark.parametrize("change, unchanged", [e[1:] for e in EDITS], ids=[e[0] for e in EDITS])
def test_an_edited_campaign_makes_again_every_job_it_changed(corvane, change, unchanged):
    corvane.ok("campaign", corvane.write("c.json", FOUR), "--out-dir", "run", "--threads", "1")
    new = edited(change)
    path = corvane.write("c.json", new)
    r = corvane.ok("campaign", path, "--out-dir", "run", "--threads", "1")
    count = int(corvane.ok("campaign", path, "--count").stdout)
    for n in range(count):
        expected = "complete, kept" if n in unchanged else (
            "campaign changed, made again" if n < 4 else "made in")
        assert f"job {n}: {expected}" in r.stdout, r.stdout
    # The resumed folder holds what a fresh run of the edited campaign makes.
    corvane.ok("campaign", path, "--out-dir", "fresh", "--threads", "1")
    run, fresh = job_files(corvane.cwd / "run"), job_files(corvane.cwd / "fresh")
    assert {f: h for f, h in run.items() if int(f.split("/")[0][4:]) < count} == fresh
    # Folder names never depend on the count.
    assert sorted(p.name for p in (corvane.cwd / "fresh").glob("job-*")) == sorted(f"job-{n}" for n in range(count))
    listed = {j["job"]: j["parameters"] for j in map(json.loads, corvane.ok(
        "campaign", path, "--list", "--json").stdout.splitlines())}
    for n, line in latest_by_job(manifest_lines(corvane.cwd / "run")).items():
        if n < count:
            assert line["parameters"] == listed[n]


def forge_metadata_only(line, out):
    for o in line["outputs"]:
        if o["file"].endswith(".iq"):
            (out / o["file"]).unlink()
    line["outputs"] = [o for o in line["outputs"] if o["file"].endswith(".sigmf-meta")]


def forge_foreign_file(line, out):
    import hashlib

    (out / "job-0" / "station1.sigmf-data").unlink()
    victim = out.parent / "elsewhere.bin"
    victim.write_bytes(b"not a recording")
    line["outputs"][0] = {"file": "../elsewhere.bin", "bytes": victim.stat().st_size,
                          "sha256": hashlib.sha256(victim.read_bytes()).hexdigest()}


def forge_no_outputs(line, out):
    (out / "job-0" / "station1.sigmf-data").unlink()
    line["outputs"] = []


def forge_fingerprint(line, out):
    (out / "job-0" / "station1.sigmf-data").write_bytes(b"\0" * 40000)  # the same size, other bytes
    for o in line["outputs"]:
        o["sha256"] = __import__("hashlib").sha256((out / o["file"]).read_bytes()).hexdigest()
    line["fingerprint"] = "0" * 64


def forge_deep(line, out):
    line["extra"] = "DEEP"  # the true line, but for a value nested 100000 deep


# Each forges job 0's line, which then is the only line of job 0.
FORGED = [("metadata files only", forge_metadata_only), ("a file outside the job", forge_foreign_file),
          ("no outputs", forge_no_outputs), ("another fingerprint", forge_fingerprint),
          ("nested 100000 deep", forge_deep)]


@pytest.mark.parametrize("forge", [f[1] for f in FORGED], ids=[f[0] for f in FORGED])
def test_a_forged_manifest_line_keeps_nothing(corvane, forge):
    path = corvane.write("c.json", FOUR)
    corvane.ok("campaign", path, "--jobs", "0,1", "--out-dir", "ref")
    corvane.ok("campaign", path, "--jobs", "0,1")
    out = corvane.cwd / "c.out"
    (line, other) = sorted(manifest_lines(out), key=lambda line: line["job"])  # jobs made side by side
    (out / "manifest-jobs.jsonl").write_text(json.dumps(other) + "\n")
    forge(line, out)
    text = json.dumps(line).replace('"DEEP"', "[" * 100000 + "]" * 100000)
    with open(out / "manifest-forged.jsonl", "w") as f:
        f.write(text + "\n")
    r = corvane.ok("campaign", path, "--jobs", "0,1")
    assert "job 0: made" in r.stdout and "job 1: complete, kept" in r.stdout, r.stdout
    assert job_files(out) == job_files(corvane.cwd / "ref")


def test_a_job_that_fails_at_run_time_is_recorded_and_the_rest_goes_on(corvane):
    # Each height alone is checked against the base; 1e308 m passes as a number and fails when made.
    c = {**FOUR, "sweeps": [{"key": "emitter.height", "values": [150, 1e308, 150, 1e308]}]}
    path = corvane.write("c.json", c)
    r = corvane("campaign", path)
    assert r.returncode == 1, r.stderr
    assert "jobs 1, 3 failed (2 of 4)" in r.stderr and "job 1: " in r.stderr
    assert "2 made, 0 already complete, 2 failed" in r.stdout
    out = corvane.cwd / "c.out"
    lines = latest_by_job(manifest_lines(out))
    assert sorted(lines) == [0, 1, 2, 3]
    for n in (1, 3):
        assert lines[n]["outputs"] == [] and lines[n]["failed"] and len(lines[n]["fingerprint"]) == 64
        assert not (out / f"job-{n}").exists()  # no empty folder
    assert lines[0]["fingerprint"] != lines[2]["fingerprint"]  # another seed
    r = corvane("campaign", path)
    assert r.returncode == 1
    assert "job 1: failed before, made again" in r.stdout and "job 0: complete, kept" in r.stdout


def big_campaign(count):
    return {**FOUR, "sweeps": [{"key": "emitter.longitude", "range": {"from": 0, "to": 1, "count": count}},
                               {"key": "emitter.latitude", "range": {"from": 40, "to": 41, "count": count}}]}


def run_measured(*args):
    """Runs the command and returns (exit code, stdout, stderr, peak resident MiB). The peak is
    measured rather than capped by an address-space limit, under which a sanitized build (whose
    shadow memory reserves terabytes of addresses) cannot start."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        p = subprocess.Popen([CLI, *args], stdout=out, stderr=err, text=True)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return p.returncode, out.read(), err.read(), usage.ru_maxrss / 1024


def test_job_ranges_are_counted_and_listed_without_being_expanded(corvane):
    path = corvane.write("c.json", big_campaign(65536))  # 2^32 jobs
    def run(*a):
        code, out, err, peak = run_measured("campaign", str(path), *a)
        assert code == 0 and peak < 512, (a, code, peak, err)  # ranges, never lists of jobs
        return out
    assert run("--count", "--jobs", "0-4294967294") == "4294967295\n"
    assert run("--count", "--jobs", "5-9,0-4294967295,7") == "4294967296\n"
    out = run("--list", "--json", "--jobs", "4294967293-4294967295,3")
    assert [json.loads(t)["job"] for t in out.splitlines()] == [3, 4294967293, 4294967294, 4294967295]
    assert json.loads(out.splitlines()[-1])["folder"] == "job-4294967295"


def test_a_run_that_makes_nothing_leaves_no_manifest_nor_folder(corvane):
    path = corvane.write("c.json", FOUR)
    corvane.ok("campaign", path)
    out = corvane.cwd / "c.out"
    before = sorted(p.name for p in out.iterdir())
    assert "0 made, 1 already complete" in corvane.ok("campaign", path, "--jobs", "2").stdout
    assert "0 made, 0 already complete" in corvane.ok("campaign", path, "--shard", "7/8").stdout
    assert sorted(p.name for p in out.iterdir()) == before == [".corvane-locks", "job-0", "job-1", "job-2", "job-3",
                                                               "manifest.jsonl"]


def test_processes_sharing_one_shard_make_every_job_once(corvane):
    # Jobs long enough (150 ms at 2 Msps) that the three processes meet on them.
    c = {**FOUR, "base": {**PAIR_BASE, "sample_rate": "2M", "duration": "150ms"},
         "sweeps": [{"key": "emitter.latitude", "values": [44, 45, 46, 47, 48, 49]}]}
    path = corvane.write("c.json", c)
    corvane.ok("campaign", path, "--out-dir", "ref", "--threads", "1")
    procs = [subprocess.Popen([CLI, "campaign", str(path), "--shard", "0/1", "--threads", "1", "--out-dir", "run"],
                              cwd=corvane.cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
             for _ in range(3)]
    outs = [p.communicate(timeout=120) for p in procs]
    assert [p.returncode for p in procs] == [0, 0, 0], outs
    lines = manifest_lines(corvane.cwd / "run")
    assert sorted(line["job"] for line in lines) == list(range(6))  # each made once
    assert sum(o.count(": made in") for o, _ in outs) == 6
    assert job_files(corvane.cwd / "run") == job_files(corvane.cwd / "ref")
    for line in lines:
        for o in line["outputs"]:
            assert (corvane.cwd / "run" / o["file"]).stat().st_size == o["bytes"]


def test_beyond_a_million_chosen_jobs_each_is_checked_as_it_is_made(corvane):
    # Each value alone makes a scenario; job 0 (1 ms at 4 ksps: 4 samples) does not.
    c = {**FOUR, "sweeps": [{"key": "emitter.longitude", "range": {"from": 0, "to": 1, "count": 1000001}},
                            {"key": "duration", "values": ["1ms", "10ms"]},
                            {"key": "sample_rate", "values": ["4k", "1M"]}]}
    path = corvane.write("c.json", c)
    r = corvane("campaign", path, "--jobs", "0-3")
    assert r.returncode == 2 and "job 0" in r.stderr  # few enough: checked before anything is written
    assert corvane.files() == ["c.json"]

    proc = subprocess.Popen([CLI, "campaign", str(path), "--jobs", "0-1000000", "--threads", "1"], cwd=corvane.cwd,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    manifest = corvane.cwd / "c.out" / "manifest-jobs.jsonl"
    from test_resume import wait_for_lines

    wait_for_lines(manifest, 3, proc)
    proc.terminate()
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == 130, err
    lines = manifest_lines(corvane.cwd / "c.out")
    assert lines[0]["job"] == 0 and "12 samples" in lines[0]["failed"] and lines[0]["outputs"] == []
    assert [line["job"] for line in lines[1:3]] == [1, 2] and all(line["outputs"] for line in lines[1:3])
    assert "job 0: " in err
