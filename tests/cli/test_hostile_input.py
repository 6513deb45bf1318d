"""Input written to make the command write elsewhere, follow a planted link, or crash: output names that leave
their folder, links and FIFOs where outputs go, deep or ambiguous JSON, values of megabytes."""
import json
import os
import stat
import subprocess
import threading

import pytest

from conftest import CLI, read_meta, write_iq

BASE = {"sample_rate": "1M", "duration": "10ms", "satellites": ["geo:7", "geo:10"],
        "stations": ["8.65,49.87,150", "-3.7,40.42,650"], "emitter": "2.35,48.86,50"}
PAIR = ["--rate", "1M", "--duration", "10ms"]

# An output name from a file, and why it is refused.
HOSTILE_NAMES = {
    "absolute": "VICTIM",  # replaced by the victim's absolute path
    "parent": "../../escape.iq",
    "parent-inside": "a/../../escape.iq",
    "empty": "",
    "dot": ".",
    "dot-part": "./a.iq",
    "trailing-slash": "sub/",
    "double-slash": "sub//a.iq",
    "nul": "s1.iq\u0000",
    "newline": "s1\n.iq",
    "escape-char": "s1\u001b[2J.iq",
    "delete-char": "s1\u007f.iq",
    "long-part": "x" * 300 + ".iq",
    "long-whole": "/".join(["d" * 200] * 6) + "/a.iq",
}


def hostile(name, victim):
    return str(victim) if name == "VICTIM" else name


@pytest.mark.parametrize("case", list(HOSTILE_NAMES))
@pytest.mark.parametrize("key", ["outputs", "reference_outputs"])
def test_scenario_output_names_stay_below_the_out_dir(corvane, case, key):
    victim = corvane.cwd / "victim.txt"
    victim.write_text("keep me")
    bad = hostile(HOSTILE_NAMES[case], victim)
    if key == "outputs":
        scenario = {**BASE, "outputs": ["ok.iq", bad]}
    else:
        scenario = {**BASE, "satellites": ["geo:7", "geo:10", "geo:13"],
                    "stations": ["8.65,49.87,150", "-3.7,40.42,650", "12.5,41.9,20"],
                    "reference_emitter": "5,45,0", "reference_outputs": ["r1.iq", bad, "r3.iq"]}
    corvane.write("s.json", scenario)
    r = corvane("scenario", "s.json", "-o", "run/deep")
    assert r.returncode == 2, r.stderr
    assert f"{key}[1]" in r.stderr and r.stderr.count("\n") == 1 and len(r.stderr) < 400
    assert corvane.files() == ["s.json", "victim.txt"] and victim.read_text() == "keep me"


@pytest.mark.parametrize("case", ["absolute", "parent", "nul", "trailing-slash", "dot", "long-part"])
def test_campaign_output_names_follow_the_same_rule(corvane, case):
    victim = corvane.cwd / "victim.txt"
    victim.write_text("keep me")
    campaign = {"seed": 1, "base": {**BASE, "outputs": ["ok.iq", hostile(HOSTILE_NAMES[case], victim)]},
                "sweeps": [{"key": "snr", "values": [0, 10]}]}
    path = corvane.write("c.json", campaign)
    r = corvane("campaign", path, "-o", "rx")
    assert r.returncode == 2 and "outputs" in r.stderr, r.stderr
    assert corvane.files() == ["c.json", "victim.txt"] and victim.read_text() == "keep me"


def test_a_link_planted_where_metadata_goes_is_replaced_not_followed(corvane):
    victim = corvane.cwd / "victim.txt"
    victim.write_text("keep me")
    for planted in ("a.sigmf-meta", "a.sigmf-meta.part", ".a.sigmf-meta.part", "a.iq.part"):
        os.symlink("victim.txt", corvane.cwd / planted)
    corvane.ok("pair", "a.iq", "b.iq", *PAIR, "--seed", 1)
    assert victim.read_text() == "keep me"
    assert not (corvane.cwd / "a.sigmf-meta").is_symlink()
    assert read_meta(corvane.cwd / "a.sigmf-meta")["global"]["corvane:seed"] == 1
    for planted in ("a.sigmf-meta.part", ".a.sigmf-meta.part", "a.iq.part"):
        assert os.readlink(corvane.cwd / planted) == "victim.txt"


@pytest.mark.parametrize("target", ["victim.txt", "missing.iq"], ids=["to-a-file", "dangling"])
def test_an_output_that_is_a_link_is_replaced_by_the_file(corvane, target):
    (corvane.cwd / "victim.txt").write_text("keep me")
    os.symlink(target, corvane.cwd / "n.iq")
    corvane.ok("noise", "n.iq", *PAIR, "--seed", 1)
    assert not (corvane.cwd / "n.iq").is_symlink() and (corvane.cwd / "n.iq").stat().st_size == 40_000
    assert (corvane.cwd / "victim.txt").read_text() == "keep me"
    assert not (corvane.cwd / "missing.iq").exists()


