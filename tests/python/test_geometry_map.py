"""The geometry map: the model held to the library's own path delay
difference (genSatSignal), the isochrones checked on their computed vertices
against the library, and the map command's files, refusals and offline use."""

import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from matplotlib import image as mpimg

import corvane
from conftest import require
from corvane import isolines, plot, scene
from corvane.geometry import Link, StaticEllipsoid, geostationary
from corvane.isolines import LocalPlane
from corvane.plot import geomap, views

MODEL = StaticEllipsoid()
TWO = {"description": "two stations", "sample_rate": "100k", "duration": "20ms",
       "satellites": ["geo:7", "geo:10"], "stations": ["8.65,49.87,150", "-3.70,40.42,650"],
       "emitter": "2.35,48.86,50"}
THREE = {"sample_rate": "100k", "duration": "20ms", "satellites": ["geo:7", "geo:10", "42000000,9000000,1500000"],
         "stations": [[8.65, 49.87, 150], "-3.70,40.42,650", "12.5,41.9,20"], "emitter": "20.5,-33.9,1200",
         "reference_emitter": "4,50,0", "outputs": ["hamburg.iq", "madrid.iq", "rome.iq"]}
# Satellite 2 over the Pacific side of the Americas: below the emitter's horizon.
UNSEEN = {"sample_rate": "100k", "duration": "20ms", "satellites": ["geo:7", "geo:-95"],
          "stations": ["8.65,49.87,150", "-60,-10,20"], "emitter": "2.35,48.86,50"}


def library_tdoa(tmp_path, first: Link, second: Link, point) -> float:
    """The library's delay of `second`'s station after `first`'s for an emitter at point (lon, lat, h)."""
    require("genSatSignal")
    return corvane.gen_sat_signal(first.satellite, second.satellite, first.station, second.station, tuple(point),
                                  100_000, 1, tmp_path / "a.iq", tmp_path / "b.iq", seed=1)


def write(tmp_path, doc, name="scenario.json"):
    path = tmp_path / name
    path.write_text(json.dumps(doc))
    return path


def test_model_is_the_library_geometry(tmp_path):
    rng = np.random.default_rng(5)
    for _ in range(12):
        sats = [tuple(geostationary(lon)) for lon in rng.uniform(-20, 40, 2)]
        sats[1] = (sats[1][0], sats[1][1], float(rng.uniform(-3e6, 3e6)))  # off the equator too
        stations = [(float(rng.uniform(-10, 30)), float(rng.uniform(30, 60)), float(rng.uniform(0, 2000)))
                    for _ in range(2)]
        emitter = (float(rng.uniform(-10, 30)), float(rng.uniform(-40, 60)), float(rng.uniform(-100, 3000)))
        a, b = Link(sats[0], stations[0]), Link(sats[1], stations[1])
        ours = float(MODEL.tdoa(a, b, MODEL.ecef(*emitter)))
        assert abs(ours - library_tdoa(tmp_path, a, b, emitter)) < 1e-12


def test_geodetic_inverts_ecef():
    lon, lat, h = np.meshgrid([-170.0, -3.0, 0.0, 45.5, 179.0], [-89.0, -45.0, 0.0, 30.0, 89.5], [-50.0, 0.0, 35786e3])
    back = MODEL.geodetic(MODEL.ecef(lon, lat, h))
    assert np.max(np.abs(back[0] - lon)) < 1e-9 and np.max(np.abs(back[1] - lat)) < 1e-9
    assert np.max(np.abs(back[2] - h)) < 1e-4


def test_elevation_at_the_sub_satellite_point_and_the_horizon():
    sat = geostationary(10.0)
    assert MODEL.elevation(sat, 10.0, 0.0) == pytest.approx(90.0)
    # A spherical estimate of the horizon's reach from a GEO satellite: arccos(R / r) = 81.3 degrees.
    edge = isolines.visibility_edge(MODEL, sat, [0.0], views.LonLatPlane(10.0, 0.0),
                                           (-80.0, 100.0, -89.0, 89.0), resolution=200)[0.0]
    lon, lat = np.concatenate([p[0] for p in edge]), np.concatenate([p[1] for p in edge])
    reach = np.degrees(np.arccos(np.cos(np.radians(lat)) * np.cos(np.radians(lon - 10.0))))
    assert np.all(np.abs(reach - 81.3) < 0.3)
    assert np.max(np.abs(MODEL.elevation(sat, lon, lat))) < 0.05


