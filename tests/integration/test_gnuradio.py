"""GNU Radio's file source reads our cf32_le, ci8 (and ci16_le) files to the
values read_iq gives: the byte layout and the component types agree with the
tools that consume these files."""

import numpy as np
import pytest

from corvane import read_iq, write_iq, write_sigmf

try:
    from gnuradio import blocks, gr
except ImportError:
    pytest.skip("GNU Radio is not installed (scripts/setup.sh installs it with CORVANE_INTEGRATION=1)",
                allow_module_level=True)

N = 100_003  # not a multiple of any buffer size


def _signal(datatype):
    """Values over the whole range of the format, its limits included."""
    rng = np.random.default_rng(5)
    if datatype == "cf32_le":
        x = rng.normal(0, 0.3, N) + 1j * rng.normal(0, 0.3, N)
        x[:4] = [1.0, -1.0 + 1e-30j, 3.4e38, -1e-45j]
        return x
    low, high = (-128, 127) if datatype == "ci8" else (-32768, 32767)
    x = rng.integers(low, high + 1, N) + 1j * rng.integers(low, high + 1, N)
    x[:2] = [complex(low, high), complex(high, low)]
    return x


def _gnuradio_read(path, datatype):
    tb = gr.top_block()
    sink = blocks.vector_sink_c()
    if datatype == "cf32_le":
        src = blocks.file_source(gr.sizeof_gr_complex, str(path), False)
        tb.connect(src, sink)
    elif datatype == "ci8":
        src = blocks.file_source(gr.sizeof_char, str(path), False)
        conv = blocks.interleaved_char_to_complex(False, 1.0)
        tb.connect(src, conv, sink)
    else:
        src = blocks.file_source(gr.sizeof_short, str(path), False)
        conv = blocks.interleaved_short_to_complex(False, False, 1.0)
        tb.connect(src, conv, sink)
    tb.run()
    return np.array(sink.data(), dtype=np.complex64)


@pytest.mark.parametrize("datatype", ["cf32_le", "ci8", "ci16_le"])
def test_file_source_reads_what_read_iq_reads(tmp_path, datatype):
    path = tmp_path / f"x_{datatype}.iq"
    write_iq(path, _signal(datatype), datatype)
    write_sigmf(path, 10e6, datatype=datatype)
    ours = read_iq(path)  # the format from the metadata
    theirs = _gnuradio_read(path, datatype)
    assert ours.shape == (N,) and theirs.shape == (N,)
    np.testing.assert_array_equal(theirs, ours)


@pytest.mark.parametrize("datatype", ["cf32_le", "ci8", "ci16_le"])
@pytest.mark.parametrize("level", [None, "-6"])
def test_file_source_reads_what_the_command_writes(tmp_path, datatype, level):
    """A `corvane pair --format` file: GNU Radio reads the values read_iq gives, which are the
    job's unquantised values (those the ci16_le run truncates) at the level's scale, as the
    format keeps them."""
    import json
    import os
    import subprocess
    cli = os.environ["CORVANE_CLI"]
    for name, fmt, extra in (("x", datatype, ["--level", level] if level else []), ("ref", "ci16_le", [])):
        subprocess.run([cli, "pair", f"a_{name}.iq", f"b_{name}.iq", "--rate", "1M", "--duration", "100ms",
                        "--seed", "9", "-q", "--format", fmt, *extra], cwd=tmp_path, check=True, capture_output=True)
    path = tmp_path / "b_x.iq"
    ours = read_iq(path)
    theirs = _gnuradio_read(path, datatype)
    assert ours.shape == (100_000,)
    np.testing.assert_array_equal(theirs, ours)
    scale = json.loads(path.with_suffix(".sigmf-meta").read_text())["global"].get("corvane:storage_scale", 1.0)
    ref = read_iq(tmp_path / "b_ref.iq").astype(np.complex128) * scale
    unit = {"ci16_le": 1.0, "cf32_le": 32768.0, "ci8": 256.0}[datatype]
    # Truncation moved each working value by less than one int16 unit; the format's own step on top.
    step = {"ci16_le": 1.0, "cf32_le": 1e-3, "ci8": 128.0}[datatype]
    if datatype == "ci16_le" and scale == 1.0:
        np.testing.assert_array_equal(ours, ref.astype(np.complex64))
    else:
        err = np.maximum(np.abs(ours.real * unit - ref.real), np.abs(ours.imag * unit - ref.imag))
        assert np.all(err <= scale + step + 1e-6 * np.abs(ref).max())
