"""What the pictures compute: spectra, the pulse, matched filter, timing."""

import numpy as np
import pytest

from conftest import qpsk
from corvane import analysis

RATE = 4e6


def test_pulse_taps():
    p = analysis.design_pulse()
    assert len(p) == 25
    assert np.sum(p**2) == pytest.approx(1, abs=1e-12)
    np.testing.assert_array_equal(p, p[::-1])
    assert p[12] == pytest.approx(0.5169570351944, abs=1e-12)
    assert p[11] == pytest.approx(0.4637275890628, abs=1e-12)
    assert p[6] == pytest.approx(-0.0959566154841, abs=1e-12)
    assert all(p[i] == 0 for i in (0, 4, 8, 16, 20, 24))


def test_welch_places_and_scales_a_tone():
    n, amplitude, f0, centre = 1 << 16, 8000.0, 312_500.0, 1.2e9  # f0 on a bin of the 1024-point grid
    x = amplitude * np.exp(2j * np.pi * f0 * np.arange(n) / RATE)
    freqs, db = analysis.welch(x, RATE, centre=centre, nfft=1024)
    assert freqs[np.argmax(db)] == pytest.approx(centre + f0)
    assert freqs[0] == centre - RATE / 2 and freqs[1] - freqs[0] == RATE / 1024
    # The density integrates to the power relative to full scale.
    total = np.sum(10 ** (db / 10)) * RATE / 1024
    assert total == pytest.approx((amplitude / 32768) ** 2, rel=1e-3)


def test_welch_of_white_noise_is_flat_at_its_level():
    rng = np.random.default_rng(3)
    sigma = 1000.0
    x = sigma * (rng.standard_normal(1 << 18) + 1j * rng.standard_normal(1 << 18))
    _, db = analysis.welch(x, RATE)
    level = 10 * np.log10(2 * sigma**2 / 32768**2 / RATE)
    assert np.median(db) == pytest.approx(level, abs=0.3)
    assert np.ptp(db) < 3


def test_waterfall_follows_a_tone_that_moves():
    n = 1 << 16
    half = np.arange(n // 2)
    x = np.concatenate([np.exp(2j * np.pi * -5e5 * half / RATE), np.exp(2j * np.pi * 1e6 * half / RATE)]) * 1e4
    freqs, times, image = analysis.waterfall(x, RATE, nfft=256, rows=64)
    assert image.shape == (64, 256) and len(times) == 64
    peaks = freqs[np.argmax(image, axis=1)]
    assert np.all(peaks[:32] == -5e5) and np.all(peaks[32:] == 1e6)
    assert times[32] == pytest.approx(n / 2 / RATE)


@pytest.mark.parametrize("delay", [0.0, 1.5, 2.75])
def test_timing_finds_the_symbol_instants(delay):
    x = qpsk(4096, RATE, delay=delay, snr_db=20)
    y = analysis.matched_filter(x)
    best, offsets, energy = analysis.symbol_timing(y)
    assert len(offsets) == 32 and best in offsets
    assert best == pytest.approx(delay, abs=0.125)
    points = analysis.symbols(y, best)
    angles = np.degrees(np.angle(points)) % 90
    assert np.median(np.abs(angles - 45)) < 5  # the four points at 45, 135, 225, 315 degrees


def test_matched_filter_removes_an_offset_first():
    x = qpsk(4096, RATE, freq=2500.0, snr_db=30)
    def spread(y):  # median angular distance from the nearest ideal point
        return np.median(np.abs(np.degrees(np.angle(analysis.symbols(y, 0.0))) % 90 - 45))

    # 10 turns over the recording smear the points round a ring (22.5 degrees
    # for uniform angles); taken out, only the filter's own ISI is left.
    assert spread(analysis.matched_filter(x)) > 15
    assert spread(analysis.matched_filter(x, freq_offset=2500.0, rate=RATE)) < 6
    with pytest.raises(ValueError):
        analysis.matched_filter(x, freq_offset=1.0)
