"""Ctrl-C stops the job between blocks and leaves no file that looks complete."""
import json
import os
import pathlib
import re
import signal
import stat
import subprocess
import time

import numpy as np
import pytest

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
    sent = time.monotonic()
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=60)
    print(f"{args[0]}: SIGINT in a job to exit {(time.monotonic() - sent) * 1e3:.1f} ms")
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
    args = ["scenario", "--builtin", "stations", "--rate", "10M", "--duration", "100s", "--seed", 1, "-o", "run/one"]
    rc, out, err = interrupt_when_started(corvane.cwd, args)
    assert rc == 130 and "interrupted" in err
    assert corvane.files() == [] and not (corvane.cwd / "run").exists()


# Paths that run long outside any job: each must end with exit 130 on SIGINT or SIGTERM, within 10 s, and leave
# nothing behind. The latency printed is the README's figure (signal to exit).
BIG = {"seed": 1, "base": {"sample_rate": "1M", "duration": "10ms", "satellites": ["geo:7", "geo:10"],
                           "stations": ["8.65,49.87,150", "-3.7,40.42,650"], "emitter": "2.35,48.86,50"},
       "sweeps": [{"key": "emitter.longitude", "range": {"from": 0, "to": 9.99, "count": 1000}},
                  {"key": "emitter.latitude", "range": {"from": 40, "to": 49.99, "count": 1000}},
                  {"key": "emitter.height", "range": {"from": 0, "to": 999, "count": 1000}},
                  {"key": "frequency_offset", "range": {"from": 0, "to": 999, "step": 1}}]}  # 10^12 jobs


def prepare_show(cwd):
    (cwd / "big.json").write_text(json.dumps(BIG))
    return ["campaign", "big.json", "--show"]


def prepare_list(cwd):
    (cwd / "big.json").write_text(json.dumps(BIG))
    return ["campaign", "big.json", "--list"]


def prepare_fifo_scenario(cwd):
    os.mkfifo(cwd / "s.json")
    return ["scenario", "s.json", "-o", "out"]


def prepare_fifo_campaign(cwd):
    os.mkfifo(cwd / "c.json")
    return ["campaign", "c.json", "-o", "rx"]


def prepare_sparse_info(cwd):
    with open(cwd / "big.iq", "wb") as f:
        f.truncate(10 << 30)
    return ["info", "big.iq", "--rate", "1M"]


def prepare_sparse_verify(cwd):
    for name in ("a.iq", "b.iq"):
        with open(cwd / name, "wb") as f:
            f.truncate(4 << 30)
    return ["verify", "a.iq", "b.iq", "--rate", "1M", "--delay-window", "100ms"]


