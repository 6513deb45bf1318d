"""Pictures: PNGs of real content, and the CAF picture's peak where the truth is."""

import subprocess
import sys

import numpy as np
import pytest
from matplotlib import image as mpimg

from conftest import qpsk
from corvane import plot, write_iq, write_sigmf

RATE = 4e6


def _content(path):
    """Fraction of pixels that are not background, and the number of distinct colours."""
    img = mpimg.imread(path)
    assert img.ndim == 3 and img.shape[0] >= 300 and img.shape[1] >= 500
    rgb = (img[..., :3] * 255).astype(np.uint8).reshape(-1, 3)
    ink = np.mean(np.any(rgb < 240, axis=1))
    colours = len(np.unique(rgb, axis=0))
    return ink, colours


def _artist(fig, gid):
    for ax in fig.axes:
        for a in [*ax.lines, *ax.collections, *ax.images]:
            if a.get_gid() == gid:
                return ax, a
    raise AssertionError(f"no artist {gid}")


@pytest.fixture(scope="module")
def pair():
    a = qpsk(8192, RATE, snr_db=15, noise_seed=1)
    b = qpsk(8192, RATE, delay=12.5, freq=120.0, snr_db=15, noise_seed=2)
    return a, b


@pytest.mark.parametrize("kind", ["spectrum", "waterfall", "constellation"])
def test_single_file_pictures(tmp_path, pair, kind):
    path = tmp_path / f"{kind}.png"
    fig = getattr(plot, kind)(pair[0], RATE, path=path)
    assert path.stat().st_size > 15_000
    ink, colours = _content(path)
    assert ink > 0.05 and colours > 50
    for ax in fig.axes:
        if ax.get_label() != "<colorbar>":
            assert ax.get_xlabel() and ax.get_ylabel() and ax.get_title()


def test_spectrum_line_is_the_signal_band(pair):
    fig = plot.spectrum(pair[0], RATE, centre=1e9, nfft=256)
    ax, line = _artist(fig, "spectrum")
    f, db = line.get_data()
    assert "GHz" in ax.get_xlabel()
    inside = np.abs(f - 1.0) * 1e9 < 0.4e6  # the pulse occupies +-625 kHz at 4 Msps
    outside = np.abs(f - 1.0) * 1e9 > 0.8e6
    assert np.min(db[inside]) > np.max(db[outside]) + 10


def test_caf_picture_peaks_at_the_truth(tmp_path, pair):
    a, b = pair
    truth = (12.5 / RATE, 120.0)
    path = tmp_path / "caf.png"
    fig = plot.caf_surface(a, b, RATE, truth=truth, delay_window=64 / RATE, path=path)
    assert path.stat().st_size > 15_000
    ink, colours = _content(path)
    assert ink > 0.3 and colours > 100
    ax, marker = _artist(fig, "truth")
    np.testing.assert_allclose(np.ravel(marker.get_data()), [12.5 / RATE * 1e6, 120.0])
    _, estimate = _artist(fig, "estimate")
    _, mesh = _artist(fig, "caf-surface")
    # The brightest cell of what is drawn lies at the truth, within one cell.
    values = mesh.get_array().reshape(mesh.get_coordinates().shape[0] - 1, -1)
    corners = mesh.get_coordinates()
    i, j = np.unravel_index(np.argmax(values), values.shape)
    cell = corners[i:i + 2, j:j + 2].reshape(-1, 2)
    lo, hi = cell.min(axis=0), cell.max(axis=0)
    width = hi - lo
    assert lo[0] - width[0] <= 12.5 / RATE * 1e6 <= hi[0] + width[0]
    assert lo[1] - width[1] <= 120.0 <= hi[1] + width[1]
    est_us, est_hz = np.ravel(estimate.get_data())
    assert est_us == pytest.approx(12.5 / RATE * 1e6, abs=0.05 / RATE * 1e6)  # 0.05 sample
    assert est_hz == pytest.approx(120.0, abs=0.1 * RATE / len(a))  # a tenth of a bin
    assert "delay" in ax.get_xlabel() and "frequency" in ax.get_ylabel()


