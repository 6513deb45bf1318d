"""verify on hostile metadata: each malformed field gives one line naming the file and the field
(exit 2); low rates get a default window that fits; a segment longer than the overlap is refused."""
import json

import pytest

from conftest import assert_usage_error

PAIR = ["pair", "a.iq", "b.iq", "--rate", "1M", "--duration", "100ms", "--dt", "3us", "--seed", "1"]

# (field, value, what the message says it must be)
MALFORMED = [
    ("corvane:job", 5, "must be a string"),
    ("corvane:delay_s", "12.5us", "must be a finite number"),
    ("corvane:frequency_offset_hz", None, "must be a finite number"),
    ("corvane:seed", -1, "must be a whole number"),
    ("corvane:channel", "2", "must be a whole number"),
    ("corvane:source", ["a.iq"], "must be a string"),
    ("corvane:run", 3, "must be an object"),
    ("core:sample_rate", 0, "positive whole number of samples per second"),
    ("core:sample_rate", -1, "positive whole number"),
    ("core:sample_rate", 1e300, "positive whole number"),
    ("core:sample_rate", "10M", "positive whole number"),
    ("core:sample_rate", 2.5, "positive whole number"),
]


@pytest.mark.parametrize("field,value,reason", MALFORMED, ids=[f"{f}={v!r}" for f, v, _ in MALFORMED])
def test_each_malformed_field_is_named(corvane, field, value, reason):
    corvane.ok(*PAIR)
    meta_path = corvane.cwd / "b.sigmf-meta"
    meta = json.loads(meta_path.read_text())
    meta["global"][field] = value
    meta_path.write_text(json.dumps(meta))
    r = corvane("verify", "a.iq", "b.iq")
    assert_usage_error(r, "b.sigmf-meta")
    assert field in r.stderr and reason in r.stderr, r.stderr


def test_nested_truth_fields_are_checked(corvane):
    corvane.ok(*PAIR)
    corvane.ok("shift", "b.iq", "c.iq", "--dt", "1us")
    meta_path = corvane.cwd / "c.sigmf-meta"
    meta = json.loads(meta_path.read_text())
    meta["global"]["corvane:run"]["delay_s"] = "soon"
    meta_path.write_text(json.dumps(meta))
    r = corvane("verify", "a.iq", "c.iq")
    assert_usage_error(r, "c.sigmf-meta")
    assert "corvane:run.delay_s must be a finite number" in r.stderr


@pytest.mark.parametrize("rate", [1, 3, 4000])
def test_low_rates_get_a_window_that_fits(corvane, rate):
    # No window given: the default narrows to a quarter of the rate instead of refusing.
    corvane.ok("noise", "n.iq", "--rate", "1M", "--duration", "1ms", "--seed", "1", "--no-sigmf")
    r = corvane("verify", "--json", "n.iq", "n.iq", "--rate", str(rate))
    assert r.returncode in (0, 4), r.stderr
    assert json.loads(r.stdout)["frequency_window_hz"] == pytest.approx(min(2000, rate / 4))


def test_a_segment_longer_than_the_overlap_is_refused(corvane):
    corvane.ok(*PAIR)
    r = corvane("verify", "a.iq", "b.iq", "--segment", "1048576")
    assert_usage_error(r, "--segment")
    assert "100000 samples" in r.stderr


def test_the_coarse_search_is_bounded(corvane):
    # 2^18-sample segments over +-2 kHz at 1 Msps would be 2^30 points of transforms; with a
    # window four times wider the search is refused up front instead of running for a minute.
    corvane.ok("noise", "n.iq", "--rate", "1M", "--duration", "600ms", "--seed", "1")
    r = corvane("verify", "n.iq", "n.iq", "--segment", "262144", "--freq-window", "8k")
    assert_usage_error(r, "coarse search")
