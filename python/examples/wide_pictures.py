"""Makes the README's pictures of a wide recording: three emitters (8PSK,
QPSK and a 16APSK burst carrier) in one 10 Msps band of a seeded physical
scenario (three_emitters.json beside this file), its spectrum, its
waterfall with the bursts and each emitter's constellation:
    python3 python/examples/wide_pictures.py docs/img
(with the command built in build/ or named by CORVANE_CLI)."""

import json
import subprocess
import sys
import tempfile
from pathlib import Path

import corvane
from corvane import plot
from corvane.campaign import command

HERE = Path(__file__).resolve().parent
RATE = 10e6


def main(out: Path) -> None:
    out.mkdir(parents=True, exist_ok=True)
    spec = json.loads((HERE / "three_emitters.json").read_text())
    with tempfile.TemporaryDirectory() as tmp:
        truths = corvane.scenario(spec, Path(tmp))
        path = Path(tmp) / "receiver1.sigmf-data"
        x = corvane.read_iq(path)
        plot.spectrum(x, RATE, nfft=2048, title="Three emitters in one 10 Msps recording (receiver 1)",
                      path=out / "wide-spectrum.png")
        plot.waterfall(x, RATE, nfft=512, rows=150, title="Waterfall: the 16APSK carrier at +3.1 MHz bursts",
                       path=out / "wide-waterfall.png")
        meta = json.loads(path.with_suffix(".sigmf-meta").read_text())
        rows = []
        for e in truths[0]["emitters"]:
            first = [m for m in meta["annotations"] if m["corvane:emitter"] == e["emitter"]][0]
            part = x[first["core:sample_start"]:first["core:sample_start"] + first["core:sample_count"]]
            rows.append((e["name"], e["waveform"], e["middle"]["frequency_hz"], part))
        plot.constellations(x, RATE, rows, count=3000, title="Each emitter's constellation (receiver 1)",
                            path=out / "wide-constellations.png")
        done = subprocess.run([command(), "verify", str(path), str(Path(tmp) / "receiver2.sigmf-data")],
                              capture_output=True, text=True)
        print(done.stdout)


if __name__ == "__main__":
    main(Path(sys.argv[1] if len(sys.argv) > 1 else "docs/img"))
