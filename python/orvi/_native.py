"""The C interface of liborvi through ctypes: records, slot types, prototypes.

Every function of orvi.h is declared here with its argument and result types.
A function the loaded library lacks is bound to a stub that raises
MissingFunctionError when called, so a package newer than the library still
imports and everything the library does have keeps working.
"""

from __future__ import annotations

import ctypes
import os
import sys
from ctypes import (
    CFUNCTYPE,
    POINTER,
    Structure,
    c_char_p,
    c_double,
    c_int,
    c_int32,
    c_int64,
    c_uint32,
    c_void_p,
)
from pathlib import Path
from typing import Any, Callable

from ._errors import MissingFunctionError

TICKS_PER_SECOND = 10_000_000

# The version of the header these declarations follow.
VERSION_MAJOR = 1
VERSION_MINOR = 2
VERSION_PATCH = 0

OK = 0
ERR_OPEN = -2
ERR_DECODER = -3
ERR_INVALID = -4
ERR_NOMEM = -5
ERR_RANGE = -6
ERR_SEEK = -7
ERR_UNAVAILABLE = -8
ERR_UNSUPPORTED = -9
ERR_CLOSED = -10
ERR_IO = -11
ERR_AUDIO_CONFIG = -12

KIND_UNKNOWN = 0
KIND_VIDEO = 1
KIND_AUDIO = 2
KIND_SUBTITLE = 3
KIND_DATA = 4

BACKEND_ABI_MIN = 1
BACKEND_ABI_MAX = 2

# Time stamps the engine passes for "unknown" (FFmpeg's AV_NOPTS_VALUE).
NOPTS = -(2**63)
AVSEEK_SIZE = 0x10000
AVSEEK_FORCE = 0x20000

# ---------------------------------------------------------------------------
# Host input callbacks
# ---------------------------------------------------------------------------

IO_READ = CFUNCTYPE(c_int, c_void_p, c_void_p, c_int)
IO_SEEK = CFUNCTYPE(c_int64, c_void_p, c_int64, c_int)
IO_SIZE = CFUNCTYPE(c_int64, c_void_p)
IO_INTERRUPT = CFUNCTYPE(c_int, c_void_p)


class OrviIO(Structure):
    _fields_ = [
        ("opaque", c_void_p),
        ("read", IO_READ),
        ("seek", IO_SEEK),
        ("size", IO_SIZE),
        ("interrupt", IO_INTERRUPT),
        ("reserved", c_void_p * 4),
    ]


# ---------------------------------------------------------------------------
# Records passed through the backend table
# ---------------------------------------------------------------------------


class OrviHdr(Structure):
    _fields_ = [
        ("present", c_int32),
        ("transfer_code", c_int32),
        ("primaries", c_int32),
        ("matrix", c_int32),
        ("full_range", c_int32),
        ("has_mastering", c_int32),
        ("prim_x", c_int32 * 3),
        ("prim_y", c_int32 * 3),
        ("wp_x", c_int32),
        ("wp_y", c_int32),
        ("min_lum", c_int64),
        ("max_lum", c_int64),
        ("has_cll", c_int32),
        ("max_cll", c_uint32),
        ("max_fall", c_uint32),
        ("has_dovi", c_int32),
        ("dovi_profile", c_int32),
        ("dovi_level", c_int32),
        ("dovi_bl_compatibility_id", c_int32),
        ("dovi_rpu_present", c_int32),
    ]


class OrviStreamDesc(Structure):
    _fields_ = [
        ("codec_name", c_char_p),
        ("extradata", c_void_p),
        ("extradata_size", c_int32),
        ("width", c_int32),
        ("height", c_int32),
        ("profile", c_int32),
        ("level", c_int32),
        ("format", c_int32),
        ("bits_per_raw_sample", c_int32),
        ("sample_rate", c_int32),
        ("channels", c_int32),
        ("color_primaries", c_int32),
        ("color_trc", c_int32),
        ("color_space", c_int32),
        ("color_range", c_int32),
        ("time_base_num", c_int32),
        ("time_base_den", c_int32),
        ("pad0", c_int32),
        ("codecpar", c_void_p),
    ]


