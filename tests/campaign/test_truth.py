"""What the manifest says a job holds is what its files hold: delays from
the geometry, the chosen offsets and SNRs, found again in the samples."""
import json

import numpy as np
import pytest

import geometry
from conftest import PAIR_BASE, THREE_BASE, manifest_lines
from harness import read_iq
from signals import correlation_lag, derotate


def snr_db(x, clean):
    """SNR of x against a noise-free reference scaled to it."""
    g = np.vdot(clean, x) / np.vdot(clean, clean)
    noise = x - g * clean
    return 10 * np.log10(np.mean(np.abs(g * clean) ** 2) / np.mean(np.abs(noise) ** 2))


def test_a_pair_job_carries_the_geometric_delay_and_its_offset_and_snr(corvane):
    c = {"seed": 3, "base": PAIR_BASE,
         "sweeps": [{"key": "emitter.latitude", "values": [44, 52]},
                    {"key": "snr[1]", "values": [3, 200]},
                    {"key": "frequency_offset", "values": [-700]}]}
    corvane.ok("campaign", corvane.write("c.json", c), "--threads", "1")
    lines = {line["job"]: line for line in manifest_lines(corvane.cwd / "c.out")}
    assert sorted(lines) == [0, 1, 2, 3]
    sats = [geometry.satellite(t) for t in PAIR_BASE["satellites"]]
    st = [geometry.geo(t) for t in PAIR_BASE["stations"]]
    for n, line in lines.items():
        emitter = (2.35, [44, 52][n // 2], 50.0)
        dt = -geometry.path_delay_difference(sats[0], sats[1], st[0], st[1], emitter)
        t = line["truth"]
        assert t["delays_s"] == [0.0, pytest.approx(dt, abs=1e-15)]
        assert t["delays_samples"][1] == pytest.approx(dt * 1e6, abs=1e-6)
        assert t["frequency_offsets_hz"] == [0.0, -700.0]
        assert t["snr_db"] == [10, [3, 200][n % 2]]
        a = read_iq(corvane.cwd / "c.out" / line["folder"] / "station1.sigmf-data")
        b = read_iq(corvane.cwd / "c.out" / line["folder"] / "station2.sigmf-data")
        assert a.size == b.size == 10000
        # Undo the offset, then the correlation peak sits at the delay.
        assert abs(correlation_lag(a, derotate(b, -700.0, 1e6)) - dt * 1e6) <= 0.5
        meta = json.loads((corvane.cwd / "c.out" / line["folder"] / "station2.sigmf-meta").read_text())["global"]
        assert meta["corvane:delay_s"] == t["delays_s"][1]
        assert meta["corvane:frequency_offset_hz"] == -700.0
        assert meta["corvane:seed"] == line["seed"]
        assert meta["corvane:campaign_job"] == n
    # Station 2 at 200 dB is the clean signal: moved back by the delay (a
    # band-limited shift), station 1 measures the 10 dB its truth says.
    clean_line = lines[1]
    a = read_iq(corvane.cwd / "c.out" / clean_line["folder"] / "station1.sigmf-data")
    b = read_iq(corvane.cwd / "c.out" / clean_line["folder"] / "station2.sigmf-data")
    d = clean_line["truth"]["delays_samples"][1]
    b0 = derotate(b, -700.0, 1e6)
    clean = np.fft.ifft(np.fft.fft(b0) * np.exp(2j * np.pi * np.fft.fftfreq(b.size) * d))
    keep = slice(100, -2500) if d > 0 else slice(2500, -100)  # where both hold the same stretch
    assert snr_db(a[keep], clean[keep]) == pytest.approx(10, abs=0.5)

def test_a_three_station_job_carries_geometry_plus_its_jitter(corvane):
    c = {"seed": 8, "base": {**THREE_BASE, "jitter": "2us", "frequency_offsets": [120, -80]},
         "sweeps": [{"key": "satellites[2].longitude", "values": [13, 20]},
                    {"key": "frequency_offsets[1]", "values": [-80, 300]}]}
    corvane.ok("campaign", corvane.write("c.json", c), "--threads", "1")
    lines = {line["job"]: line for line in manifest_lines(corvane.cwd / "c.out")}
    st = [geometry.geo(t) for t in THREE_BASE["stations"]]
    em = geometry.geo(THREE_BASE["emitter"])
    jitters = set()
    for n, line in lines.items():
        sats = [geometry.satellite(t) for t in ("geo:7", "geo:10", f"geo:{[13, 20][n // 2]}")]
        t = line["truth"]
        assert t["frequency_offsets_hz"] == [0.0, 120.0, [-80.0, 300.0][n % 2]]
        assert t["snr_db"] is None
        for k in (1, 2):
            geometric = -geometry.path_delay_difference(sats[0], sats[k], st[0], st[k], em)
            assert t["geometric_delays_s"][k] == pytest.approx(geometric, abs=1e-15)
            jitter = t["delays_s"][k] - geometric
            assert t["jitter_s"][k] == pytest.approx(jitter, abs=1e-12)
            assert round(jitter * 1e6) in (-2, -1, 0, 1, 2) and abs(jitter * 1e6 - round(jitter * 1e6)) < 1e-6
            jitters.add(round(jitter * 1e6))
        files = [o["file"] for o in line["outputs"]]
        assert files == [f"{line['folder']}/station{k}.sigmf-data" for k in (1, 2, 3)] + \
                        [f"{line['folder']}/station{k}.sigmf-meta" for k in (1, 2, 3)]
        a = read_iq(corvane.cwd / "c.out" / files[0])
        c3 = read_iq(corvane.cwd / "c.out" / files[2])
        df = t["frequency_offsets_hz"][2]
        assert abs(correlation_lag(a, derotate(c3, df, 1e6)) - t["delays_samples"][2]) <= 0.5
    assert len(jitters) > 1  # each job draws its own


def test_format_is_a_sweepable_key(corvane):
    """A job's files are stored in its `format`, recorded as core:datatype, and hold what the
    same job (its scenario and seed) recorded in ci16_le holds, as that format keeps its values."""
    c = {"seed": 3, "base": PAIR_BASE, "sweeps": [{"key": "format", "values": ["ci16_le", "cf32_le", "ci8"]}]}
    corvane.ok("campaign", corvane.write("c.json", c), "--threads", "1")
    lines = {line["scenario"]["format"]: line for line in manifest_lines(corvane.cwd / "c.out")}
    assert sorted(lines) == ["cf32_le", "ci16_le", "ci8"]
    component = {"ci16_le": "<i2", "cf32_le": "<f4", "ci8": "i1"}
    for fmt, line in lines.items():
        scenario = dict(line["scenario"])
        del scenario["format"]
        corvane.ok("scenario", corvane.write(f"{fmt}.json", scenario), "-o", f"ref_{fmt}")
        for station in ("station1", "station2"):
            ref = np.fromfile(corvane.cwd / f"ref_{fmt}" / f"{station}.sigmf-data", dtype="<i2").astype(float)
            data = corvane.cwd / "c.out" / line["folder"] / f"{station}.sigmf-data"
            got = np.fromfile(data, dtype=component[fmt]).astype(float)
            # The unquantised values that ci16_le truncates (by under one unit), at the level's scale
            # (ci8 at -12 dBFS), as the format keeps them.
            meta = json.loads(data.with_suffix(".sigmf-meta").read_text())
            scale = meta["global"].get("corvane:storage_scale", 1.0)
            assert (scale > 1) == (fmt == "ci8")
            unit = {"ci16_le": 1.0, "cf32_le": 32768.0, "ci8": 256.0}[fmt]
            bound = {"ci16_le": 0.0, "cf32_le": 1.001, "ci8": 128.0 + scale}[fmt]
            assert got.shape == ref.shape and np.all(np.abs(got * unit - ref * scale) <= bound)
            assert meta["global"]["core:datatype"] == fmt
            assert [o["bytes"] for o in line["outputs"] if o["file"].endswith(f"{station}.sigmf-data")] == \
                [data.stat().st_size]
    assert not [p for p in (corvane.cwd / "c.out").rglob("*") if "scratch" in p.name]


def test_unknown_format_is_refused(corvane):
    c = {"seed": 3, "base": dict(PAIR_BASE, format="cu8")}
    r = corvane("campaign", corvane.write("c.json", c))
    assert r.returncode == 2 and "format" in r.stderr and "cu8" in r.stderr
    assert not (corvane.cwd / "c.out").exists()
