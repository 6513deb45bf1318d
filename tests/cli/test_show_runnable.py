"""Every --show output is a file its command runs: the scenario's, and each campaign job's, which
`corvane scenario` makes into the same bytes as the campaign does. The files record the Earth."""
import json
import math

import pytest

from conftest import read_meta

SMALL = {"sample_rate": "1M", "duration": "20ms"}
TWO = {**SMALL, "satellites": ["geo:7", "geo:10"], "stations": ["8.65,49.87,150", "-3.7,40.42,650"],
       "emitter": "2.35,48.86,50"}
THREE = {**SMALL, "satellites": ["geo:7", "geo:10", "geo:13"],
         "stations": ["8.65,49.87,150", "-3.7,40.42,650", "12.5,41.9,20"], "emitter": "2.35,48.86,50",
         "jitter": "3us", "reference_emitter": "2,47,0"}

# (base, sweeps): a pair job (snr, frequency_offset), a plain two-station job, a three-station one.
CAMPAIGNS = {
    "pair": (TWO, [{"key": "snr[1]", "values": [3, 20]}, {"key": "frequency_offset", "values": [-40]}]),
    "two": (TWO, [{"key": "emitter.longitude", "values": [1, 4]}]),
    "three": (THREE, [{"key": "frequency_offsets[1]", "values": [30, -70]}]),
}


@pytest.mark.parametrize("name", CAMPAIGNS)
def test_campaign_show_runs_as_a_scenario(corvane, name):
    base, sweeps = CAMPAIGNS[name]
    corvane.write("c.json", {"seed": 11, "base": base, "sweeps": sweeps})
    shown = corvane.ok("campaign", "c.json", "--show", "--jobs", "1").stdout
    (corvane.cwd / "job.json").write_text(shown)
    corvane.ok("scenario", "job.json", "--out-dir", "alone", "-q")
    corvane.ok("campaign", "c.json", "--out-dir", "runs", "--jobs", "1", "-q")
    made = sorted(p.name for p in (corvane.cwd / "runs" / "job-1").glob("*.sigmf-data"))
    assert made and made == sorted(p.name for p in (corvane.cwd / "alone").glob("*.sigmf-data"))
    for f in made:
        assert (corvane.cwd / "alone" / f).read_bytes() == (corvane.cwd / "runs" / "job-1" / f).read_bytes(), f


@pytest.mark.parametrize("options", [["--builtin", "stations"], ["--sat", "geo:7", "--sat", "geo:10", "--sat", "geo:13",
                                          "--station", "8.65,49.87,150", "--station", "-3.7,40.42,650",
                                          "--station", "12.5,41.9,20", "--ref-emitter", "2,47,0"]])
def test_scenario_show_runs(corvane, options):
    shown = json.loads(corvane.ok("scenario", *options, "--rate", "1M", "--duration", "20ms", "--show").stdout)
    corvane.write("s.json", {**shown, "seed": 3})
    corvane.ok("scenario", "s.json", "--out-dir", "a", "-q")
    corvane.ok("scenario", *options, "--rate", "1M", "--duration", "20ms", "--seed", "3", "--out-dir", "b", "-q")
    for p in (corvane.cwd / "a").glob("*.sigmf-data"):
        assert p.read_bytes() == (corvane.cwd / "b" / p.name).read_bytes()


def test_files_record_the_earth_and_no_null_snr(corvane):
    corvane.write("s.json", THREE)
    corvane.ok("scenario", "s.json", "--seed", "1", "-q")
    for meta in (corvane.cwd / "out").glob("*.sigmf-meta"):
        g = read_meta(meta)["global"]
        earth = g["corvane:earth"]
        assert earth["semi_major_axis_m"] == 6378137.4 and earth["eccentricity_squared"] == 0.0066943800229
        assert "WGS84" in earth["note"]
        assert "corvane:snr_db" not in g and g["corvane:noise"] == "none"


def test_the_earth_is_the_one_recorded(corvane):
    # The recorded delay follows from the recorded ellipsoid (worked out here), not from WGS84's.
    corvane.ok("--builtin", "stations", "--seed", "1", "--duration", "20ms", "-q")
    g = read_meta(corvane.cwd / "out" / "station2.sigmf-meta")["global"]

    def ecef(lon, lat, h, a, e2):
        lo, la = math.radians(lon), math.radians(lat)
        n = a / math.sqrt(1 - e2 * math.sin(la) ** 2)
        return ((n + h) * math.cos(la) * math.cos(lo), (n + h) * math.cos(la) * math.sin(lo),
                (n * (1 - e2) + h) * math.sin(la))

    def delay(a, e2):
        s1 = [42164000 * math.cos(math.radians(7)), 42164000 * math.sin(math.radians(7)), 0]
        s2 = g["corvane:satellite_ecef_m"]
        st1, st2 = ecef(*g["corvane:reference_station"], a, e2), ecef(*g["core:geolocation"]["coordinates"], a, e2)
        e = ecef(*g["corvane:emitter"], a, e2)
        return -((math.dist(e, s1) + math.dist(s1, st1)) - (math.dist(e, s2) + math.dist(s2, st2))) / 299792458.0

    earth = g["corvane:earth"]
    ours = delay(earth["semi_major_axis_m"], earth["eccentricity_squared"])
    assert g["corvane:delay_s"] == pytest.approx(ours, abs=2e-15)
    assert (ours - delay(6378137.0, 0.00669437999014)) * 1e9 == pytest.approx(-0.149, abs=0.001)
