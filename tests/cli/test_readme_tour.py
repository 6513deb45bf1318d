"""The README's five-minute tour runs as written and prints what it shows."""
import re

from conftest import ROOT


def tour():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = text.split("## Five-minute tour", 1)[1]
    block = section.split("```sh", 1)[1].split("```", 1)[0]
    return block.splitlines()


def test_tour(corvane):
    lines = tour()
    commands = [l[3:].split() for l in lines if l.startswith("$C ")]
    shown = [l.strip("# ").strip() for l in lines if re.match(r"#\s+station 2: delay", l)]
    assert len(commands) >= 5 and shown
    outputs = [corvane.ok(*args).stdout for args in commands]
    assert shown[0] in outputs[0]
    assert "out/wide.iq" in corvane.files()
