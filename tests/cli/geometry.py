"""The two-link path delay difference, written out from its formula for the tests to compare against."""
import math

DEG = 0.017453292519943295
A = 6378137.4
E2 = 0.0066943800229
ONE_MINUS_E2 = 0.9933056199771
C = 299792458.0
GEO_RADIUS = 42164000.0


def ecef(lon, lat, h):
    phi, lam = lat * DEG, lon * DEG
    s = math.sin(phi)
    n = A / math.sqrt(1 - E2 * s * s)
    return (math.cos(lam) * (n + h) * math.cos(phi), math.sin(lam) * (n + h) * math.cos(phi),
            (n * ONE_MINUS_E2 + h) * s)


def satellite(text):
    if text.startswith("geo:"):
        lam = float(text[4:]) * DEG
        return (GEO_RADIUS * math.cos(lam), GEO_RADIUS * math.sin(lam), 0.0)
    return tuple(float(v) for v in text.split(","))


def geo(text):
    return tuple(float(v) for v in text.split(","))


def path_delay_difference(sat1, sat2, station1, station2, emitter):
    st1, st2, em = ecef(*station1), ecef(*station2), ecef(*emitter)
    d1 = math.dist(sat1, st1) + math.dist(sat1, em)
    d2 = math.dist(sat2, st2) + math.dist(sat2, em)
    return (d1 - d2) / C
