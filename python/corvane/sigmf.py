"""SigMF metadata beside IQ files, with the fields the corvane command
writes: NAME.sigmf-meta beside NAME.sigmf-data (a conforming recording,
without core:dataset) or beside any other name such as NAME.iq (with
core:dataset naming the raw file), core:datatype (ci16_le unless told), the
rate, one capture, and the ground truth under the `corvane:` extension namespace."""

from __future__ import annotations

import json
import os
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from ._args import PathLike
from .iq import DATATYPES, DEFAULT_DATATYPE

from . import __version__

DATATYPE = DEFAULT_DATATYPE
SIGMF_VERSION = "1.2.0"
RECORDER = f"corvane {__version__}"
NAMESPACE = "corvane"
SUFFIX = ".sigmf-meta"
DATA_SUFFIX = ".sigmf-data"

# Ground-truth keys of the corvane: namespace (as the command writes them)
# that this package reads.
DELAY = "delay_s"  # seconds this file lags its reference
FREQUENCY_OFFSET = "frequency_offset_hz"  # hertz this file is shifted from its reference


def meta_path(data_path: PathLike) -> Path:
    """Where the metadata of an IQ file lives: station1.sigmf-data -> station1.sigmf-meta."""
    return Path(os.fsdecode(data_path)).with_suffix(SUFFIX)


@dataclass
class Sigmf:
    """What a .sigmf-meta holds, with the corvane: namespace unprefixed in `truth`."""

    path: Path
    dataset: Path
    sample_rate: float
    datatype: str
    frequency: float | None = None
    description: str | None = None
    geolocation: tuple[float, ...] | None = None
    truth: dict[str, Any] = field(default_factory=dict)
    globals: dict[str, Any] = field(default_factory=dict)
    captures: list[dict[str, Any]] = field(default_factory=list)

    @property
    def delay(self) -> float | None:
        v = self.truth.get(DELAY)
        return None if v is None else float(v)

    @property
    def frequency_offset(self) -> float | None:
        v = self.truth.get(FREQUENCY_OFFSET)
        return None if v is None else float(v)


def write_sigmf(data_path: PathLike, sample_rate: float, *, frequency: float | None = None,
                description: str = "IQ recording", geolocation: Sequence[float] | None = None,
                truth: Mapping[str, Any] | None = None, datatype: str = DATATYPE) -> Path:
    """Writes NAME.sigmf-meta for the IQ file NAME; returns its path.
    `datatype` is the file's stored format: ci16_le, cf32_le or ci8.
    `geolocation` is (longitude, latitude[, height m]) of the recording station;
    `truth` entries go to the corvane: namespace (keys given without prefix)."""
    if datatype not in DATATYPES:
        raise ValueError(f"datatype {datatype!r} is not one of {', '.join(DATATYPES)}")
    data = Path(os.fsdecode(data_path))
    g: dict[str, Any] = {
        "core:datatype": datatype,
        "core:sample_rate": sample_rate,
        "core:version": SIGMF_VERSION,
        "core:description": description,
        "core:recorder": RECORDER,
        "core:extensions": [{"name": NAMESPACE, "version": __version__, "optional": True}],
    }
    if data.suffix != DATA_SUFFIX:  # a conforming recording is found by its name
        g["core:dataset"] = data.name
    if geolocation is not None:
        g["core:geolocation"] = {"type": "Point", "coordinates": [float(v) for v in geolocation]}
    for k, v in (truth or {}).items():
        g[f"{NAMESPACE}:{k}"] = v
    capture: dict[str, Any] = {"core:sample_start": 0}
    if frequency is not None:
        capture["core:frequency"] = frequency
    doc = {"global": g, "captures": [capture], "annotations": []}
    out = meta_path(data)
    tmp = out.with_name(out.name + ".part")
    tmp.write_text(json.dumps(doc, indent=2) + "\n")
    os.replace(tmp, out)
    return out


def find_meta(path: PathLike) -> Path | None:
    """The metadata file for `path`: itself if it is one, else NAME.sigmf-meta
    for NAME.iq (as written here and by the command), else NAME.iq.sigmf-meta."""
    p = Path(os.fsdecode(path))
    if p.name.endswith(SUFFIX):
        return p if p.is_file() else None
    for candidate in (meta_path(p), Path(os.fsdecode(path) + SUFFIX)):
        if candidate.is_file():
            return candidate
    return None


def read_sigmf(path: PathLike) -> Sigmf:
    """Reads the metadata of an IQ file (or a .sigmf-meta itself)."""
    meta = find_meta(path)
    if meta is None:
        raise FileNotFoundError(f"no SigMF metadata for {os.fsdecode(path)}")
    doc = json.loads(meta.read_text())
    g = doc.get("global", {})
    captures = doc.get("captures", [])
    if "core:sample_rate" not in g or "core:datatype" not in g:
        raise ValueError(f"{meta}: core:sample_rate and core:datatype are required")
    dataset = g.get("core:dataset")
    data = meta.with_name(dataset) if dataset else meta.with_name(meta.name[: -len(SUFFIX)] + DATA_SUFFIX)
    geo = g.get("core:geolocation")
    prefix = NAMESPACE + ":"
    return Sigmf(
        path=meta,
        dataset=data,
        sample_rate=g["core:sample_rate"],
        datatype=g["core:datatype"],
        frequency=captures[0].get("core:frequency") if captures else None,
        description=g.get("core:description"),
        geolocation=tuple(geo["coordinates"]) if isinstance(geo, dict) and "coordinates" in geo else None,
        truth={k[len(prefix):]: v for k, v in g.items() if k.startswith(prefix)},
        globals=g,
        captures=captures,
    )
