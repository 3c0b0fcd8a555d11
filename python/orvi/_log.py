"""FFmpeg's log, which the engine's libraries write to: its level and
where its lines go. The engine writes no log of its own. Both settings are
process-wide, as FFmpeg's are."""

from __future__ import annotations

import ctypes
import sys
from ctypes import CFUNCTYPE, c_char_p, c_int, c_void_p
from typing import Any, Callable

from . import _native as N

LEVELS: dict[str, int] = {
    "quiet": -8,
    "panic": 0,
    "fatal": 8,
    "error": 16,
    "warning": 24,
    "info": 32,
    "verbose": 40,
    "debug": 48,
    "trace": 56,
}

LogCallback = Callable[[int, str], Any]

# void (*)(void *avcl, int level, const char *fmt, va_list vl): a va_list is
# passed as a pointer on the platforms the engine is built for.
_AV_LOG_CALLBACK = CFUNCTYPE(None, c_void_p, c_int, c_char_p, c_void_p)

_kept: Any = None  # the installed C callback, kept alive while FFmpeg holds it


def _av() -> Any:
    av = N.avutil()
    if av is None:
        raise RuntimeError("libavutil cannot be reached through the loaded liborvi")
    if not getattr(av, "_orvi_log_ready", False):
        av.av_log_set_level.argtypes = [c_int]
        av.av_log_set_level.restype = None
        av.av_log_get_level.argtypes = []
        av.av_log_get_level.restype = c_int
        av.av_log_set_callback.argtypes = [c_void_p]
        av.av_log_set_callback.restype = None
        av.av_log_format_line2.argtypes = [
            c_void_p, c_int, c_char_p, c_void_p, ctypes.c_char_p, c_int, ctypes.POINTER(c_int)
        ]
        av.av_log_format_line2.restype = c_int
        av._orvi_log_ready = True
    return av


def set_log_level(level: str | int) -> None:
    """Sets how much FFmpeg logs: "quiet", "panic", "fatal", "error",
    "warning", "info" (FFmpeg's default), "verbose", "debug", "trace", or
    FFmpeg's number for one of them. Lines above the level are not written
    nor passed to a log callback."""
    if isinstance(level, str):
        if level not in LEVELS:
            raise ValueError(f"set_log_level: unknown level {level!r} (one of {', '.join(LEVELS)})")
        number = LEVELS[level]
    elif isinstance(level, int) and not isinstance(level, bool):
        number = level
    else:
        raise TypeError(f"set_log_level: a level is a name or an int, not {level!r}")
    _av().av_log_set_level(number)


def log_level() -> str | int:
    """FFmpeg's log level now: its name, or the number when it has none."""
    number = int(_av().av_log_get_level())
    return next((name for name, n in LEVELS.items() if n == number), number)


def set_log_callback(callback: LogCallback | None) -> None:
    """Sends FFmpeg's log lines to `callback(level, line)` instead of
    standard error: `level` is FFmpeg's number (see LEVELS), `line` the text
    with its "[component @ address]" prefix and without the line break.
    None goes back to FFmpeg's own writer. The callback runs on the thread
    that called into the engine, inside that call; an exception it raises
    goes to sys.unraisablehook, not to the call."""
    global _kept
    av = _av()
    if callback is None:
        av.av_log_set_callback(ctypes.cast(av.av_log_default_callback, c_void_p))
        _kept = None
        return
    if not callable(callback):
        raise TypeError("set_log_callback: the callback must be callable (or None)")
    sink: LogCallback = callback
    prefix = c_int(1)
    line = ctypes.create_string_buffer(1024)

    def forward(avcl: int | None, level: int, fmt: bytes | None, args: int | None) -> None:
        if fmt is None or level > av.av_log_get_level():
            return
        try:
            av.av_log_format_line2(avcl, level, fmt, args, line, len(line), ctypes.byref(prefix))
            text = line.value.decode("utf-8", "replace")
            # FFmpeg cuts lines into pieces; a piece ending in a newline ends one.
            sink(level, text.rstrip("\n"))
        except BaseException as e:  # nowhere to raise it from inside FFmpeg
            hook: Any = sys.unraisablehook
            hook(_Unraisable(e, sink))

    c_callback = _AV_LOG_CALLBACK(forward)
    av.av_log_set_callback(ctypes.cast(c_callback, c_void_p))
    _kept = c_callback


class _Unraisable:
    """The record sys.unraisablehook takes."""

    def __init__(self, exc: BaseException, obj: Any) -> None:
        self.exc_type = type(exc)
        self.exc_value = exc
        self.exc_traceback = exc.__traceback__
        self.err_msg = "Exception ignored in the orvi log callback"
        self.object = obj
