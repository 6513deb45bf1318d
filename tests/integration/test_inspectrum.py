"""A recording the command writes opens in inspectrum (0.2.3) in one step, from either file of a
conforming recording: run under Xvfb, the main window comes up titled with the file and no
"openFile error" dialog; the old form (NAME.iq beside NAME.sigmf-meta with core:dataset), which
inspectrum cannot follow, shows that dialog, so the check can tell them apart."""
import os
import shutil
import subprocess
import time

import pytest

CLI = os.environ.get("CORVANE_CLI")

pytestmark = pytest.mark.skipif(not (shutil.which("inspectrum") and shutil.which("xvfb-run")
                                     and shutil.which("xdotool")),
                                reason="inspectrum, xvfb-run and xdotool are installed by "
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
    subprocess.run([CLI, "--seed", "1", "--duration", "20ms", "-q"], cwd=tmp_path, check=True, capture_output=True)
    shown = titles(tmp_path, opened)
    assert f"inspectrum: {os.path.basename(opened)}" in shown and "error" not in shown, shown


def test_the_old_form_does_not(tmp_path):
    subprocess.run([CLI, "noise", "rx.iq", "--rate", "1M", "--duration", "20ms", "--seed", "1"], cwd=tmp_path,
                   check=True, capture_output=True)
    assert "openFile error" in titles(tmp_path, "rx.sigmf-meta")
