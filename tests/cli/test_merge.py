import json

import numpy as np
import pytest

from conftest import assert_sigmf, assert_usage_error, read_iq, read_meta, write_iq

AMPLITUDE = 8000
TONES = (100e3, -200e3, 50e3)  # one tone per input, Hz within its band
CENTRES = ("-1.5M", "0", "1.5M")
CENTRE_HZ = (-1.5e6, 0.0, 1.5e6)


def tones(corvane, rate=1_000_000, n=200_000):
    k = np.arange(n)
    for name, f in zip("abc", TONES):
        write_iq(corvane.cwd / f"{name}.iq", np.round(AMPLITUDE * np.exp(2j * np.pi * f * k / rate)))


def band_tone(z, rate, expected):
    """Frequency and amplitude of the strongest tone within 20 kHz of `expected`."""
    n = 1 << (int(np.ceil(np.log2(len(z)))) + 2)
    spec = np.abs(np.fft.fft(z, n))
    freqs = np.fft.fftfreq(n, 1 / rate)
    near = np.flatnonzero(np.abs(freqs - expected) < 20e3)
    k = near[np.argmax(spec[near])]
    y0, y1, y2 = spec[k - 1], spec[k], spec[(k + 1) % n]
    f = freqs[k] + 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2) * rate / n
    amp = abs(np.mean(z * np.exp(-2j * np.pi * f * np.arange(len(z)) / rate)))
    return f, amp


@pytest.mark.parametrize("rate,engine,samples,scale", [
    ("4M", "fft", 800_000, 1.0),
    ("5M", "dft", 1_000_000, 1.0),
    ("12.25M", "grid", 2_450_000, 1e6 / 3062500),  # grid scales by inputRate / 3062500
], ids=["fft", "dft", "grid"])
def test_three_bands(corvane, rate, engine, samples, scale):
    tones(corvane)
    bands = [f"{n}.iq@{c}" for n, c in zip("abc", CENTRES)]
    r = corvane.ok("merge", *bands, "--input-rate", "1M", "--output-rate", rate, "-o", "wide.iq")
    assert f"engine {engine}" in r.stdout  # chosen from the rates
    out_rate = {"4M": 4e6, "5M": 5e6, "12.25M": 12.25e6}[rate]
    z = read_iq(corvane.cwd / "wide.iq")
    assert len(z) == samples
    for f, c in zip(TONES, CENTRE_HZ):
        got_f, got_a = band_tone(z, out_rate, c + f)
        assert abs(got_f - (c + f)) < 2
        assert abs(got_a / (AMPLITUDE * scale) - 1) < 0.02
    g = assert_sigmf(corvane.cwd / "wide.sigmf-meta", "wide.iq", int(out_rate), annotations=3)
    assert g["corvane:engine"] == engine and g["corvane:input_rate"] == 1_000_000
    assert [b["centre_hz"] for b in g["corvane:bands"]] == [int(c) for c in CENTRE_HZ]


def test_two_bands_with_rates_from_metadata(corvane):
    for name, seed in (("a", 1), ("b", 2)):
        corvane.ok("noise", f"{name}.iq", "--rate", "500k", "--duration", "100ms", "--seed", seed)
    corvane.ok("merge", "a.iq@-500k", "b.iq@500k", "--output-rate", "2M", "-o", "w.iq")
    assert (corvane.cwd / "w.iq").stat().st_size == 4 * 200_000
    assert read_meta(corvane.cwd / "w.sigmf-meta")["global"]["corvane:input_rate"] == 500_000


def test_forced_engine(corvane):
    tones(corvane)
    r = corvane.ok("merge", "a.iq@-1.5M", "b.iq@0", "c.iq@1.5M", "--input-rate", "1M", "--output-rate", "4M",
                   "--engine", "dft", "-o", "w.iq")
    assert "engine dft" in r.stdout and (corvane.cwd / "w.iq").stat().st_size == 4 * 800_000


