import re

import numpy as np
import pytest

from conftest import assert_sigmf, assert_usage_error, read_iq, read_meta, write_iq
from signals import correlation_lag, derotate, tone_frequency

PAIR = ["pair", "a.iq", "b.iq", "--rate", "1M", "--duration", "100ms"]


def test_pair_carries_its_dt_and_df(corvane):
    r = corvane.ok(*PAIR, "--dt", "12.5us", "--df", "-1.5k", "--snr1", 30, "--snr2", 30, "--seed", 8)
    a, b = read_iq(corvane.cwd / "a.iq"), read_iq(corvane.cwd / "b.iq")
    assert len(a) == len(b) == 100_000
    assert abs(correlation_lag(a, derotate(b, -1500, 1e6)) - 12.5) < 0.1
    # With the delay taken out (whole samples), what remains of b against a is the offset.
    aligned = b[20:] * np.conj(np.roll(a, 12)[20:])
    assert abs(tone_frequency(aligned, 1e6) - -1500) < 2
    for name, dt, df, snr in (("a", 0, 0, 30), ("b", 12.5e-6, -1500, 30)):
        g = assert_sigmf(corvane.cwd / f"{name}.sigmf-meta", f"{name}.iq", 1_000_000)
        assert g["corvane:delay_s"] == dt and g["corvane:frequency_offset_hz"] == df
        assert g["corvane:snr_db"] == snr and g["corvane:seed"] == 8
    assert "1.25e-05 s = 12.500000 samples" in r.stdout and "-1500 Hz" in r.stdout


def test_pair_snr_belongs_to_its_file(corvane):
    corvane.ok(*PAIR, "--snr1", "40dB", "--snr2", 0, "--seed", 2)
    a, b = read_iq(corvane.cwd / "a.iq"), read_iq(corvane.cwd / "b.iq")
    # Same signal in both: the difference is (almost) all of b's noise, as strong as its signal at 0 dB.
    noise = np.mean(np.abs(b - a) ** 2)
    assert 0.7 < noise / np.mean(np.abs(a) ** 2) < 1.3


def test_pair_seed(corvane):
    corvane.ok(*PAIR, "--seed", 1)
    first = (corvane.cwd / "a.iq").read_bytes(), (corvane.cwd / "b.iq").read_bytes()
    corvane.ok(*PAIR, "--seed", 1)
    assert first == ((corvane.cwd / "a.iq").read_bytes(), (corvane.cwd / "b.iq").read_bytes())
    corvane.ok(*PAIR, "--seed", 2)
    assert first[0] != (corvane.cwd / "a.iq").read_bytes()


def noise_input(corvane, n=5000, rate="8k"):
    rng = np.random.default_rng(1)
    z = np.round(rng.normal(0, 2000, n)) + 1j * np.round(rng.normal(0, 2000, n))
    write_iq(corvane.cwd / "in.iq", z)
    return z


def test_shift_by_one_sample(corvane):
    z = noise_input(corvane)
    corvane.ok("shift", "in.iq", "out.iq", "--rate", "8k", "--dt", "125us")
    out = read_iq(corvane.cwd / "out.iq")
    assert len(out) == len(z)
    assert abs(out[0]) <= 1.5
    assert np.max(np.abs(out[1:] - z[:-1])) <= 1.5
    g = assert_sigmf(corvane.cwd / "out.sigmf-meta", "out.iq", 8000)
    assert g["corvane:delay_s"] == 125e-6 and g["corvane:source"] == "in.iq"


def test_shift_by_a_quarter_of_the_rate(corvane):
    z = noise_input(corvane)
    corvane.ok("shift", "in.iq", "out.iq", "--rate", "8k", "--df", "2k", "--no-sigmf")
    out = read_iq(corvane.cwd / "out.iq")
    k = np.arange(len(z))
    assert np.max(np.abs(out - z * 1j ** (k + 1))) <= 1.5
    assert corvane.files() == ["in.iq", "out.iq"]


def test_shift_takes_the_rate_and_position_from_metadata(corvane):
    corvane.ok("--builtin", "stations", "--rate", "1M", "--duration", "20ms", "--seed", 1)
    corvane.ok("shift", "out/station2.sigmf-data", "moved.iq", "--dt", "1us")
    g = read_meta(corvane.cwd / "moved.sigmf-meta")["global"]
    src = read_meta(corvane.cwd / "out/station2.sigmf-meta")["global"]
    assert g["core:sample_rate"] == 1_000_000 and g["corvane:delay_samples"] == 1.0
    assert g["core:geolocation"] == src["core:geolocation"]


CASES = {
    "pair-missing-dt-unit": (PAIR + ["--dt", "12.5"], "--dt"),
    "pair-fractional-df-block-circular": (PAIR + ["--df", "0.5", "--delay-model", "block-circular"], "--df"),
    "pair-drift-block-circular": (PAIR + ["--df-rate", "2", "--delay-model", "block-circular"], "--df-rate"),
    "pair-unknown-delay-model": (PAIR + ["--delay-model", "fft"], "--delay-model"),
    "pair-bad-snr": (PAIR + ["--snr2", "loud"], "--snr2"),
    "pair-same-file": (["pair", "a.iq", "./a.iq", "--rate", "1M", "--duration", "10ms"], "FILE2"),
    "pair-too-short": (["pair", "a.iq", "b.iq", "--rate", "1k", "--duration", "5ms"], "--duration"),
    "shift-missing-input": (["shift", "absent.iq", "o.iq", "--rate", "1M"], "absent.iq"),
    "shift-empty-input": (["shift", "empty.iq", "o.iq", "--rate", "1M"], "empty.iq"),
    "shift-no-rate": (["shift", "in.iq", "o.iq"], "--rate"),
    "shift-onto-itself": (["shift", "in.iq", "in.iq", "--rate", "1M"], "OUT"),
    "shift-bad-delay": (["shift", "in.iq", "o.iq", "--rate", "1M", "--dt", "3 parsecs"], "--dt"),
}


@pytest.mark.parametrize("args,argument", CASES.values(), ids=CASES.keys())
def test_bad_input(corvane, args, argument):
    write_iq(corvane.cwd / "in.iq", np.ones(100))
    (corvane.cwd / "empty.iq").write_bytes(b"\0\0\0")
    before = corvane.files()
    assert_usage_error(corvane(*args), argument)
    assert corvane.files() == before
