#!/usr/bin/python3
"""The C entry point against the command: scenario_host runs a moving
scenario (its emitters off their uplinks and bursting) through corvane_run_scenario and prints it in the command's file
form with the truth it got back; `corvane scenario` runs the same file.
Every receiver's file must be the same bytes and every truth value the
command's corvane:truth, to the last bit where both are doubles.

  check_scenario_host.py SCENARIO_HOST LIBRARY CORVANE
"""
import json
import subprocess
import sys
import tempfile
from pathlib import Path

host, library, corvane = sys.argv[1:4]
problems = []
with tempfile.TemporaryDirectory(prefix="corvane-scenario-host-") as tmp:
    c_dir, cmd_dir = Path(tmp) / "c", Path(tmp) / "command"
    c_dir.mkdir()
    done = subprocess.run([host, library, str(c_dir)], capture_output=True, text=True)
    sys.stderr.write(done.stderr)
    if done.returncode != 0:
        sys.exit(f"scenario_host failed ({done.returncode})")
    run = json.loads(done.stdout)
    spec = Path(tmp) / "scenario.json"
    spec.write_text(json.dumps(run["scenario"]))
    for threads in ("1", "3"):
        out = cmd_dir / threads
        done = subprocess.run([corvane, "scenario", str(spec), "--out-dir", str(out), "--quiet", "--threads", threads],
                              capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"corvane scenario failed ({done.returncode}): {done.stderr}")
        for k, rx in enumerate(run["scenario"]["receivers"]):
            name = rx["output"]
            mine, theirs = (c_dir / name).read_bytes(), (out / name).read_bytes()
            if mine != theirs:
                problems.append(f"{name} ({threads} threads): the entry point's bytes differ from the command's")
            meta = json.loads((out / (Path(name).stem + ".sigmf-meta")).read_text())
            truth = meta["global"]["corvane:truth"]
            # The same file read by the command gives both emitters bursts and their offsets,
            # so equal bytes say the entry point applied them too.
            for e, carrier in ((1, 150e3), (2, -20e3)):
                bursts = [a for a in meta["annotations"] if a["corvane:emitter"] == e and " burst " in a["core:label"]]
                if len(bursts) < 2:
                    problems.append(f"{name}: emitter {e} has {len(bursts)} burst annotation(s), expected 2 or more")
                if truth["emitters"][e - 1]["waveform"]["carrier_hz"] != carrier:
                    problems.append(f"{name}: emitter {e}'s carrier_hz is not {carrier}")
            for t in (x for x in run["truth"] if x["receiver"] == k):
                command_side = truth["emitters"][t["emitter"]]
                if command_side["emitter"] != t["emitter"] + 1:
                    problems.append(f"receiver {k}: emitters out of order in the record")
                for instant in ("first", "middle"):
                    if t[instant]["time"] != truth["instants_s"][instant]:
                        problems.append(f"receiver {k} {instant}: time {t[instant]['time']} vs "
                                        f"{truth['instants_s'][instant]}")
                    for key, value in command_side[instant].items():
                        if t[instant][key] != value:
                            problems.append(f"receiver {k} emitter {t['emitter']} {instant}.{key}: "
                                            f"{t[instant][key]!r} from the entry point, {value!r} from the command")
    # The truth must be of a moving scenario, or the comparison proves little.
    fdoa = [t["middle"]["fdoa_geometric_hz"] for t in run["truth"] if t["receiver"] == 1]
    if not all(abs(f) > 1e-3 for f in fdoa):
        problems.append(f"the satellites' motion makes no frequency difference: {fdoa}")
for p in problems:
    print(p)
print(f"entry point against the command: {'ok' if not problems else str(len(problems)) + ' problem(s)'}")
sys.exit(1 if problems else 0)
