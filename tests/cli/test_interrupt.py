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


def interrupt_when_started(cwd, args, watch):
    p = subprocess.Popen([CLI, *map(str, args)], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while not (pathlib.Path(cwd) / watch).exists() or (pathlib.Path(cwd) / watch).stat().st_size == 0:
        assert p.poll() is None, p.communicate()
        assert time.monotonic() < deadline, "the job never started writing"
        time.sleep(0.005)
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=60)
    return p.returncode, out, err


def test_ctrl_c_removes_new_outputs(corvane):
    rc, out, err = interrupt_when_started(corvane.cwd, ["noise", "n.iq", *LONG], "n.iq")
    assert rc == 130
    assert "interrupted" in err and err.count("\n") == 1
    assert corvane.files() == []


def test_ctrl_c_leaves_an_older_file_empty_and_drops_its_stale_metadata(corvane):
    corvane.ok("noise", "n.iq", "--rate", "1M", "--duration", "10ms")
    size_before = (corvane.cwd / "n.iq").stat().st_size
    # Watch for the job's truncation of the old file, then its first block.
    p = subprocess.Popen([CLI, "noise", "n.iq", *map(str, LONG)], cwd=corvane.cwd, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while (corvane.cwd / "n.iq").stat().st_size <= size_before:
        assert p.poll() is None and time.monotonic() < deadline
        time.sleep(0.005)
    p.send_signal(signal.SIGINT)
    p.communicate(timeout=60)
    assert p.returncode == 130
    assert corvane.files() == ["n.iq"]
    assert (corvane.cwd / "n.iq").stat().st_size == 0


def test_ctrl_c_in_a_scenario_removes_its_files_and_the_folder_it_made(corvane):
    args = ["scenario", "--rate", "10M", "--duration", "100s", "--seed", 1, "-o", "run/one"]
    rc, out, err = interrupt_when_started(corvane.cwd, args, "run/one/station1.sigmf-data")
    assert rc == 130 and "interrupted" in err
    assert corvane.files() == [] and not (corvane.cwd / "run").exists()


def test_ctrl_c_in_another_format_removes_the_scratch_file_too(corvane):
    """With --format cf32_le the job writes a scratch ci16_le file first: it goes with the rest."""
    p = subprocess.Popen([CLI, "noise", "n.iq", *map(str, LONG), "--format", "cf32_le"], cwd=corvane.cwd,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while not [f for f in corvane.cwd.iterdir() if "scratch" in f.name and f.stat().st_size > 0]:
        assert p.poll() is None, p.communicate()
        assert time.monotonic() < deadline, "the job never started writing"
        time.sleep(0.005)
    p.send_signal(signal.SIGINT)
    p.communicate(timeout=60)
    assert p.returncode == 130
    assert corvane.files() == []
