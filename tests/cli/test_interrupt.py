"""Ctrl-C stops the job between blocks and leaves no file that looks complete."""
import json
import os
import pathlib
import signal
import stat
import subprocess
import time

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
