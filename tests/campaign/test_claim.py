"""Claiming workers: any number of `--claim` processes finish a campaign
together, each job made once, the largest first, a job that failed in this
run left for the next one."""
import subprocess

from conftest import CLI, PAIR_BASE, job_files, latest_by_job, manifest_lines

# Twelve jobs of 2 to 12 x 10 ms at 1 Msps, in no order of size.
UNEVEN = {
    "seed": 31, "base": PAIR_BASE,
    "sweeps": [{"key": "duration", "values": ["40ms", "120ms", "20ms", "80ms", "60ms", "100ms"]},
               {"key": "sample_rate", "values": ["1M", "2M"]}],
}
SAMPLES = [d * r for d in (40, 120, 20, 80, 60, 100) for r in (1, 2)]


def workers(corvane, path, n, *options, env=None):
    procs = [subprocess.Popen([CLI, "campaign", str(path), "--claim", "--threads", "1", *options], cwd=corvane.cwd,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
             for _ in range(n)]
    return [(p.wait(timeout=240), *p.communicate()) for p in procs]


def test_claiming_workers_make_every_job_once_with_the_bytes_of_a_plain_run(corvane):
    path = corvane.write("c.json", UNEVEN)
    corvane.ok("campaign", path, "--out-dir", "plain", "--threads", "1")
    results = workers(corvane, path, 4, "--out-dir", "run")
    assert [rc for rc, _, _ in results] == [0] * 4, results
    lines = manifest_lines(corvane.cwd / "run")
    assert sorted(line["job"] for line in lines) == list(range(12))
    assert sum(out.count(": made in") for _, out, _ in results) == 12
    assert job_files(corvane.cwd / "run") == job_files(corvane.cwd / "plain")
    assert sorted(p.name for p in (corvane.cwd / "run").glob("manifest*")) == ["manifest-claim.jsonl"]

    # Run again, the workers find nothing to do and write nothing.
    results = workers(corvane, path, 2, "--out-dir", "run")
    assert all(rc == 0 and ": made in" not in out for rc, out, _ in results)
    assert len(manifest_lines(corvane.cwd / "run")) == 12


def test_a_worker_claims_the_largest_job_first(corvane):
    path = corvane.write("c.json", UNEVEN)
    corvane.ok("campaign", path, "--claim", "--threads", "1")
    order = [line["job"] for line in manifest_lines(corvane.cwd / "c.out")]
    assert order == sorted(range(12), key=lambda j: (-SAMPLES[j], j))
    # --jobs narrows what is claimed.
    corvane.ok("campaign", path, "--claim", "--jobs", "0-3", "--out-dir", "some")
    assert sorted(latest_by_job(manifest_lines(corvane.cwd / "some"))) == [0, 1, 2, 3]


def test_a_job_that_failed_in_this_run_is_not_claimed_again(corvane):
    c = {**UNEVEN, "sweeps": [{"key": "emitter.height", "values": [150, 1e308, 150, 150, 150, 150]}]}
    path = corvane.write("c.json", c)
    env = {**__import__("os").environ, "SLURM_ARRAY_JOB_ID": "4242"}  # one run: an array's tasks share it
    results = workers(corvane, path, 3, env=env)
    assert sorted(rc for rc, _, _ in results) == [0, 0, 1], results
    failures = [line for line in manifest_lines(corvane.cwd / "c.out") if "failed" in line]
    assert [line["job"] for line in failures] == [1] and failures[0]["run"] == "4242"
    assert sorted(latest_by_job(manifest_lines(corvane.cwd / "c.out"))) == list(range(6))
    # A later run (another array, or none) tries it again.
    r = corvane("campaign", path, "--claim")
    assert r.returncode == 1 and "job 1: failed before, made again" in r.stdout
    assert "5 already complete, 1 failed, 0 taken by other workers" in r.stdout


def test_claim_and_shard_are_refused_together(corvane):
    r = corvane("campaign", corvane.write("c.json", UNEVEN), "--claim", "--shard", "0/2")
    assert r.returncode == 2 and "give --claim or --shard" in r.stderr


def test_a_killed_worker_releases_its_job_and_a_later_worker_makes_it(corvane):
    import signal

    from test_resume import wait_for_lines

    c = {**UNEVEN, "base": {**PAIR_BASE, "duration": "600ms"},
         "sweeps": [{"key": "emitter.latitude", "values": [40, 41, 42, 43, 44, 45]}]}
    path = corvane.write("c.json", c)
    corvane.ok("campaign", path, "--out-dir", "plain", "--threads", "1")
    procs = [subprocess.Popen([CLI, "campaign", str(path), "--claim", "--threads", "1"], cwd=corvane.cwd,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for _ in range(2)]
    wait_for_lines(corvane.cwd / "c.out" / "manifest-claim.jsonl", 1, procs[0])
    procs[0].send_signal(signal.SIGKILL)
    procs[0].communicate(timeout=60)
    _, err = procs[1].communicate(timeout=120)
    assert procs[1].returncode == 0, err
    r = corvane.ok("campaign", path, "--claim", "--threads", "1")
    assert "0 failed" in r.stdout
    lines = manifest_lines(corvane.cwd / "c.out")
    assert sorted(line["job"] for line in lines) == list(range(6))  # each made once, the killed one later
    assert job_files(corvane.cwd / "c.out") == job_files(corvane.cwd / "plain")  # no .part left either
