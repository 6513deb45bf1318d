import re

import pytest

COMMANDS = ["scenario", "pair", "shift", "noise", "info"]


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
    assert re.search(r"10M|48k|2\.5e6", out), "no rate example"


def test_version(corvane):
    assert corvane.ok("--version").stdout.startswith("corvane ")
