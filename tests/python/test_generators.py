"""The generator wrappers against the library: file lengths, seeds, the
reported delays against the geometry worked out here, and the content of
pairs checked by cross-ambiguity."""

import math
import os

import numpy as np
import pytest

import corvane
from conftest import require
from corvane import _lib, caf, read_iq

GEO_RADIUS = 42_164_000.0
RATE = 4_000_000


def geo_sat(lon_deg):
    lon = math.radians(lon_deg)
    return (GEO_RADIUS * math.cos(lon), GEO_RADIUS * math.sin(lon), 0.0)


SAT1, SAT2, SAT3 = geo_sat(10.0), geo_sat(13.0), geo_sat(7.0)
ST1, ST2, ST3 = (8.55, 47.37, 410.0), (11.58, 48.14, 520.0), (2.35, 48.86, 35.0)
EMITTER, REF_EMITTER = (12.5, 41.9, 20.0), (4.9, 52.37, 0.0)


def ecef(lon, lat, h):
    # The library's ellipsoid, constants as it states them.
    phi, lam = lat * 0.017453292519943295, lon * 0.017453292519943295
    s = math.sin(phi)
    n = 6378137.4 / math.sqrt(1 - 0.0066943800229 * s * s)
    return np.array([math.cos(lam) * (n + h) * math.cos(phi), math.sin(lam) * (n + h) * math.cos(phi),
                     (n * 0.9933056199771 + h) * s])


def path_difference(sat_a, sat_b, st_a, st_b, emitter):
    e = ecef(*emitter)
    d1 = np.linalg.norm(np.array(sat_a) - ecef(*st_a)) + np.linalg.norm(np.array(sat_a) - e)
    d2 = np.linalg.norm(np.array(sat_b) - ecef(*st_b)) + np.linalg.norm(np.array(sat_b) - e)
    return (d1 - d2) / 299792458.0


def files(tmp_path, *names):
    return [tmp_path / n for n in names]


def sizes(paths):
    return [os.path.getsize(p) if os.path.exists(p) else None for p in paths]


def contents(paths):
    return [p.read_bytes() for p in paths]


def test_reference_geometry_matches_the_stated_case():
    # Emitter and stations at (0, 0, 0), satellites on the X and Y axes.
    origin = (0.0, 0.0, 0.0)
    assert path_difference((42164000, 0, 0), (0, 42164000, 0), origin, origin, origin) == pytest.approx(
        -0.0457504, abs=1e-7)


# Each generator as (required exports, call(tmp_path, rate, ms, seed) -> output paths, delays).
def sat_signal(tmp, rate, ms, seed):
    out = files(tmp, "s1.iq", "s2.iq")
    return out, [corvane.gen_sat_signal(SAT1, SAT2, ST1, ST2, EMITTER, rate, ms, *out, seed=seed)]


def sat_signals(tmp, rate, ms, seed):
    out = files(tmp, "t1.iq", "t2.iq", "t3.iq")
    return out, list(corvane.gen_sat_signals(SAT1, SAT2, SAT3, ST1, ST2, ST3, EMITTER, rate, ms, 3, (120.0, -80.0),
                                             *out, seed=seed))


def with_ref(tmp, rate, ms, seed):
    out = files(tmp, "m1.iq", "m2.iq", "m3.iq", "r1.iq", "r2.iq", "r3.iq")
    return out, list(corvane.gen_sat_signals_with_ref(SAT1, SAT2, SAT3, ST1, ST2, ST3, EMITTER, REF_EMITTER, rate,
                                                      rate, ms, 2, (10.0, 20.0, 30.0, 40.0), *out, seed=seed))


def pair(tmp, rate, ms, seed):
    out = files(tmp, "p1.iq", "p2.iq")
    corvane.gen_signals_with_dt_df(*out, rate, ms, 1.25e-6, 120.0, 10, 20, seed=seed)
    return out, []


def noise(tmp, rate, ms, seed):
    out = files(tmp, "n.iq")
    corvane.gen_noizes(*out, rate, ms, 1000, seed=seed)
    return out, []


GENERATORS = {"genSatSignal": sat_signal, "genSatSignals": sat_signals, "genSatSignalsWithRef": with_ref,
              "genSignalsWithDtDf": pair, "genNoizes": noise}


@pytest.mark.parametrize("export", GENERATORS)
@pytest.mark.parametrize("rate, ms, samples", [
    (1_000_000, 1, 1000),
    (1_000_003, 1, 1000),  # the remainder of rate / 4 is dropped first
    (4004, 7, 28),  # 1001 symbols/s for 7 ms: 7 symbols
    (999, 1, 0),
    (RATE, 0, 0),
])
def test_file_lengths(tmp_path, export, rate, ms, samples):
    require(export)
    if export == "genNoizes":  # noise counts samples, not symbols
        samples = rate * ms // 1000
    out, _ = GENERATORS[export](tmp_path, rate, ms, 5)
    assert sizes(out) == [4 * samples] * len(out)


