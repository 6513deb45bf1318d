"""Waveform values for `corvane.pair(...)` and the emitters of
`corvane.scenario(...)`: the same keys as a scenario file's `waveform`
object (what `corvane scenario --show` prints), frequencies in Hz and times
in seconds (or strings with units, "1.2345M", "2ms", as the files take)."""

from __future__ import annotations

import dataclasses
from dataclasses import dataclass
from typing import Any, Sequence, Union

Quantity = Union[float, str]


@dataclass(frozen=True)
class Interval:
    start: Quantity
    length: Quantity


@dataclass(frozen=True)
class Bursts:
    """On for `length` every `period` from `start`, or over `intervals`;
    a raised-cosine `ramp` inside each edge. In a pair, times are file 1's;
    in a scenario, the emitter's own (a receiver sees them a link delay later)."""
    length: Quantity | None = None
    period: Quantity | None = None
    start: Quantity | None = None
    ramp: Quantity | None = None
    intervals: Sequence[Interval] | None = None


@dataclass(frozen=True)
class Waveform:
    """modulation: bpsk, qpsk, oqpsk, 8psk, 16qam, 16apsk, 32apsk, cw or
    noise; pulse: rrc or rc; span in symbols; carrier_hz from the
    recording's centre (in a scenario, from the emitter's uplink_hz);
    code_rate or rings for APSK; level_db, in a scenario, the emitter's
    level (dB relative to the strongest emitter; the emitter's own level_db,
    when given too, must be the same)."""
    modulation: str = "qpsk"
    symbol_rate: Quantity | None = None
    rolloff: float | None = None
    pulse: str | None = None
    span: int | None = None
    carrier_hz: Quantity | None = None
    code_rate: str | None = None
    rings: Sequence[float] | None = None
    bursts: Bursts | None = None
    level_db: Quantity | None = None

    def to_dict(self) -> dict[str, Any]:
        """The scenario file's waveform object (keys left out are defaults)."""
        return plain(self)

    def pair_options(self) -> list[str]:
        """The `corvane pair` options that give this waveform."""
        if self.rings is not None:
            raise ValueError("corvane pair takes APSK rings by --code-rate only")
        if self.level_db is not None:
            raise ValueError("corvane pair has no emitter level: its signal's RMS is fixed, the SNRs set the noise")
        out = ["--modulation", self.modulation]
        named = [("--symbol-rate", self.symbol_rate), ("--rolloff", self.rolloff), ("--pulse", self.pulse),
                 ("--span", self.span), ("--carrier", self.carrier_hz), ("--code-rate", self.code_rate)]
        b = self.bursts
        if b is not None:
            if b.intervals is not None:
                raise ValueError("corvane pair takes periodic bursts (length, period, start, ramp) only")
            named += [("--burst-length", b.length), ("--burst-period", b.period), ("--burst-start", b.start),
                      ("--burst-ramp", b.ramp)]
        for option, value in named:
            if value is not None:
                out += [option, str(value)]
        return out


def plain(value: Any) -> Any:
    """Dataclasses (a Waveform, a whole scenario) as dicts without their
    unset (None) fields, recursively; lists and dicts likewise."""
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return {f.name: plain(getattr(value, f.name)) for f in dataclasses.fields(value)
                if getattr(value, f.name) is not None}
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value