def test_command_line(tmp_path, pair):
    a, b = tmp_path / "a.iq", tmp_path / "b.iq"
    write_iq(a, pair[0])
    write_iq(b, pair[1])
    write_sigmf(a, RATE)
    write_sigmf(b, RATE, truth={"delay_s": 12.5 / RATE, "frequency_offset_hz": 120.0})
    runs = [
        ["spectrum", str(a), "--nfft", "512", "--centre", "1.5G"],
        ["waterfall", str(a), "--rate", "4M", "-o", str(tmp_path / "w.png")],
        ["constellation", str(a)],
        ["caf", str(a), str(b), "--max-delay", "16us", "--freq-window", "500"],
    ]
    outputs = [tmp_path / "a.iq.spectrum.png", tmp_path / "w.png", tmp_path / "a.iq.constellation.png",
               tmp_path / "a.iq.caf.png"]
    for args, out in zip(runs, outputs):
        done = subprocess.run([sys.executable, "-m", "corvane.plot", *args], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        assert done.stdout.strip() == str(out)
        assert out.stat().st_size > 15_000


def test_command_line_errors(tmp_path):
    raw = tmp_path / "raw.iq"
    write_iq(raw, np.ones(4096))
    for args, message in ([["spectrum", str(raw)], "no --rate"],
                          [["spectrum", str(raw), "--rate", "fast"], "not a rate"],
                          [["spectrum", str(tmp_path / "none.iq"), "--rate", "1M"], "none.iq"]):
        done = subprocess.run([sys.executable, "-m", "corvane.plot", *args], capture_output=True, text=True)
        assert done.returncode != 0
        assert message in done.stderr


def test_plot_caf_is_the_picture_and_corvane_caf_the_estimator(tmp_path, pair):
    import corvane
    a, b = pair
    path = tmp_path / "c.png"
    fig = plot.caf(a, b, RATE, delay_window=64 / RATE, path=path)  # path= used to raise a TypeError
    assert path.stat().st_size > 15_000 and fig.axes
    r = corvane.caf(a, b, RATE, delay_window=64 / RATE)
    assert isinstance(r, corvane.CafResult) and r.dt_samples == pytest.approx(12.5, abs=0.05)
    # Its repr says the estimate, not the surface's values.
    text = repr(r)
    assert len(text) < 400 and "dt_samples=" in text and f"{r.surface.shape[0]}x{r.surface.shape[1]}" in text


def _overlapping(labels):
    boxes = sorted((l.get_window_extent() for l in labels if l.get_visible() and l.get_text()), key=lambda b: b.x0)
    return [(p, q) for p, q in zip(boxes, boxes[1:]) if q.x0 < p.x1]


@pytest.mark.parametrize("delay_samples", [12.5, 8000.25, -21581.75])
def test_caf_tick_labels_stay_apart(delay_samples):
    a = qpsk(8192, RATE, snr_db=20, noise_seed=3)
    b = qpsk(8192, RATE, delay=delay_samples, freq=0.0, snr_db=20, noise_seed=4)
    r_dt = delay_samples / RATE
    fig = plot.caf(a, b, RATE, delay_window=(r_dt - 20 / RATE, r_dt + 20 / RATE), freq_window=200)
    fig.canvas.draw()
    for ax in fig.axes[:1] + [c for c in fig.axes[0].child_axes]:
        assert not _overlapping(ax.get_xticklabels()), [t.get_text() for t in ax.get_xticklabels()]


def test_constellation_command_takes_out_the_recorded_offset(tmp_path, monkeypatch):
    from corvane.plot import __main__ as cmd
    write_iq(tmp_path / "b.iq", qpsk(4096, RATE, freq=700.0, snr_db=20, noise_seed=5))
    write_sigmf(tmp_path / "b.iq", RATE, truth={"delay_s": 0.0, "frequency_offset_hz": 700})
    seen = {}
    monkeypatch.setattr(cmd, "constellation", lambda x, rate, **kw: seen.update(kw))
    assert cmd.main(["constellation", str(tmp_path / "b.iq"), "-o", str(tmp_path / "c.png")]) == 0
    assert seen["freq_offset"] == 700
    assert cmd.main(["constellation", str(tmp_path / "b.iq"), "--freq-offset", "5", "-o",
                     str(tmp_path / "c.png")]) == 0
    assert seen["freq_offset"] == 5
