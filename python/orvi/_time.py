"""Times at the boundary: seconds for people, ticks (100 ns) kept exact."""

from __future__ import annotations

import math
from typing import Any, Callable, Generic, TypeVar, Union, overload

TICKS_PER_SECOND = 10_000_000
_INT64_MIN = -(2**63)
_INT64_MAX = 2**63 - 1

_V = TypeVar("_V")


class _Dual(Generic[_V]):
    """An attribute that is a constructor on the class and a value on an
    instance: `Time.ticks(n)` makes a Time, `t.ticks` reads its ticks."""

    def __init__(self, make: Callable[[type[Time], Any], Time], read: Callable[[Time], _V], doc: str) -> None:
        self._make = make
        self._read = read
        self.__doc__ = doc

    @overload
    def __get__(self, obj: None, cls: type[Time]) -> Callable[[Any], Time]: ...

    @overload
    def __get__(self, obj: Time, cls: type[Time] | None = None) -> _V: ...

    def __get__(self, obj: Time | None, cls: type[Time] | None = None) -> Callable[[Any], Time] | _V:
        if obj is None:
            owner = cls if cls is not None else Time

            def make(value: Any) -> Time:
                return self._make(owner, value)

            make.__doc__ = self.__doc__
            return make
        return self._read(obj)


class Time(float):
    """A time in seconds (it is a float) that keeps the exact tick count it
    came from. Passing a Time back to the engine uses the ticks, so nothing
    is lost to rounding.

    Make one with `Time.seconds(10)` (ten seconds) or `Time.ticks(n)` (n
    counts of 100 ns). On a Time, `t.seconds` is the float and `t.ticks` the
    int. `Time(n)` also takes ticks, not seconds: `Time(10)` is one
    microsecond, so prefer the two named constructors."""

    __slots__ = ("_ticks",)
    _ticks: int

    def __new__(cls, ticks: int) -> "Time":
        self = super().__new__(cls, ticks / TICKS_PER_SECOND)
        self._ticks = int(ticks)
        return self

    ticks = _Dual[int](
        lambda cls, n: cls(_check_ticks(n)),
        lambda t: t._ticks,
        "On the class, a constructor from ticks (100 ns); on a Time, its exact ticks.",
    )
    seconds = _Dual[float](
        lambda cls, s: cls(to_ticks(s)),
        lambda t: float(t),
        "On the class, a constructor from seconds; on a Time, its value in seconds as a float.",
    )

    @classmethod
    def from_seconds(cls, seconds: float) -> "Time":
        """The Time of `seconds` (the same as Time.seconds(seconds))."""
        return cls(to_ticks(seconds))

    def __repr__(self) -> str:
        return f"Time({float(self)!r}, ticks={self._ticks})"

    def __str__(self) -> str:
        return float.__repr__(self)

    def __reduce__(self) -> tuple[type["Time"], tuple[int]]:
        return (Time, (self._ticks,))


def _check_ticks(value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"ticks are an int, not {value!r} (use Time.seconds for seconds)")
    return int(value)


Seconds = Union[Time, float, int]


def to_ticks(seconds: Seconds) -> int:
    """Seconds (a Time, float or int) as ticks, clamped to the 64-bit range."""
    if isinstance(seconds, Time):
        return seconds._ticks
    if isinstance(seconds, bool):
        raise TypeError("a time is a number of seconds, not a bool")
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
