"""The real `corvane` binary (CORVANE_CLI, else build/cli/corvane) run in a folder of its own, and readers
of the files it writes. The command's tests and the campaign tests share it."""
import json
import os
import pathlib
import subprocess

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[2]
CLI = os.environ.get("CORVANE_CLI") or str(ROOT / "build" / "cli" / "corvane")


class Corvane:
    def __init__(self, cwd):
        self.cwd = pathlib.Path(cwd)

    def __call__(self, *args, env=None, **kw):
        # What the calling shell set that would change what the command does: the progress bar's
        # delay, a Slurm array task (a shard of every campaign) when the suite runs inside one.
        full_env = {k: v for k, v in os.environ.items()
                    if k != "CORVANE_PROGRESS_AFTER_MS" and not k.startswith("SLURM_")}
        full_env.update(env or {})
        return subprocess.run([CLI, *map(str, args)], cwd=self.cwd, env=full_env, capture_output=True,
                              text=True, timeout=240, **kw)

    def ok(self, *args, **kw):
        r = self(*args, **kw)
        assert r.returncode == 0, f"exit {r.returncode}\nstdout: {r.stdout}\nstderr: {r.stderr}"
        return r

    def write(self, name, content):
        """A JSON file (a scenario, a campaign) in the working folder."""
        path = self.cwd / name
        path.write_text(json.dumps(content))
        return path

    def files(self):
        """Every file under the working folder, as relative paths."""
        return sorted(str(p.relative_to(self.cwd)) for p in self.cwd.rglob("*") if p.is_file())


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
