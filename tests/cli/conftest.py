"""Runs the real `corvane` binary (CORVANE_CLI, else build/cli/corvane) in a fresh folder per test."""
import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CLI = os.environ.get("CORVANE_CLI") or str(ROOT / "build" / "cli" / "corvane")

SIGMF_REQUIRED = ("core:datatype", "core:sample_rate", "core:version", "core:description",
                  "core:recorder", "core:dataset", "core:extensions")


class Corvane:
    def __init__(self, cwd):
        self.cwd = pathlib.Path(cwd)

    def __call__(self, *args, env=None, **kw):
        full_env = dict(os.environ)
        full_env.pop("CORVANE_PROGRESS_AFTER_MS", None)
        full_env.update(env or {})
        return subprocess.run([CLI, *map(str, args)], cwd=self.cwd, env=full_env, capture_output=True,
                              text=True, timeout=240, **kw)

    def ok(self, *args, **kw):
        r = self(*args, **kw)
        assert r.returncode == 0, f"exit {r.returncode}\nstdout: {r.stdout}\nstderr: {r.stderr}"
        return r

    def files(self):
        """Every file under the working folder, as relative paths."""
        return sorted(str(p.relative_to(self.cwd)) for p in self.cwd.rglob("*") if p.is_file())


@pytest.fixture
def corvane(tmp_path):
    return Corvane(tmp_path)


def read_iq(path):
    """An IQ file as complex128 (I + jQ), from its int16 pairs."""
    raw = np.fromfile(path, dtype="<i2")
    raw = raw[: raw.size // 2 * 2].reshape(-1, 2).astype(np.float64)
    return raw[:, 0] + 1j * raw[:, 1]


def write_iq(path, z):
    z = np.asarray(z)
    pairs = np.empty((z.size, 2), dtype="<i2")
    pairs[:, 0] = np.real(z)
    pairs[:, 1] = np.imag(z)
    pairs.tofile(path)


def read_meta(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def assert_sigmf(meta_path, data_name, rate):
    """A SigMF record of ours: required fields, our extension declared, one capture."""
    meta = read_meta(meta_path)
    g = meta["global"]
    for key in SIGMF_REQUIRED:
        assert key in g, f"{meta_path}: {key} missing"
    assert g["core:datatype"] == "ci16_le"
    assert g["core:sample_rate"] == rate
    assert g["core:version"].startswith("1.")
    assert g["core:recorder"].split()[0] == "corvane" and len(g["core:recorder"].split()) == 2
    assert g["core:dataset"] == data_name
    assert any(e["name"] == "corvane" for e in g["core:extensions"])
    # Every non-core key belongs to a declared namespace.
    declared = {e["name"] for e in g["core:extensions"]} | {"core"}
    assert all(k.split(":")[0] in declared for k in g)
    assert len(meta["captures"]) == 1 and meta["captures"][0]["core:sample_start"] == 0
    assert meta["annotations"] == []
    return g


def assert_usage_error(result, argument):
    """Exit 2, one line on stderr naming the argument, nothing on stdout."""
    assert result.returncode == 2, f"exit {result.returncode}: {result.stderr}"
    lines = result.stderr.strip("\n").split("\n")
    assert len(lines) == 1, result.stderr
    assert argument in lines[0], lines[0]
    assert result.stdout == ""
