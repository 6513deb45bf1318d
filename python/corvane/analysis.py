"""What the pictures show, computed without matplotlib: Welch spectra,
waterfall rows, the emitter's pulse, matched filtering and symbol timing."""

from __future__ import annotations

import math

import numpy as np

FULL_SCALE = 32768.0
SAMPLES_PER_SYMBOL = 4
ROLL_OFF = 0.25
_ZERO = 1.4901e-8


def design_pulse(roll_off: float = ROLL_OFF) -> np.ndarray:
    """The emitter's 25-tap raised-cosine pulse over +-3 symbols at 4 samples
    per symbol, unit energy, with the library's zeroing of tiny values."""
    taps = np.zeros(25)
    for i in range(25):
        t = i * 0.25 - 3.0
        d = (1 - (2 * roll_off * t) ** 2) * 4.0
        if abs(d) < _ZERO:
            continue
        sinc = 1.0 if abs(t) < _ZERO else math.sin(math.pi * t) / (math.pi * t)
        if abs(sinc) < _ZERO:
            sinc = 0.0
        taps[i] = math.cos(roll_off * math.pi * t) * sinc / d
    return taps / math.sqrt(np.sum(taps**2))


def _segments(x: np.ndarray, nfft: int, hop: int, limit: int) -> np.ndarray:
    """Start indices of at most `limit` segments, spread over the whole array."""
    count = (len(x) - nfft) // hop + 1
    if count < 1:
        raise ValueError(f"need at least {nfft} samples, got {len(x)}")
    starts = np.arange(count) * hop
    if count > limit:
        starts = starts[np.linspace(0, count - 1, limit).round().astype(int)]
    return starts


