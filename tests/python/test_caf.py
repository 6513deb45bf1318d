"""Cross-ambiguity on recordings built analytically: b is the same QPSK
waveform evaluated at t - dt and shifted by df, so the truth is exact."""

import math

import numpy as np
import pytest

from conftest import qpsk
from corvane import ambiguity, caf
from corvane.caf import _coarse_surface

RATE = 4e6
SYMBOLS = 16384  # 65536 samples: one bin is 61 Hz


@pytest.mark.parametrize("dt, df, snr", [
    (0.37, 0.0, 10),
    (12.5, 120.0, 10),
    (-3.25, -1000.0, 10),
    (0.0, 37.3, 30),
    (-40.8, 250.0, 0),
])
def test_finds_fractional_delay_and_offset(dt, df, snr):
    a = qpsk(SYMBOLS, RATE, snr_db=snr, noise_seed=1)
    b = qpsk(SYMBOLS, RATE, delay=dt, freq=df, snr_db=snr, noise_seed=2)
    r = caf(a, b, RATE, delay_window=64 / RATE, freq_window=1500)
    bin_hz = RATE / len(a)
    assert r.dt_samples == pytest.approx(dt, abs=0.05)
    assert r.dt == pytest.approx(dt / RATE, abs=0.05 / RATE)
    assert r.df == pytest.approx(df, abs=0.1 * bin_hz)
    assert r.bin_hz == pytest.approx(bin_hz)
    assert r.psr_db > 10


def test_noise_free_estimate_is_far_finer_than_the_grid():
    a = qpsk(SYMBOLS, RATE)
    b = qpsk(SYMBOLS, RATE, delay=7.123, freq=-432.1)
    r = caf(a, b, RATE, delay_window=(0, 20 / RATE), freq_window=(-600, 0))
    assert r.dt_samples == pytest.approx(7.123, abs=2e-3)
    assert r.df == pytest.approx(-432.1, abs=0.01 * RATE / len(a))
    assert r.peak > 0.95


def test_unrelated_recordings_show_no_clear_peak():
    a = qpsk(SYMBOLS, RATE, seed=1)
    b = qpsk(SYMBOLS, RATE, seed=2)
    related = caf(a, qpsk(SYMBOLS, RATE, seed=1, delay=3), RATE, delay_window=64 / RATE)
    unrelated = caf(a, b, RATE, delay_window=64 / RATE)
    assert unrelated.peak < 0.05 < 0.9 < related.peak
    assert unrelated.psr_db < 3 < 20 < related.psr_db


def test_surface_is_the_ambiguity_sum_on_both_computation_paths():
    # The coarse surface is computed per lag or per frequency depending on
    # the windows; both must equal the defining sum, evaluated directly here.
    rng = np.random.default_rng(5)
    n, rate = 512, 1000.0
    a = rng.standard_normal(n) + 1j * rng.standard_normal(n)
    b = rng.standard_normal(n) + 1j * rng.standard_normal(n)
    lags = np.array([-7, -1, 0, 3, 11])
    fidx = np.array([-9, -2, 0, 5])
    per_lag = _coarse_surface(a, b, rate, lags, fidx)  # few lags: one transform per lag
    per_freq = _coarse_surface(a, b, rate, np.arange(-300, 301), fidx)[:, lags + 300]
    t = np.arange(n)
    direct = np.empty((len(fidx), len(lags)))
    for i, k in enumerate(fidx):
        f = k * rate / (2 * n)
        for j, tau in enumerate(lags):
            shifted = np.zeros(n, dtype=complex)
            if tau >= 0:
                shifted[tau:] = a[:n - tau]
            else:
                shifted[:n + tau] = a[-tau:]
            direct[i, j] = abs(np.sum(b * np.conj(shifted) * np.exp(-2j * np.pi * f * t / rate)))
    np.testing.assert_allclose(per_lag, direct, rtol=1e-9)
    np.testing.assert_allclose(per_freq, direct, rtol=1e-9)


def test_ambiguity_interpolates_between_whole_lags():
    a = qpsk(4096, RATE)
    b = qpsk(4096, RATE, delay=2.5, freq=300.0)
    whole = ambiguity(a, b, RATE, [2.0, 3.0], [300.0])[0]
    half = ambiguity(a, b, RATE, [2.5], [300.0])[0, 0]
    assert half > 0.99 and whole.max() < half
    assert whole[0] == pytest.approx(whole[1], rel=1e-2)  # symmetric about the true delay


def test_window_arguments():
    a = qpsk(2048, RATE)
    r = caf(a, a, RATE, delay_window=(-2 / RATE, 5 / RATE), freq_window=(-100, 200))
    assert r.delays[0] == -2 and r.delays[-1] == 5
    assert r.freqs[0] >= -100 and r.freqs[-1] <= 200
    assert r.surface.shape == (len(r.freqs), len(r.delays))
    assert r.dt_samples == pytest.approx(0, abs=1e-6) and r.df == pytest.approx(0, abs=1e-4)
    with pytest.raises(ValueError):
        caf(a, a, RATE, freq_window=(10, 5))
    with pytest.raises(ValueError):
        caf(a[:1], a[:1], RATE)
    with pytest.raises(ValueError):
        caf(a, a, 0)


def test_length_limits_the_integration():
    a = qpsk(8192, RATE)
    b = qpsk(8192, RATE, delay=1.5)
    r = caf(a, b, RATE, delay_window=64 / RATE, length=4096)
    assert r.bin_hz == pytest.approx(RATE / 4096)
    assert r.dt_samples == pytest.approx(1.5, abs=0.01)
    assert math.isfinite(r.psr_db)
