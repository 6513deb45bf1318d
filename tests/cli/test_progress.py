"""The progress bar: on a terminal only, never with --quiet."""
import os
import pty
import subprocess

from conftest import CLI

ARGS = ["noise", "n.iq", "--rate", "10M", "--duration", "1s", "--seed", 1]
NOW = {"CORVANE_PROGRESS_AFTER_MS": "0"}  # draw from the first block on, not after a second


def run_on_terminal(cwd, args):
    master, slave = pty.openpty()
    try:
        p = subprocess.Popen([CLI, *map(str, args)], cwd=cwd, stdout=subprocess.PIPE, stderr=slave,
                             env={**os.environ, **NOW})
        os.close(slave)
        chunks = []
        while True:
            try:
                data = os.read(master, 4096)
            except OSError:  # the other end closed
                break
            if not data:
                break
            chunks.append(data)
        p.wait(timeout=120)
        return p.returncode, b"".join(chunks).decode(errors="replace")
    finally:
        os.close(master)


def test_bar_on_a_terminal(corvane):
    rc, err = run_on_terminal(corvane.cwd, ARGS)
    assert rc == 0
    assert "100%" in err and "left" in err and "MS/s" in err
    assert err.rstrip().endswith("\x1b[K")  # the bar is cleared when done


def test_quiet_on_a_terminal(corvane):
    rc, err = run_on_terminal(corvane.cwd, [*ARGS, "--quiet"])
    assert rc == 0 and err == ""


def test_nothing_when_not_a_terminal(corvane):
    r = corvane.ok(*ARGS, env=NOW)
    assert r.stderr == ""
