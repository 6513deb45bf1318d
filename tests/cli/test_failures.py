"""A job that fails: a message, a non-zero exit code, and no file that looks complete."""
import os

import pytest

from conftest import read_meta


def test_output_folder_missing(corvane):
    r = corvane("noise", "nowhere/n.iq", "--rate", "1M", "--duration", "10ms")
    assert r.returncode == 1
    assert "nowhere/n.iq" in r.stderr and r.stderr.count("\n") == 1
    assert corvane.files() == []


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_full_disk(corvane):
    r = corvane("noise", "/dev/full", "--rate", "1M", "--duration", "10ms", "--no-sigmf")
    assert r.returncode == 1
    assert "space" in r.stderr.lower() and r.stderr.count("\n") == 1


def test_rerun_replaces_file_and_metadata(corvane):
    corvane.ok("noise", "n.iq", "--rate", "1M", "--duration", "10ms", "--seed", 1)
    corvane.ok("noise", "n.iq", "--rate", "2M", "--duration", "10ms", "--seed", 2)
    assert (corvane.cwd / "n.iq").stat().st_size == 4 * 20_000
    g = read_meta(corvane.cwd / "n.sigmf-meta")["global"]
    assert g["core:sample_rate"] == 2_000_000 and g["corvane:seed"] == 2
    assert corvane.files() == ["n.iq", "n.sigmf-meta"]