def _enu(plane: LocalPlane, pieces):
    return [np.stack(plane.forward(lon, lat), axis=-1) for lon, lat in pieces]


def distance_to_polyline(xy_pieces) -> float:
    """Metres from the origin to the nearest point of the segments."""
    best = np.inf
    for xy in xy_pieces:
        a, b = xy[:-1], xy[1:]
        ab = b - a
        t = np.clip(-np.sum(a * ab, axis=1) / np.maximum(np.sum(ab * ab, axis=1), 1e-300), 0, 1)
        best = min(best, float(np.min(np.hypot(*(a + t[:, None] * ab).T))))
    return best


def dozen(pieces):
    lon, lat = np.concatenate([p[0] for p in pieces]), np.concatenate([p[1] for p in pieces])
    pick = np.linspace(0, len(lon) - 1, 12).round().astype(int)
    return lon[pick], lat[pick]


def map_views(s: scene.Scene):
    """A zoomed view without cartopy, and the whole hemisphere with it when installed."""
    ground = [st.position[:2] for st in s.stations] + [s.emitter[:2]]
    subs = [s.model.subsatellite_point(st.satellite) for st in s.stations]
    plane = views.LonLatPlane(*views.centre(ground))
    yield "zoomed", plane, views.zoomed_extent(plane, ground + subs, 1.4)
    data, _ = views.cartopy_data()
    if data is not None:
        plane = views.CartopyPlane(data[0], *views.centre(ground + subs))
        yield "global", plane, plane.global_extent()


@pytest.mark.parametrize("doc", [TWO, THREE], ids=["two-stations", "three-stations"])
def test_isochrones_pass_through_the_emitter_and_hold_the_truth(tmp_path, doc):
    s = scene.load(write(tmp_path, doc))
    near = LocalPlane(s.model, *s.emitter)
    for name, plane, extent in map_views(s):
        for p in geomap.tdoa_isochrones(s, plane, extent, resolution=300):
            first, second = s.link(p.pair[0]), s.link(p.pair[1])
            assert distance_to_polyline(_enu(near, p.line)) < 100.0, (name, p.pair)
            lon, lat = dozen(p.line)
            for point in zip(lon, lat, np.full(12, s.emitter[2])):
                assert abs(library_tdoa(tmp_path, first, second, point) - p.truth) < 1e-12, (name, p.pair)
            for edge, offset in ((p.lower, -50e-9), (p.upper, 50e-9)):
                lon, lat = dozen(edge)
                got = MODEL.tdoa(first, second, MODEL.ecef(lon, lat, s.emitter[2]))
                assert np.max(np.abs(got - (p.truth + offset))) < 1e-12
    # Close up, the band's edges lie the stated half width either side of the emitter.
    for p in geomap.tdoa_isochrones(s, near, (-2e3, 2e3, -2e3, 2e3), resolution=100):
        for edge in (p.lower, p.upper):
            assert distance_to_polyline(_enu(near, edge)) == pytest.approx(p.band_half_width_m, rel=1e-3)


def test_recorded_truth_of_a_run_draws_through_the_emitter(tmp_path, cli):
    s3 = write(tmp_path, THREE)
    subprocess.run([cli, "scenario", s3, "--out-dir", tmp_path / "run", "--seed", "3"], check=True,
                   capture_output=True)
    s = scene.load(tmp_path / "run" / "madrid.sigmf-meta")
    assert [st.name for st in s.stations] == ["hamburg", "madrid", "rome"]
    assert s.reference_emitter == (4.0, 50.0, 0.0) and s.emitter == (20.5, -33.9, 1200.0)
    recorded = [json.loads((tmp_path / "run" / f"{n}.sigmf-meta").read_text())["global"]["corvane:geometric_delay_s"]
                for n in ("hamburg", "madrid", "rome")]
    assert s.truth[(1, 2)] == recorded[2] - recorded[1]
    near = LocalPlane(s.model, *s.emitter)
    name, plane, extent = next(map_views(s))
    for p in geomap.tdoa_isochrones(s, plane, extent, resolution=300):
        assert distance_to_polyline(_enu(near, p.line)) < 100.0


