"""A system that refuses threads (RLIMIT_NPROC, which binds only an unprivileged user: the command runs as an
unused uid in a child) never aborts the command: the job runs on the threads started, the command says so where the
worker pool was short, and what it writes is the bytes of an unlimited run."""
import os
import re
import shutil
import subprocess

import pytest

from conftest import CLI

SHORT = ["--rate", "10M", "--duration", "100ms"]
CASES = {
    "noise": ["noise", "o.iq", *SHORT, "--seed", 1],
    "pair": ["pair", "o.iq", "o2.iq", *SHORT, "--seed", 1],
    "scenario": ["scenario", *SHORT, "--seed", 1, "-o", "."],
    "shift": ["shift", "in.iq", "o.iq", "--dt", "3us"],
    "merge": ["merge", "in.iq@-15M", "in2.iq@12M", "--output-rate", "40M", "-o", "o.iq"],
}
# Jobs whose worker pool wants more threads than 2 or 3 processes allow: the shortfall is reported.
REPORTED = {"noise", "shift", "merge"}

needs_root = pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("setpriv") or not shutil.which("prlimit"),
                                reason="needs root, setpriv and prlimit to run unprivileged under a thread limit")


def unprivileged_with(nproc, cwd, args, uid):
    # A user of its own: RLIMIT_NPROC counts every process of the user, so tests run at once must not share one.
    return subprocess.run(["prlimit", f"--nproc={nproc}", "setpriv", f"--reuid={uid}", f"--regid={uid}",
                           "--clear-groups", CLI, *map(str, args), "--threads", "64", "-q"],
                          cwd=cwd, capture_output=True, text=True, timeout=240)


def outputs(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir() if p.name not in ("in.iq", "in2.iq", "in.sigmf-meta",
                                                                               "in2.sigmf-meta")}


@needs_root
@pytest.mark.parametrize("nproc", [2, 3, 6])
@pytest.mark.parametrize("case", list(CASES))
def test_refused_threads_never_abort(corvane, tmp_path, case, nproc):
    free, limited = tmp_path / "free", tmp_path / "limited"
    for folder in (free, limited):
        folder.mkdir()
        subprocess.run([CLI, "noise", "in.iq", *map(str, SHORT), "--seed", "5"], cwd=folder, check=True,
                       capture_output=True)
        subprocess.run([CLI, "noise", "in2.iq", *map(str, SHORT), "--seed", "6"], cwd=folder, check=True,
                       capture_output=True)
    os.chmod(limited, 0o777)
    subprocess.run([CLI, *map(str, CASES[case]), "-q"], cwd=free, check=True, capture_output=True)
    uid = 61000 + 10 * list(CASES).index(case) + nproc
    r = unprivileged_with(nproc, limited, CASES[case], uid)
    assert r.returncode == 0, f"exit {r.returncode}: {r.stderr}"
    produced = outputs(limited)
    assert produced.keys() == outputs(free).keys()
    assert all(produced[n] == b for n, b in outputs(free).items() if n.endswith(".iq"))
    notes = [line for line in r.stderr.splitlines() if "fewer threads" in line]
    assert len(notes) == 1 if case in REPORTED and nproc <= 3 else len(notes) <= 1, r.stderr
    if notes:
        assert "the system started" in notes[0] and "of" in notes[0], notes


# Paths that start threads beside a worker pool that did start: each goes on with the threads it got and
# says so, as a short pool does. (arguments, thread limit, fewest threads the path that fell short plans)
FALLBACKS = {
    "noise streams' draws": (["noise", "o.iq", *SHORT, "--seed", 1, "--threads", 3], 2, 1),
    "merge reading ahead": (["merge", "in.iq@-15M", "in2.iq@12M", "--output-rate", "40M", "-o", "o.iq",
                             "--threads", 2], 2, 1),
}


@needs_root
@pytest.mark.parametrize("case", list(FALLBACKS))
def test_every_thread_that_falls_back_is_reported(corvane, tmp_path, case):
    args, nproc, planned = FALLBACKS[case]
    free, limited = tmp_path / "free", tmp_path / "limited"
    for folder in (free, limited):
        folder.mkdir()
        for name, seed in (("in.iq", 5), ("in2.iq", 6)):
            subprocess.run([CLI, "noise", name, *map(str, SHORT), "--seed", str(seed)], cwd=folder, check=True,
                           capture_output=True)
    os.chmod(limited, 0o777)
    subprocess.run([CLI, *map(str, args), "-q"], cwd=free, check=True, capture_output=True)
    uid = 61500 + list(FALLBACKS).index(case)
    r = subprocess.run(["prlimit", f"--nproc={nproc}", "setpriv", f"--reuid={uid}", f"--regid={uid}",
                        "--clear-groups", CLI, *map(str, args), "-q"], cwd=limited, capture_output=True, text=True,
                       timeout=240)
    assert r.returncode == 0, f"exit {r.returncode}: {r.stderr}"
    notes = [line for line in r.stderr.splitlines() if "fewer threads" in line]
    assert len(notes) == 1, r.stderr
    shortfall = re.fullmatch(rf"corvane: note: {args[0]} ran on fewer threads than planned: "
                             r"the system started (\d+) of (\d+)", notes[0])
    assert shortfall and int(shortfall[1]) < int(shortfall[2]) and int(shortfall[2]) >= planned, notes
    assert outputs(limited).keys() == outputs(free).keys()
    assert all(outputs(limited)[n] == b for n, b in outputs(free).items() if n.endswith(".iq"))
