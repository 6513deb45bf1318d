"""Independent estimates of what a pair of recordings carries."""
import numpy as np


def correlation_lag(a, b):
    """The lag (in samples, b later than a) of the peak of |a ⋆ b|, with parabolic refinement."""
    n = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    xc = np.fft.ifft(np.conj(np.fft.fft(a, n)) * np.fft.fft(b, n))
    mag = np.abs(xc)
    k = int(np.argmax(mag))
    y0, y1, y2 = mag[k - 1], mag[k], mag[(k + 1) % n]
    frac = 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2)
    lag = k if k < n // 2 else k - n
    return lag + frac


def derotate(z, hz, rate):
    n = np.arange(len(z))
    return z * np.exp(-2j * np.pi * hz * n / rate)


def tone_frequency(z, rate):
    """The strongest frequency of z, refined between FFT bins."""
    n = 1 << int(np.ceil(np.log2(len(z)))) + 2
    spec = np.abs(np.fft.fft(z, n))
    k = int(np.argmax(spec))
    y0, y1, y2 = spec[k - 1], spec[k], spec[(k + 1) % n]
    k = k + 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2)
    f = k * rate / n
    return f if f < rate / 2 else f - rate