CASES = {
    "overlapping-bands": (["a.iq@-400k", "b.iq@500k", "--output-rate", "4M"], "bands 1 and 2 overlap"),
    "touching-bands": (["a.iq@-1M", "b.iq@0", "c.iq@1M", "--output-rate", "4M"], "bands 1 and 2 touch"),
    "band-outside": (["a.iq@-1500001", "b.iq@0", "--output-rate", "4M"], "beyond"),
    "bad-rates": (["a.iq@-1.5M", "b.iq@0", "--output-rate", "3M"], "--output-rate"),
    "bad-rates-for-engine": (["a.iq@-1.5M", "b.iq@0", "--output-rate", "5M", "--engine", "fft"], "--output-rate"),
    "unknown-engine": (["a.iq@-1.5M", "b.iq@0", "--output-rate", "4M", "--engine", "magic"], "--engine"),
    "missing-input": (["a.iq@-1.5M", "absent.iq@0", "--output-rate", "4M"], "absent.iq"),
    "no-centre": (["a.iq", "b.iq@0", "--output-rate", "4M"], "FILE@CENTRE"),
    "bad-centre-unit": (["a.iq@-1.5X", "b.iq@0", "--output-rate", "4M"], "IN"),
    "fractional-centre": (["a.iq@0.5", "b.iq@1.5M", "--output-rate", "4M"], "whole"),
    "one-input": (["a.iq@0", "--output-rate", "4M"], "two or three"),
    "too-short": (["a.iq@-1.5M", "short.iq@0", "--output-rate", "4M"], "short"),
    "output-is-an-input": (["a.iq@-1.5M", "b.iq@0", "--output-rate", "4M", "-o", "a.iq"], "--out"),
    "negative-output-rate": (["a.iq@-1.5M", "b.iq@0", "--output-rate", "-4M"], "--output-rate"),
}


@pytest.mark.parametrize("args,expected", CASES.values(), ids=CASES.keys())
def test_rejected_merge(corvane, args, expected):
    tones(corvane, n=50_000)
    write_iq(corvane.cwd / "short.iq", np.ones(1000))
    before = corvane.files()
    if "-o" not in args:
        args = [*args, "-o", "w.iq"]
    r = corvane("merge", *args, "--input-rate", "1M")
    assert_usage_error(r, expected)
    assert corvane.files() == before


def test_inputs_at_different_rates(corvane):
    corvane.ok("noise", "a.iq", "--rate", "1M", "--duration", "100ms")
    corvane.ok("noise", "b.iq", "--rate", "2M", "--duration", "100ms")
    before = corvane.files()
    assert_usage_error(corvane("merge", "a.iq@-1.5M", "b.iq@1.5M", "--output-rate", "8M", "-o", "w.iq"), "IN")
    assert corvane.files() == before


def test_too_short_says_the_shortest_duration_accepted(corvane):
    # The rule counts 0.1 x rate bytes: 25 ms of 4-byte samples at any rate.
    for rate, n in [(1_000_000, 20_000), (250_000, 6_000)]:
        for name in "ab":
            write_iq(corvane.cwd / f"{name}.iq", np.ones(n))
        r = corvane("merge", "a.iq@-1.5M", "b.iq@0", "--input-rate", str(rate), "--output-rate", "4M",
                    "-o", "w.iq")
        assert_usage_error(r, "IN")
        assert f"lasts {n / rate * 1e3:g} ms" in r.stderr and "at least 25 ms" in r.stderr, r.stderr