@pytest.mark.parametrize("export", GENERATORS)
def test_seeded_forms_are_reproducible(tmp_path, export):
    require(export, export + "Seeded")
    make = GENERATORS[export]
    runs = []
    for k, seed in enumerate((7, 7, 8, None, None)):
        folder = tmp_path / str(k)
        folder.mkdir()
        out, delays = make(folder, 1_000_000, 5, seed)
        runs.append((contents(out), delays))
    assert all(len(b) > 0 for b in runs[0][0])
    assert runs[0] == runs[1]  # same seed: byte-identical files, equal delays
    for other in runs[2:]:  # another seed, or the system's: other files
        assert all(x != y for x, y in zip(runs[0][0], other[0]))
    if export != "genSatSignal":
        return
    assert runs[0][1] == runs[3][1] == runs[4][1]  # no jitter: the delay is the geometry's


def test_reported_delays_follow_the_geometry(tmp_path):
    require("genSatSignal", "genSatSignals", "genSatSignalsWithRef")
    d12 = path_difference(SAT1, SAT2, ST1, ST2, EMITTER)
    d13 = path_difference(SAT1, SAT3, ST1, ST3, EMITTER)
    r12 = path_difference(SAT1, SAT2, ST1, ST2, REF_EMITTER)
    r13 = path_difference(SAT1, SAT3, ST1, ST3, REF_EMITTER)
    a, b = files(tmp_path, "a.iq", "b.iq")
    assert corvane.gen_sat_signal(SAT1, SAT2, ST1, ST2, EMITTER, RATE, 1, a, b) == pytest.approx(-d12, abs=1e-12)

    three = files(tmp_path, "1.iq", "2.iq", "3.iq")
    no_jitter = corvane.gen_sat_signals(SAT1, SAT2, SAT3, ST1, ST2, ST3, EMITTER, RATE, 1, 0, (0, 0), *three)
    assert no_jitter == pytest.approx((-d12, -d13), abs=1e-12)
    for seed in range(5):
        d2, d3 = corvane.gen_sat_signals(SAT1, SAT2, SAT3, ST1, ST2, ST3, EMITTER, RATE, 1, -3, (0, 0), *three,
                                         seed=seed)
        for jitter in ((d2 + d12) / 1e-6, (d3 + d13) / 1e-6):  # whole microseconds within +-3
            assert abs(jitter - round(jitter)) < 1e-6 and abs(round(jitter)) <= 3

    six = files(tmp_path, "m1.iq", "m2.iq", "m3.iq", "r1.iq", "r2.iq", "r3.iq")
    delays = corvane.gen_sat_signals_with_ref(SAT1, SAT2, SAT3, ST1, ST2, ST3, EMITTER, REF_EMITTER, RATE,
                                              2_000_000, 1, 0, (0, 0, 0, 0), *six)
    assert isinstance(delays, corvane.RefDelays)
    assert delays == pytest.approx((0.0002 - d12, 0.00018 - d13, 0.0002 - r12, 0.00018 - r13), abs=1e-12)
    assert sizes(six) == [16000] * 3 + [8000] * 3  # each set at its own rate


def test_scenario_files_carry_the_reported_delay(tmp_path):
    require("genSatSignal")
    a, b = files(tmp_path, "a.iq", "b.iq")
    delay = corvane.gen_sat_signal(SAT1, SAT2, ST1, ST2, EMITTER, 1_000_000, 40, a, b, seed=3)
    # A delay is only visible modulo the block of 2^k samples it was applied in.
    block = 1 << math.ceil(math.log2(40_000))
    wrapped = (delay * 1_000_000 + block / 2) % block - block / 2
    r = caf(read_iq(a), read_iq(b), 1_000_000, freq_window=400)
    assert r.dt_samples == pytest.approx(wrapped, abs=0.05)
    assert r.df == pytest.approx(120.0, abs=0.1 * r.bin_hz)


@pytest.mark.parametrize("dt_samples, df, snr", [(0.37, 0.0, 10), (12.5, 120.0, 10), (-3.6, -1000.0, 0)])
def test_pair_carries_dt_and_df(tmp_path, dt_samples, df, snr):
    require("genSignalsWithDtDf")
    a, b = files(tmp_path, "a.iq", "b.iq")
    corvane.gen_signals_with_dt_df(a, b, RATE, 20, dt_samples / RATE, df, snr, snr, seed=11)
    r = caf(read_iq(a), read_iq(b), RATE, delay_window=64 / RATE, freq_window=1500)
    assert r.dt_samples == pytest.approx(dt_samples, abs=0.05)
    assert r.df == pytest.approx(df, abs=0.1 * r.bin_hz)


