"""Bad input: exit 2, one line on stderr naming the argument, nothing written."""
import pytest

from conftest import assert_usage_error

NOISE = ["noise", "n.iq"]

CASES = {
    "negative-rate": (NOISE + ["--rate", "-10M", "--duration", "1s"], "--rate"),
    "zero-rate": (NOISE + ["--rate", "0", "--duration", "1s"], "--rate"),
    "unknown-rate-unit": (NOISE + ["--rate", "10X", "--duration", "1s"], "--rate"),
    "milli-rate": (NOISE + ["--rate", "10m", "--duration", "1s"], "--rate"),
    "fractional-rate": (NOISE + ["--rate", "1.5", "--duration", "1s"], "--rate"),
    "not-a-number-rate": (NOISE + ["--rate", "fast", "--duration", "1s"], "--rate"),
    "unknown-duration-unit": (NOISE + ["--rate", "1M", "--duration", "2h"], "--duration"),
    "duration-without-unit": (NOISE + ["--rate", "1M", "--duration", "200"], "--duration"),
    "negative-duration": (NOISE + ["--rate", "1M", "--duration", "-2s"], "--duration"),
    "fractional-ms": (NOISE + ["--rate", "1M", "--duration", "1.5ms"], "--duration"),
    "too-long": (NOISE + ["--rate", "1M", "--duration", "3000000s"], "--duration"),
    "no-sample": (NOISE + ["--rate", "999", "--duration", "1ms"], "--duration"),
    "missing-rate": (NOISE + ["--duration", "1s"], "--rate"),
    "bad-seed": (NOISE + ["--rate", "1M", "--duration", "1s", "--seed", "-1"], "--seed"),
    "huge-seed": (NOISE + ["--rate", "1M", "--duration", "1s", "--seed", "4294967296"], "--seed"),
    "bad-sigma": (NOISE + ["--rate", "1M", "--duration", "1s", "--sigma", "-3"], "--sigma"),
    "bad-threads": (NOISE + ["--rate", "1M", "--duration", "1s", "--threads", "many"], "--threads"),
    "unknown-option": (NOISE + ["--rate", "1M", "--duration", "1s", "--colour"], "--colour"),
    "unknown-command": (["bogus"], "bogus"),
    "info-missing-file": (["info", "absent.iq"], "absent.iq"),
    "info-folder": (["info", "."], "."),
    "info-bad-rate": (["info", "absent.iq", "--rate", "1Q"], "--rate"),
}


@pytest.mark.parametrize("args,argument", CASES.values(), ids=CASES.keys())
def test_bad_input(corvane, args, argument):
    assert_usage_error(corvane(*args), argument)
    assert corvane.files() == []


def test_output_that_is_a_folder(corvane):
    (corvane.cwd / "d").mkdir()
    assert_usage_error(corvane("noise", "d", "--rate", "1M", "--duration", "1s"), "FILE")
    assert corvane.files() == []


def test_output_named_like_metadata(corvane):
    r = corvane("noise", "x.sigmf-meta", "--rate", "1M", "--duration", "1s")
    assert_usage_error(r, "FILE")
    assert corvane.files() == []
