import re

import pytest

COMMANDS = ["scenario", "pair", "shift", "noise", "merge", "info"]


def test_top_level_help_lists_commands_units_and_examples(corvane):
    out = corvane.ok("--help").stdout
    for c in COMMANDS:
        assert re.search(rf"^\s+{c}\s", out, re.M), f"{c} missing from --help"
    for unit in ("10M", "1500ms", "123.4us", "lon,lat,height", "geo:LON", "Examples"):
        assert unit in out


@pytest.mark.parametrize("command", COMMANDS)
def test_command_help_has_units_and_an_example(corvane, command):
    out = corvane.ok(command, "--help").stdout
    assert "Example" in out
    example = out.split("Example", 1)[1]
    assert f"corvane {command}" in example
    assert re.search(r"\d[kM]\b", out), "no rate with a unit"


def test_version(corvane):
    assert corvane.ok("--version").stdout.startswith("corvane ")
