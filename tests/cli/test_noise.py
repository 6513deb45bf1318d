import numpy as np
import pytest

from conftest import assert_sigmf, read_iq, read_meta


@pytest.mark.parametrize("rate,duration,samples", [
    ("10M", "100ms", 1_000_000),
    ("2.5e6", "2s", 5_000_000),
    ("48k", "1500ms", 72_000),
    ("44.1k", "10ms", 441),        # not a multiple of 4: noise needs none
    ("3062500", "0.5s", 1_531_250),
], ids=["10M", "2.5e6", "48k", "44.1k", "plain"])
def test_length_and_metadata(corvane, rate, duration, samples):
    r = corvane.ok("noise", "n.iq", "--rate", rate, "--duration", duration, "--sigma", 500, "--seed", 1)
    assert (corvane.cwd / "n.iq").stat().st_size == 4 * samples
    assert "n.iq" in r.stdout and str(samples) in r.stdout
    g = assert_sigmf(corvane.cwd / "n.sigmf-meta", "n.iq", round(samples * 1000 / {
        "100ms": 100, "2s": 2000, "1500ms": 1500, "10ms": 10, "0.5s": 500}[duration]))
    assert g["corvane:seed"] == 1 and g["corvane:sigma"] == 500
    assert sorted(corvane.files()) == ["n.iq", "n.sigmf-meta"]


def test_statistics_follow_sigma(corvane):
    corvane.ok("noise", "n.iq", "--rate", "1M", "--duration", "1s", "--sigma", 1000, "--seed", 5)
    z = read_iq(corvane.cwd / "n.iq")
    # Stored values are truncated toward zero: the spread drops a little below sigma.
    assert 990 < np.std(z.real) < 1001 and 990 < np.std(z.imag) < 1001
    assert abs(np.mean(z.real)) < 5 and abs(np.mean(z.imag)) < 5
    assert abs(np.corrcoef(z.real, z.imag)[0, 1]) < 0.01


def test_seed_gives_identical_files(corvane):
    for name, seed in (("a.iq", 42), ("b.iq", 42), ("c.iq", 43)):
        corvane.ok("noise", name, "--rate", "1M", "--duration", "50ms", "--seed", seed)
    a, b, c = ((corvane.cwd / n).read_bytes() for n in ("a.iq", "b.iq", "c.iq"))
    assert a == b
    assert a != c and len(a) == len(c)


def test_without_seed_the_seed_used_is_reported_and_repeats(corvane):
    r = corvane.ok("noise", "a.iq", "--rate", "1M", "--duration", "20ms")
    seed = read_meta(corvane.cwd / "a.sigmf-meta")["global"]["corvane:seed"]
    assert f"seed {seed}" in r.stdout
    corvane.ok("noise", "b.iq", "--rate", "1M", "--duration", "20ms", "--seed", seed)
    assert (corvane.cwd / "a.iq").read_bytes() == (corvane.cwd / "b.iq").read_bytes()


def test_no_sigmf_writes_data_only(corvane):
    corvane.ok("noise", "n.iq", "--rate", "1M", "--duration", "10ms", "--no-sigmf")
    assert corvane.files() == ["n.iq"]


def test_extensionless_name_gets_metadata_beside_it(corvane):
    corvane.ok("noise", "rec", "--rate", "1M", "--duration", "10ms")
    assert corvane.files() == ["rec", "rec.sigmf-meta"]
    assert read_meta(corvane.cwd / "rec.sigmf-meta")["global"]["core:dataset"] == "rec"


def test_threads_are_accepted(corvane):
    corvane.ok("noise", "a.iq", "--rate", "1M", "--duration", "10ms", "--seed", 9, "--threads", 1)
    corvane.ok("noise", "b.iq", "--rate", "1M", "--duration", "10ms", "--seed", 9, "--threads", 4)
    assert (corvane.cwd / "a.iq").read_bytes() == (corvane.cwd / "b.iq").read_bytes()
