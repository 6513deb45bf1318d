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
def test_file_source_reads_what_the_command_writes(tmp_path, datatype):
    """A `corvane pair --format` file: GNU Radio reads the values read_iq gives, which are the
    ci16_le recording's as the format keeps them."""
    import os
    import subprocess
    cli = os.environ["CORVANE_CLI"]
    for fmt in {datatype, "ci16_le"}:
        subprocess.run([cli, "pair", f"a_{fmt}.iq", f"b_{fmt}.iq", "--rate", "1M", "--duration", "100ms",
                        "--seed", "9", "-q", "--format", fmt], cwd=tmp_path, check=True, capture_output=True)
    path = tmp_path / f"b_{datatype}.iq"
    ours = read_iq(path)
    theirs = _gnuradio_read(path, datatype)
    assert ours.shape == (100_000,)
    np.testing.assert_array_equal(theirs, ours)
    ref = read_iq(tmp_path / "b_ci16_le.iq").astype(np.complex128)
    kept = {"ci16_le": ref, "cf32_le": (ref / 32768).astype(np.complex64),
            "ci8": np.trunc(ref.real / 256) + 1j * np.trunc(ref.imag / 256)}[datatype]
    np.testing.assert_array_equal(ours, kept.astype(np.complex64))
