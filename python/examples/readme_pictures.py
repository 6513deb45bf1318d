"""Makes the README's pictures from generated recordings:
    python3 python/examples/readme_pictures.py docs/img
(with the library built in build/ or named by CORVANE_LIBRARY, and the
command beside it or named by CORVANE_CLI for the map)."""

import contextlib
import subprocess
import sys
import tempfile
from pathlib import Path

import corvane
from corvane import campaign, plot

RATE = 4_000_000
DT, DF = 12.5 / RATE, 120.0  # 12.5 samples, 120 Hz


def main(out: Path) -> None:
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        a, b = work / "a.iq", work / "b.iq"
        corvane.gen_signals_with_dt_df(a, b, RATE, 20, DT, DF, 10, 10, seed=1)

        # Three 1 Msps recordings side by side in a 4 Msps band: two emitters and plain noise.
        parts = [work / f"band{k}.iq" for k in range(3)]
        corvane.gen_signals_with_dt_df(parts[0], work / "unused0.iq", 1_000_000, 200, 0.0, 0.0, 20, 20, seed=2)
        corvane.gen_signals_with_dt_df(parts[1], work / "unused1.iq", 1_000_000, 200, 0.0, 0.0, 5, 5, seed=3)
        corvane.gen_noizes(parts[2], 1_000_000, 200, 60, seed=4)
        wide = work / "wide.iq"
        corvane.merge_signals_ex(1_000_000, parts[0], -1_300_000, parts[1], 0, parts[2], 1_300_000, RATE, wide)

        x, y, w = corvane.read_iq(a), corvane.read_iq(b), corvane.read_iq(wide)
        plot.spectrum(w, RATE, nfft=512, title="Power spectrum of a three-band merge (4 Msps)",
                      path=out / "spectrum.png")
        plot.waterfall(w, RATE, nfft=256, rows=100, title="Waterfall of the three-band merge",
                       path=out / "waterfall.png")
        plot.constellation(x, RATE, count=3000, path=out / "constellation.png",
                           title="Pair file A: constellation after matched filter and symbol timing")
        plot.caf(x, y, RATE, truth=(DT, DF), delay_window=64 / RATE, path=out / "caf.png",
                 title="Pair A/B: cross-ambiguity, truth 12.5 samples and 120 Hz")

        # The built-in (physical) scenario, seeded; its map from the recordings' own metadata.
        picture, command = (out / "geometry.png").resolve(), campaign.command()
        with contextlib.chdir(work):  # the map names its source: out/receiver1.sigmf-meta, as the command writes it
            subprocess.run([command, "scenario", "--seed", "1", "--duration", "20ms", "--quiet"],
                           check=True, stdout=subprocess.DEVNULL)
            plot.geometry(Path("out/receiver1.sigmf-meta"), size=(1200, 760), path=picture,
                          title="The built-in scenario (seed 1): receivers, satellites, emitters, and each pair's "
                                "TDOA isochrone and FDOA isoline through the signal emitter")
    for p in sorted(out.glob("*.png")):
        print(p, p.stat().st_size)


if __name__ == "__main__":
    main(Path(sys.argv[1] if len(sys.argv) > 1 else "docs/img"))