# (output rate, centres): the fft engine's 2^23 bins, the dft engine's ratio x 100000, the grid's 3062500.
@pytest.mark.parametrize("out_rate,wide", [(4_000_000, 1 << 23), (5_000_000, 500_000), (12_250_000, 3_062_500)])
def test_bands_record_the_centre_they_land_on(corvane, out_rate, wide):
    tones(corvane, n=50_000)
    centres = [-1_234_567, 300_000, 1_400_001]
    bands = [f"{n}.iq@{c}" for n, c in zip("abc", centres)]
    corvane.ok("merge", *bands, "--input-rate", "1M", "--output-rate", str(out_rate), "-o", "w.iq")
    recorded = read_meta(corvane.cwd / "w.sigmf-meta")["global"]["corvane:bands"]
    for band, c in zip(recorded, centres):
        landed = ((c * wide + (wide // 2) * out_rate) // out_rate - wide // 2) * out_rate / wide
        assert band["requested_centre_hz"] == c
        assert band["centre_hz"] == pytest.approx(landed, abs=1e-6)
        assert 0 <= c - band["centre_hz"] < out_rate / wide
    if out_rate == 4_000_000:  # the case that was reported: 300 kHz lands 0.286 Hz low
        assert recorded[1]["centre_hz"] == pytest.approx(300_000 - 0.2861, abs=1e-4)


def test_annotations_name_the_bands_with_their_truth(corvane):
    """One annotation per band, at the centre it landed on, carrying its input's ground truth;
    the spectrum of the merged file shows each named input's power inside its annotated band."""
    corvane.ok("pair", "a.iq", "b.iq", "--rate", "1M", "--duration", "100ms", "--dt", "12.5us", "--df", 120,
               "--snr1", 20, "--snr2", 3, "--seed", 3)
    corvane.ok("noise", "n.iq", "--rate", "1M", "--duration", "100ms", "--sigma", 3000, "--seed", 1)
    meta_b = read_meta(corvane.cwd / "b.sigmf-meta")  # an input's own annotation: a burst
    meta_b["annotations"] = [{"core:sample_start": 1000, "core:sample_count": 500, "core:freq_lower_edge": -1e5,
                              "core:freq_upper_edge": 1e5, "core:label": "burst"}]
    (corvane.cwd / "b.sigmf-meta").write_text(json.dumps(meta_b))
    # Listed out of frequency order; b's 300 kHz lands 0.286 Hz low on the fft engine's grid.
    corvane.ok("merge", "n.iq@1.5M", "a.iq@-1.5M", "b.iq@300k", "--output-rate", "4M", "-o", "w.iq")
    meta = read_meta(corvane.cwd / "w.sigmf-meta")
    bands = {b["source"]: b for b in meta["global"]["corvane:bands"]}
    z = read_iq(corvane.cwd / "w.iq")
    spec = np.abs(np.fft.fft(z)) ** 2 / z.size ** 2
    freqs = np.fft.fftfreq(z.size, 1 / 4e6)
    powers = {n: np.mean(np.abs(read_iq(corvane.cwd / n)) ** 2) for n in ("a.iq", "b.iq", "n.iq")}
    # The inputs' powers are told apart (a and b by their SNRs), so a band's power names its input.
    p = sorted(10 * np.log10(list(powers.values())))
    assert min(np.diff(p)) > 1.0

    whole = [a for a in meta["annotations"] if a["core:sample_count"] == z.size]
    assert [a["corvane:band"] for a in whole] == [1, 2, 3]
    assert [a["core:label"] for a in whole] == ["n.iq", "a.iq", "b.iq"]
    for a in whole:
        name = a["core:label"]
        assert a["core:sample_start"] == 0 and a["corvane:source"] == name
        assert a["corvane:centre_hz"] == bands[name]["centre_hz"]
        assert a["core:freq_lower_edge"] == pytest.approx(bands[name]["centre_hz"] - 5e5, abs=1e-6)
        assert a["core:freq_upper_edge"] == pytest.approx(bands[name]["centre_hz"] + 5e5, abs=1e-6)
        for key, value in read_meta(corvane.cwd / name.replace(".iq", ".sigmf-meta"))["global"].items():
            if key.startswith("corvane:") and key != "corvane:source":
                assert a[key] == value, key
        inside = (freqs >= a["core:freq_lower_edge"]) & (freqs < a["core:freq_upper_edge"])
        assert abs(10 * np.log10(np.sum(spec[inside]) / powers[name])) < 0.2, name
    b = next(a for a in whole if a["core:label"] == "b.iq")
    assert b["corvane:delay_s"] == 12.5e-6 and b["corvane:frequency_offset_hz"] == 120
    assert b["corvane:centre_hz"] == pytest.approx(300_000 - 0.2861, abs=1e-4)

    (burst,) = [a for a in meta["annotations"] if a.get("core:label") == "burst"]
    assert burst["corvane:band"] == 3
    assert burst["core:sample_start"] == 4000 and burst["core:sample_count"] == 2000  # 4 output samples per input
    assert burst["core:freq_lower_edge"] == pytest.approx(b["corvane:centre_hz"] - 1e5, abs=1e-6)
    assert burst["core:freq_upper_edge"] == pytest.approx(b["corvane:centre_hz"] + 1e5, abs=1e-6)
    starts = [a["core:sample_start"] for a in meta["annotations"]]
    assert starts == sorted(starts) and len(meta["annotations"]) == 4
