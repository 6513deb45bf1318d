"""Corvane from Python: the library's exports over ctypes, IQ and SigMF
files, and cross-ambiguity estimates. Plots live in corvane.plot."""

__version__ = "0.1.0"

from ._lib import LibraryError
from .caf import CafResult, ambiguity, caf
from .generators import (RefDelays, gen_noizes, gen_sat_signal, gen_sat_signals, gen_sat_signals_with_ref,
                         gen_signal_with_dt_df, gen_signals_with_dt_df)
from .iq import read_iq, sample_count, to_stored, write_iq
from .pair import pair
from .physical import ScenarioError, scenario
from .waveform import Bursts, Interval, Waveform
from .merge import (MergeError, MergeResult, merge_signals, merge_signals_ex, merge_signals_ex_m,
                    merge_signals_ex_mn)
from .sigmf import Sigmf, read_sigmf, write_sigmf

__all__ = [
    "CafResult", "LibraryError", "MergeError", "MergeResult", "RefDelays", "Sigmf", "ambiguity", "caf",
    "gen_noizes", "gen_sat_signal", "gen_sat_signals", "gen_sat_signals_with_ref", "gen_signal_with_dt_df",
    "gen_signals_with_dt_df", "merge_signals", "merge_signals_ex", "merge_signals_ex_m", "merge_signals_ex_mn",
    "ScenarioError", "Bursts", "Interval", "Waveform", "pair", "read_iq", "read_sigmf", "sample_count", "scenario", "to_stored", "write_iq", "write_sigmf",
]
