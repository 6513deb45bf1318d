"""Conforming SigMF names: NAME.sigmf-data gets NAME.sigmf-meta without core:dataset, the command's
own default names take that form, other names keep core:dataset."""
import json

import pytest

from conftest import assert_sigmf, read_meta


@pytest.mark.parametrize("name,conforming", [("rx.sigmf-data", True), ("rx.iq", False), ("rx", False)])
def test_data_names_decide_the_form(corvane, name, conforming):
    corvane.ok("noise", name, "--rate", "1M", "--duration", "10ms", "--seed", "1")
    g = assert_sigmf(corvane.cwd / "rx.sigmf-meta", name, 1_000_000)
    assert ("core:dataset" in g) != conforming
    # info finds the data from the metadata file in either form.
    info = json.loads(corvane.ok("info", "rx.sigmf-meta", "--json").stdout)
    assert info[0]["file"] == name and info[0]["bytes"] == 40_000


def test_default_names_are_conforming(corvane):
    corvane.ok("--builtin", "stations", "--seed", "1", "--duration", "20ms", "-q")
    assert corvane.files() == ["out/station1.sigmf-data", "out/station1.sigmf-meta", "out/station2.sigmf-data",
                               "out/station2.sigmf-meta"]
    for k in (1, 2):
        assert "core:dataset" not in read_meta(corvane.cwd / f"out/station{k}.sigmf-meta")["global"]