class OrviHwFrame(Structure):
    _fields_ = [
        ("handle", c_void_p),
        ("width", c_int32),
        ("height", c_int32),
        ("format", c_int32),
        ("pad0", c_int32),
        ("pts_ticks", c_int64),
        ("reserved", c_int64),
    ]


class OrviVideoFrame(Structure):
    _fields_ = [
        ("width", c_int32),
        ("height", c_int32),
        ("format", c_int32),
        ("reserved", c_int32),
        ("data", c_void_p * 4),
        ("linesize", c_int32 * 4),
    ]


# Slot types. Pointers arrive as plain integers (c_void_p) and are read only
# when the Python side asks for what they point to.
HW_PROBE = CFUNCTYPE(c_int, c_void_p, c_void_p)
HW_OPEN = CFUNCTYPE(c_void_p, c_void_p, c_void_p)
HW_SUBMIT = CFUNCTYPE(c_int32, c_void_p, c_void_p, c_void_p, c_int32, c_int64, c_int64, c_int32)
HW_RECEIVE = CFUNCTYPE(c_int32, c_void_p, c_void_p, c_void_p)
HW_FLUSH = CFUNCTYPE(c_int, c_void_p, c_void_p)
HW_CLOSE = CFUNCTYPE(None, c_void_p, c_void_p)
HW_FRAME_FREE = CFUNCTYPE(None, c_void_p, c_void_p)
VIDEO_PRESENT = CFUNCTYPE(c_int, c_void_p, c_void_p, c_void_p, c_int64, c_int64)
VIDEO_SET_HDR = CFUNCTYPE(c_int, c_void_p, c_void_p)
AUDIO_CONFIGURE = CFUNCTYPE(c_int32, c_void_p, c_int32, c_int32, c_int32, c_char_p)
AUDIO_WRITE = CFUNCTYPE(c_int, c_void_p, c_void_p, c_void_p, c_int32, c_int64)
AUDIO_CLOCK = CFUNCTYPE(c_int64, c_void_p)
AUDIO_FLUSH = CFUNCTYPE(c_int, c_void_p)
SUBTITLE_OVERLAY = CFUNCTYPE(
    c_int, c_void_p, c_void_p, c_int32, c_int32, c_int32, c_int32, c_int32, c_int64, c_int64
)
SUBTITLE_CLEAR = CFUNCTYPE(c_int, c_void_p)
AUDIO_CONFIGURE_EX = CFUNCTYPE(
    c_int32, c_void_p, c_int32, c_int32, c_int32, c_char_p, c_char_p, c_void_p, c_int32
)
AUDIO_DISCONTINUITY = CFUNCTYPE(c_int, c_void_p, c_int64)
SUBTITLE_OVERLAY_SLOT = CFUNCTYPE(
    c_int, c_void_p, c_int32, c_void_p, c_int32, c_int32, c_int32, c_int32, c_int32, c_int64, c_int64
)

SLOT_TYPES: dict[str, Any] = {
    "hw_probe": HW_PROBE,
    "hw_open": HW_OPEN,
    "hw_submit": HW_SUBMIT,
    "hw_receive": HW_RECEIVE,
    "hw_flush": HW_FLUSH,
    "hw_close": HW_CLOSE,
    "hw_frame_free": HW_FRAME_FREE,
    "video_present": VIDEO_PRESENT,
    "video_set_hdr": VIDEO_SET_HDR,
    "audio_configure": AUDIO_CONFIGURE,
    "audio_write": AUDIO_WRITE,
    "audio_clock": AUDIO_CLOCK,
    "audio_flush": AUDIO_FLUSH,
    "subtitle_overlay": SUBTITLE_OVERLAY,
    "subtitle_clear": SUBTITLE_CLEAR,
    "audio_configure_ex": AUDIO_CONFIGURE_EX,
    "audio_discontinuity": AUDIO_DISCONTINUITY,
    "subtitle_overlay_slot": SUBTITLE_OVERLAY_SLOT,
}


