"""One unit table for every time option: durations, delays and jitter read the same units, and
each refuses a value that is not a whole number of the unit the library takes, saying so."""
import json

import pytest

from conftest import assert_usage_error

THREE = ["--sat", "geo:7", "--sat", "geo:10", "--sat", "geo:13", "--station", "8.65,49.87,150",
         "--station", "-3.7,40.42,650", "--station", "12.5,41.9,20"]


def shown(corvane, *args):
    return json.loads(corvane.ok("scenario", *args, "--show").stdout)


# (option, text, the scenario's field as --show prints it)
ACCEPTED = [
    ("--jitter", "2000ns", "jitter", "2us"),
    ("--jitter", "0.003ms", "jitter", "3us"),
    ("--jitter", "1e-6s", "jitter", "1us"),
    ("--duration", "250000us", "duration", "250ms"),
    ("--duration", "0.01min", "duration", "600ms"),
    ("--duration", "2e8ns", "duration", "200ms"),
]


@pytest.mark.parametrize("option,text,field,expected", ACCEPTED)
def test_every_time_option_reads_every_unit(corvane, option, text, field, expected):
    assert shown(corvane, *THREE, option, text)[field] == expected


# (option, text, what the message says)
REFUSED = [
    ("--jitter", "500ns", "jitter is applied in whole microseconds"),
    ("--jitter", "1.5us", "jitter is applied in whole microseconds"),
    ("--duration", "1500us", "durations are made in whole milliseconds"),
    ("--duration", "2h", "unknown unit"),
    ("--jitter", "5 parsecs", "unknown unit"),
]


@pytest.mark.parametrize("option,text,reason", REFUSED)
def test_values_the_library_cannot_take_are_refused(corvane, option, text, reason):
    r = corvane("scenario", *THREE, option, text, "--show")
    assert_usage_error(r, option)
    assert reason in r.stderr


def test_delays_read_the_same_table(corvane):
    # A delay keeps its fraction (the library takes any delay): 100ns, 0.1us and 1e-4ms are one value.
    for text in ("100ns", "0.1us", "1e-4ms"):
        corvane.ok("pair", "a.iq", "b.iq", "--rate", "40k", "--duration", "1ms", "--dt", text, "--seed", "1")
        meta = json.loads((corvane.cwd / "b.sigmf-meta").read_text())
        assert meta["global"]["corvane:delay_s"] == 1e-7, text