def run_plot(*args, env=None):
    return subprocess.run([sys.executable, "-m", "corvane.plot", "geometry", *map(str, args)], capture_output=True,
                          text=True, env=env)


@pytest.mark.parametrize("size, expected", [(None, (1000, 1600)), ("800x500", (500, 800))])
def test_png_has_the_stated_size(tmp_path, size, expected):
    out = tmp_path / "map.png"
    r = run_plot(write(tmp_path, TWO), "-o", out, *(["--size", size] if size else []))
    assert r.returncode == 0, r.stderr
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert mpimg.imread(out).shape[:2] == expected


def _legend(fig) -> list[str]:
    """The legend's entries, their wrapping undone."""
    return [" ".join(t.get_text().split()) for ax in fig.axes if ax.get_legend() for t in ax.get_legend().get_texts()]


def _gids(fig) -> set[str]:
    return {a.get_gid() for ax in fig.axes for a in ax.lines if a.get_gid()}


def test_an_unseen_link_is_drawn_and_named(tmp_path):
    fig = plot.geometry(write(tmp_path, UNSEEN), path=tmp_path / "unseen.png")
    assert "link-emitter2" in _gids(fig)
    said = [t for t in _legend(fig) if t.startswith("emitter \u2192 satellite 2")]
    assert len(said) == 1 and "below the horizon" in said[0]
    assert not any(t.startswith("emitter \u2192 satellite 1") for t in _legend(fig))


def test_everything_is_on_the_map(tmp_path):
    fig = plot.geometry(write(tmp_path, THREE), global_view=True, mask=10)
    gids = _gids(fig)
    for k in (1, 2, 3):
        assert {f"satellite{k}", f"horizon{k}", f"mask{k}", f"link-emitter{k}", f"link-station{k}"} <= gids
    assert {"isochrone12", "isochrone13", "isochrone23", "emitter", "reference-emitter"} <= gids
    legend = "\n".join(_legend(fig))
    for name in ("hamburg", "madrid", "rome", "reference emitter", "elevation 10\u00b0 (mask)"):
        assert name in legend


def test_without_cartopy_plain_axes_and_a_note(tmp_path, monkeypatch):
    monkeypatch.setattr(views, "cartopy_data", lambda: (None, "python3-cartopy is not installed"))
    fig = plot.geometry(write(tmp_path, TWO), path=tmp_path / "plain.png")
    assert fig.axes[0].get_xlabel().startswith("longitude")
    assert any("no coastlines: python3-cartopy is not installed" in " ".join(t.get_text().split()) for t in fig.texts)
    assert mpimg.imread(tmp_path / "plain.png").shape[:2] == (1000, 1600)