class OrviBackend(Structure):
    _fields_ = (
        [("abi", c_uint32), ("pad0", c_uint32), ("name", c_char_p), ("user", c_void_p)]
        + [(name, SLOT_TYPES[name]) for name in list(SLOT_TYPES)[:15]]
        + [("reserved1", c_void_p * 3)]
        + [(name, SLOT_TYPES[name]) for name in list(SLOT_TYPES)[15:]]
        + [("reserved2", c_void_p * 7)]
    )


# The layouts are part of the interface on 64-bit hosts; a wrong field here
# would corrupt memory, so the package refuses to load rather than guess.
def _check_layout() -> None:
    if ctypes.sizeof(c_void_p) != 8:
        return
    sizes = {OrviIO: 72, OrviHdr: 104, OrviStreamDesc: 88, OrviHwFrame: 40, OrviVideoFrame: 64,
             OrviBackend: 248}
    for rec, size in sizes.items():
        if ctypes.sizeof(rec) != size:
            raise ImportError(f"{rec.__name__} is {ctypes.sizeof(rec)} bytes, not {size}")
    if (
        OrviBackend.audio_configure_ex.offset != 168
        or OrviBackend.subtitle_overlay_slot.offset != 184
        or OrviBackend.reserved2.offset != 192
    ):
        raise ImportError("orvi_backend layout differs from the header")


_check_layout()

# ---------------------------------------------------------------------------
# Prototypes: name -> (result type, argument types), in header order
# ---------------------------------------------------------------------------

P = c_void_p  # orvi_player *
_pint = POINTER(c_int)

