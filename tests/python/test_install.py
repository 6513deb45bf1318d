"""The package installs with pip, offline, over Debian's python3 and numpy,
and the installed copy finds the library next to itself or by the variable."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from corvane import _lib

SOURCE = Path(__file__).resolve().parents[2] / "python"

PROBE = ("import corvane, corvane.plot, corvane._lib as l; "
         "corvane.gen_noizes('n.iq', 1000000, 1, 10, seed=1); "
         "print(corvane.__file__); print(l.path()); print(len(corvane.read_iq('n.iq')))")


def _env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "CORVANE_LIBRARY")}
    env.update(extra)
    return env


@pytest.fixture(scope="module")
def library():
    if not _lib.has("genNoizes"):
        pytest.skip("library not loadable")
    return Path(_lib.path()).resolve()


@pytest.mark.parametrize("bundled", [False, True])
def test_offline_install_into_a_venv(tmp_path, library, bundled):
    source = tmp_path / "src"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__", "*.so*"))
    if bundled:  # a library copied into the package travels with it
        shutil.copy(library, source / "corvane" / "libcorvane.so")
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages", str(venv)], check=True)
    pip = subprocess.run([sys.executable, "-m", "pip", "--python", str(venv / "bin" / "python"), "install",
                          "--no-build-isolation", "--no-index", "--no-cache-dir", "--quiet", str(source)],
                         capture_output=True, text=True, env=_env())
    assert pip.returncode == 0, pip.stderr
    work = tmp_path / "work"
    work.mkdir()
    env = _env() if bundled else _env(CORVANE_LIBRARY=str(library))
    run = subprocess.run([str(venv / "bin" / "python"), "-c", PROBE], cwd=work, capture_output=True, text=True,
                         env=env)
    assert run.returncode == 0, run.stderr
    package, loaded, count = run.stdout.split()
    assert Path(package).is_relative_to(venv)
    assert Path(loaded).parent == (Path(package).parent if bundled else library.parent)
    assert count == "1000"


def test_missing_library_is_a_clear_error(tmp_path):
    env = _env(CORVANE_LIBRARY=str(tmp_path / "nowhere.so"), PYTHONPATH=str(SOURCE))
    run = subprocess.run([sys.executable, "-c", "import corvane; corvane.gen_noizes('n.iq', 1000, 1, 1)"],
                         cwd=tmp_path, capture_output=True, text=True, env=env)
    assert run.returncode != 0
    assert "CORVANE_LIBRARY" in run.stderr and "nowhere.so" in run.stderr
    # Reading files and estimating need no library at all.
    ok = subprocess.run([sys.executable, "-c", "import corvane, numpy; corvane.caf(numpy.ones(64), numpy.ones(64), 1e3)"],
                        cwd=tmp_path, capture_output=True, text=True, env=env)
    assert ok.returncode == 0, ok.stderr
