"""Physical scenarios from Python: `scenario(spec)` writes the receivers'
recordings with the command (`corvane scenario`) and returns their ground
truth, one `corvane:truth` object per receiver as its SigMF record holds it.

`spec` is the scenario file's structure as a dict (or dataclasses with the
same fields; an emitter's "waveform" may be a `corvane.Waveform`);
`corvane scenario --show` prints the built-in one.
"""

from __future__ import annotations

import json
import os
import subprocess
import tempfile
from pathlib import Path
from typing import Any

from .campaign import command
from .waveform import plain


class ScenarioError(ValueError):
    """The command refused the scenario (exit 2): the message names the key."""


def run_command(args: list[str], what: str) -> subprocess.CompletedProcess:
    """Runs the command; its refusal (exit 2) raises ScenarioError with its one line."""
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode == 2:
        raise ScenarioError(done.stderr.strip())
    if done.returncode != 0:
        raise RuntimeError(f"corvane {what} failed ({done.returncode}): {done.stderr.strip()}")
    return done


def _as_dict(spec: Any) -> dict[str, Any]:
    spec = plain(spec)  # dataclasses anywhere in it (a Waveform), their unset fields left out
    if not isinstance(spec, dict):
        raise TypeError("a scenario is a dict (or dataclasses) with the scenario file's keys")
    return spec


def scenario(spec: Any, out_dir: str | os.PathLike | None = None, *, seed: int | None = None,
             threads: int | None = None, cmd: str | None = None) -> list[dict[str, Any]]:
    """Runs `spec` into out_dir (default: a temporary folder, removed after)
    and returns [corvane:truth of receiver 1, of receiver 2, ...]."""
    body = dict(_as_dict(spec))
    if seed is not None:
        body["seed"] = int(seed)
    with tempfile.TemporaryDirectory(prefix="corvane-scenario-") as tmp:
        folder = Path(out_dir) if out_dir is not None else Path(tmp) / "out"
        path = Path(tmp) / "scenario.json"
        path.write_text(json.dumps(body))
        args = [cmd or command(), "scenario", str(path), "--out-dir", str(folder), "--quiet"]
        if threads is not None:
            args += ["--threads", str(int(threads))]
        run_command(args, "scenario")
        truths = []
        for k in range(len(body.get("receivers", []))):
            name = body["receivers"][k].get("output", f"receiver{k + 1}.sigmf-data")
            meta = folder / (str(Path(name).with_suffix("")) + ".sigmf-meta")
            truths.append(json.loads(meta.read_text())["global"]["corvane:truth"])
        return truths
