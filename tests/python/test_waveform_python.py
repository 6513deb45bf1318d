"""The Waveform value in Python: corvane.pair and corvane.scenario take it,
and the constellation plot reads the recorded waveform (modulation, symbol
rate, carrier, frequency offset) from the metadata, emitter by emitter."""

from __future__ import annotations

import json
import subprocess
import sys

import numpy as np
import pytest

import corvane
from corvane import analysis
from corvane.campaign import command


def ideal(modulation: str) -> np.ndarray:
    """The unit-power constellations, built here from their definitions."""
    if modulation == "8psk":
        return np.exp(2j * np.pi * np.arange(8) / 8)
    if modulation == "qpsk":
        return np.exp(1j * (np.pi / 4 + np.pi / 2 * np.arange(4)))
    if modulation == "16apsk":  # DVB-S2 3/4: gamma 2.85, 4 + 12 points
        g = 2.85
        p = np.concatenate([np.exp(1j * (np.pi / 4 + np.pi / 2 * np.arange(4))),
                            g * np.exp(1j * (np.pi / 12 + np.pi / 6 * np.arange(12)))])
        return p / np.sqrt(np.mean(np.abs(p) ** 2))
    raise ValueError(modulation)


def evm_db(points: np.ndarray, modulation: str) -> float:
    """Error to the nearest ideal point, with the gain fitted, in dB of the power."""
    ref = ideal(modulation)
    best = np.inf
    for gain in np.linspace(0.5, 1.5, 201):
        z = points / np.sqrt(np.mean(np.abs(points) ** 2)) * gain
        d = np.min(np.abs(z[:, None] - ref[None, :]) ** 2, axis=1)
        best = min(best, float(np.mean(d)))
    return 10 * np.log10(best)


def test_waveform_value_gives_the_file_keys_and_the_options():
    w = corvane.Waveform("16apsk", symbol_rate="1M", rolloff=0.2, carrier_hz=3.1e6, code_rate="2/3",
                         bursts=corvane.Bursts(length="8ms", period="12ms"))
    assert w.to_dict() == {"modulation": "16apsk", "symbol_rate": "1M", "rolloff": 0.2, "carrier_hz": 3.1e6,
                           "code_rate": "2/3", "bursts": {"length": "8ms", "period": "12ms"}}
    assert w.pair_options() == ["--modulation", "16apsk", "--symbol-rate", "1M", "--rolloff", "0.2", "--carrier",
                                "3100000.0", "--code-rate", "2/3", "--burst-length", "8ms", "--burst-period", "12ms"]
    with pytest.raises(ValueError):
        corvane.Waveform("16apsk", symbol_rate="1M", rings=[3.0]).pair_options()


def test_pair_with_a_waveform_and_its_constellation(tmp_path):
    a, b = tmp_path / "a.sigmf-data", tmp_path / "b.sigmf-data"
    w = corvane.Waveform("8psk", symbol_rate="1.2345M", rolloff=0.2, carrier_hz=1.7e6)
    records = corvane.pair(a, b, "10M", 0.03, dt=2.5e-6, df=333.0, snr1=40, snr2=40, waveform=w, seed=4)
    assert records[1]["corvane:waveform"]["symbol_rate"] == 1234500.0
    assert records[1]["corvane:frequency_offset_hz"] == 333.0
    done = subprocess.run([command(), "verify", str(a), str(b)], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout
    # File 2's constellation needs its frequency offset taken out as well as the carrier.
    x = corvane.read_iq(b)
    points, _, _, _ = analysis.waveform_symbols(x, 10e6, records[1]["corvane:waveform"], freq_offset=333.0)
    assert evm_db(points, "8psk") < -28
    out = tmp_path / "b.png"
    subprocess.run([sys.executable, "-m", "corvane.plot", "constellation", str(b), "-o", str(out)], check=True,
                   capture_output=True)
    assert out.stat().st_size > 10000


def test_pair_refusal_is_a_scenario_error(tmp_path):
    with pytest.raises(corvane.ScenarioError, match="--rolloff"):
        corvane.pair(tmp_path / "a.iq", tmp_path / "b.iq", "1M", 0.01,
                     waveform=corvane.Waveform("qpsk", symbol_rate="100k", rolloff=2))


def test_scenario_takes_waveform_values_and_each_emitter_plots(tmp_path):
    from test_waveform_jobs import THREE

    spec = json.loads(json.dumps(THREE))
    spec["emitters"][1]["waveform"] = corvane.Waveform("qpsk", symbol_rate="2M", rolloff=0.25, carrier_hz="-2M")
    for r in spec["receivers"]:
        r["snr_db"] = 25
    truths = corvane.scenario(spec, tmp_path / "out")
    emitters = truths[1]["emitters"]
    assert emitters[1]["waveform"]["modulation"] == "qpsk"
    x = corvane.read_iq(tmp_path / "out" / "receiver2.sigmf-data")
    meta = json.loads((tmp_path / "out" / "receiver2.sigmf-meta").read_text())
    for e in emitters:
        marks = [m for m in meta["annotations"] if m["corvane:emitter"] == e["emitter"]]
        part = x[marks[0]["core:sample_start"]:][:marks[0]["core:sample_count"]]
        w = dict(e["waveform"], carrier_hz=0.0)
        points, _, _, _ = analysis.waveform_symbols(part, 10e6, w, freq_offset=e["middle"]["frequency_hz"])
        assert evm_db(points, e["waveform"]["modulation"]) < -20, e["name"]
    out = tmp_path / "c.png"
    subprocess.run([sys.executable, "-m", "corvane.plot", "constellation",
                    str(tmp_path / "out" / "receiver2.sigmf-data"), "-o", str(out)], check=True, capture_output=True)
    assert out.stat().st_size > 10000


def test_waveform_level_goes_into_the_file_and_the_scene():
    from corvane import physical_scene
    from test_waveform_jobs import THREE

    w = corvane.Waveform("qpsk", symbol_rate="2M", carrier_hz="-2M", level_db=-7.5)
    assert w.to_dict() == {"modulation": "qpsk", "symbol_rate": "2M", "carrier_hz": "-2M", "level_db": -7.5}
    with pytest.raises(ValueError, match="level"):
        w.pair_options()
    spec = json.loads(json.dumps(THREE))
    del spec["emitters"][1]["level_db"]
    spec["emitters"][1]["waveform"] = w.to_dict()
    scene = physical_scene.from_physical(spec, "spec")
    assert [e.level_db for e in scene.emitters] == [0.0, -7.5, 0.0]