def test_pair_without_noise_or_offset_is_one_signal_twice(tmp_path):
    require("genSignalsWithDtDf")
    a, b = files(tmp_path, "a.iq", "b.iq")
    corvane.gen_signals_with_dt_df(a, b, RATE, 2, 0.0, 0.0, 200, 200)
    x, y = read_iq(a), read_iq(b)
    assert len(x) == 8000 and np.max(np.abs(x)) > 100
    assert np.max(np.abs(x.real - y.real)) <= 1 and np.max(np.abs(x.imag - y.imag)) <= 1


def test_shift_of_a_recording(tmp_path):
    require("genSignalWithDtDf")
    rng = np.random.default_rng(2)
    src, out = files(tmp_path, "in.iq", "out.iq")
    ints = rng.integers(-8000, 8000, size=(1000, 2)).astype("<i2")
    src.write_bytes(ints.tobytes() + b"\x05\x06\x07")  # 3 trailing bytes are not a sample
    corvane.gen_signal_with_dt_df(src, out, 8000, 1 / 8000, 0.0)  # one sample later
    assert os.path.getsize(out) == 4000
    x, y = read_iq(src), read_iq(out)
    assert abs(y[0]) <= 1.5
    assert np.max(np.abs(y[1:].real - x[:-1].real)) <= 1 and np.max(np.abs(y[1:].imag - x[:-1].imag)) <= 1
    corvane.gen_signal_with_dt_df(src, out, 8000, 0.0, 2000.0)  # a quarter of the rate: times i^(k+1)
    y = read_iq(out)
    turned = x * (1j ** (np.arange(len(x)) + 1))
    assert np.max(np.abs(y - turned)) <= 1.5


def test_noise_statistics(tmp_path):
    require("genNoizes")
    (out,) = files(tmp_path, "n.iq")
    corvane.gen_noizes(out, 44100, 1000, 2000, seed=1)
    x = read_iq(out)
    assert len(x) == 44100
    assert np.std(x.real) == pytest.approx(2000, rel=0.03) and np.std(x.imag) == pytest.approx(2000, rel=0.03)
    assert abs(np.mean(x)) < 50


@pytest.mark.parametrize("call, error", [
    (lambda p: corvane.gen_noizes(p, 1 << 63, 1, 1), OverflowError),
    (lambda p: corvane.gen_noizes(p, 1000, 1 << 31, 1), OverflowError),
    (lambda p: corvane.gen_noizes(p, 1000, 1, 1, seed=-1), OverflowError),
    (lambda p: corvane.gen_noizes(p, 1000, 1, 1, seed=1 << 32), OverflowError),
    (lambda p: corvane.gen_noizes(p, 1000.5, 1, 1), ValueError),
    (lambda p: corvane.gen_noizes(p, True, 1, 1), TypeError),
    (lambda p: corvane.gen_noizes(p, "1M", 1, 1), TypeError),
    (lambda p: corvane.gen_noizes(None, 1000, 1, 1), TypeError),
    (lambda p: corvane.gen_noizes(str(p) + "\0x", 1000, 1, 1), ValueError),
    (lambda p: corvane.gen_signals_with_dt_df(p, p.with_name("b"), 1000, 1, math.nan, 0, 1, 1), ValueError),
    (lambda p: corvane.gen_signal_with_dt_df(p, p.with_name("b"), 1000, 0, math.inf), ValueError),
    (lambda p: corvane.gen_sat_signal(SAT1, SAT2[:2], ST1, ST2, EMITTER, 1000, 1, p, p.with_name("b")), ValueError),
    (lambda p: corvane.gen_sat_signals(SAT1, SAT2, SAT3, ST1, ST2, ST3, EMITTER, 1000, 1, 0, (1.0,), p, p, p),
     ValueError),
])
def test_bad_arguments_raise_before_the_call(tmp_path, call, error):
    target = tmp_path / "a.iq"
    with pytest.raises(error):
        call(target)
    assert list(tmp_path.iterdir()) == []


def test_whole_float_rates_and_path_types(tmp_path):
    require("genNoizes")
    corvane.gen_noizes(os.fsencode(tmp_path / "bytes.iq"), 1e6, 1, 10)
    corvane.gen_noizes(str(tmp_path / "str.iq"), np.int64(1_000_000), 1, 10)
    assert sizes(files(tmp_path, "bytes.iq", "str.iq")) == [4000, 4000]


