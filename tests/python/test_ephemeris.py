"""corvane.ephemeris against skyfield's own TEME -> GCRS -> ITRS chain (IAU
precession-nutation and Greenwich apparent sidereal time, an independent
path to the Earth-fixed frame), with UT1 = UTC on both sides."""

import json
import math
import os
import subprocess
import sys
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest

from corvane import ephemeris

skyfield_api = pytest.importorskip("skyfield.api")
framelib = pytest.importorskip("skyfield.framelib")

# A geostationary, a navigation-like (12 h, 55 deg), a Molniya (e = 0.72)
# and the space station (its elements from the sgp4 documentation).
TLE = """\
GEO 80E
1 40001U 24001A   24167.50000000  .00000000  00000-0  00000-0 0  9997
2 40001   0.0500  80.0000 0002000  90.0000 180.0000  1.00273000    16
MEO 55
1 40002U 24001A   24167.25000000  .00000000  00000-0  00000-0 0  9990
2 40002  55.1000 200.0000 0080000  30.0000 120.0000  2.00563000    12
MOLNIYA
1 40003U 24001A   24167.75000000  .00000000  00000-0  00000-0 0  9996
2 40003  63.4000  40.0000 7200000 270.0000  10.0000  2.00600000    14
ISS (ZARYA)
1 25544U 98067A   19343.69339541  .00001764  00000-0  38792-4 0  9991
2 25544  51.6439 211.2001 0007417  17.6667  85.6398 15.50103472202482
"""

EPOCHS = {"GEO 80E": "2024-06-15T13:30:00.5Z", "MEO 55": "2024-06-15T07:00:00Z",
          "MOLNIYA": "2024-06-15T20:15:30.25Z", "ISS (ZARYA)": "2019-12-09T17:00:00Z"}


def skyfield_ecef(elements, when):
    # UT1 = UTC: delta T = TT - UTC = 32.184 s + the leap seconds (37 since 2017).
    ts = skyfield_api.load.timescale(delta_t=69.184)
    sat = skyfield_api.EarthSatellite(elements.line1, elements.line2, elements.name, ts)
    r, v = sat.at(ts.from_datetime(when)).frame_xyz_and_velocity(framelib.itrs)
    return r.m, v.m_per_s


@pytest.mark.parametrize("name", list(EPOCHS))
def test_matches_skyfield(name):
    sets = {s.name: s for s in ephemeris.read_tle(TLE)}
    when = ephemeris.parse_epoch(EPOCHS[name])
    ours = ephemeris.ecef_state(sets[name], when)
    r, v = skyfield_ecef(sets[name], when)
    dr = math.dist(ours.position, r)
    dv = math.dist(ours.velocity, v)
    print(f"{name}: |dr| = {dr:.3g} m, |dv| = {dv * 1e3:.3g} mm/s")
    assert dr < 1000
    assert dv < 0.1
    # A real orbit, not a frame mix-up: the radius is the element set's.
    radius = math.hypot(*ours.position)
    assert 6.5e6 < radius < 5e7


def test_geostationary_is_nearly_fixed_on_the_earth():
    geo = ephemeris.read_tle(TLE)[0]
    when = ephemeris.parse_epoch(EPOCHS["GEO 80E"])
    s = ephemeris.ecef_state(geo, when)
    assert math.hypot(*s.velocity) < 30  # m/s, against 3075 m/s inertial
    lon = math.degrees(math.atan2(s.position[1], s.position[0]))
    assert abs(math.hypot(*s.position) - 42164e3) < 50e3
    assert -180 <= lon <= 180


def test_velocity_is_the_derivative_of_position():
    iss = ephemeris.read_tle(TLE)[-1]
    when = ephemeris.parse_epoch(EPOCHS["ISS (ZARYA)"])
    h = 0.5
    a = ephemeris.ecef_state(iss, when - timedelta(seconds=h)).position
    b = ephemeris.ecef_state(iss, when + timedelta(seconds=h)).position
    v = ephemeris.ecef_state(iss, when).velocity
    assert math.dist([(y - x) / (2 * h) for x, y in zip(a, b)], v) < 0.05


@pytest.mark.parametrize("text,expected", [
    ("2024-06-15T12:00:00.25Z", datetime(2024, 6, 15, 12, 0, 0, 250000, tzinfo=timezone.utc)),
    ("2024-06-15T14:00:00+02:00", datetime(2024, 6, 15, 12, 0, 0, tzinfo=timezone.utc)),
    ("2024-06-15T12:00:00", datetime(2024, 6, 15, 12, 0, 0, tzinfo=timezone.utc)),
])
def test_epoch(text, expected):
    assert ephemeris.parse_epoch(text) == expected


def run(args, cwd):
    env = dict(os.environ, PYTHONPATH=str(Path(ephemeris.__file__).parents[1]))
    return subprocess.run([sys.executable, "-m", "corvane.ephemeris", *args], capture_output=True, text=True,
                          cwd=cwd, env=env)


def test_command_prints_states_and_table(tmp_path):
    tle = tmp_path / "sats.tle"
    tle.write_text(TLE)
    done = run([str(tle), "--epoch", "2024-06-15T13:30:00.5Z", "--table=-1,2,1"], tmp_path)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout)
    assert out["epoch"] == "2024-06-15T13:30:00.500000Z"
    assert [s["name"] for s in out["satellites"]] == list(EPOCHS)
    first = out["satellites"][0]
    assert [s["t"] for s in first["states"]] == [-1, 0, 1, 2]
    assert first["states"][1]["position"] == first["position"]


@pytest.mark.parametrize("args,message", [
    (["--epoch", "yesterday"], "epoch"),
    (["--epoch", "2024-02-30T00:00:00Z"], "epoch"),
])
def test_command_refuses_bad_input(tmp_path, args, message):
    tle = tmp_path / "sats.tle"
    tle.write_text(TLE)
    done = run([str(tle), *args], tmp_path)
    assert done.returncode == 2
    assert message in done.stderr and done.stdout == ""


def test_command_refuses_broken_file(tmp_path):
    tle = tmp_path / "bad.tle"
    tle.write_text("NAME\n1 40001U 24001A   24167.50000000  .00000000  00000-0  00000-0 0  9997\n")
    done = run([str(tle), "--epoch", "2024-06-15T00:00:00Z"], tmp_path)
    assert done.returncode == 2 and "partner" in done.stderr


def test_tolerance_tells_gmst_from_earth_rotation_angle():
    """Rotating TEME by the Earth rotation angle instead is some 250 km off at
    geostationary distance: the 1 km check above would catch that mix-up."""
    from sgp4.api import WGS72, Satrec
    geo = ephemeris.read_tle(TLE)[0]
    when = ephemeris.parse_epoch(EPOCHS["GEO 80E"])
    jd, fr = ephemeris._julian(when)
    _, r, v = Satrec.twoline2rv(geo.line1, geo.line2, WGS72).sgp4(jd, fr)
    era = 2 * math.pi * ((0.7790572732640 + 1.00273781191135448 * (jd - 2451545.0 + fr)) % 1.0)
    c, s_ = math.cos(era), math.sin(era)
    wrong = (1e3 * (c * r[0] + s_ * r[1]), 1e3 * (-s_ * r[0] + c * r[1]), 1e3 * r[2])
    right, _ = skyfield_ecef(geo, when)
    assert 150e3 < math.dist(wrong, right) < 400e3
