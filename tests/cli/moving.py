"""Two receivers' recordings of emitters whose delay drifts and whose frequency is offset, made here in numpy
with a windowed-sinc fractional delay, written with the package's SigMF conventions and a corvane:truth."""
import sys
from dataclasses import dataclass

import numpy as np

from harness import ROOT

sys.path.insert(0, str(ROOT / "python"))
from corvane.iq import write_iq  # noqa: E402
from corvane.sigmf import write_sigmf  # noqa: E402

TAPS = 32  # either side: errors far below the noise for bands within a quarter of the rate


@dataclass
class Emitter:
    carrier_hz: float    # in A's baseband
    band_hz: float       # occupied, flat
    level_db: float      # relative to the strongest
    tdoa_s: float        # B later than A, at A's middle sample
    tdoa_rate: float     # s/s
    fdoa_hz: float       # B's frequency minus A's, at one receive time


def band_noise(rng, n, rate, band_hz):
    """Unit-power complex Gaussian noise, flat over |f| < band / 2."""
    spec = rng.standard_normal(n) + 1j * rng.standard_normal(n)
    f = np.fft.fftfreq(n, 1 / rate)
    spec[np.abs(f) >= band_hz / 2] = 0
    x = np.fft.ifft(spec)
    return x / np.sqrt(np.mean(np.abs(x) ** 2))


def sample_at(x, t):
    """x (uniform samples) at fractional indices t, by Kaiser-windowed sinc interpolation."""
    out = np.empty(t.size, dtype=complex)
    k = np.arange(-TAPS + 1, TAPS + 1)
    for s in range(0, t.size, 8192):
        tt = t[s:s + 8192]
        base = np.floor(tt).astype(np.int64)
        d = (tt - base)[:, None] - k[None, :]
        h = np.sinc(d) * np.i0(8.0 * np.sqrt(np.clip(1 - (d / TAPS) ** 2, 0, None))) / np.i0(8.0)
        out[s:s + 8192] = np.sum(x[base[:, None] + k[None, :]] * h, axis=1)
    return out


def recordings(emitters, rate, n, snr_db, seed):
    """A and B: each emitter delayed in B by tdoa + rate (t - t_mid), its phase along the delay, and its
    frequency offset; complex noise on both at snr_db over the full band (the strongest emitter)."""
    rng = np.random.default_rng(seed)
    t = np.arange(n) / rate
    mid = (n // 2) / rate
    margin = int(max(abs(e.tdoa_s) + abs(e.tdoa_rate) * n / rate for e in emitters) * rate) + 2 * TAPS + 8
    a = np.zeros(n, complex)
    b = np.zeros(n, complex)
    for e in emitters:
        s = band_noise(rng, n + 2 * margin, rate, e.band_hz) * 10 ** (e.level_db / 20)
        tau = e.tdoa_s + e.tdoa_rate * (t - mid)
        # B's instantaneous frequency: carrier (1 - rate) + extra; extra makes the difference fdoa.
        extra = e.fdoa_hz + e.carrier_hz * e.tdoa_rate
        a += s[margin:margin + n] * np.exp(2j * np.pi * e.carrier_hz * t)
        b += sample_at(s, margin + (t - tau) * rate) * np.exp(
            2j * np.pi * (e.carrier_hz * (t - tau) + extra * t))
    sigma = 10 ** (-snr_db / 20)
    for z in (a, b):
        z += sigma * (rng.standard_normal(n) + 1j * rng.standard_normal(n)) / np.sqrt(2)
    return a, b


def instant(e, receiver):
    zero = receiver == 1
    return {"delay_s": 0.0 if zero else e.tdoa_s, "delay_rate": 0.0 if zero else e.tdoa_rate,
            "frequency_hz": e.carrier_hz + (0.0 if zero else e.fdoa_hz), "frequency_rate_hz_per_s": 0.0,
            "tdoa_s": 0.0 if zero else e.tdoa_s, "tdoa_rate": 0.0 if zero else e.tdoa_rate,
            "fdoa_hz": 0.0 if zero else e.fdoa_hz, "fdoa_rate_hz_per_s": 0.0}


def truth(emitters, receiver, rate, n):
    shift = 0.0 if receiver == 1 else None
    out = []
    for i, e in enumerate(emitters):
        centre = e.carrier_hz + (shift if shift is not None else e.fdoa_hz)
        out.append({"emitter": i + 1, "name": f"e{i + 1}",
                    "band_hz": [centre - e.band_hz / 2, centre + e.band_hz / 2],
                    "first": instant(e, receiver), "middle": instant(e, receiver)})
    return {"version": 1, "model": "static", "epoch": "2026-12-24T12:00:00.000000Z", "receiver": receiver,
            "receivers": 2, "reference_record": "rx1.sigmf-meta",
            "instants_s": {"first": 0.0, "middle": (n // 2) / rate}, "emitters": out}


def write_pair(folder, emitters, rate=1_000_000, n=200_000, snr_db=10.0, seed=1, job="physical-test"):
    """rx1.sigmf-data (A, receiver 1) and rx2.sigmf-data (B); their paths."""
    a, b = recordings(emitters, rate, n, snr_db, seed)
    scale = 2000.0 / np.sqrt(np.mean(np.abs(a) ** 2))
    paths = []
    for k, z in ((1, a), (2, b)):
        path = folder / f"rx{k}.sigmf-data"
        write_iq(path, np.round(z * scale))
        write_sigmf(path, rate, frequency=12e9, truth={"job": job, "truth": truth(emitters, k, rate, n)})
        paths.append(path)
    return paths
