"""The wrappers and the corvane command make the same files for the same
seed, and the package reads the command's SigMF metadata."""

import subprocess

import pytest

import corvane
from conftest import require


def run(cli, *args, cwd):
    done = subprocess.run([str(cli), *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done


def subcommands(cli):
    return subprocess.run([str(cli), "--help"], capture_output=True, text=True).stdout


@pytest.mark.parametrize("seed", [7, 4294967295])
def test_noise(cli, tmp_path, seed):
    require("genNoizesSeeded")
    run(cli, "noise", "cli.iq", "--rate", "1M", "--duration", "5ms", "--sigma", "1000", "--seed", seed, cwd=tmp_path)
    corvane.gen_noizes(tmp_path / "py.iq", 1_000_000, 5, 1000, seed=seed)
    assert (tmp_path / "cli.iq").read_bytes() == (tmp_path / "py.iq").read_bytes()
    assert len((tmp_path / "py.iq").read_bytes()) == 20_000


def test_command_metadata_reads_back(cli, tmp_path):
    run(cli, "noise", "n.iq", "--rate", "2.5M", "--duration", "2ms", "--seed", "3", cwd=tmp_path)
    meta = corvane.read_sigmf(tmp_path / "n.iq")
    assert meta.sample_rate == 2_500_000 and meta.datatype == "ci16_le"
    assert meta.dataset == tmp_path / "n.iq"
    assert meta.truth["seed"] == 3
    mine = corvane.read_sigmf(corvane.write_sigmf(tmp_path / "mine.iq", 2_500_000))
    # The same required fields, the same conventions, from both writers.
    for key in ("core:datatype", "core:version", "core:dataset", "core:extensions"):
        assert key in mine.globals and key in meta.globals
    assert mine.globals["core:version"] == meta.globals["core:version"]
    assert mine.globals["core:recorder"] == meta.globals["core:recorder"]
    assert mine.globals["core:extensions"] == meta.globals["core:extensions"]
    assert mine.path.name == "mine.sigmf-meta" and meta.path.name == "n.sigmf-meta"
