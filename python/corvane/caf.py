"""Cross-ambiguity of two recordings: how much later (dt) and how much
higher in frequency (df) b carries a's signal.

    A(tau, f) = sum_n b[n] conj(a[n - tau]) exp(-2 pi i f n / rate)

peaks at tau = dt (samples), f = df. A coarse surface over the delay and
frequency windows locates the peak on a grid of whole samples and half
frequency bins; the continuous A is then maximised around it over the whole
integration (Newton steps on the exact band-limited sums), which gives the
sub-sample delay and the sub-bin frequency.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

_OVERSAMPLE = 2  # frequency grid points per bin (1 / integration time)
_COARSE_LENGTH = 1 << 16
_BATCH_BYTES = 64 << 20  # working memory of one batch of transforms


@dataclass
class CafResult:
    dt: float  # seconds b lags a
    dt_samples: float
    df: float  # hertz b is shifted above a
    psr_db: float  # peak over the largest value at delays off the main lobe, dB (amplitude); inf if none
    peak: float  # normalised |A| at the coarse peak: 1 for identical signals
    rate: float
    bin_hz: float  # frequency resolution of the whole integration (rate / length)
    delays: np.ndarray  # surface columns, whole samples
    freqs: np.ndarray  # surface rows, hertz
    surface: np.ndarray  # normalised |A| on the coarse grid, shape (len(freqs), len(delays))

    def __repr__(self) -> str:
        # The estimate, not the surface's thousands of numbers.
        return (f"CafResult(dt={self.dt!r}, dt_samples={self.dt_samples!r}, df={self.df!r}, "
                f"psr_db={self.psr_db!r}, peak={self.peak!r}, rate={self.rate!r}, bin_hz={self.bin_hz!r}, "
                f"surface={self.surface.shape[0]}x{self.surface.shape[1]})")


def _pow2(n: int) -> int:
    return 1 << max(int(n - 1).bit_length(), 0)


def _span(window, default: tuple[float, float]) -> tuple[float, float]:
    if window is None:
        return default
    if np.isscalar(window):
        w = abs(float(window))
        return -w, w
    lo, hi = (float(v) for v in window)
    if lo > hi:
        raise ValueError(f"window {window}: low end above high end")
    return lo, hi


def _prepare(a, b, length: int | None) -> tuple[np.ndarray, np.ndarray]:
    n = min(len(a), len(b))
    if length is not None:
        n = min(n, int(length))
    if n < 2:
        raise ValueError("need at least 2 samples in each recording")
    return np.asarray(a[:n], dtype=np.complex128), np.asarray(b[:n], dtype=np.complex128)


def _lagged_products(a: np.ndarray, b: np.ndarray, lags: np.ndarray) -> np.ndarray:
    """Rows z_tau[n] = b[n] conj(a[n - tau]), zero where a[n - tau] is outside."""
    n = len(a)
    z = np.zeros((len(lags), n), dtype=np.complex128)
    for row, tau in enumerate(lags):
        if tau >= 0:
            z[row, tau:] = b[tau:] * np.conj(a[: n - tau])
        else:
            z[row, : n + tau] = b[: n + tau] * np.conj(a[-tau:])
    return z


def _coarse_surface(a: np.ndarray, b: np.ndarray, rate: float, lags: np.ndarray,
                    fidx: np.ndarray) -> np.ndarray:
    """|A| at whole-sample lags and frequencies fidx * rate / (2 len(a)),
    computed whichever way costs fewer transforms: one per lag (all
    frequencies at once) or one pair per frequency (all lags at once)."""
    n = len(a)
    grid = _OVERSAMPLE * n
    p = _pow2(n + int(np.max(np.abs(lags))) + 1)
    out = np.empty((len(fidx), len(lags)))
    if len(lags) * grid <= 2 * len(fidx) * p:
        rows = max(1, _BATCH_BYTES // (16 * grid))
        for start in range(0, len(lags), rows):
            chunk = lags[start:start + rows]
            spectrum = np.fft.fft(_lagged_products(a, b, chunk), grid, axis=1)
            out[:, start:start + len(chunk)] = np.abs(spectrum[:, fidx % grid]).T
    else:
        conj_a = np.conj(np.fft.fft(a, p))
        t = np.arange(n)
        rows = max(1, _BATCH_BYTES // (16 * p))
        for start in range(0, len(fidx), rows):
            f = fidx[start:start + rows] * (rate / grid)
            c = b[None, :] * np.exp(-2j * np.pi * np.outer(f, t) / rate)
            r = np.fft.ifft(np.fft.fft(c, p, axis=1) * conj_a[None, :], axis=1)
            out[start:start + len(f), :] = np.abs(r[:, lags % p])
    return out


def _maximise(coeffs: np.ndarray, omegas: np.ndarray, x0: float, half: float) -> float:
    """The x within x0 +- half that maximises |sum_k c_k exp(i w_k x)|^2, by
    Newton steps kept inside a bracket where the slope changes sign. Returns
    x0 when there is no such bracket (no interior maximum)."""

    def slope(x: float) -> tuple[float, float]:
        e = coeffs * np.exp(1j * omegas * x)
        r, r1, r2 = e.sum(), (1j * omegas * e).sum(), (-(omegas**2) * e).sum()
        return 2 * (r1 * np.conj(r)).real, 2 * (abs(r1) ** 2 + (r2 * np.conj(r)).real)

    lo, hi = x0 - half, x0 + half
    if not (slope(lo)[0] > 0 > slope(hi)[0]):
        return x0
    x, tol = x0, half * 1e-7
    for _ in range(60):
        g1, g2 = slope(x)
        if g1 > 0:
            lo = x
        else:
            hi = x
        step = -g1 / g2 if g2 < 0 else math.inf
        nxt = x + step if lo < x + step < hi else 0.5 * (lo + hi)
        if abs(nxt - x) < tol:
            return nxt
        x = nxt
    return x


def _psr(surface: np.ndarray, i0: int, j0: int) -> float:
    """Peak over the largest value at delays outside the main lobe, at any
    frequency (dB). The lobe spans three times its half-amplitude half-width
    along the peak row. Frequencies are not excluded around other delays,
    and the peak's own frequency sidelobes (those of the rectangular
    integration) do not count: they say nothing about ambiguity."""
    row, peak = surface[i0], surface[i0, j0]
    half = 1
    while (j0 - half >= 0 and row[j0 - half] >= 0.5 * peak) or (j0 + half < len(row) and row[j0 + half] >= 0.5 * peak):
        half += 1
    wd = max(2, 3 * half)
    outside = np.r_[0: max(0, j0 - wd), j0 + wd + 1: surface.shape[1]]
    if len(outside) == 0:
        return math.inf
    side = surface[:, outside].max()
    return math.inf if side <= 0 else 20 * math.log10(peak / side)


def caf(a, b, rate: float, *, delay_window=None, freq_window=1000.0, length: int | None = None,
        coarse_length: int | None = None) -> CafResult:
    """Estimates dt and df of b relative to a (1-D complex arrays at `rate`).

    delay_window: seconds, +-w or (lo, hi); None searches every lag of the
    coarse integration. freq_window: hertz, +-w or (lo, hi). length: samples
    integrated (default: all both arrays have). coarse_length: samples of the
    coarse search (default: the first 65536), whose surface is returned.
    Works in memory, about 100 bytes per sample integrated: pass `length`
    for long recordings (the command's `corvane verify` streams instead).
    """
    rate = float(rate)
    if not rate > 0:
        raise ValueError("rate must be positive")
    a, b = _prepare(a, b, length)
    n = len(a)
    nc = min(n, coarse_length or _COARSE_LENGTH)
    ac, bc = a[:nc], b[:nc]

    dlo, dhi = _span(delay_window, (-(nc - 1) / rate, (nc - 1) / rate))
    lags = np.arange(max(math.floor(dlo * rate), -(nc - 1)), min(math.ceil(dhi * rate), nc - 1) + 1)
    step = rate / (_OVERSAMPLE * nc)
    flo, fhi = _span(freq_window, (-1000.0, 1000.0))
    fidx = np.arange(math.ceil(max(flo, -rate / 2) / step), math.floor(min(fhi, rate / 2) / step) + 1)
    if len(lags) == 0 or len(fidx) == 0:
        raise ValueError("the delay or frequency window holds no grid point")

    norm = math.sqrt(np.vdot(ac, ac).real * np.vdot(bc, bc).real) or 1.0
    surface = _coarse_surface(ac, bc, rate, lags, fidx) / norm
    i0, j0 = np.unravel_index(int(np.argmax(surface)), surface.shape)
    tau0, f0 = int(lags[j0]), float(fidx[i0] * step)

    # Frequency over the whole integration: its own half-bin grid within one
    # coarse step of the coarse peak, then the continuous maximum.
    z = _lagged_products(a, b, np.array([tau0]))[0]
    fine = rate / (_OVERSAMPLE * n)
    k = np.arange(math.floor((f0 - step) / fine), math.ceil((f0 + step) / fine) + 1)
    spectrum = np.abs(np.fft.fft(z, _OVERSAMPLE * n)[k % (_OVERSAMPLE * n)])
    f1 = float(k[int(np.argmax(spectrum))] * fine)
    t = np.arange(n)
    df = _maximise(z, -2 * np.pi * t / rate, f1, fine)

    # Delay with that frequency taken out: the band-limited cross-correlation
    # around its best whole lag.
    p = _pow2(2 * n)
    cross = np.fft.fft(b * np.exp(-2j * np.pi * df * t / rate), p) * np.conj(np.fft.fft(a, p))
    near = np.arange(tau0 - 2, tau0 + 3)
    r = np.abs(np.fft.ifft(cross)[near % p])
    m0 = int(near[int(np.argmax(r))])
    ksigned = np.fft.fftfreq(p, 1.0 / p)
    dt_samples = _maximise(cross, 2 * np.pi * ksigned / p, float(m0), 1.0)

    return CafResult(dt=dt_samples / rate, dt_samples=dt_samples, df=df, psr_db=_psr(surface, i0, j0),
                     peak=float(surface[i0, j0]), rate=rate, bin_hz=rate / n, delays=lags,
                     freqs=fidx * step, surface=surface)


def ambiguity(a, b, rate: float, delays, freqs, *, length: int | None = None) -> np.ndarray:
    """Normalised |A| at any delays (samples, fractional allowed) and
    frequencies (Hz): shape (len(freqs), len(delays)). For plots of the
    surface around a peak."""
    a, b = _prepare(a, b, length)
    n = len(a)
    delays, freqs = np.asarray(delays, dtype=float), np.asarray(freqs, dtype=float)
    whole = np.floor(delays).astype(np.int64)
    frac = np.round(delays - whole, 9)
    p = _pow2(n + int(np.max(np.abs(whole))) + 2)
    conj_a = np.conj(np.fft.fft(a, p))
    ramp = np.fft.fftfreq(p, 1.0 / p) / p
    t = np.arange(n)
    norm = math.sqrt(np.vdot(a, a).real * np.vdot(b, b).real) or 1.0
    out = np.empty((len(freqs), len(delays)))
    for i, f in enumerate(freqs):
        cross = np.fft.fft(b * np.exp(-2j * np.pi * f * t / rate), p) * conj_a
        for phi in np.unique(frac):
            cols = np.nonzero(frac == phi)[0]
            r = np.fft.ifft(cross * np.exp(2j * np.pi * ramp * phi))
            out[i, cols] = np.abs(r[whole[cols] % p]) / norm
    return out
