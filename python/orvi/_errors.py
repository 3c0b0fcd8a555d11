"""Error codes as exceptions."""

from __future__ import annotations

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
    `message` the library's text (or a description when it recorded none)."""

    code: int
    message: str

    def __init__(self, code: int, message: str = "") -> None:
        self.code = code
        self.message = message or _NAMES.get(code, "failed")
        super().__init__(code, self.message)

    def __str__(self) -> str:
        return f"{self.message} (error {self.code})"


class OpenError(Error):
    """ORVI_ERR_OPEN: a source, file or container cannot be opened or probed."""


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
