"""The README's five-minute tour runs as written, in a fresh folder outside the checkout, with the
command on PATH as the README says, and prints what it shows."""
import os
import pathlib
import re
import subprocess

from conftest import CLI, ROOT


def tour():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = text.split("## Five-minute tour", 1)[1]
    return section.split("```sh", 1)[1].split("```", 1)[0]


def test_tour(tmp_path):
    block = tour()
    shown = [l.strip("# ").strip() for l in block.splitlines() if re.match(r"#\s+station 2: delay", l)]
    assert len([l for l in block.splitlines() if l.startswith("$C ")]) >= 5 and shown
    assert not pathlib.Path(tmp_path).is_relative_to(ROOT)
    env = {k: v for k, v in os.environ.items() if not k.startswith("SLURM_")}
    env["PATH"] = str(pathlib.Path(CLI).parent) + os.pathsep + env.get("PATH", "")
    r = subprocess.run(["bash", "-e", "-c", block], cwd=tmp_path, env=env, capture_output=True, text=True,
                       timeout=240)
    assert r.returncode == 0, r.stdout + r.stderr
    assert shown[0] in r.stdout
    table = [l.strip("# ").strip() for l in block.splitlines() if re.match(r"#\s+2\s+darmstadt-east", l)]
    assert table and " ".join(table[0].split()) in " ".join(r.stdout.split())
    assert "recovered" in r.stdout
    for name in ("out/receiver1.sigmf-meta", "out/wide.iq", "out/station1.sigmf-data", "out/station1.sigmf-meta", "out/a.sigmf-meta"):
        assert (tmp_path / name).is_file(), name