def test_inputs_named_like_temporaries_are_read_not_consumed(corvane):
    corvane.ok("noise", "w.sigmf-meta.part", *PAIR, "--seed", 1, "--no-sigmf")
    before = (corvane.cwd / "w.sigmf-meta.part").read_bytes()
    corvane.ok("shift", "w.sigmf-meta.part", "w.iq", "--rate", "1M", "--dt", "1us")
    assert (corvane.cwd / "w.sigmf-meta.part").read_bytes() == before
    r = corvane.ok("pair", "b.sigmf-meta.part", "b.iq", *PAIR, "--seed", 2)
    assert "wrote b.sigmf-meta.part: 10000 samples" in r.stdout
    assert (corvane.cwd / "b.sigmf-meta.part").stat().st_size == 40_000


def test_a_fifo_output_is_written_directly_without_metadata(corvane):
    fifo = corvane.cwd / "pipe.iq"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()))
    reader.start()
    r = corvane.ok("noise", "pipe.iq", *PAIR, "--seed", 1)
    reader.join(timeout=30)
    assert len(got[0]) == 40_000
    assert "not a regular file" in r.stderr and "pipe.iq" in r.stderr
    assert stat.S_ISFIFO(fifo.stat().st_mode) and not (corvane.cwd / "pipe.sigmf-meta").exists()
    # The same bytes as a regular file of that seed.
    corvane.ok("noise", "n.iq", *PAIR, "--seed", 1)
    assert (corvane.cwd / "n.iq").read_bytes() == got[0]


def link_to_outside(corvane, link, kept):
    """`link` (a folder below the working folder) made a link to ./outside, which holds `kept`."""
    outside = corvane.cwd / "outside"
    outside.mkdir()
    (outside / kept).write_text("keep me")
    (corvane.cwd / link).parent.mkdir(parents=True)
    os.symlink("../outside", corvane.cwd / link)
    return outside


def test_a_folder_below_the_out_dir_that_is_a_link_is_refused(corvane):
    outside = link_to_outside(corvane, "run/sub", "a.iq")
    corvane.write("s.json", {**BASE, "outputs": ["sub/a.iq", "b.iq"]})
    r = corvane("scenario", "s.json", "-o", "run")
    assert r.returncode == 1 and "symbolic link" in r.stderr, r.stderr
    assert sorted(p.name for p in outside.iterdir()) == ["a.iq"] and (outside / "a.iq").read_text() == "keep me"
    assert sorted(p.name for p in (corvane.cwd / "run").iterdir()) == ["sub"]


def test_the_out_dir_itself_may_be_a_link(corvane):
    (corvane.cwd / "real").mkdir()
    os.symlink("real", corvane.cwd / "run")
    corvane.write("s.json", {**BASE, "outputs": ["sub/a.iq", "b.iq"]})
    corvane.ok("scenario", "s.json", "-o", "run")
    assert (corvane.cwd / "real" / "sub" / "a.iq").stat().st_size == 40_000


def test_a_campaign_job_folder_that_is_a_link_is_not_written_through(corvane):
    outside = link_to_outside(corvane, "rx/job-0", "station1.iq")
    path = corvane.write("c.json", {"seed": 1, "base": BASE, "sweeps": [{"key": "snr", "values": [0]}]})
    r = corvane("campaign", path, "-o", "rx")
    assert r.returncode == 1 and "symbolic link" in r.stderr, r.stderr
    assert sorted(p.name for p in outside.iterdir()) == ["station1.iq"]
    assert (outside / "station1.iq").read_text() == "keep me"


def test_no_sigmf_removes_our_old_record_beside_a_replaced_file_and_keeps_a_foreign_one(corvane):
    corvane.ok("noise", "n.iq", *PAIR, "--seed", 1)
    corvane.ok("noise", "n.iq", *PAIR, "--seed", 2, "--no-sigmf")
    assert corvane.files() == ["n.iq"]
    foreign = {"global": {"core:datatype": "ci16_le", "core:recorder": "someone else"}}
    (corvane.cwd / "m.sigmf-meta").write_text(json.dumps(foreign))
    corvane.ok("noise", "m.iq", *PAIR, "--seed", 2, "--no-sigmf")
    assert read_meta(corvane.cwd / "m.sigmf-meta") == foreign


@pytest.mark.parametrize("dataset", ["../../../../etc/passwd", "/etc/passwd", "sub/x.iq", ".."])
def test_info_reads_the_dataset_only_beside_its_metadata(corvane, dataset):
    (corvane.cwd / "evil.sigmf-meta").write_text(json.dumps(
        {"global": {"core:datatype": "ci16_le", "core:sample_rate": 1000000, "core:dataset": dataset}}))
    r = corvane("info", "evil.sigmf-meta")
    assert r.returncode == 2 and "core:dataset" in r.stderr and "passwd" not in r.stdout, r.stderr


