"""Error codes as exceptions."""

from __future__ import annotations

from typing import Any

_NAMES = {
    -2: "cannot open",
    -3: "decoder failure",
    -4: "invalid argument",
    -5: "out of memory",
    -6: "out of range",
    -7: "seek failed",
    -8: "unavailable",
    -9: "unsupported",
    -10: "player closed",
    -11: "input/output failure",
    -12: "audio configuration refused",
}


class Error(Exception):
    """A failure reported by liborvi: `code` is the ORVI_ERR_* value and
    `message` the library's text (or a description when it recorded none).
    str() of the error is the message alone; the code stays in `code`."""

    code: int
    message: str

    def __init__(self, code: int, message: str = "") -> None:
        self.code = code
        self.message = message or _NAMES.get(code, "failed")
        super().__init__(code, self.message)

    def __str__(self) -> str:
        return self.message


class OpenError(Error, OSError):
    """ORVI_ERR_OPEN: a source, file or container cannot be opened or probed.
    It is an OSError: `filename` is the path or URL (None for a file object)
    and `errno` the system's error number where one applies. A missing file
    raises the subclass that is also a FileNotFoundError, a directory an
    IsADirectoryError, an unreadable file a PermissionError, and an open that
    ran out of its "open_timeout_ms" a TimeoutError."""

    def __init__(self, code: int, message: str = "", filename: str | None = None, errno: int | None = None) -> None:
        Error.__init__(self, code, message)
        # OSError's constructor took (code, message) as (errno, strerror).
        setattr(self, "errno", errno)  # typeshed's OSError.errno is an int on some versions
        self.strerror = self.message
        self.filename = filename

    def __str__(self) -> str:
        return self.message

    def __reduce__(self) -> Any:
        return (type(self), (self.code, self.message, self.filename, self.errno))


class FileNotFoundOpenError(OpenError, FileNotFoundError):
    """OpenError for a path that does not exist."""


class IsADirectoryOpenError(OpenError, IsADirectoryError):
    """OpenError for a path that is a directory."""


class PermissionOpenError(OpenError, PermissionError):
    """OpenError for a file that may not be read."""


class TimeoutOpenError(OpenError, TimeoutError):
    """OpenError for an open that did not finish within "open_timeout_ms"."""


class BusyError(Error, RuntimeError):
    """A player was called from one thread while another thread was inside
    one of its calls. A player is used from one thread at a time; this
    error is raised instead of letting the two calls run into each other."""

    def __init__(self, message: str) -> None:
        super().__init__(-4, message)


class DecoderError(Error):
    """ORVI_ERR_DECODER: a decoder, resampler, renderer or bitstream writer failed."""


class InvalidError(Error, ValueError):
    """ORVI_ERR_INVALID: an invalid argument or a wrong stream kind."""


class NoMemoryError(Error, MemoryError):
    """ORVI_ERR_NOMEM: memory or a fixed capacity is exhausted."""


class RangeError(Error, IndexError):
    """ORVI_ERR_RANGE: an index is out of range or the item does not exist."""


class SeekError(Error):
    """ORVI_ERR_SEEK: a seek failed."""


class UnavailableError(Error):
    """ORVI_ERR_UNAVAILABLE: not available in that form (no fake backend, ...)."""


class UnsupportedError(Error):
    """ORVI_ERR_UNSUPPORTED: not supported."""


class ClosedError(Error):
    """ORVI_ERR_CLOSED: the player is closed."""


class IoError(Error):
    """ORVI_ERR_IO: reading the source failed or loops, or a file cannot be written."""


class AudioConfigError(Error):
    """ORVI_ERR_AUDIO_CONFIG: the backend refused an audio configuration."""


class MissingFunctionError(UnsupportedError):
    """The loaded liborvi does not export the function called (it is older
    than this package)."""

    def __init__(self, message: str) -> None:
        super().__init__(-9, message)


_BY_CODE: dict[int, type[Error]] = {
    -2: OpenError,
    -3: DecoderError,
    -4: InvalidError,
    -5: NoMemoryError,
    -6: RangeError,
    -7: SeekError,
    -8: UnavailableError,
    -9: UnsupportedError,
    -10: ClosedError,
    -11: IoError,
    -12: AudioConfigError,
}


def describe(code: int) -> str:
    """A short description of an error code."""
    return _NAMES.get(code, f"error {code}")


def error_for(code: int, message: str = "") -> Error:
    """The exception for a negative result code, of the subclass for that code."""
    return _BY_CODE.get(code, Error)(code, message)