def test_entry_points_with_options(tmp_path):
    """The wrappers run the corvane_ entry points: fractional hertz taken,
    the block-circular model the seeded export's bytes, a progress callback
    that stops the job, the library's refusal as ValueError."""
    require("corvane_pair", "genSignalsWithDtDfSeeded")
    corvane.gen_signals_with_dt_df(tmp_path / "a.iq", tmp_path / "b.iq", 1_000_000, 20, 1e-5, 12.5, 10, 10, seed=3)
    assert corvane.read_sigmf(tmp_path / "b.iq").frequency_offset == 12.5
    corvane.gen_signals_with_dt_df(tmp_path / "c.iq", tmp_path / "d.iq", 1_000_000, 20, 1e-5, 120.0, 10, 10, seed=3,
                                   delay_model="block-circular", sigmf=False)
    _lib.function("genSignalsWithDtDfSeeded")(str(tmp_path / "e.iq").encode(), str(tmp_path / "f.iq").encode(),
                                              1_000_000, 20, 1e-5, 120.0, 10, 10, 3)
    assert (tmp_path / "d.iq").read_bytes() == (tmp_path / "f.iq").read_bytes()
    assert (tmp_path / "c.iq").read_bytes() == (tmp_path / "e.iq").read_bytes()
    seen = []
    with pytest.raises(InterruptedError):
        corvane.gen_signals_with_dt_df(tmp_path / "g.iq", tmp_path / "h.iq", 1_000_000, 20, 0.0, 0.0, 10, 10,
                                       progress=lambda done, total: seen.append((done, total)) or False)
    assert len(seen) == 1
    assert not (tmp_path / "g.iq").exists() or (tmp_path / "g.iq").stat().st_size == 0
    with pytest.raises(ValueError, match="continuous line"):
        corvane.gen_signals_with_dt_df(tmp_path / "i.iq", tmp_path / "j.iq", 1_000_000, 20, 200.0, 0.0, 10, 10)


# A wrapper's datatype= stores the library's unquantised values, which its ci16_le run truncates
# (by less than one unit): float32 within that unit, ci8 within half its step of 256 more.
UNIT = {"cf32_le": 32768.0, "ci8": 256.0}


def assert_kept(got, v, datatype):
    w = got.astype(np.float64) * UNIT[datatype]
    if datatype == "cf32_le":
        rail = (v >= 32767) | (v <= -32768)
        assert np.all(np.abs(w - v)[~rail] < 1 + 1e-3) and np.all(np.abs(w[rail]) >= 32767 - 1e-3)
        assert np.mean(w % 1.0 == 0) < 0.01  # more than the int16 grid
        return
    inside = (v < 127.5 * 256 - 1) & (v > -128.5 * 256 + 1)
    assert np.all(np.abs(w - v)[inside] <= 129) and np.all(np.isin(got[~inside], (127, -128)))


def shifted(tmp, **kw):
    src = files(tmp, "in.iq")[0]
    corvane.gen_noizes(src, 100_000, 10, 9000, seed=4)
    out = files(tmp, "s.iq")
    corvane.gen_signal_with_dt_df(src, *out, 100_000, 3e-5, 50.0, **kw)
    return out


WRITERS = {
    "genSatSignal": lambda tmp, **kw: (out := files(tmp, "s1.iq", "s2.iq"),
                                       corvane.gen_sat_signal(SAT1, SAT2, ST1, ST2, EMITTER, 100_000, 10, *out,
                                                              seed=4, **kw))[0],
    "genSignalsWithDtDf": lambda tmp, **kw: (out := files(tmp, "p1.iq", "p2.iq"),
                                             corvane.gen_signals_with_dt_df(*out, 100_000, 10, 1.25e-5, 120.0, 10, 20,
                                                                            seed=4, **kw))[0],
    "genNoizes": lambda tmp, **kw: (out := files(tmp, "n.iq"),
                                    corvane.gen_noizes(*out, 100_000, 10, 9000, seed=4, **kw))[0],
    "genSignalWithDtDf": shifted,
}


@pytest.mark.parametrize("export", sorted(WRITERS))
@pytest.mark.parametrize("datatype", sorted(UNIT))
def test_datatype_stores_the_format(tmp_path, export, datatype):
    runs = {}
    for d in ("ci16_le", datatype):
        (tmp_path / d).mkdir()
        runs[d] = WRITERS[export](tmp_path / d, datatype=d)
    component = {"cf32_le": "<f4", "ci8": "i1"}[datatype]
    for ref, got in zip(runs["ci16_le"], runs[datatype]):
        v = np.fromfile(ref, dtype="<i2").astype(np.float64)
        assert_kept(np.fromfile(got, dtype=component), v, datatype)
        assert corvane.read_sigmf(got).datatype == datatype
        assert not [p for p in os.listdir(got.parent) if "scratch" in p]


def test_unknown_datatype_writes_nothing(tmp_path):
    with pytest.raises(ValueError, match="datatype"):
        corvane.gen_noizes(tmp_path / "n.iq", 1000, 10, 10, seed=1, datatype="cu8")
    assert os.listdir(tmp_path) == []
