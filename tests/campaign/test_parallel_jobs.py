"""Jobs side by side in one process: the same files and manifest lines as
one job at a time and as GNU parallel shards, and a run stopped midway that
resumes to the same bytes."""
import json
import shutil
import signal
import subprocess

import pytest

from conftest import CLI, PAIR_BASE, SMALL_CAMPAIGN, job_files, latest_by_job, manifest_lines
from test_resume import stamps, wait_for_lines


def line_set(folder):
    """Every manifest line of `folder` but for its elapsed_s, as a set of texts (order may differ)."""
    texts = [json.dumps({k: v for k, v in line.items() if k != "elapsed_s"}, sort_keys=True)
             for line in manifest_lines(folder)]
    assert len(texts) == len(set(texts)), "a job recorded twice"
    return set(texts)


# (name, options, what the run's first line says of its jobs at once)
MODES = [
    ("one at a time", ["--parallel-jobs", "1"], None),
    ("chosen", [], "4 jobs at once, 1 thread each"),
    ("five at once", ["--parallel-jobs", "5"], "5 jobs at once, 1 thread each"),
    ("claiming, three at once", ["--claim", "--parallel-jobs", "3"], "3 jobs at once, 1 thread each"),
    ("two at once, two threads each", ["--parallel-jobs", "2"], "2 jobs at once, 2 threads each"),
]


def test_jobs_side_by_side_make_the_bytes_and_lines_of_one_at_a_time_and_of_shards(corvane):
    path = corvane.write("c.json", SMALL_CAMPAIGN)
    assert shutil.which("parallel"), "GNU parallel is needed (scripts/setup.sh installs it)"
    subprocess.run(["parallel", "--will-cite", "--halt", "now,fail=1", CLI, "campaign", str(path), "--out-dir",
                    "sharded", "--threads", "1", "--shard", "{}/3", ":::", "0", "1", "2"],
                   cwd=corvane.cwd, check=True, capture_output=True, timeout=240)
    files, lines = job_files(corvane.cwd / "sharded"), line_set(corvane.cwd / "sharded")
    assert len(lines) == 12 and len(files) == 48
    for name, options, said in MODES:
        out = name.replace(" ", "-").replace(",", "")
        r = corvane.ok("campaign", path, "--out-dir", out, "--threads", "4", *options)
        first = r.stdout.splitlines()[0]
        assert (said in first) if said else "at once" not in first, (name, first)
        assert "12 made, 0 already complete, 0 failed" in r.stdout, name
        assert job_files(corvane.cwd / out) == files, name
        assert line_set(corvane.cwd / out) == lines, name


# Eight jobs long enough that a signal after the first line finds others being made.
STOPPABLE = {"seed": 91, "base": {**PAIR_BASE, "duration": "1000ms"},
             "sweeps": [{"key": "emitter.latitude", "range": {"from": 44, "to": 51, "step": 1}}]}


@pytest.mark.parametrize("how", [signal.SIGINT, signal.SIGKILL], ids=["SIGINT", "SIGKILL"])
def test_jobs_side_by_side_stopped_midway_resume_to_the_same_bytes(corvane, how):
    path = corvane.write("c.json", STOPPABLE)
    corvane.ok("campaign", path, "--out-dir", "reference", "--parallel-jobs", "1", "--threads", "1")
    reference = {n: {k: v for k, v in line.items() if k != "elapsed_s"}
                 for n, line in latest_by_job(manifest_lines(corvane.cwd / "reference")).items()}

    run = corvane.cwd / "run"
    proc = subprocess.Popen([CLI, "campaign", str(path), "--out-dir", "run", "--threads", "4",
                             "--parallel-jobs", "4"], cwd=corvane.cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    wait_for_lines(run / "manifest.jsonl", 1, proc)
    proc.send_signal(how)
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == (-signal.SIGKILL if how == signal.SIGKILL else 130), err
    done = {line["job"] for line in manifest_lines(run)}
    assert 1 <= len(done) < 8
    # A kill may land between a job's last rename and its line: the line,
    # not the files, says what is finished, so that job is made again.
    if how == signal.SIGINT:  # each job stops at a block or finishes with its line
        assert "interrupted" in err
        assert not list(run.rglob("*.part"))
        assert {int(f.name[4:]) for f in run.glob("job-*")} == done  # no empty folder either
    kept = {n: stamps(run / f"job-{n}") for n in done}

    r = corvane.ok("campaign", path, "--out-dir", "run", "--threads", "4", "--parallel-jobs", "4")
    assert f"{8 - len(done)} made, {len(done)} already complete, 0 failed" in r.stdout
    assert {n: stamps(run / f"job-{n}") for n in done} == kept  # not made again
    lines = manifest_lines(run)
    assert sorted(line["job"] for line in lines) == list(range(8))  # each once
    assert {line["job"]: {k: v for k, v in line.items() if k != "elapsed_s"} for line in lines} == reference
    assert job_files(run) == job_files(corvane.cwd / "reference")
    assert not list(run.rglob("*.part"))


def test_the_python_face_runs_jobs_side_by_side_without_a_client(corvane):
    from corvane import campaign

    path = corvane.write("c.json", SMALL_CAMPAIGN)
    corvane.ok("campaign", path, "--out-dir", "single", "--parallel-jobs", "1", "--threads", "1")
    returned = campaign.run(path, out_dir=corvane.cwd / "local", parallel_jobs=3, threads=3,
                            jobs=[0, 1, 2, 3, 7, 9, 10, 11])
    assert [line["job"] for line in returned] == [0, 1, 2, 3, 7, 9, 10, 11]
    single = latest_by_job(manifest_lines(corvane.cwd / "single"))
    for line in returned:
        assert line["outputs"] == single[line["job"]]["outputs"]
    assert returned == sorted(manifest_lines(corvane.cwd / "local", "manifest-dask.jsonl"), key=lambda x: x["job"])
    # Run again, every job is kept and its line returned as it stands.
    assert campaign.run(path, out_dir=corvane.cwd / "local", parallel_jobs=3,
                        jobs=[0, 1, 2, 3, 7, 9, 10, 11]) == returned
    with pytest.raises(ValueError):
        campaign.run(path, object(), parallel_jobs=2)


def test_progress_on_a_terminal_counts_jobs(corvane):
    from test_progress import run_on_terminal  # tests/cli, on the path through conftest

    path = corvane.write("c.json", SMALL_CAMPAIGN)
    rc, err = run_on_terminal(corvane.cwd, ["campaign", path, "--threads", "3"])
    assert rc == 0, err
    assert "campaign: 12 of 12 jobs" in err and "jobs/s" in err and "left" in err
    assert "MS/s" not in err  # no bar of a single job while three run at once
    assert err.rstrip().endswith("\x1b[K")  # cleared at the end
    rc, err = run_on_terminal(corvane.cwd, ["campaign", path, "--out-dir", "q", "--quiet"])
    assert rc == 0 and err == ""
