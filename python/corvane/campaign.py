"""Campaigns over a Dask cluster or on this machine: `run(campaign, client)`
maps the jobs of a campaign file onto the client's workers, `run(campaign)`
makes them in one local process, several at once, and either returns their
manifest lines.

Each task makes one job with the corvane command (`corvane campaign FILE
--jobs N`), so a job made here is byte-identical to the same job made by a
shard under GNU parallel or Slurm, and resuming works the same way: a job
whose manifest line still has its fingerprint and exactly its files, intact,
is kept, not made again; each job is locked while it is made. The workers need the
command, the campaign file and the output folder at the same paths as the
client (a LocalCluster, or a cluster on a shared file system).
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
from collections.abc import Iterable
from pathlib import Path
from typing import Any

from ._args import PathLike

MANIFEST = "manifest-dask.jsonl"


class CampaignError(RuntimeError):
    """The command refused a campaign or failed a job; the message is its own."""


def command() -> str:
    """The corvane command: CORVANE_CLI, the one built beside the library, or corvane on PATH."""
    explicit = os.environ.get("CORVANE_CLI")
    if explicit:
        return explicit
    try:
        from . import _lib

        beside = Path(_lib.path()).resolve().parent / "cli" / "corvane"
        if beside.is_file():
            return str(beside)
    except OSError:
        pass
    found = shutil.which("corvane")
    if found:
        return found
    raise CampaignError("the corvane command was not found: set CORVANE_CLI or put corvane on PATH")


def _run(cmd: str, campaign: PathLike, *args: str) -> str:
    # This module chooses its jobs itself: inside a Slurm array task the
    # array's variables would otherwise narrow every call to that task's shard.
    env = {k: v for k, v in os.environ.items() if not k.startswith("SLURM_ARRAY_")}
    r = subprocess.run([cmd, "campaign", os.fspath(campaign), *args], capture_output=True, text=True, env=env)
    if r.returncode != 0:
        raise CampaignError(r.stderr.strip() or f"corvane campaign exited with {r.returncode}")
    return r.stdout


def count(campaign: PathLike, *, cmd: str | None = None) -> int:
    """How many jobs the campaign holds."""
    return int(_run(cmd or command(), campaign, "--count"))


def jobs(campaign: PathLike, *, cmd: str | None = None) -> list[dict[str, Any]]:
    """Every job's number, seed, folder and swept values (nothing is made)."""
    return [json.loads(line) for line in _run(cmd or command(), campaign, "--list", "--json").splitlines()]


def default_out_dir(campaign: PathLike) -> Path:
    """Where the command puts a campaign's jobs by default: FILE's name + .out."""
    return Path(Path(os.fspath(campaign)).stem + ".out")


def run_job(campaign: PathLike, job: int, out_dir: PathLike, *, cmd: str | None = None,
            manifest: PathLike | None = None, threads: int = 1, check: str = "sha256",
            sigmf: bool = True) -> dict[str, Any]:
    """Makes one job (or keeps it when its files match the manifest) and returns its manifest line."""
    args = ["--jobs", str(int(job)), "--out-dir", os.fspath(out_dir), "--json", "--quiet",
            "--threads", str(int(threads)), "--check", check]
    if manifest is not None:
        args += ["--manifest", os.fspath(manifest)]
    if not sigmf:
        args.append("--no-sigmf")
    lines = _run(cmd or command(), campaign, *args).splitlines()
    if len(lines) != 1:
        raise CampaignError(f"job {job}: expected one manifest line from the command, got {len(lines)}")
    return json.loads(lines[0])


def run(campaign: PathLike, client: Any = None, *, out_dir: PathLike | None = None,
        jobs: Iterable[int] | None = None, manifest: PathLike | None = None, cmd: str | None = None,
        threads: int | None = None, check: str = "sha256", sigmf: bool = True,
        parallel_jobs: int | None = None) -> list[dict[str, Any]]:
    """Makes the campaign's jobs (all, or `jobs`) and returns their manifest
    lines in job order: mapped over a dask.distributed Client, or, without
    one, in one local process of the command that makes `parallel_jobs` at
    once (None: as many as pay for the jobs' size and the cores).

    The files go to `out_dir` (default: the campaign file's name + .out), the
    lines to `manifest` (default: OUT_DIR/manifest-dask.jsonl), which every
    task appends to under a lock. `threads` is each Dask task's thread count
    (None: one, which suits a cluster with a worker thread per core) or the
    local process's (None: every core), shared by the jobs it makes at once.
    A failed job raises CampaignError: on a client when its result is
    gathered, locally once the others are made.
    """
    if client is not None and parallel_jobs is not None:
        raise ValueError("parallel_jobs is for a local run; a Dask client spreads the jobs over its workers")
    cmd = os.path.abspath(cmd) if cmd and os.sep in cmd else (cmd or command())
    campaign = os.path.abspath(os.fspath(campaign))
    out = os.path.abspath(os.fspath(out_dir) if out_dir is not None else default_out_dir(campaign))
    os.makedirs(out, exist_ok=True)
    manifest = os.path.abspath(os.fspath(manifest)) if manifest is not None else os.path.join(out, MANIFEST)
    total = count(campaign, cmd=cmd)
    chosen = sorted(set(int(j) for j in jobs)) if jobs is not None else list(range(total))
    for j in chosen:
        if not 0 <= j < total:
            raise CampaignError(f"job {j} does not exist: the campaign has jobs 0 to {total - 1}")
    if client is None:
        return _run_locally(cmd, campaign, chosen, out, manifest, threads, check, sigmf, parallel_jobs)
    futures = client.map(run_job, [campaign] * len(chosen), chosen, [out] * len(chosen), cmd=cmd,
                         manifest=manifest, threads=1 if threads is None else threads, check=check, sigmf=sigmf,
                         pure=False)
    lines = client.gather(futures)
    return sorted(lines, key=lambda line: line["job"])


def _ranges(chosen: list[int]) -> str:
    """Sorted job numbers as the command's --jobs list: 0-4,7,9-12."""
    parts: list[str] = []
    i = 0
    while i < len(chosen):
        k = i
        while k + 1 < len(chosen) and chosen[k + 1] == chosen[k] + 1:
            k += 1
        parts.append(str(chosen[i]) if k == i else f"{chosen[i]}-{chosen[k]}")
        i = k + 1
    return ",".join(parts)


def _run_locally(cmd: str, campaign: str, chosen: list[int], out: str, manifest: str, threads: int | None,
                 check: str, sigmf: bool, parallel_jobs: int | None) -> list[dict[str, Any]]:
    if not chosen:
        return []
    args = ["--jobs", _ranges(chosen), "--out-dir", out, "--manifest", manifest, "--json", "--quiet",
            "--check", check]
    if threads is not None:
        args += ["--threads", str(int(threads))]
    if parallel_jobs is not None:
        args += ["--parallel-jobs", str(int(parallel_jobs))]
    if not sigmf:
        args.append("--no-sigmf")
    lines = [json.loads(t) for t in _run(cmd, campaign, *args).splitlines() if t.strip()]
    return sorted(lines, key=lambda line: line["job"])