def test_coastlines_come_from_disk_only(tmp_path):
    if views.cartopy_data()[0] is None:
        pytest.skip("python3-cartopy with python-cartopy-data is not installed")
    # Any network use fails, and cartopy's own download folders are empty.
    script = ("import socket, sys\n"
              "def refuse(*a, **k): raise OSError('network used')\n"
              "socket.socket.connect = refuse\nsocket.create_connection = refuse\n"
              "from corvane.plot.__main__ import main\nsys.exit(main(sys.argv[1:]))\n")
    env = dict(os.environ, HOME=str(tmp_path), XDG_DATA_HOME=str(tmp_path / "data"), CARTOPY_DATA_DIR="")
    out = tmp_path / "map.png"
    r = subprocess.run([sys.executable, "-c", script, "geometry", write(tmp_path, TWO), "-o", out, "--global"],
                       capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stderr
    assert "network" not in r.stderr and out.stat().st_size > 100_000
    assert not (tmp_path / "data").exists()


@pytest.mark.parametrize("content, says", [
    ({"base": "default", "sweeps": []}, "a whole campaign"),
    ({"description": "no geometry"}, "neither a scenario"),
    ([1, 2], "a JSON object"),
    ("not json", "neither a scenario or campaign-job JSON file"),
    (dict(TWO, emitter="48.86,92.35,50"), "emitter: '48.86,92.35,50' is not lon,lat,height"),
    (dict(TWO, satellites=["geo:7", "42164,0,0"]), "satellites[1]: '42164,0,0' lies inside the Earth"),
])
def test_other_files_are_refused(tmp_path, content, says):
    path = tmp_path / "x.json"
    path.write_text(content if isinstance(content, str) else json.dumps(content))
    r = run_plot(path)
    assert r.returncode == 2 and says in r.stderr and not (tmp_path / "x.json.geometry.png").exists()


def test_records_without_geometry_or_siblings_are_refused(tmp_path, cli):
    subprocess.run([cli, "pair", tmp_path / "a.iq", tmp_path / "b.iq", "--rate", "100k", "--duration", "10ms",
                    "--dt", "1us", "--df", "5"], check=True, capture_output=True)
    r = run_plot(tmp_path / "b.sigmf-meta")
    assert r.returncode == 2 and "not the record of a station of a scenario" in r.stderr
    r = run_plot(tmp_path / "b.iq")
    assert r.returncode == 2 and f"(its record is {tmp_path / 'b.sigmf-meta'})" in r.stderr
    subprocess.run([cli, "scenario", write(tmp_path, THREE), "--out-dir", tmp_path / "run", "--seed", "1"],
                   check=True, capture_output=True)
    (tmp_path / "run" / "rome.sigmf-meta").unlink()
    r = run_plot(tmp_path / "run" / "hamburg.sigmf-meta")
    assert r.returncode == 2 and "station(s) 3" in r.stderr


def test_a_campaign_job_line_gives_its_recorded_truth(tmp_path, cli):
    campaign = write(tmp_path, {"seed": 9, "base": TWO, "sweeps": [{"key": "emitter.longitude", "values": [1, 3]}]},
                     "grid.json")
    subprocess.run([cli, "campaign", campaign, "--out-dir", tmp_path / "runs", "--quiet"], check=True,
                   capture_output=True)
    # Jobs made side by side may record their lines in either order.
    text = (tmp_path / "runs" / "manifest.jsonl").read_text()
    lines = {line["job"]: line for line in map(json.loads, text.splitlines())}
    job = write(tmp_path, lines[1], "job.json")
    s = scene.load(job)
    assert s.emitter[0] == 3 and s.truth[(0, 1)] == lines[1]["truth"]["delays_s"][1]
    assert s.truth_origin.startswith("recorded truth of campaign job 1")


def test_scenario_map_option(tmp_path, cli):
    env = dict(os.environ, PYTHONPATH=str(Path(corvane.__file__).parent.parent))
    out = tmp_path / "map.png"
    r = subprocess.run([cli, "--builtin", "stations", "--seed", "1", "--rate", "100k", "--duration", "20ms", "-o",
                        tmp_path / "run", "--map", out], capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stderr
    assert mpimg.imread(out).shape[:2] == (1000, 1600)
    # The built-in (physical) scenario, from its records and, without them, from the scenario itself.
    for extra in ([], ["--no-sigmf"]):
        out = tmp_path / f"physical{len(extra)}.png"
        r = subprocess.run([cli, "--seed", "1", "--duration", "10ms", "-o", tmp_path / f"phys{len(extra)}",
                            "--map", out, *extra], capture_output=True, text=True, env=env)
        assert r.returncode == 0, r.stderr
        assert mpimg.imread(out).shape[:2] == (1000, 1600)
    # A package that cannot run: a clear error, and the recordings still made.
    broken = tmp_path / "broken" / "corvane"
    broken.mkdir(parents=True)
    (broken / "__init__.py").write_text("raise SystemExit('this corvane package is broken')\n")
    r = subprocess.run([cli, "--builtin", "stations", "--seed", "1", "--rate", "100k", "--duration", "20ms", "-o",
                        tmp_path / "run2", "--map", tmp_path / "map2.png"], capture_output=True, text=True,
                       env=dict(os.environ, PYTHONPATH=str(broken.parent)))
    assert r.returncode == 1 and "--map:" in r.stderr and "the recordings are made" in r.stderr
    assert (tmp_path / "run2" / "station2.sigmf-data").stat().st_size == 8000 and not (tmp_path / "map2.png").exists()
    r = subprocess.run([cli, "--seed", "1", "-o", tmp_path / "run3", "--map", tmp_path / "none" / "m.png"],
                       capture_output=True, text=True)
    assert r.returncode == 2 and not (tmp_path / "run3").exists()


def test_one_satellite_for_both_links_has_no_isochrone(tmp_path):
    doc = dict(TWO, satellites=["geo:7", "geo:7"])
    fig = plot.geometry(write(tmp_path, doc))
    assert "isochrone12" not in _gids(fig)
    assert any("both links use one satellite" in t for t in _legend(fig))


# -- physical scenarios: moving satellites, the rotating Earth, FDOA -------------------------------

def builtin_physical(cli) -> dict:
    return json.loads(subprocess.run([cli, "scenario", "--show"], capture_output=True, text=True, check=True).stdout)


def _circular_table(radius: float, inclination_deg: float, node_deg: float, times) -> list[dict]:
    """Earth-fixed states of a circular orbit, worked out in closed form (not by the package's integrator)."""
    n = np.sqrt(3.986004418e14 / radius**3)
    inc, node, w = np.radians(inclination_deg), np.radians(node_deg), 7.2921150e-5
    states = []
    for t in times:
        u = n * t
        p = radius * np.array([np.cos(u), np.sin(u) * np.cos(inc), np.sin(u) * np.sin(inc)])
        v = radius * n * np.array([-np.sin(u), np.cos(u) * np.cos(inc), np.cos(u) * np.sin(inc)])
        c, s = np.cos(node), np.sin(node)
        p, v = np.array([c * p[0] - s * p[1], s * p[0] + c * p[1], p[2]]), np.array([c * v[0] - s * v[1], s * v[0] + c * v[1], v[2]])
        a = -w * t  # inertial (the Earth-fixed frame at the epoch) -> Earth-fixed at t
        ca, sa = np.cos(a), np.sin(a)
        pe = np.array([ca * p[0] - sa * p[1], sa * p[0] + ca * p[1], p[2]])
        ve = np.array([ca * v[0] - sa * v[1], sa * v[0] + ca * v[1], v[2]]) - np.array([-w * pe[1], w * pe[0], 0.0])
        states.append({"t": f"{t}s", "position": list(pe), "velocity": list(ve)})
    return states


PHYSICAL = {
    "built-in": lambda s: s,
    "static": lambda s: dict(s, model="static"),
    "inclined, other continents": lambda s: dict(
        s, emitters=[dict(s["emitters"][0], position=[18.4, -33.9, 20]), dict(s["emitters"][1], position=[-43.2, -22.9, 10])],
        satellites=[dict(s["satellites"][0], geo=-5),
                    {**{k: v for k, v in s["satellites"][1].items() if k not in ("position", "velocity")},
                     "position": [42164000 * np.cos(np.radians(-2)), 42164000 * np.sin(np.radians(-2)), 0.0],
                     "velocity": [0.0, 0.0, 40.0]}],
        receivers=[dict(s["receivers"][0], site=[-0.1, 51.5, 30]), dict(s["receivers"][1], site=[28.0, -26.2, 1700]),
                   dict(s["receivers"][2], site=[-46.6, -23.5, 760])]),
    "state table, medium orbit": lambda s: dict(
        s, allow_hidden=True,
        satellites=[s["satellites"][0],
                    {**{k: v for k, v in s["satellites"][1].items() if k not in ("position", "velocity")},
                     "states": _circular_table(2.66e7, 55.0, 20.0, np.arange(-60.0, 61.0, 20.0))}]),
}


def _run(cli, tmp_path, spec, name="run", seed=1):
    path = write(tmp_path, dict(spec, duration="10ms"), f"{name}.json")
    r = subprocess.run([cli, "scenario", path, "--out-dir", tmp_path / name, "--seed", str(seed)],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return path, tmp_path / name


@pytest.mark.parametrize("case", PHYSICAL)
def test_physical_model_holds_the_recorded_truth(tmp_path, cli, case):
    """The package's light-time model against the truth the command recorded, every emitter and pair,
    and the scenario file's computed truth against the records' (the same first instant)."""
    path, run = _run(cli, tmp_path, PHYSICAL[case](builtin_physical(cli)))
    for e in range(2):
        s = scene.load(run / "receiver2.sigmf-meta", emitter=e)
        from_file = scene.load(path, emitter=e)
        assert s.instant_name == "first" and abs(s.instant_s - from_file.instant_s) < 1e-20
        point = s.model.ecef(*s.emitter)
        for i, j in s.pairs():
            tdoa = float(s.model.tdoa(s.link(i), s.link(j), point))
            fdoa = float(s.model.fdoa(s.link(i), s.link(j), point))
            assert abs(tdoa - s.truth[(i, j)]) < 1e-12 and abs(fdoa - s.fdoa_truth[(i, j)]) < 1e-6, (case, e, i, j)
            assert abs(from_file.truth[(i, j)] - s.truth[(i, j)]) < 1e-12
            assert abs(from_file.fdoa_truth[(i, j)] - s.fdoa_truth[(i, j)]) < 1e-6


def test_physical_lines_pass_through_the_emitter_and_the_library_agrees_along_them(tmp_path, cli):
    """Isochrones and FDOA isolines of the built-in run, checked on their vertices: a dozen of each
    become the emitters of a second run, whose recorded truth must equal the line's value."""
    spec = builtin_physical(cli)
    _, run = _run(cli, tmp_path, spec)
    s = scene.load(run / "receiver1.sigmf-meta")
    near = LocalPlane(s.model, *s.emitter)
    ground = [st.position[:2] for st in s.stations] + [s.emitter[:2]]
    plane = views.LonLatPlane(*views.centre(ground))
    extent = views.zoomed_extent(plane, ground, 1.4)
    probes, expected = [], []
    for kind, truth, tol in (("tdoa", "tdoa_geometric_s", 1e-12), ("fdoa", "fdoa_geometric_hz", 1e-6)):
        drawn = [p for p in geomap.pair_lines(s, kind, plane, extent, resolution=200) if p.line]
        assert {p.pair for p in drawn} == {(0, 1), (0, 2)}  # receivers 2 and 3 share a satellite: no line
        for p in drawn:
            assert distance_to_polyline(_enu(near, p.line)) < 100.0, (kind, p.pair)
            for lon, lat in zip(*dozen(p.line)):
                probes.append({"name": f"{kind}{p.pair}", "position": [float(lon), float(lat), s.emitter[2]],
                               "uplink_hz": spec["emitters"][0]["uplink_hz"], "symbol_rate": 50000.0})
                expected.append((truth, p.pair, p.truth, tol))
    probed = dict(spec, emitters=probes, allow_hidden=True)
    for rx in probed["receivers"]:
        rx.pop("snr_db")
        rx["noise"] = "none"
    _, run2 = _run(cli, tmp_path, probed, "probes")
    truths = [json.loads((run2 / f"receiver{k}.sigmf-meta").read_text())["global"]["corvane:truth"] for k in (1, 2, 3)]
    for e, (key, (i, j), value, tol) in enumerate(expected):
        got = truths[j]["emitters"][e]["first"][key] - truths[i]["emitters"][e]["first"][key]
        assert abs(got - value) < tol, (key, i, j, got, value)


def test_physical_bands_are_the_cramer_rao_bounds_verify_prints(tmp_path, cli):
    """One formula: the bound from the scenario's SNR, band and length within 10% of what verify
    prints from the recordings' own spectra (measured: 5%)."""
    spec = builtin_physical(cli)
    _, run = _run(cli, tmp_path, dict(spec, duration="50ms"))
    s = scene.load(run / "receiver1.sigmf-meta")
    r = subprocess.run([cli, "verify", run / "receiver1.sigmf-data", run / "receiver2.sigmf-data", "--json"],
                       capture_output=True, text=True)
    report = json.loads(r.stdout)
    match = next(e for e in report["ground_truth"]["emitters"] if e["emitter"] == 1)
    printed = report["detections"][match["detection"] - 1]["cramer_rao"]
    assert s.tdoa_bounds[(0, 1)] == pytest.approx(printed["delay_s"], rel=0.10)
    assert s.fdoa_bounds[(0, 1)] == pytest.approx(printed["frequency_hz"], rel=0.10)
    # The map's bands are those bounds unless given.
    fig = plot.geometry(s, size=(800, 500))
    legend = "\n".join(_legend(fig))
    assert f"band \u00b1{geomap._fmt_error(s.tdoa_bounds[(0, 1)])} (Cram\u00e9r\u2013Rao)" in legend
    assert geomap.pair_errors(s, "tdoa", 50e-9) == {p: 50e-9 for p in s.pairs()}
    assert geomap.pair_errors(s, "fdoa", None) == s.fdoa_bounds


def test_physical_emitter_outside_a_satellites_visibility(tmp_path, cli):
    """allow_hidden keeps a link below the horizon: drawn, and said in the legend."""
    spec = builtin_physical(cli)
    spec["emitters"][1]["position"] = [-120.0, 35.0, 10.0]  # California: neither satellite rises there
    spec["allow_hidden"] = True
    out = tmp_path / "hidden.png"
    fig = plot.geometry(write(tmp_path, spec), size=(900, 600), tdoa_error=50e-9, fdoa_error=5e-3, path=out)
    assert mpimg.imread(out).shape[:2] == (600, 900)
    legend = "\n".join(_legend(fig))
    assert "band \u00b150 ns:" in legend and "band \u00b15 mHz:" in legend and "Cram\u00e9r" not in legend
    said = [t for t in _legend(fig) if t.startswith("reference \u2192 satellite")]
    assert len(said) == 2 and all("outside the satellite's visibility" in t for t in said)
    assert {"link-emitter1-2", "link-emitter2-2", "emitter", "reference-emitter"} <= _gids(fig)
    assert any(g.startswith("fdoa12") for g in _gids(fig)) and any(g.startswith("isochrone12") for g in _gids(fig))


def test_error_options_take_units():
    from corvane.plot.__main__ import _parser

    args = _parser().parse_args(["geometry", "x.json", "--tdoa-error", "50ns", "--fdoa-error", "5mHz", "--emitter", "2"])
    assert args.tdoa_error == pytest.approx(50e-9) and args.fdoa_error == pytest.approx(5e-3) and args.emitter == 2
    args = _parser().parse_args(["geometry", "x.json"])
    assert args.tdoa_error is None and args.fdoa_error is None


def test_physical_campaign_job_and_missing_records(tmp_path, cli):
    base = write(tmp_path, dict(builtin_physical(cli), duration="10ms"), "base.json")
    campaign = write(tmp_path, {"seed": 4, "base": "base.json",
                                "sweeps": [{"key": "receivers[1].clock_ppm", "values": [0.01, 0.5]}]}, "grid.json")
    subprocess.run([cli, "campaign", campaign, "--out-dir", tmp_path / "runs", "--quiet"], check=True,
                   capture_output=True)
    lines = {d["job"]: d for d in map(json.loads, (tmp_path / "runs" / "manifest.jsonl").read_text().splitlines())}
    s = scene.load(write(tmp_path, lines[1], "job.json"))
    assert s.instant_name == "middle" and s.truth_origin.startswith("recorded truth of campaign job 1")
    point = s.model.ecef(*s.emitter)
    for i, j in s.pairs():
        assert abs(float(s.model.tdoa(s.link(i), s.link(j), point)) - s.truth[(i, j)]) < 1e-12
        assert abs(float(s.model.fdoa(s.link(i), s.link(j), point)) - s.fdoa_truth[(i, j)]) < 1e-6
    shown = subprocess.run([cli, "campaign", campaign, "--show", "--jobs", "1"], capture_output=True, text=True,
                           check=True).stdout
    assert scene.load(write(tmp_path, json.loads(shown), "shown.json")).truth_origin.startswith("computed")
    (tmp_path / "runs" / "job-0" / "receiver3.sigmf-meta").unlink()
    r = run_plot(tmp_path / "runs" / "job-0" / "receiver1.sigmf-meta")
    assert r.returncode == 2 and "receiver(s) 3 of this 3-receiver run are missing" in r.stderr
    assert base.exists() and not base.with_suffix("").exists()


@pytest.mark.parametrize("snr_db, rate, samples", [(10.0, 2e6, 100_000), (0.0, 1e6, 65_536), (-10.0, 4e6, 400_000)])
def test_cramer_rao_of_a_flat_band_is_the_closed_form(snr_db, rate, samples):
    """A nearly flat band of width B = Rs: B_rms = B / sqrt(12), B T SNR_eff = T B g^2 / (1 + 2 g),
    g = SNR fs / Rs; and C/N0 = SNR + 10 log10(fs) is the same noise."""
    from corvane import cramer_rao

    rs = 250e3
    b = cramer_rao.scenario_bound(rs, 1e-3, 0.0, ("snr", snr_db), ("snr", snr_db), rate, samples)
    g = 10 ** (snr_db / 10) * rate / rs
    looks = samples / rate * rs * g * g / (1 + 2 * g)
    assert b.looks == pytest.approx(looks, rel=0.01)
    assert b.delay_s == pytest.approx(1 / (2 * np.pi * rs / np.sqrt(12) * np.sqrt(2 * looks)), rel=0.01)
    assert b.frequency_hz == pytest.approx(np.sqrt(12) / (2 * np.pi * samples / rate * np.sqrt(2 * looks)), rel=0.01)
    same = cramer_rao.scenario_bound(rs, 1e-3, 0.0, ("cn0", snr_db + 10 * np.log10(rate)), ("snr", snr_db), rate,
                                     samples)
    assert same.delay_s == pytest.approx(b.delay_s, rel=1e-9)
    # An emitter 6 dB below the strongest, and no noise on one side: the other side's SNR alone.
    weaker = cramer_rao.scenario_bound(rs, 1e-3, -6.0, ("none", np.inf), ("snr", snr_db), rate, samples)
    g6 = g * 10 ** -0.6
    assert weaker.looks == pytest.approx(samples / rate * rs * g6, rel=0.01)
    assert cramer_rao.scenario_bound(rs, 0.25, 0.0, ("none", np.inf), ("none", np.inf), rate, samples) is None


@pytest.mark.parametrize("path, value, says", [
    (("emitters", 0, "uplink_hz"), "14 s", "emitters[0].uplink_hz: expected a number with a unit such as Hz"),
    (("receivers", 0, "clock_offset"), "3 GHz", "receivers[0].clock_offset: expected a number with a unit such as s"),
    (("satellites", 1, "position"), [1.0, "x", 2.0], "satellites[1].position: expected a number"),
    (("receivers", 0, "satellite"), 7, "receivers[0].satellite: 7 is not a satellite's index or name"),
    (("emitters", 1, "position"), [1.0, 2.0], "emitters[1].position: expected three numbers"),
    (("satellites", 1, "states"), [{"t": "5s", "position": [4.2e7, 0, 0], "velocity": [0, 0, 0]},
                                   {"t": "9s", "position": [4.2e7, 0, 0], "velocity": [0, 0, 0]}],
     "outside the table (5.0 to 9.0 s)"),
    (("satellites", 1, "states"), [[1, 2, 3], [4, 5, 6]], "satellites[1]: the key 't' is needed"),
    (("satellites", 1, "states"), [5, 6], "not a scenario the map can read"),
])
def test_physical_files_with_wrong_values_are_refused(tmp_path, cli, path, value, says):
    spec = builtin_physical(cli)
    spec[path[0]][path[1]][path[2]] = value
    if path[2] == "states":
        del spec["satellites"][1]["position"], spec["satellites"][1]["velocity"]
    r = run_plot(write(tmp_path, spec, "bad.json"))
    assert r.returncode == 2 and says in r.stderr, r.stderr
