#!/usr/bin/python3
"""The benchmark jobs written the way a numpy user would write them.

Same arguments as corvane_job:
  numpy_jobs.py pair   FILE1 FILE2 RATE MS DT DF SNR2 SNR1 SEED
  numpy_jobs.py shift  IN OUT RATE DT DF
  numpy_jobs.py noise  OUT RATE MS SIGMA SEED
  numpy_jobs.py merge3 IN_RATE IN1 C1 IN2 C2 IN3 C3 OUT_RATE OUT
Block sizes and arithmetic follow the library's; the random streams are
numpy's own.
"""
import math
import sys

import numpy as np


def pulse():
    """25-tap raised cosine, roll-off 0.25, 4 samples per symbol, unit energy."""
    t = np.arange(25) * 0.25 - 3.0
    bt = 2 * 0.25 * t
    d = (1 - bt * bt) * 4
    with np.errstate(divide="ignore", invalid="ignore"):
        taps = np.where(np.abs(d) < 1.4901e-8, 0.0, np.cos(0.25 * np.pi * t) * np.sinc(t) / d)
    return taps / np.sqrt(np.sum(taps * taps))


def store(z):
    """Complex block to interleaved int16 records, truncated and saturated."""
    out = np.empty((z.size, 2), np.int16)
    out[:, 0] = np.trunc(np.clip(z.real, -32768, 32767))
    out[:, 1] = np.trunc(np.clip(z.imag, -32768, 32767))
    return out


class Delay:
    """The FFT delay stage: shift, transform, linear phase ramp, back."""

    def __init__(self, order, rate, dt, df):
        self.n = 1 << order
        self.rate = rate
        self.freq = math.trunc(df)
        p = (np.arange(self.n) + self.n // 2) % self.n  # centred position of natural bin q
        d = dt * rate
        self.ramp = np.exp(1j * (-2 * np.pi * d * (p + 1) / self.n + np.pi * d))

    def apply(self, block, t):
        n = block.size
        w = np.zeros(self.n, complex)
        w[:n] = block
        if self.freq:
            w[:n] *= np.exp(2j * np.pi * self.freq * (t + 1 + np.arange(n)) / self.rate)
        w = np.fft.ifft(np.fft.fft(w) * self.ramp)[:n]
        return -w if t % 2 else w


def noisy(z, snr_db, rng):
    power = 10 * np.log10(np.mean(z.real ** 2 + z.imag ** 2))
    sigma = np.sqrt(10 ** ((power - snr_db) / 10) * 0.5)
    return z + sigma * (rng.standard_normal(z.size) + 1j * rng.standard_normal(z.size))


def pair(f1, f2, rate, ms, dt, df, snr2, snr1, seed):
    rate, ms = int(rate), int(ms)
    symbols = int(float((rate // 4) * ms) / 1000.0)
    samples = 4 * symbols
    order = math.ceil(math.log2(samples))
    order = 18 if order > 22 else order
    block = 1 << order
    rng = np.random.default_rng(int(seed))
    taps = pulse()
    points = 500 * np.exp(1j * (np.arange(4) * np.pi / 2 + np.pi / 4))
    stage = Delay(order, rate, float(dt), float(df))
    history = np.zeros(24, complex)
    t = 0
    with open(f1, "wb") as out1, open(f2, "wb") as out2:
        def sink(b):
            nonlocal t
            store(noisy(stage.apply(b, t), float(snr2), rng)).tofile(out2)
            store(noisy(b, float(snr1), rng)).tofile(out1)
            t += b.size

        first = True
        for done in range(0, symbols, block // 4):
            m = min(block // 4, symbols - done)
            x = np.zeros(4 * m, complex)
            x[::4] = points[rng.integers(0, 4, m)]
            y = np.convolve(np.concatenate((history, x)), taps, "valid")
            history = np.concatenate((history, x))[-24:]
            sink(y[12:] if first else y)
            first = False
        sink(np.convolve(np.concatenate((history, np.zeros(12))), taps, "valid")[:12])


def shift(path_in, path_out, rate, dt, df):
    order = 22
    stage = Delay(order, int(rate), float(dt), float(df))
    t = 0
    with open(path_in, "rb") as fin, open(path_out, "wb") as fout:
        while True:
            raw = np.fromfile(fin, np.int16, 2 << order)
            n = raw.size // 2
            if n == 0:
                break
            z = raw[: 2 * n].astype(float).view(complex)
            store(stage.apply(z, t)).tofile(fout)
            t += n


def noise(path, rate, ms, sigma, seed):
    samples = int(rate) * int(ms) // 1000
    rng = np.random.default_rng(int(seed))
    chunk = 1 << 20
    with open(path, "wb") as out:
        for done in range(0, samples, chunk):
            m = min(chunk, samples - done)
            z = float(sigma) * (rng.standard_normal(m) + 1j * rng.standard_normal(m))
            store(z).tofile(out)


def merge3(in_rate, p1, c1, p2, c2, p3, c3, out_rate, path_out):
    in_rate, out_rate = int(in_rate), int(out_rate)
    ratio = out_rate // in_rate
    wide = 1 << 23
    band = wide // ratio
    centres = [int(c1), int(c2), int(c3)]
    starts = [int(c / out_rate * wide + wide // 2) - band // 2 for c in centres]
    files = [open(p, "rb") for p in (p1, p2, p3)]
    with open(path_out, "wb") as out:
        while True:
            spectrum = np.zeros(wide, complex)
            length = None
            for f, start in zip(files, starts):
                raw = np.fromfile(f, np.int16, 2 * band)
                n = raw.size // 2
                if length is None:
                    length = n
                x = np.zeros(band, complex)
                x[:n] = raw[: 2 * n].astype(float).view(complex)
                spectrum[start:start + band] = np.fft.fftshift(np.fft.fft(x))
            if not length:
                break
            y = np.fft.ifft(np.fft.ifftshift(spectrum)) * ratio
            store(y[: length * ratio]).tofile(out)
    for f in files:
        f.close()


JOBS = {"pair": (pair, 9), "shift": (shift, 5), "noise": (noise, 5), "merge3": (merge3, 9)}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in JOBS or len(sys.argv) - 2 != JOBS[sys.argv[1]][1]:
        sys.exit(__doc__)
    JOBS[sys.argv[1]][0](*sys.argv[2:])
