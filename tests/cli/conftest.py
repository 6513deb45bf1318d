"""The command's tests: the real `corvane` binary in a fresh folder per test (harness.py)."""
import pytest

# The tests import these from here.
from harness import CLI, ROOT, Corvane, read_iq, read_meta, write_iq  # noqa: F401

SIGMF_REQUIRED = ("core:datatype", "core:sample_rate", "core:version", "core:description",
                  "core:recorder", "core:extensions")


@pytest.fixture
def corvane(tmp_path):
    return Corvane(tmp_path)


def assert_sigmf(meta_path, data_name, rate, annotations=0):
    """A SigMF record of ours: required fields, our extension declared, one capture, and
    `annotations` annotations (a merge's bands)."""
    meta = read_meta(meta_path)
    g = meta["global"]
    for key in SIGMF_REQUIRED:
        assert key in g, f"{meta_path}: {key} missing"
    assert g["core:datatype"] == "ci16_le"
    assert g["core:sample_rate"] == rate
    assert g["core:version"].startswith("1.")
    assert g["core:recorder"].split()[0] == "corvane" and len(g["core:recorder"].split()) == 2
    if data_name.endswith(".sigmf-data"):  # a conforming recording: found by its name alone
        assert "core:dataset" not in g
    else:
        assert g["core:dataset"] == data_name
    assert any(e["name"] == "corvane" for e in g["core:extensions"])
    # Every non-core key belongs to a declared namespace.
    declared = {e["name"] for e in g["core:extensions"]} | {"core"}
    assert all(k.split(":")[0] in declared for k in g)
    assert len(meta["captures"]) == 1 and meta["captures"][0]["core:sample_start"] == 0
    assert len(meta["annotations"]) == annotations
    return g


def assert_usage_error(result, argument):
    """Exit 2, one line on stderr naming the argument, nothing on stdout."""
    assert result.returncode == 2, f"exit {result.returncode}: {result.stderr}"
    lines = result.stderr.strip("\n").split("\n")
    assert len(lines) == 1, result.stderr
    assert argument in lines[0], lines[0]
    assert result.stdout == ""
