"""Ctrl-C stops the job between blocks and leaves no file that looks complete."""
import os
import pathlib
import signal
import subprocess
import time

from conftest import CLI

# Long enough that the job is still running when the signal arrives; it is
# stopped within one block, so only a few megabytes are ever written.
LONG = ["--rate", "100M", "--duration", "30s", "--seed", 1]


def writing(cwd):
    """Whether a temporary of the command (.NAME.<hex>.part) holds bytes yet."""
    for t in pathlib.Path(cwd).rglob(".*.part"):
        try:
            if t.stat().st_size > 0:
                return True
        except FileNotFoundError:
            pass
    return False


def interrupt_when_started(cwd, args):
    p = subprocess.Popen([CLI, *map(str, args)], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while not writing(cwd):
        assert p.poll() is None, p.communicate()
        assert time.monotonic() < deadline, "the job never started writing"
        time.sleep(0.005)
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=60)
    return p.returncode, out, err


def test_ctrl_c_removes_new_outputs(corvane):
    rc, out, err = interrupt_when_started(corvane.cwd, ["noise", "n.iq", *LONG])
    assert rc == 130
    assert "interrupted" in err and err.count("\n") == 1
    assert corvane.files() == []


def test_ctrl_c_leaves_an_older_file_and_its_metadata_as_they_were(corvane):
    corvane.ok("noise", "n.iq", "--rate", "1M", "--duration", "10ms")
    before = {name: (corvane.cwd / name).read_bytes() for name in ("n.iq", "n.sigmf-meta")}
    rc, out, err = interrupt_when_started(corvane.cwd, ["noise", "n.iq", *LONG])
    assert rc == 130
    assert corvane.files() == ["n.iq", "n.sigmf-meta"]
    assert {name: (corvane.cwd / name).read_bytes() for name in before} == before


def test_ctrl_c_in_a_scenario_removes_its_files_and_the_folder_it_made(corvane):
    args = ["scenario", "--rate", "10M", "--duration", "100s", "--seed", 1, "-o", "run/one"]
    rc, out, err = interrupt_when_started(corvane.cwd, args)
    assert rc == 130 and "interrupted" in err
    assert corvane.files() == [] and not (corvane.cwd / "run").exists()
