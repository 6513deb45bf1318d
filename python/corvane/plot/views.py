"""Where a map is drawn: an orthographic view over the coastlines Debian's
cartopy data ships, or plain longitude/latitude axes without them, and the
frame around a scenario.

Coastlines come only from the files python-cartopy-data ships (coarse GSHHS
shorelines and a downsampled Natural Earth image), read straight from disk:
no cartopy feature that could download is used.

A view is a plane: forward(lon, lat) -> native x, y (NaN where hidden) and
inverse(x, y) -> lon, lat (NaN outside the Earth), as corvane.isolines takes.
"""

from __future__ import annotations

import logging
from pathlib import Path

import numpy as np

from ..geometry import DEG

_CARTOPY_DATA = ("shapefiles/gshhs/c/GSHHS_c_L1.shp", "raster/natural_earth/50-natural-earth-1-downsampled.png")


def cartopy_data():
    """(cartopy module's crs, coastline shapefile, background image), or the reason there is no map."""
    try:
        import cartopy
        import cartopy.crs as ccrs
    except ImportError:
        return None, "python3-cartopy is not installed"
    for root in (Path(cartopy.config.get("repo_data_dir", "")), Path("/usr/share/cartopy/data")):
        files = [root / f for f in _CARTOPY_DATA]
        if all(f.is_file() for f in files):
            return (ccrs, *files), None
    return None, "python-cartopy-data is not installed"


def shorelines(reader, path: Path) -> list:
    # A few coarse GSHHS polygons are stored as holes only; the reader warns of
    # each on every map and draws them all the same.
    log = logging.getLogger("shapefile")
    level = log.level
    log.setLevel(logging.ERROR)
    try:
        return list(reader(str(path)).geometries())
    finally:
        log.setLevel(level)


class LonLatPlane:
    """Plain longitude/latitude axes (no cartopy): longitudes unwrapped around the view's centre."""

    def __init__(self, lon0: float, lat0: float):
        self.lon0, self.lat0 = lon0, lat0
        self.yscale = 1.0 / max(np.cos(lat0 * DEG), 0.2)

    def forward(self, lon, lat):
        return self.lon0 + (np.asarray(lon) - self.lon0 + 180.0) % 360.0 - 180.0, np.asarray(lat, dtype=float)

    def inverse(self, x, y):
        y = np.asarray(y, dtype=float)
        return np.asarray(x, dtype=float), np.where(np.abs(y) <= 90.0, y, np.nan)

    def global_extent(self):
        return self.lon0 - 90.0, self.lon0 + 90.0, -90.0, 90.0

    min_half = 1.5  # degrees


class CartopyPlane:
    """An orthographic view centred on the scenario, in its native metres."""

    yscale = 1.0
    min_half = 150e3

    def __init__(self, ccrs, lon0: float, lat0: float):
        self.crs = ccrs.Orthographic(central_longitude=lon0, central_latitude=lat0)
        self._geo = ccrs.Geodetic()
        self._plate = ccrs.PlateCarree()

    @staticmethod
    def _finite(v):
        return np.where(np.isfinite(v), v, np.nan)

    def forward(self, lon, lat):
        lon, lat = np.broadcast_arrays(np.asarray(lon, dtype=float), np.asarray(lat, dtype=float))
        xy = self.crs.transform_points(self._geo, lon.ravel(), lat.ravel())
        return self._finite(xy[:, 0]).reshape(lon.shape), self._finite(xy[:, 1]).reshape(lon.shape)

    def inverse(self, x, y):
        x, y = np.broadcast_arrays(np.asarray(x, dtype=float), np.asarray(y, dtype=float))
        ll = self._plate.transform_points(self.crs, x.ravel(), y.ravel())
        return self._finite(ll[:, 0]).reshape(x.shape), self._finite(ll[:, 1]).reshape(x.shape)

    def global_extent(self):
        (x0, x1), (y0, y1) = self.crs.x_limits, self.crs.y_limits
        return x0, x1, y0, y1


def centre(points) -> tuple[float, float]:
    """Longitude and latitude of the mean direction of the points."""
    lon, lat = np.radians(np.asarray(points, dtype=float).T)
    v = np.array([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)]).mean(axis=1)
    return float(np.degrees(np.arctan2(v[1], v[0]))), float(np.degrees(np.arctan2(v[2], np.hypot(v[0], v[1]))))


def zoomed_extent(plane, points, aspect: float):
    """The frame around the points with a margin, widened to the axes' aspect (width / height on screen)."""
    x, y = plane.forward(*np.asarray(points, dtype=float).T)
    x, y = x[np.isfinite(x)], y[np.isfinite(y)]
    cx, cy = (x.min() + x.max()) / 2, (y.min() + y.max()) / 2
    hx = max((x.max() - x.min()) / 2 * 1.2, plane.min_half)
    hy = max((y.max() - y.min()) / 2 * 1.2, plane.min_half / plane.yscale)
    if hx > aspect * hy * plane.yscale:
        hy = hx / (aspect * plane.yscale)
    else:
        hx = aspect * hy * plane.yscale
    return cx - hx, cx + hx, cy - hy, cy + hy


def map_axes(fig, box, lon0: float, lat0: float, global_view: bool):
    """(axes, plane, note): an orthographic view centred at lon0, lat0 over
    the shipped coastlines, or plain lon/lat axes saying why there are none."""
    data, why = cartopy_data()
    if data is None:
        plane = LonLatPlane(lon0, lat0)
        if global_view:
            plane.yscale = 1.0  # the whole hemisphere: no one parallel to keep true
        ax = fig.add_axes(box)
        ax.set_xlabel("longitude (\u00b0E)")
        ax.set_ylabel("latitude (\u00b0N)")
        ax.grid(True, alpha=0.3)
        return ax, plane, f"no coastlines: {why} (scripts/setup.sh installs python3-cartopy and python-cartopy-data)"
    from cartopy.feature import ShapelyFeature
    from cartopy.io.shapereader import Reader
    from matplotlib import image

    ccrs, shp, img = data
    plane = CartopyPlane(ccrs, lon0, lat0)
    ax = fig.add_axes(box, projection=plane.crs)
    ax.imshow(image.imread(str(img)), origin="upper", extent=(-180, 180, -90, 90), transform=ccrs.PlateCarree(),
              alpha=0.45, zorder=0)
    ax.add_feature(ShapelyFeature(shorelines(Reader, shp), ccrs.PlateCarree()), facecolor="none", edgecolor="0.25",
                   lw=0.6, zorder=1)
    ax.gridlines(color="0.5", alpha=0.4, lw=0.5)
    return ax, plane, "coastlines: GSHHS coarse shorelines (python-cartopy-data), orthographic view"