def welch(x, rate: float, *, centre: float = 0.0, nfft: int = 1024,
          max_segments: int = 4096) -> tuple[np.ndarray, np.ndarray]:
    """Power spectral density by Welch's method (Hann window, half overlap):
    frequencies in Hz (centre + baseband) and density in dBFS/Hz, where full
    scale is a 16-bit sample. Long inputs are sampled by evenly spread segments."""
    x = np.asarray(x)
    window = np.hanning(nfft)
    starts = _segments(x, nfft, nfft // 2, max_segments)
    power = np.zeros(nfft)
    for chunk in np.array_split(starts, max(1, len(starts) // 256)):
        seg = np.stack([x[s:s + nfft] for s in chunk]).astype(np.complex128) * window
        power += np.sum(np.abs(np.fft.fft(seg, axis=1)) ** 2, axis=0)
    density = power / len(starts) / (rate * np.sum(window**2)) / FULL_SCALE**2
    freqs = centre + np.fft.fftshift(np.fft.fftfreq(nfft, 1.0 / rate))
    return freqs, 10 * np.log10(np.fft.fftshift(density) + 1e-30)


def waterfall(x, rate: float, *, centre: float = 0.0, nfft: int = 512,
              rows: int = 256) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Short-time spectra: (frequencies Hz, row start times s, dBFS/Hz of shape
    (rows, nfft)). Each row averages the consecutive spectra of its span."""
    x = np.asarray(x)
    count = len(x) // nfft
    if count < 1:
        raise ValueError(f"need at least {nfft} samples, got {len(x)}")
    rows = min(rows, count)
    per_row = count // rows
    window = np.hanning(nfft)
    image = np.empty((rows, nfft))
    for r in range(rows):
        seg = np.asarray(x[r * per_row * nfft:(r + 1) * per_row * nfft]).astype(np.complex128)
        spectra = np.abs(np.fft.fft(seg.reshape(per_row, nfft) * window, axis=1)) ** 2
        image[r] = np.fft.fftshift(spectra.mean(axis=0))
    image = 10 * np.log10(image / (rate * np.sum(window**2)) / FULL_SCALE**2 + 1e-30)
    freqs = centre + np.fft.fftshift(np.fft.fftfreq(nfft, 1.0 / rate))
    times = np.arange(rows) * per_row * nfft / rate
    return freqs, times, image


def matched_filter(x, *, freq_offset: float = 0.0, rate: float | None = None) -> np.ndarray:
    """x filtered with the emitter's pulse, aligned so that output k belongs
    to input k (the pulse's 12-sample group delay removed). A nonzero
    freq_offset (Hz, needs rate) is taken out first."""
    x = np.asarray(x, dtype=np.complex128)
    if freq_offset:
        if rate is None:
            raise ValueError("freq_offset needs rate")
        x = x * np.exp(-2j * np.pi * freq_offset * np.arange(len(x)) / rate)
    pulse = design_pulse()
    return np.convolve(x, pulse, mode="full")[12:12 + len(x)]


def symbol_timing(y: np.ndarray, *, upsample: int = 8,
                  max_symbols: int = 8192) -> tuple[float, np.ndarray, np.ndarray]:
    """Symbol timing of matched-filter output y by the energy at the symbol
    instants, over fractional offsets 0 .. 4 samples in 1/upsample steps
    (band-limited interpolation of the first max_symbols symbols).
    Returns (best offset in samples, offsets, mean symbol energy per offset)."""
    sps = SAMPLES_PER_SYMBOL
    m = min(len(y) // sps, max_symbols) * sps
    if m < sps:
        raise ValueError("too few samples for one symbol")
    fine = _upsample(np.asarray(y[:m]), upsample)
    phases = np.arange(sps * upsample)
    energy = np.array([np.mean(np.abs(fine[p::sps * upsample]) ** 2) for p in phases])
    best = int(np.argmax(energy))
    return best / upsample, phases / upsample, energy


def _upsample(y: np.ndarray, factor: int) -> np.ndarray:
    n = len(y)
    spectrum = np.fft.fft(y)
    padded = np.zeros(n * factor, dtype=np.complex128)
    h = (n + 1) // 2
    padded[:h] = spectrum[:h]
    padded[n * factor - (n - h):] = spectrum[h:]
    return np.fft.ifft(padded) * factor


def symbols(y: np.ndarray, offset: float, *, count: int = 4000) -> np.ndarray:
    """Up to `count` symbols of matched-filter output y taken at `offset`
    samples past each symbol start (band-limited interpolation)."""
    sps = SAMPLES_PER_SYMBOL
    m = min(len(y) // sps - 1, count) * sps
    if m <= 0:
        return np.empty(0, dtype=np.complex128)
    shift = np.exp(2j * np.pi * np.fft.fftfreq(m + sps) * offset)
    shifted = np.fft.ifft(np.fft.fft(np.asarray(y[:m + sps])) * shift)
    return shifted[:m:sps]


def pulse_value(shape: str, beta: float, t: np.ndarray) -> np.ndarray:
    """Root-raised-cosine ("rrc", unit energy per symbol) or raised-cosine
    ("rc", 1 at 0) pulse at t symbol periods, the removable singularities at their limits."""
    t = np.asarray(t, dtype=float)
    if shape == "rc":
        d = 1 - (2 * beta * t) ** 2
        edge = np.abs(d) < 1e-10
        out = np.sinc(t) * np.cos(np.pi * beta * t) / np.where(edge, 1.0, d)
        return np.where(edge, np.pi / 4 * np.sinc(1 / (2 * beta)), out)
    d = np.pi * t * (1 - (4 * beta * t) ** 2)
    zero = np.abs(t) < 1e-12
    edge = np.abs(np.abs(t) - 1 / (4 * beta)) < 1e-10
    num = np.sin(np.pi * t * (1 - beta)) + 4 * beta * t * np.cos(np.pi * t * (1 + beta))
    out = num / np.where(zero | edge, 1.0, d)
    out = np.where(zero, 1 - beta + 4 * beta / np.pi, out)
    at_edge = beta / np.sqrt(2) * ((1 + 2 / np.pi) * np.sin(np.pi / (4 * beta)) + (1 - 2 / np.pi) * np.cos(np.pi / (4 * beta)))
    return np.where(edge, at_edge, out)


_SYMMETRY = {"bpsk": 2, "qpsk": 4, "oqpsk": 4, "8psk": 8, "16qam": 4, "16apsk": 4, "32apsk": 4}


def waveform_symbols(x, rate: float, waveform: dict, *, freq_offset: float = 0.0, count: int = 4000,
                     phases: int = 32) -> tuple[np.ndarray, float, np.ndarray, np.ndarray]:
    """Symbols of a recorded waveform (a `corvane:waveform` object: modulation,
    symbol_rate, rolloff, pulse, span, carrier_hz): x turned down by its
    carrier plus freq_offset (Hz), filtered (the matched root-raised-cosine
    pulse, or for a raised-cosine one its band alone), sampled at the symbol
    instants of most energy among `phases` per symbol (band-limited
    upsampling, then linear interpolation), the carrier phase taken out
    modulo the constellation's symmetry. Returns (symbols, best timing in
    symbols, timings, mean energy per timing)."""
    mod = str(waveform.get("modulation", "qpsk")).lower()
    if mod not in _SYMMETRY:
        raise ValueError(f"no constellation for the modulation {mod!r}")
    rs = float(waveform["symbol_rate"])
    beta = float(waveform.get("rolloff", 0.25))
    shape = waveform.get("pulse", "rrc")
    span = int(waveform.get("span", 16))
    x = np.asarray(x, dtype=np.complex128)
    n = np.arange(len(x))
    y = x * np.exp(-2j * np.pi * (float(waveform.get("carrier_hz", 0.0)) + freq_offset) * n / rate)
    sps = rate / rs
    if shape == "rc":
        f = np.fft.fftfreq(len(y), 1 / rate)
        y = np.fft.ifft(np.fft.fft(y) * (np.abs(f) <= (1 + beta) * rs / 2))
    else:
        half = int(np.ceil(span / 2 * sps))
        h = pulse_value("rrc", beta, np.arange(-half, half + 1) / sps)
        y = np.convolve(y, h / np.sqrt(np.sum(h**2)), mode="same")
    factor = max(1, int(np.ceil(4 * phases / sps / 4)))
    fine = _upsample(y, factor) if factor > 1 else y
    step = sps * factor
    m = min(int((len(fine) - 2 * step) / step), count)
    if m < 8:
        raise ValueError("too few samples for the symbols")
    marks = np.arange(phases) / phases
    grid = np.arange(len(fine))

    def at(offset: float, lag: float = 0.0) -> np.ndarray:
        t = (np.arange(m) + offset + lag) * step + step / 2
        return np.interp(t, grid, fine.real) + 1j * np.interp(t, grid, fine.imag)

    energy = np.array([np.mean(np.abs(at(o)) ** 2) for o in marks])
    best = float(marks[int(np.argmax(energy))])
    s = at(best)
    if mod == "oqpsk":
        s = s.real + 1j * at(best, 0.5).imag
    k = _SYMMETRY[mod]
    # APSK's outer rings cancel in the k-th power only on average, and they
    # outweigh the inner four by gamma^4: the phase from the inner ring alone.
    ref = s[np.abs(s) <= np.quantile(np.abs(s), 0.1)] if mod.endswith("apsk") else s
    # The four-fold constellations have their points (or corners) at 45 degrees.
    s = s * np.exp(-1j * np.angle(np.mean(ref**k)) / k) * np.exp(1j * np.pi / 4 * (k == 4))
    return s, best, marks, energy