PROTOTYPES: dict[str, tuple[Any, list[Any]]] = {
    # lifecycle
    "orvi_version": (c_char_p, []),
    "orvi_open_path": (P, [c_char_p, c_char_p]),
    "orvi_open_io": (P, [POINTER(OrviIO), c_char_p, c_char_p]),
    "orvi_close": (None, [P]),
    "orvi_is_closed": (c_int, [P]),
    # errors
    "orvi_last_error": (c_char_p, [P]),
    "orvi_last_error_code": (c_int, [P]),
    "orvi_last_open_error": (c_char_p, []),
    "orvi_last_open_error_code": (c_int, []),
    # configuration
    "orvi_set_config": (c_int, [P, c_char_p]),
    "orvi_get_config": (c_char_p, [P]),
    "orvi_set_timeouts": (c_int, [P, c_int, c_int]),
    "orvi_timeouts": (c_int, [P, _pint, _pint]),
    # media information
    "orvi_info_json": (c_char_p, [P]),
    "orvi_stream_json": (c_char_p, [P, c_int]),
    "orvi_nb_streams": (c_int, [P]),
    "orvi_stream_index_at": (c_int, [P, c_int]),
    "orvi_duration_ticks": (c_int64, [P]),
    "orvi_start_time_ticks": (c_int64, [P]),
    "orvi_bytes_read": (c_int64, [P]),
    "orvi_chapter_count": (c_int, [P]),
    "orvi_chapter_field": (c_char_p, [P, c_int, c_char_p]),
    "orvi_attachment_count": (c_int, [P]),
    "orvi_attachment_field": (c_char_p, [P, c_int, c_char_p]),
    "orvi_attachment_data": (c_int, [P, c_int, c_void_p, c_int]),
    # selection and backend
    "orvi_select": (c_int32, [P, c_int32, c_int32, c_int32, c_int32]),
    "orvi_selected": (c_int32, [P, c_int32]),
    "orvi_install_backend": (c_int, [P, POINTER(OrviBackend)]),
    "orvi_backend_name": (c_char_p, [P]),
    "orvi_codec_supported": (c_int32, [P, c_char_p]),
    # driving and transport
    "orvi_pump": (c_int32, [P, c_int32]),
    "orvi_play": (c_int32, [P]),
    "orvi_pause": (c_int32, [P]),
    "orvi_is_playing": (c_int32, [P]),
    "orvi_eof": (c_int32, [P]),
    "orvi_set_rate": (c_int32, [P, c_double]),
    "orvi_set_audio_delay": (c_int32, [P, c_int64]),
    "orvi_clock_now": (c_int64, [P]),
    "orvi_seek": (c_int32, [P, c_int64, c_int32]),
    "orvi_flush": (c_int32, [P]),
    "orvi_source_epoch": (c_uint32, [P]),
    "orvi_last_seek_landed_ticks": (c_int64, [P]),
    "orvi_status_json": (c_char_p, [P]),
    "orvi_buffer_status": (c_char_p, [P]),
    # subtitles
    "orvi_render_subtitle": (c_int32, [P, c_int64]),
    "orvi_sub_count": (c_int32, [P]),
    "orvi_sub_index_at": (c_int32, [P, c_int32]),
    "orvi_sub_json": (c_char_p, [P, c_int32]),
    "orvi_sub_text": (c_char_p, [P, c_int32]),
    "orvi_sub_peek_window": (c_int32, [P, c_int32, c_int64, c_int64, c_void_p, c_int32]),
    "orvi_next_subtitle": (c_int32, [P, c_int32, c_void_p, c_int32]),
    "orvi_set_subtitle_delay": (c_int32, [P, c_int64]),
    "orvi_subtitle_delay": (c_int64, [P]),
    "orvi_sub_set_cue_override": (c_int32, [P, c_int32, c_int32, c_char_p]),
    "orvi_sub_clear_overrides": (c_int32, [P, c_int32]),
    "orvi_add_external_subtitle": (c_int32, [P, c_char_p]),
    "orvi_add_external_subtitle_io": (c_int32, [P, POINTER(OrviIO), c_char_p]),
    # fake backend
    "orvi_install_fake_backend": (c_int, [P, c_char_p]),
    "orvi_fake_log_json": (c_char_p, [P]),
    "orvi_fake_last_overlay": (c_int, [P, _pint, _pint, _pint, _pint, POINTER(c_uint32)]),
    "orvi_fake_video_frames": (c_int, [P]),
    "orvi_fake_counters": (c_int, [P, _pint, _pint, _pint, _pint]),
    # offline tools
    "orvi_grab_frame": (c_int, [P, c_int64, c_int, c_int, c_void_p, c_int]),
    "orvi_grab_frame_to_file": (c_int, [P, c_int64, c_int, c_int, c_char_p]),
    "orvi_framemd5": (c_int, [P, c_int, c_char_p]),
    "orvi_framemd5_text": (c_char_p, [P]),
    "orvi_combine": (c_int, [c_char_p, c_char_p, c_char_p, c_char_p]),
    "orvi_combine_last_error": (c_char_p, []),
}


def _missing(name: str, path: str) -> Callable[..., Any]:
    def stub(*_args: Any) -> Any:
        raise MissingFunctionError(
            f"{name} is not in {path}: the library predates this function"
        )

    stub.__name__ = name
    return stub


class Library:
    """The loaded liborvi: every function of orvi.h as an attribute."""

    def __init__(self, path: str, cdll: ctypes.CDLL) -> None:
        self.path = path
        self.cdll = cdll
        self._present: set[str] = set()
        for name, (restype, argtypes) in PROTOTYPES.items():
            try:
                fn = getattr(cdll, name)
            except AttributeError:
                setattr(self, name, _missing(name, path))
                continue
            fn.restype = restype
            fn.argtypes = argtypes
            setattr(self, name, fn)
            self._present.add(name)

    def has(self, name: str) -> bool:
        """Whether the library exports `name` (with or without the orvi_ prefix)."""
        if not name.startswith("orvi_"):
            name = "orvi_" + name
        return name in self._present

    def __getattr__(self, name: str) -> Any:  # for type checkers: functions are set per instance
        raise AttributeError(name)


_LIB_NAMES = ("liborvi.so", "liborvi.so.1", "liborvi.dylib")
_loaded: Library | None = None


