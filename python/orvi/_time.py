"""Times at the boundary: seconds for people, ticks (100 ns) kept exact."""

from __future__ import annotations

import math
from typing import Union

TICKS_PER_SECOND = 10_000_000
_INT64_MIN = -(2**63)
_INT64_MAX = 2**63 - 1


class Time(float):
    """A time in seconds (it is a float) that keeps the exact tick count it
    came from in `ticks`. Passing a Time back to the engine uses the ticks,
    so nothing is lost to rounding."""

    __slots__ = ("ticks",)
    ticks: int

    def __new__(cls, ticks: int) -> "Time":
        self = super().__new__(cls, ticks / TICKS_PER_SECOND)
        self.ticks = int(ticks)
        return self

    @classmethod
    def from_seconds(cls, seconds: float) -> "Time":
        return cls(to_ticks(seconds))

    def __repr__(self) -> str:
        return f"Time({float(self)!r}, ticks={self.ticks})"

    def __str__(self) -> str:
        return float.__repr__(self)

    def __reduce__(self) -> tuple[type["Time"], tuple[int]]:
        return (Time, (self.ticks,))


Seconds = Union[Time, float, int]


def to_ticks(seconds: Seconds) -> int:
    """Seconds (a Time, float or int) as ticks, clamped to the 64-bit range."""
    if isinstance(seconds, Time):
        return seconds.ticks
    if isinstance(seconds, int):
        ticks = seconds * TICKS_PER_SECOND
    else:
        value = float(seconds)
        if math.isnan(value):
            raise ValueError("a time cannot be NaN")
        if math.isinf(value):
            return _INT64_MAX if value > 0 else _INT64_MIN
        ticks = round(value * TICKS_PER_SECOND)
    return max(_INT64_MIN, min(_INT64_MAX, ticks))
