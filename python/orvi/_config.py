"""The configuration settings the package knows, checked before they reach
the engine: the engine ignores an unknown key or a value of the wrong type
in silence, which hides a misspelt setting."""

from __future__ import annotations

import difflib
import math
from typing import Any

_INT = "an int"
_FLAG = "a bool"
_TEXT = "a str"
_NAMES = "a str or a list of str"
_FLAG_OR_NONE = "a bool or None"

# Every key of the configuration JSON and what it takes.
SETTINGS: dict[str, str] = {
    "read_size": _INT,
    "drop_ms": _INT,
    "clock_system": _FLAG,
    "clock": _TEXT,
    "force_sw": _FLAG,
    "video_queue": _INT,
    "fonts_dir": _TEXT,
    "ca_file": _TEXT,
    "tls_verify": _FLAG,
    "sub_render": _FLAG,
    "accurate_seek": _FLAG,
    "chapters_min": _INT,
    "open_timeout_ms": _INT,
    "read_timeout_ms": _INT,
    "passthrough": _NAMES,
    "http_headers": _TEXT,
    "headers": _TEXT,
    "remote": _FLAG_OR_NONE,
    "decoder_threads": _INT,
}

# Settings whose numbers the engine refuses outside a range (inclusive).
_RANGES: dict[str, tuple[int, int]] = {"decoder_threads": (0, 64)}

_INT32 = (-(2**31), 2**31 - 1)


def _fits(kind: str, value: Any) -> bool:
    if kind == _INT:
        return isinstance(value, int) and not isinstance(value, bool)
    if kind == _FLAG:
        return isinstance(value, bool)
    if kind == _FLAG_OR_NONE:
        return value is None or isinstance(value, bool)
    if kind == _TEXT:
        return isinstance(value, str)
    return isinstance(value, str) or (
        isinstance(value, (list, tuple)) and all(isinstance(v, str) for v in value)
    )


def check(settings: dict[str, Any], what: str) -> None:
    """Raises TypeError for an unknown key or a value of the wrong type, and
    ValueError for a number the engine cannot take, naming the key."""
    for key, value in settings.items():
        kind = SETTINGS.get(key)
        if kind is None:
            close = difflib.get_close_matches(key, SETTINGS, n=1)
            hint = f" (did you mean {close[0]!r}?)" if close else ""
            raise TypeError(f"{what}: unknown setting {key!r}{hint}")
        if kind == _INT and isinstance(value, float) and not math.isfinite(value):
            raise ValueError(f"{what}: setting {key!r} takes an int, not {value!r}")
        if not _fits(kind, value):
            raise TypeError(f"{what}: setting {key!r} takes {kind}, not {type(value).__name__} {value!r}")
        if kind == _INT and not _INT32[0] <= value <= _INT32[1]:
            raise ValueError(f"{what}: setting {key!r} is out of range: {value}")
        low, high = _RANGES.get(key, _INT32)
        if kind == _INT and not low <= value <= high:
            raise ValueError(f"{what}: setting {key!r} takes {low} .. {high}, not {value}")