def _load_file(path: str) -> Library:
    try:
        cdll = ctypes.CDLL(path)
    except OSError as e:
        raise ImportError(f"cannot load liborvi from {path}: {e}") from e
    return Library(path, cdll)


def load() -> Library:
    """Finds and loads the library once: next to the package, then the file
    (or directory) named by ORVI_LIBRARY, then the system's search path."""
    global _loaded
    if _loaded is not None:
        return _loaded
    here = Path(__file__).resolve().parent
    for name in _LIB_NAMES:
        candidate = here / name
        if candidate.exists():
            _loaded = _load_file(str(candidate))
            return _loaded
    env = os.environ.get("ORVI_LIBRARY")
    if env:
        target = Path(env)
        if target.is_dir():
            found = [target / n for n in _LIB_NAMES if (target / n).exists()]
            if not found:
                raise ImportError(f"ORVI_LIBRARY={env} is a directory without liborvi.so")
            target = found[0]
        _loaded = _load_file(str(target))
        return _loaded
    errors = []
    for name in ("liborvi.so.1", "liborvi.so"):
        try:
            _loaded = Library(name, ctypes.CDLL(name))
            return _loaded
        except OSError as e:
            errors.append(str(e))
    import ctypes.util as ctypes_util  # only here: it costs milliseconds to import

    found_name = ctypes_util.find_library("orvi")
    if found_name:
        _loaded = _load_file(found_name)
        return _loaded
    raise ImportError(
        "liborvi not found: put liborvi.so next to the orvi package, set ORVI_LIBRARY to its "
        "path, or install it where the system's loader finds it"
        + (f" ({errors[0]})" if errors else "")
    )


# ---------------------------------------------------------------------------
# Memory views over engine memory
# ---------------------------------------------------------------------------

PyBUF_READ = 0x100
PyBUF_WRITE = 0x200

_from_memory: Callable[[int, int, int], memoryview] | None
if sys.implementation.name == "cpython":
    _fm = ctypes.pythonapi.PyMemoryView_FromMemory
    _fm.restype = ctypes.py_object
    _fm.argtypes = [c_void_p, ctypes.c_ssize_t, c_int]
    _from_memory = _fm
else:  # pragma: no cover - other interpreters take the slower path
    _from_memory = None


def view(address: int, size: int, writable: bool = False) -> memoryview:
    """A byte view of `size` bytes at `address`, without copying. The memory
    must stay valid while the view is used; callers release it afterwards."""
    if size <= 0 or not address:
        return memoryview(b"")
    if _from_memory is not None:
        return _from_memory(address, size, PyBUF_WRITE if writable else PyBUF_READ)
    mv = memoryview((ctypes.c_ubyte * size).from_address(address)).cast("B")
    return mv if writable else mv.toreadonly()


# ---------------------------------------------------------------------------
# Plane sizes of decoded frames, through the libavutil the engine uses
# ---------------------------------------------------------------------------

_avutil: Any = None
_avutil_tried = False


def avutil() -> Any:
    """libavutil as loaded by the engine, or None when it cannot be reached.

    A symbol lookup through the engine's own handle also searches the
    libraries it depends on, so this finds the very libavutil the engine
    decodes with, whatever its version."""
    global _avutil, _avutil_tried
    if _avutil_tried:
        return _avutil
    _avutil_tried = True
    import ctypes.util as ctypes_util

    candidates: list[Any] = [load().cdll]
    found = ctypes_util.find_library("avutil")
    if found:
        candidates.append(found)
    for c in candidates:
        try:
            lib = c if isinstance(c, ctypes.CDLL) else ctypes.CDLL(c)
            fill = lib.av_image_fill_plane_sizes
            name = lib.av_get_pix_fmt_name
        except (OSError, AttributeError):
            continue
        fill.restype = c_int
        fill.argtypes = [POINTER(ctypes.c_size_t), c_int, c_int, POINTER(ctypes.c_ssize_t)]
        name.restype = c_char_p
        name.argtypes = [c_int]
        _avutil = lib
        break
    return _avutil