LONG_PATHS = {
    "show": prepare_show, "list": prepare_list, "fifo-scenario": prepare_fifo_scenario,
    "fifo-campaign": prepare_fifo_campaign,
    "info-sparse": prepare_sparse_info, "verify-sparse": prepare_sparse_verify,
}


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
@pytest.mark.parametrize("case", list(LONG_PATHS))
def test_a_signal_stops_every_long_path(corvane, case, sig):
    args = LONG_PATHS[case](corvane.cwd)
    before = sorted(str(p.relative_to(corvane.cwd)) for p in corvane.cwd.rglob("*"))
    # The FIFOs get a writer that never writes, so that reading them waits.
    writers = [os.open(p, os.O_RDWR) for p in corvane.cwd.rglob("*") if stat.S_ISFIFO(p.stat().st_mode)]
    p = subprocess.Popen([CLI, *args], cwd=corvane.cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(1.0)
    assert p.poll() is None, p.communicate()
    sent = time.monotonic()
    p.send_signal(sig)
    try:
        p.wait(timeout=10)
    finally:
        p.kill()
        for fd in writers:
            os.close(fd)
    print(f"{case}: {sig.name} to exit {(time.monotonic() - sent) * 1e3:.1f} ms")
    assert p.returncode == 130
    assert b"interrupted" in p.stderr.read()
    assert sorted(str(q.relative_to(corvane.cwd)) for q in corvane.cwd.rglob("*")) == before


def test_ctrl_c_in_another_format_leaves_nothing(corvane):
    """With --format cf32_le the job writes the format straight into the output's temporary: it goes."""
    p = subprocess.Popen([CLI, "noise", "n.iq", *map(str, LONG), "--format", "cf32_le"], cwd=corvane.cwd,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while not [f for f in corvane.cwd.iterdir() if f.name.endswith(".part") and f.stat().st_size > 0]:
        assert p.poll() is None, p.communicate()
        assert time.monotonic() < deadline, "the job never started writing"
        time.sleep(0.005)
    p.send_signal(signal.SIGINT)
    p.communicate(timeout=60)
    assert p.returncode == 130
    assert corvane.files() == []


def full_pipe():
    """A pipe whose buffer is full: the command's first write to it blocks until the test reads."""
    r, w = os.pipe()
    os.set_blocking(w, False)
    try:
        while True:
            os.write(w, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(w, True)  # the command must block, not fail, on it
    return r, w


# A signal after the commit (the files renamed into place) meets a run whose files are complete: the message says
# so. The command's report of what it wrote comes after the commit, so a full stdout holds it there.
AFTER_COMMIT = {
    "noise": (["noise", "n.iq", "--rate", "1M", "--duration", "20ms", "--seed", 3], ["n.iq", "n.sigmf-meta"]),
    "pair": (["pair", "a.iq", "b.iq", "--rate", "1M", "--duration", "20ms", "--seed", 3, "--dt", "5us"],
             ["a.iq", "a.sigmf-meta", "b.iq", "b.sigmf-meta"]),
}


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
@pytest.mark.parametrize("case", list(AFTER_COMMIT))
def test_a_signal_after_the_commit_says_the_files_are_in_place(corvane, tmp_path_factory, case, sig):
    args, names = AFTER_COMMIT[case]
    alone = tmp_path_factory.mktemp("alone")
    subprocess.run([CLI, *map(str, args), "-q"], cwd=alone, check=True, capture_output=True)
    r, w = full_pipe()
    p = subprocess.Popen([CLI, *map(str, args), "-q"], cwd=corvane.cwd, stdout=w, stderr=subprocess.PIPE)
    os.close(w)
    try:
        deadline = time.monotonic() + 60
        while sorted(f.name for f in corvane.cwd.iterdir()) != sorted(names):
            assert p.poll() is None, p.stderr.read()
            assert time.monotonic() < deadline, "the files never came into place"
            time.sleep(0.01)
        time.sleep(0.2)
        assert p.poll() is None, "the command did not wait on its full stdout"
        p.send_signal(sig)
        p.wait(timeout=10)
    finally:
        p.kill()
        os.close(r)
    err = p.stderr.read().decode()
    assert p.returncode == 130, err
    assert "in place" in err and "removed" not in err, err
    assert sorted(f.name for f in corvane.cwd.iterdir()) == sorted(names)
    # The files are the complete ones a run alone makes.
    assert all((corvane.cwd / n).read_bytes() == (alone / n).read_bytes() for n in names if n.endswith(".iq"))


def cf32_input(cwd, name, samples):
    """A float recording with metadata saying so: shift and merge read it where it lies."""
    z = (0.25 * np.exp(2j * np.pi * 0.01 * np.arange(samples))).astype(np.complex64)
    z.view("<f4").tofile(cwd / name)
    meta = {"global": {"core:datatype": "cf32_le", "core:sample_rate": 1000000, "core:version": "1.2.0"},
            "captures": [], "annotations": []}
    (cwd / name).with_suffix(".sigmf-meta").write_text(json.dumps(meta))


TEMPORARY_NAME = re.compile(r"^\.o\.iq\.[0-9a-f]{16}\.part$")
FROM_FLOAT = {"shift": ["shift", "f.iq", "o.iq", "--dt", "3us"],
              "merge": ["merge", "f.iq@-1M", "f2.iq@1M", "--output-rate", "4M", "-o", "o.iq"]}


def stop_while_written(cwd, args, sig, left):
    """Runs until the output's temporary (not one of those `left` before) holds bytes, then sends `sig`; returns
    the new hidden names seen."""
    p = subprocess.Popen([CLI, *args, "-q"], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while True:
        seen = [f for f in os.listdir(cwd) if f.startswith(".") and f not in left]
        if any((cwd / f).exists() and (cwd / f).stat().st_size > 0 for f in seen):
            break
        assert p.poll() is None, p.communicate()
        assert time.monotonic() < deadline, "no temporary was written"
        time.sleep(0.002)
    p.send_signal(sig)
    p.communicate(timeout=60)
    return p.returncode, seen


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGKILL], ids=lambda s: s.name)
@pytest.mark.parametrize("command", list(FROM_FLOAT))
def test_float_inputs_are_read_in_place_and_a_signal_leaves_nothing(corvane, command, sig):
    """An input in another format is read where it lies: the only file a run makes is its output's temporary
    .OUT.<16 random hex digits>.part, a name no one can plant ahead of the run. Ctrl-C and SIGTERM remove it;
    one SIGKILL left goes at the next run writing that output."""
    for name in ("f.iq", "f2.iq"):
        cf32_input(corvane.cwd, name, 4_000_000)
    before = corvane.files()
    names = set()
    for _ in range(2):
        rc, seen = stop_while_written(corvane.cwd, FROM_FLOAT[command], sig, names)
        assert rc == (-9 if sig == signal.SIGKILL else 130)
        assert seen and all(TEMPORARY_NAME.match(f) for f in seen), seen
        names.update(seen)
        if sig != signal.SIGKILL:
            assert corvane.files() == before
    assert len(names) >= 2  # each run its own name
    if sig == signal.SIGKILL:
        assert [f for f in os.listdir(corvane.cwd) if f in names]  # what the kills left...
        cf32_input(corvane.cwd, "f.iq", 50_000)
        cf32_input(corvane.cwd, "f2.iq", 50_000)
        corvane.ok(*FROM_FLOAT[command])
        assert not [f for f in os.listdir(corvane.cwd) if f in names]  # ...the next run removed