def nested(depth, leaf="1"):
    return "[" * depth + leaf + "]" * depth


def test_deep_scenario_json_is_refused_with_its_path(corvane):
    (corvane.cwd / "deep.json").write_text(json.dumps(BASE)[:-1] + ', "emitter2": ' + "{\"a\":" * 200_000 +
                                           "1" + "}" * 200_000 + "}")
    r = corvane("scenario", "deep.json", "--show")
    assert r.returncode == 2 and "nested deeper than 64" in r.stderr and "emitter2.a.a" in r.stderr, r.stderr
    assert len(r.stderr) < 400


@pytest.mark.parametrize("depth,message", [(63, "expected a string"), (64, "nested deeper than 64")])
def test_nesting_limit_is_64_levels(corvane, depth, message):
    # The scenario object is the first level.
    (corvane.cwd / "s.json").write_text(json.dumps(BASE)[:-1] + ', "description": ' + nested(depth) + "}")
    r = corvane("scenario", "s.json", "--show")
    assert r.returncode == 2 and message in r.stderr, r.stderr


def test_deep_campaign_sweep_value_is_refused(corvane):
    text = json.dumps({"seed": 1, "base": BASE, "sweeps": [{"key": "snr", "values": ["X"]}]})
    (corvane.cwd / "c.json").write_text(text.replace('"X"', nested(100_000)))
    r = corvane("campaign", "c.json", "--list")
    assert r.returncode == 2 and "nested deeper than 64 levels at sweeps[0].values[0]" in r.stderr, r.stderr


def test_deep_sigmf_metadata_is_refused_by_info_and_shift(corvane):
    corvane.ok("noise", "n.iq", *PAIR, "--seed", 1)
    (corvane.cwd / "n.sigmf-meta").write_text('{"global": {"x": ' + nested(100_000) + "}}")
    for args in (["info", "n.iq"], ["info", "n.sigmf-meta"], ["shift", "n.iq", "o.iq", "--rate", "1M"]):
        r = corvane(*args)
        assert r.returncode == 2 and "nested deeper than 64" in r.stderr, (args, r.stderr)
    assert not (corvane.cwd / "o.iq").exists()


@pytest.mark.parametrize("text,path", [
    ('{"seed": 1, "seed": 2, "base": "default", "sweeps": []}', "the top level"),
    ('{"seed": 1, "base": {"sample_rate": "1M", "sample_rate": "2M"}, "sweeps": []}', "base"),
    ('{"seed": 1, "base": "default", "sweeps": [{"key": "snr", "values": [1], "key": "jitter"}]}', "sweeps[0]"),
])
def test_duplicate_keys_in_a_campaign_are_refused(corvane, text, path):
    (corvane.cwd / "c.json").write_text(text)
    r = corvane("campaign", "c.json", "--count")
    assert r.returncode == 2 and "given twice at " + path in r.stderr, r.stderr


def test_duplicate_keys_in_a_scenario_and_in_metadata_are_refused(corvane):
    (corvane.cwd / "s.json").write_text(json.dumps(BASE)[:-1] + ', "seed": 1, "seed": 2}')
    r = corvane("scenario", "s.json", "--show")
    assert r.returncode == 2 and "'seed' is given twice" in r.stderr, r.stderr
    corvane.ok("noise", "n.iq", *PAIR, "--seed", 1)
    (corvane.cwd / "n.sigmf-meta").write_text('{"global": {"core:sample_rate": 1, "core:sample_rate": 2}}')
    r = corvane("info", "n.iq")
    assert r.returncode == 2 and "'core:sample_rate' is given twice at global" in r.stderr, r.stderr


def test_a_huge_bad_value_is_quoted_short(corvane):
    corvane.write("s.json", {**BASE, "sample_rate": "9" * 10_000_000 + "parsecs"})
    r = corvane("scenario", "s.json", "--show")
    assert r.returncode == 2 and "sample_rate" in r.stderr and len(r.stderr) < 300, len(r.stderr)
    corvane.write("s.json", {**BASE, "emitter": ["x" * 10_000_000]})
    r = corvane("scenario", "s.json", "--show")
    assert r.returncode == 2 and "emitter" in r.stderr and len(r.stderr) < 300, len(r.stderr)


def test_a_manifest_line_with_a_duplicate_key_is_ignored_with_a_warning(corvane):
    path = corvane.write("c.json", {"seed": 1, "base": BASE, "sweeps": [{"key": "snr", "values": [0]}]})
    corvane.ok("campaign", path, "-o", "rx")
    manifest = corvane.cwd / "rx" / "manifest.jsonl"
    line = manifest.read_text().strip()
    manifest.write_text(line[:-1] + ', "job": 0}\n')
    r = corvane.ok("campaign", path, "-o", "rx")
    assert "1 line is no manifest line" in r.stderr and "made again" in r.stderr, r.stderr
    assert "1 made, 0 already complete" in r.stdout
