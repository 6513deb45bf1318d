import json
import resource
import signal
import math
import re

import numpy as np
import pytest

from conftest import assert_sigmf, assert_usage_error, read_iq, read_meta
from geometry import geo, path_delay_difference, satellite
from signals import correlation_lag, derotate

DELAY = re.compile(r"station (\d): delay (\S+) s = (\S+) samples")


def printed_delays(stdout):
    return {int(k): (float(s), float(n)) for k, s, n in DELAY.findall(stdout)}


def built_in(corvane):
    return json.loads(corvane.ok("scenario", "--builtin", "stations", "--show").stdout)


def test_no_arguments_run_the_physical_default(corvane):
    r = corvane.ok()
    assert corvane.files() == [f"out/receiver{k}.sigmf-{x}" for k in (1, 2, 3) for x in ("data", "meta")]
    assert "FDOA" in r.stdout
    for k in (1, 2, 3):
        g = read_meta(corvane.cwd / f"out/receiver{k}.sigmf-meta")["global"]
        assert g["corvane:truth"]["receiver"] == k and len(g["corvane:truth"]["emitters"]) == 2


def test_built_in_scenario(corvane):
    """The station built-in (the default before physical scenarios)."""
    r = corvane.ok("scenario", "--builtin", "stations")
    d = built_in(corvane)
    rate = d["sample_rate"]
    assert len(d["satellites"]) == 2 and all(s.startswith("geo:") for s in d["satellites"])
    assert 1 <= abs(float(d["satellites"][0][4:]) - float(d["satellites"][1][4:])) <= 6  # a few degrees apart
    assert corvane.files() == ["out/station1.sigmf-data", "out/station1.sigmf-meta", "out/station2.sigmf-data",
                               "out/station2.sigmf-meta"]
    samples = (corvane.cwd / "out/station1.sigmf-data").stat().st_size // 4
    assert (corvane.cwd / "out/station2.sigmf-data").stat().st_size == 4 * samples
    ms = int(d["duration"].removesuffix("ms"))
    assert samples == 4 * (rate // 4 * ms // 1000)
    assert 100 <= ms <= 500 and "out/station1.sigmf-data" in r.stdout and "out/station2.sigmf-data" in r.stdout

    expected = -path_delay_difference(satellite(d["satellites"][0]), satellite(d["satellites"][1]),
                                      geo(d["stations"][0]), geo(d["stations"][1]), geo(d["emitter"]))
    seconds, in_samples = printed_delays(r.stdout)[2]
    assert math.isclose(seconds, expected, rel_tol=1e-12)
    assert math.isclose(in_samples, expected * rate, rel_tol=1e-9)
    assert "+120 Hz" in r.stdout

    for k in (1, 2):
        g = assert_sigmf(corvane.cwd / f"out/station{k}.sigmf-meta", f"station{k}.sigmf-data", rate)
        station = geo(d["stations"][k - 1])
        assert g["core:geolocation"] == {"type": "Point", "coordinates": list(station)}
        assert g["corvane:snr_db"] == 10 and g["corvane:channel"] == k
        assert g["corvane:emitter"] == list(geo(d["emitter"]))
        assert np.allclose(g["corvane:satellite_ecef_m"], satellite(d["satellites"][k - 1]))
    g2 = read_meta(corvane.cwd / "out/station2.sigmf-meta")["global"]
    assert g2["corvane:delay_s"] == seconds and g2["corvane:frequency_offset_hz"] == 120


def test_known_geometry_and_the_delay_in_the_samples(corvane):
    """Emitter and stations at (0,0,0), satellites on the X and Y axes: station 2 hears it 45.75 ms later."""
    (corvane.cwd / "axes.json").write_text(json.dumps({
        "sample_rate": "1M", "duration": "200ms",
        "satellites": [[42164000, 0, 0], [0, 42164000, 0]],
        "stations": ["0,0,0", "0,0,0"], "emitter": [0, 0, 0], "seed": 3}))
    r = corvane.ok("scenario", "axes.json", "--out-dir", "axes")
    seconds, _ = printed_delays(r.stdout)[2]
    assert abs(seconds - 0.0457504) < 1e-7
    a, b = (read_iq(corvane.cwd / f"axes/station{k}.sigmf-data") for k in (1, 2))
    assert abs(correlation_lag(a, derotate(b, 120, 1e6)) - seconds * 1e6) < 0.5


def test_built_in_delay_is_in_the_samples(corvane):
    r = corvane.ok("--builtin", "stations", "--rate", "1M", "--duration", "100ms", "--seed", 2)
    seconds, samples = printed_delays(r.stdout)[2]
    a, b = (read_iq(corvane.cwd / f"out/station{k}.sigmf-data") for k in (1, 2))
    assert len(a) == len(b) == 100_000
    assert abs(correlation_lag(a, derotate(b, 120, 1e6)) - samples) < 0.5


THREE = ["--rate", "1M", "--duration", "50ms", "--sat", "geo:7", "--sat", "geo:10", "--sat", "geo:13",
         "--station", "8.65,49.87,150", "--station", "-3.7,40.42,650", "--station", "12.5,41.9,20",
         "--emitter", "2.35,48.86,50", "--df", "150", "--df=-2000"]


def test_three_stations_with_jitter(corvane):
    r = corvane.ok("scenario", *THREE, "--jitter", "3us", "--seed", 11, "-o", "t")
    delays = printed_delays(r.stdout)
    sats = [satellite(s) for s in ("geo:7", "geo:10", "geo:13")]
    stations = [geo(s) for s in ("8.65,49.87,150", "-3.7,40.42,650", "12.5,41.9,20")]
    emitter = geo("2.35,48.86,50")
    for k, df in ((2, 150), (3, -2000)):
        g = assert_sigmf(corvane.cwd / f"t/station{k}.sigmf-meta", f"station{k}.sigmf-data", 1_000_000)
        geometric = -path_delay_difference(sats[0], sats[k - 1], stations[0], stations[k - 1], emitter)
        jitter = delays[k][0] - geometric
        assert abs(jitter) <= 3e-6 + 1e-12 and abs(jitter * 1e6 - round(jitter * 1e6)) < 1e-6
        assert math.isclose(g["corvane:geometric_delay_s"], geometric, rel_tol=1e-12)
        assert g["corvane:delay_s"] == delays[k][0] and g["corvane:frequency_offset_hz"] == df
        assert "corvane:snr_db" not in g and g["corvane:noise"] == "none" and g["corvane:jitter_bound_us"] == 3
    a, c = read_iq(corvane.cwd / "t/station1.sigmf-data"), read_iq(corvane.cwd / "t/station3.sigmf-data")
    assert len(a) == len(c) == 50_000
    assert abs(correlation_lag(a, derotate(c, -2000, 1e6)) - delays[3][1]) < 0.5


def test_reference_set(corvane):
    r = corvane.ok("scenario", *THREE, "--ref-emitter", "10,45,0", "--ref-rate", "500k", "--ref-df", "0",
                   "--ref-df", "40", "--seed", 1, "-o", "r")
    names = [f"r/{s}{k}.{e}" for s in ("reference", "station") for k in (1, 2, 3) for e in ("sigmf-data", "sigmf-meta")]
    assert corvane.files() == sorted(names)
    for k in (1, 2, 3):
        assert (corvane.cwd / f"r/reference{k}.sigmf-data").stat().st_size == 4 * 25_000
        assert (corvane.cwd / f"r/station{k}.sigmf-data").stat().st_size == 4 * 50_000
        g = assert_sigmf(corvane.cwd / f"r/reference{k}.sigmf-meta", f"reference{k}.sigmf-data", 500_000)
        assert g["corvane:set"] == "reference" and g["corvane:emitter"] == [10, 45, 0]
    # Reference delays: the fixed base plus the geometry of the reference emitter, no jitter.
    sats = [satellite(s) for s in ("geo:7", "geo:10", "geo:13")]
    stations = [geo(s) for s in ("8.65,49.87,150", "-3.7,40.42,650", "12.5,41.9,20")]
    for k, base in ((2, 0.0002), (3, 0.00018)):
        g = read_meta(corvane.cwd / f"r/reference{k}.sigmf-meta")["global"]
        expected = base - path_delay_difference(sats[0], sats[k - 1], stations[0], stations[k - 1], (10, 45, 0))
        assert math.isclose(g["corvane:delay_s"], expected, rel_tol=1e-12)
    assert read_meta(corvane.cwd / "r/reference3.sigmf-meta")["global"]["corvane:frequency_offset_hz"] == 40
    assert "reference set" in r.stdout and "measured set" in r.stdout


def test_seed_reproduces_a_scenario(corvane):
    for d, seed in (("a", 5), ("b", 5), ("c", 6)):
        corvane.ok("--builtin", "stations", "--rate", "1M", "--duration", "20ms", "--seed", seed, "-o", d)
    read = lambda d, k: (corvane.cwd / d / f"station{k}.sigmf-data").read_bytes()
    assert read("a", 1) == read("b", 1) and read("a", 2) == read("b", 2)
    assert read("a", 1) != read("c", 1)


def test_file_round_trip_and_overrides(corvane):
    (corvane.cwd / "s.json").write_text(corvane.ok("scenario", "--builtin", "stations", "--show").stdout)
    r = corvane.ok("scenario", "s.json", "--duration", "20ms", "--seed", 4, "--no-sigmf", "-o", "x")
    assert corvane.files() == ["s.json", "x/station1.sigmf-data", "x/station2.sigmf-data"]
    assert (corvane.cwd / "x/station1.sigmf-data").stat().st_size == 4 * 200_000
    assert "seed 4" in r.stdout


def test_show_reads_back_as_the_same_scenario(corvane):
    shown = corvane.ok("scenario", *THREE, "--jitter", "4us", "--ref-emitter", "10,45,0", "--seed", 3,
                       "--show").stdout
    assert corvane.files() == []
    (corvane.cwd / "c.json").write_text(shown)
    assert json.loads(corvane.ok("scenario", "c.json", "--show").stdout) == json.loads(shown)
    assert json.loads(shown)["frequency_offsets"] == [150, -2000]


def test_named_outputs_in_subfolders(corvane):
    (corvane.cwd / "s.json").write_text(json.dumps({
        "sample_rate": "1M", "duration": "10ms", "satellites": ["geo:7", "geo:10"],
        "stations": ["8.65,49.87,150", "-3.7,40.42,650"], "emitter": "2.35,48.86,50",
        "outputs": ["de/rx.iq", "es/rx.iq"]}))
    corvane.ok("scenario", "s.json", "-o", "camp")
    assert corvane.files() == ["camp/de/rx.iq", "camp/de/rx.sigmf-meta", "camp/es/rx.iq", "camp/es/rx.sigmf-meta",
                               "s.json"]


BASE = {"sample_rate": "1M", "duration": "10ms", "satellites": ["geo:7", "geo:10"],
        "stations": ["8.65,49.87,150", "-3.7,40.42,650"], "emitter": "2.35,48.86,50"}

FILE_CASES = {
    "unknown-key": ({**BASE, "colour": "red"}, "colour"),
    "missing-key": ({k: v for k, v in BASE.items() if k != "emitter"}, "emitter"),
    "bad-rate": ({**BASE, "sample_rate": "-1M"}, "sample_rate"),
    "bad-unit": ({**BASE, "duration": "10parsecs"}, "duration"),
    "bad-position": ({**BASE, "stations": ["8.65,49.87", "-3.7,40.42,650"]}, "stations[0]"),
    "swapped-lat": ({**BASE, "emitter": "48.86,200,50"}, "emitter"),
    "satellite-in-km": ({**BASE, "satellites": ["42164,0,0", "geo:10"]}, "satellites[0]"),
    "count-mismatch": ({**BASE, "satellites": ["geo:7"]}, "satellites"),
    "jitter-on-two": ({**BASE, "jitter": "2us"}, "jitter"),
    # Whole hertz under the block-circular model only (the continuous one takes any offset).
    "fractional-offset": ({**BASE, "satellites": ["geo:1", "geo:2", "geo:3"], "delay_model": "block-circular",
                           "stations": ["1,1,0", "2,2,0", "3,3,0"], "frequency_offsets": [10.5, 0]},
                          "frequency_offsets"),
    "outputs-count": ({**BASE, "outputs": ["one.iq"]}, "outputs"),
    "same-output-twice": ({**BASE, "outputs": ["a.iq", "a.iq"]}, "outputs[1]"),
    "too-short": ({**BASE, "sample_rate": "1k", "duration": "10ms"}, "duration"),
    "bad-seed": ({**BASE, "seed": -4}, "seed"),
    "unknown-format": ({**BASE, "format": "cu8"}, "format"),
    "format-not-a-string": ({**BASE, "format": 8}, "format"),
}


@pytest.mark.parametrize("content,key", FILE_CASES.values(), ids=FILE_CASES.keys())
def test_bad_scenario_file(corvane, content, key):
    (corvane.cwd / "s.json").write_text(json.dumps(content))
    r = corvane("scenario", "s.json")
    assert_usage_error(r, "s.json")
    assert key in r.stderr
    assert corvane.files() == ["s.json"]


CLI_CASES = {
    "malformed-station": (["--station", "8.65;49.87;150", "--station", "1,2,3"], "--station"),
    "one-station": (["--station", "1,2,3"], "--station"),
    "missing-satellite": (["--sat", "geo:7"], "--sat"),
    "bad-geo": (["--sat", "geo:east", "--sat", "geo:10"], "--sat"),
    "malformed-emitter": (["--emitter", "2.35,48.86,50,7"], "--emitter"),
    "df-on-two-stations": (["--df", "100", "--df", "200"], "--df"),
    "negative-rate": (["--rate", "-1M"], "--rate"),
    "not-json": (["nothing.json"], "nothing.json"),
    "out-dir-is-a-file": (["--out-dir", "file"], "--out-dir"),
}


@pytest.mark.parametrize("args,argument", CLI_CASES.values(), ids=CLI_CASES.keys())
def test_bad_scenario_arguments(corvane, args, argument):
    (corvane.cwd / "file").write_text("")
    assert_usage_error(corvane("scenario", *args), argument)
    assert corvane.files() == ["file"]


def _small_file_limit():
    # Writes beyond 16 KiB then fail with EFBIG (SIGXFSZ ignored, as exec keeps it).
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 14, 1 << 14))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


def test_failed_scenario_removes_the_folder_it_made(corvane):
    """A write that fails: the job fails after the folders were made, and they go again."""
    (corvane.cwd / "s.json").write_text(json.dumps({**BASE, "outputs": ["ok.iq", "sub/no.iq"]}))
    r = corvane("scenario", "s.json", "-o", "new/deeper", preexec_fn=_small_file_limit)
    assert r.returncode == 1 and r.stderr.count("\n") == 1
    assert corvane.files() == ["s.json"] and not (corvane.cwd / "new").exists()
