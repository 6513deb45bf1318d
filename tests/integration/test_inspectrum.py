"""A recording the command writes opens in inspectrum (0.2.3) in one step, from either file of a
conforming recording: run under Xvfb, the main window comes up titled with the file and no
"openFile error" dialog; the old form (NAME.iq beside NAME.sigmf-meta with core:dataset), which
inspectrum cannot follow, shows that dialog, so the check can tell them apart. And it takes the
recorded rate: the same samples recorded at two rates draw two different screens, while the same
recording drawn twice gives the same pixels, but for a stray pixel a level apart that inspectrum
draws now and then."""
import os
import shutil
import subprocess
import time

import numpy as np
import pytest

CLI = os.environ.get("CORVANE_CLI")

pytestmark = pytest.mark.skipif(not (shutil.which("inspectrum") and shutil.which("xvfb-run")
                                     and shutil.which("xdotool") and shutil.which("xwd")),
                                reason="inspectrum, xvfb-run, xdotool and xwd are installed by "
                                       "CORVANE_INTEGRATION=1 scripts/setup.sh")

# Under xvfb-run: start inspectrum on the file, wait for its windows, print their titles.
PROBE = r"""
inspectrum "$1" >/dev/null 2>&1 &
pid=$!
for i in $(seq 1 100); do
  titles=$(for w in $(xdotool search --pid $pid 2>/dev/null); do xdotool getwindowname $w; done)
  case "$titles" in *inspectrum:*|*error*) break;; esac
  sleep 0.1
done
echo "$titles"
kill $pid
"""


def titles(folder, name):
    r = subprocess.run(["xvfb-run", "-a", "bash", "-c", PROBE, "probe", name], cwd=folder, capture_output=True,
                       text=True, timeout=120)
    return r.stdout


@pytest.mark.parametrize("opened", ["out/station1.sigmf-meta", "out/station1.sigmf-data"])
def test_the_default_names_open(tmp_path, opened):
    subprocess.run([CLI, "--builtin", "stations", "--seed", "1", "--duration", "20ms", "-q"], cwd=tmp_path, check=True, capture_output=True)
    shown = titles(tmp_path, opened)
    assert f"inspectrum: {os.path.basename(opened)}" in shown and "error" not in shown, shown


def test_the_old_form_does_not(tmp_path):
    subprocess.run([CLI, "noise", "rx.iq", "--rate", "1M", "--duration", "20ms", "--seed", "1"], cwd=tmp_path,
                   check=True, capture_output=True)
    assert "openFile error" in titles(tmp_path, "rx.sigmf-meta")


# The screen once the main window is up and has had two seconds to draw.
SHOT = r"""
inspectrum "$1" >/dev/null 2>&1 &
pid=$!
for i in $(seq 1 100); do
  xdotool search --pid $pid --name "inspectrum:" >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 2
xwd -root -silent
kill $pid
"""


def screen(folder):
    r = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 800x600x24", "bash", "-c", SHOT, "shot", "rec.sigmf-meta"],
                       cwd=folder, capture_output=True, timeout=120)
    assert len(r.stdout) > 1_000_000, r.stderr
    return r.stdout


def test_the_recorded_rate_is_taken(tmp_path):
    # One file name in three folders: the same 20000 samples at 1, 2 and again 1 Msps.
    for folder, rate, ms in (("a", "1M", "20ms"), ("b", "2M", "10ms"), ("c", "1M", "20ms")):
        (tmp_path / folder).mkdir()
        subprocess.run([CLI, "noise", f"{folder}/rec.sigmf-data", "--rate", rate, "--duration", ms, "--seed", "1"],
                       cwd=tmp_path, check=True, capture_output=True)
    assert (tmp_path / "a/rec.sigmf-data").read_bytes() == (tmp_path / "b/rec.sigmf-data").read_bytes()
    a, b, c = (screen(tmp_path / f) for f in "abc")
    # inspectrum now and then draws one pixel a level apart from one drawing
    # of a file to the next; the rates differ in some ten thousand bytes.
    assert len(a) == len(b) == len(c)
    assert differing(a, c) <= 8 and differing(a, b) > 1000, (differing(a, c), differing(a, b))


def differing(x: bytes, y: bytes) -> int:
    return int(np.count_nonzero(np.frombuffer(x, np.uint8) != np.frombuffer(y, np.uint8)))
