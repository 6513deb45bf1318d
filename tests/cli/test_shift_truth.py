"""shift: refusals where the copy would be empty or the rate contradicts the metadata, and the ground
truth composed through one or more shifts, checked by verify."""
import json
import re

import numpy as np
import pytest

from conftest import assert_usage_error, read_iq, read_meta

PAIR = ["pair", "a.iq", "b.iq", "--rate", "1M", "--duration", "200ms", "--seed", "1"]


def verify_json(corvane, a, b):
    r = corvane("verify", "--json", a, b)
    assert r.returncode == 0, r.stdout + r.stderr
    return json.loads(r.stdout)


# (delay, refused, warned): 200000 samples, zeros where the delay leaves no
# input sample: in one 2^22 block padded with zeros (block-circular), or
# before or after the recording (continuous). A delay of a whole block is no
# longer wrapped back onto the recording: it leaves nothing of it.
@pytest.mark.parametrize("model", ["continuous", "block-circular"])
@pytest.mark.parametrize("dt,refused,warned", [
    ("300ms", True, False), ("-200ms", True, False), ("200ms", True, False),
    ("120ms", False, True), ("-150ms", False, True), ("80ms", False, False), ("4194304us", True, False),
])
def test_shift_refuses_a_copy_without_input(corvane, dt, refused, warned, model):
    corvane.ok(*PAIR)
    r = corvane("shift", "a.iq", "s.iq", "--dt", dt, "--delay-model", model)
    if refused:
        assert_usage_error(r, "--dt")
        assert "only zeros" in r.stderr and not (corvane.cwd / "s.iq").exists()
        return
    assert r.returncode == 0, r.stderr
    assert ("warning" in r.stderr) == warned, r.stderr
    # The warning's share agrees with the zeros in the file.
    z = read_iq(corvane.cwd / "s.iq")
    empty = np.count_nonzero(z == 0)
    assert (empty > z.size / 2) == warned
    if warned:
        said = re.search(r"warning: (\d+) of the (\d+) samples", r.stderr)
        assert int(said.group(2)) == z.size and abs(int(said.group(1)) - empty) <= 10, (r.stderr, empty)


def test_shift_refuses_a_rate_the_metadata_contradicts(corvane):
    corvane.ok(*PAIR)
    r = corvane("shift", "a.iq", "s.iq", "--rate", "2M")
    assert_usage_error(r, "--rate")
    assert "1 Msps" in r.stderr and "--force" in r.stderr
    corvane.ok("shift", "a.iq", "s.iq", "--rate", "1M")  # agreeing is fine
    corvane.ok("shift", "a.iq", "s.iq", "--rate", "2M", "--force", "--dt", "1us")
    g = read_meta(corvane.cwd / "s.sigmf-meta")["global"]
    assert g["core:sample_rate"] == 2000000 and "corvane:run" not in g


def test_truth_composes_through_shifts(corvane):
    corvane.ok("--builtin", "stations", "--seed", "5", "--duration", "20ms", "-q")
    corvane.ok("shift", "out/station2.sigmf-data", "out/s2.iq", "--dt", "3us", "--df", "50")
    corvane.ok("shift", "out/s2.iq", "out/s3.iq", "--dt", "-2us", "--df", "-20")
    g2 = read_meta(corvane.cwd / "out/station2.sigmf-meta")["global"]
    g3 = read_meta(corvane.cwd / "out/s3.sigmf-meta")["global"]
    assert g3["corvane:delay_s"] == pytest.approx(-2e-6) and g3["corvane:source"] == "s2.iq"
    assert g3["corvane:run"]["delay_s"] == pytest.approx(g2["corvane:delay_s"] + 1e-6, abs=1e-15)
    assert g3["corvane:run"]["frequency_offset_hz"] == g2["corvane:frequency_offset_hz"] + 30
    assert g3["corvane:origin"] == pytest.approx({"source": "station2.sigmf-data", "delay_s": 1e-6,
                                                  "delay_samples": 10.0, "frequency_offset_hz": 30})
    # Each relation verify finds a truth for, and recovers it.
    for a, b, basis in [("station1.sigmf-data", "s3.iq", "channels 1 and 2"), ("station2.sigmf-data", "s3.iq", "a copy"),
                        ("s2.iq", "s3.iq", "made from FILE_A"), ("station1.sigmf-data", "s2.iq", "channels 1 and 2")]:
        report = verify_json(corvane, f"out/{a}", f"out/{b}")
        t = report["ground_truth"]
        assert basis in t["basis"] and t["within_tolerance"], (a, b, t)


def test_shifts_of_unrelated_files_have_no_common_truth(corvane):
    # Both outputs are "shift" jobs; before, that alone made verify difference their delays.
    corvane.ok("noise", "n1.iq", "--rate", "1M", "--duration", "100ms", "--seed", "1")
    corvane.ok("noise", "n2.iq", "--rate", "1M", "--duration", "100ms", "--seed", "2")
    corvane.ok("shift", "n1.iq", "s1.iq", "--dt", "5us")
    corvane.ok("shift", "n2.iq", "s2.iq", "--dt", "9us")
    r = corvane("verify", "--json", "s1.iq", "s2.iq")
    assert "ground_truth" not in json.loads(r.stdout)
