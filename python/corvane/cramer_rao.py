"""Cramer-Rao bounds of a TDOA and FDOA estimate, the formula `corvane
verify` prints beside its estimates, here from a scenario's figures instead
of measured spectra.

Two recordings of one complex Gaussian signal in white noise, bin SNRs g1,
g2: each independent bin carries Fisher information 2 w^2 SNR_eff about the
delay (w its angular frequency about the band's centroid, the common phase
unknown), SNR_eff = g1 g2 / (1 + g1 + g2). Summed over the B T bins:

    sigma_tau = 1 / (2 pi B_rms sqrt(2 B T SNR_eff))
    sigma_f   = 1 / (2 pi T_rms sqrt(2 B T SNR_eff)),   T_rms = T / sqrt(12)

For a scenario the bin SNR is the emitter's spectrum over the noise
density: a root-raised-cosine signal of unit power has the raised-cosine
density RC(f) (1/Rs across the flat part), so g(f) = SNR * level * fs * RC(f)
with the SNR over the full band fs, or C/N0 * level * RC(f).
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

SEGMENT = 16384  # bins of verify's spectra (its default segment)


@dataclass(frozen=True)
class Bound:
    delay_s: float
    frequency_hz: float
    rms_bandwidth_hz: float
    looks: float  # B T SNR_eff


def bound(freqs_hz, snr_eff, bins: int, samples: int, rate: float) -> Bound | None:
    """From SNR_eff at the band's bins (of `bins`-point spectra at `rate`) over `samples` compared."""
    g = np.asarray(snr_eff, dtype=float)
    f = np.asarray(freqs_hz, dtype=float)
    total = float(np.sum(g))
    if not total > 0 or samples <= 0 or not rate > 0:
        return None
    centroid = float(np.sum(g * f)) / total
    rms = math.sqrt(float(np.sum(g * (f - centroid) ** 2)) / total)
    looks = total * samples / bins
    root = math.sqrt(2.0 * looks)
    delay = 1.0 / (2 * math.pi * rms * root) if rms > 0 else math.inf
    return Bound(delay, math.sqrt(12.0) / (2 * math.pi * (samples / rate) * root), rms, looks)


def raised_cosine(f, symbol_rate: float, rolloff: float) -> np.ndarray:
    """Power density of a unit-power root-raised-cosine signal, per Hz."""
    a = np.abs(np.asarray(f, dtype=float))
    flat, edge = (1 - rolloff) * symbol_rate / 2, (1 + rolloff) * symbol_rate / 2
    with np.errstate(divide="ignore", invalid="ignore"):
        roll = 0.5 * (1 + np.cos(np.pi / (rolloff * symbol_rate) * (a - flat)))
    return np.where(a <= flat, 1.0, np.where(a <= edge, roll, 0.0)) / symbol_rate


def bin_snr(f, noise: tuple[str, float], level_db: float, symbol_rate: float, rolloff: float, rate: float):
    """An emitter's SNR per bin at one receiver; `noise` is ("snr", dB over
    the full band), ("cn0", dB-Hz) or ("none", inf)."""
    kind, db = noise
    if kind == "none":
        return np.full(np.shape(f), np.inf)
    per_hz = 10 ** (db / 10) * (rate if kind == "snr" else 1.0)
    return per_hz * 10 ** (level_db / 10) * raised_cosine(f, symbol_rate, rolloff)


def scenario_bound(symbol_rate: float, rolloff: float, level_db: float, noise_a, noise_b, rate: float,
                   samples: int, bins: int = SEGMENT) -> Bound | None:
    """The bound for one emitter between two receivers of a scenario: over
    its occupied band (Rs (1 + rolloff)), `samples` compared; None without noise."""
    half = (1 + rolloff) * symbol_rate / 2
    step = rate / bins
    f = np.arange(math.ceil(-half / step), math.floor(half / step) + 1) * step
    ga = bin_snr(f, noise_a, level_db, symbol_rate, rolloff, rate)
    gb = bin_snr(f, noise_b, level_db, symbol_rate, rolloff, rate)
    if np.all(np.isinf(ga)) and np.all(np.isinf(gb)):
        return None
    with np.errstate(invalid="ignore"):
        eff = np.where(np.isinf(ga), gb, np.where(np.isinf(gb), ga, ga * gb / (1 + ga + gb)))
    return bound(f, eff, bins, samples, rate)
