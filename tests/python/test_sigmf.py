"""SigMF metadata written and read by the package."""

import json

import pytest

import corvane

from corvane import read_sigmf, write_sigmf
from corvane.sigmf import find_meta, meta_path


def test_written_fields(tmp_path):
    data = tmp_path / "station2.iq"
    data.write_bytes(b"\0" * 16)
    truth = {"delay_s": 3.125e-6, "frequency_offset_hz": 120.0, "snr_db": 10, "seed": 7}
    meta = write_sigmf(data, 4_000_000, frequency=1.5e9, description="station 2", geolocation=(8.5, 47.4, 400),
                       truth=truth)
    assert meta == tmp_path / "station2.sigmf-meta"
    doc = json.loads(meta.read_text())
    g = doc["global"]
    assert g["core:datatype"] == "ci16_le"
    assert g["core:sample_rate"] == 4_000_000
    assert g["core:version"] == "1.2.0"
    assert g["core:dataset"] == "station2.iq"
    assert g["core:recorder"] == f"corvane {corvane.__version__}"
    assert g["core:description"] == "station 2"
    assert g["core:geolocation"] == {"type": "Point", "coordinates": [8.5, 47.4, 400.0]}
    assert g["core:extensions"] == [{"name": "corvane", "version": corvane.__version__, "optional": True}]
    assert g["corvane:delay_s"] == 3.125e-6 and g["corvane:seed"] == 7
    assert doc["captures"] == [{"core:sample_start": 0, "core:frequency": 1.5e9}]
    assert doc["annotations"] == []
    assert not list(tmp_path.glob("*.part"))

    back = read_sigmf(data)
    assert back.path == meta and back.dataset == data
    assert (back.sample_rate, back.datatype, back.frequency) == (4_000_000, "ci16_le", 1.5e9)
    assert back.description == "station 2" and back.geolocation == (8.5, 47.4, 400.0)
    assert back.truth == truth
    assert back.delay == 3.125e-6 and back.frequency_offset == 120.0
    assert read_sigmf(meta).truth == truth  # the metadata file itself names the same thing


def test_minimal_metadata(tmp_path):
    data = tmp_path / "noise.iq"
    write_sigmf(data, 48000)
    g = json.loads(meta_path(data).read_text())["global"]
    assert g["core:description"] and not any(k.startswith("corvane:") for k in g)
    back = read_sigmf(data)
    assert back.truth == {} and back.delay is None and back.frequency is None


def test_conventional_pairing_is_found(tmp_path):
    # NAME.sigmf-meta beside NAME.sigmf-data, or NAME.iq.sigmf-meta beside NAME.iq.
    (tmp_path / "rec.sigmf-meta").write_text(json.dumps(
        {"global": {"core:datatype": "ci16_le", "core:sample_rate": 1e6, "core:version": "1.0.0"},
         "captures": [{"core:sample_start": 0}], "annotations": []}))
    assert find_meta(tmp_path / "rec.sigmf-data") == tmp_path / "rec.sigmf-meta"
    assert read_sigmf(tmp_path / "rec.sigmf-data").dataset == tmp_path / "rec.sigmf-data"
    (tmp_path / "long.iq.sigmf-meta").write_text((tmp_path / "rec.sigmf-meta").read_text())
    assert find_meta(tmp_path / "long.iq") == tmp_path / "long.iq.sigmf-meta"
    assert find_meta(tmp_path / "other.iq") is None
    with pytest.raises(FileNotFoundError):
        read_sigmf(tmp_path / "other.iq")


def test_incomplete_metadata_is_refused(tmp_path):
    (tmp_path / "x.sigmf-meta").write_text(json.dumps({"global": {"core:datatype": "ci16_le"}}))
    with pytest.raises(ValueError):
        read_sigmf(tmp_path / "x.iq")


def test_conforming_recording_has_no_dataset(tmp_path):
    # NAME.sigmf-data is found by its name: core:dataset would mark the recording non-conforming.
    data = tmp_path / "rec.sigmf-data"
    data.write_bytes(b"\0" * 16)
    meta = write_sigmf(data, 1_000_000)
    assert meta == tmp_path / "rec.sigmf-meta"
    assert "core:dataset" not in json.loads(meta.read_text())["global"]
    assert read_sigmf(meta).dataset == data and read_sigmf(data).sample_rate == 1_000_000
