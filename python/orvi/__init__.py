"""orvi: scripting the orvi media engine from Python.

    import orvi
    with orvi.open("clip.mkv") as player:
        fake = player.install_fake()
        player.play_to_end(budget_ms=0)
        print(fake.log["presented"], "frames")

    with orvi.open("clip.mkv") as player:      # every frame, for analysis
        for frame in player.frames(pix_fmt="gray"):
            print(frame.pts, sum(frame.plane(0)) / (frame.width * frame.height))

The package is pure Python over ctypes. It loads liborvi from next to the
package, else from the file or directory named by ORVI_LIBRARY, else from the
system's library search path.
"""

from __future__ import annotations

from ._analysis import AudioBlock, Frame, Picture
from ._backend import Backend, Hdr, HwFrame, StreamDesc, VideoFrame
from ._errors import (
    AudioConfigError,
    BusyError,
    ClosedError,
    DecoderError,
    Error,
    FileNotFoundOpenError,
    InvalidError,
    IsADirectoryOpenError,
    IoError,
    MissingFunctionError,
    NoMemoryError,
    OpenError,
    PermissionOpenError,
    RangeError,
    SeekError,
    TimeoutOpenError,
    UnavailableError,
    UnsupportedError,
    error_for,
)
from ._native import (
    ERR_AUDIO_CONFIG,
    ERR_CLOSED,
    ERR_DECODER,
    ERR_INVALID,
    ERR_IO,
    ERR_NOMEM,
    ERR_OPEN,
    ERR_RANGE,
    ERR_SEEK,
    ERR_UNAVAILABLE,
    ERR_UNSUPPORTED,
    TICKS_PER_SECOND,
    Library,
)
from ._log import LEVELS as LOG_LEVELS
from ._log import log_level, set_log_callback, set_log_level
from ._native import load as library
from ._player import KEEP, Fake, Player, combine, last_open_error, open
from ._records import (
    Attachment,
    AudioTransport,
    BufferStatus,
    Chapter,
    Cue,
    DecoderState,
    Fallback,
    FakeCounters,
    FakeOverlay,
    Format,
    Info,
    Selection,
    Status,
    Stream,
    WindowCue,
)
from ._time import Seconds, Time, to_ticks

__version__ = "1.2.0"


def version() -> str:
    """The loaded library's version ("1.2.0")."""
    raw: bytes | None = library().orvi_version()
    return raw.decode() if raw else ""


__all__ = [
    "KEEP", "LOG_LEVELS", "TICKS_PER_SECOND", "Attachment", "AudioBlock", "AudioConfigError",
    "AudioTransport", "Backend", "BufferStatus", "BusyError", "Chapter", "ClosedError", "Cue",
    "DecoderError", "DecoderState", "Error", "ERR_AUDIO_CONFIG", "ERR_CLOSED", "ERR_DECODER",
    "ERR_INVALID", "ERR_IO", "ERR_NOMEM", "ERR_OPEN", "ERR_RANGE", "ERR_SEEK", "ERR_UNAVAILABLE",
    "ERR_UNSUPPORTED", "Fake", "FakeCounters", "FakeOverlay", "Fallback", "FileNotFoundOpenError",
    "Format", "Frame", "Hdr", "HwFrame", "Info", "InvalidError", "IoError", "IsADirectoryOpenError",
    "Library", "MissingFunctionError", "NoMemoryError", "OpenError", "PermissionOpenError", "Picture",
    "Player", "RangeError", "SeekError", "Seconds", "Selection", "Status", "Stream", "StreamDesc",
    "Time", "TimeoutOpenError", "UnavailableError", "UnsupportedError", "VideoFrame", "WindowCue",
    "combine", "error_for", "last_open_error", "library", "log_level", "open", "set_log_callback",
    "set_log_level", "to_ticks", "version",
]
