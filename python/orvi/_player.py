"""The player: one opened source and everything done with it."""

from __future__ import annotations

import ctypes
import json
import os
from typing import Any, Callable, Union

from . import _native as N
from ._backend import Backend, _Shared, _Table
from ._errors import ClosedError, Error, InvalidError, describe, error_for
from ._io import FileSource, is_file_object, name_hint
from ._records import (
    Attachment,
    BufferStatus,
    Chapter,
    Cue,
    FakeCounters,
    FakeOverlay,
    Info,
    Selection,
    Status,
    Stream,
    WindowCue,
)
from ._time import Seconds, Time, to_ticks

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
StreamRef = Union[int, Stream]


class _Keep:
    def __repr__(self) -> str:
        return "orvi.KEEP"


KEEP: Any = _Keep()
"""Leaves a selection as it is (the default of Player.select)."""


def _text(raw: bytes | None) -> str:
    return raw.decode("utf-8", "replace") if raw else ""


def _json_text(value: Any) -> str:
    """Options as the engine's JSON; lists of names become comma lists."""
    fixed = {k: ",".join(v) if isinstance(v, (list, tuple)) else v for k, v in value.items()}
    return json.dumps(fixed, allow_nan=False, ensure_ascii=False)


def _stream_index(stream: StreamRef | None, none: int = -1) -> int:
    if stream is None:
        return none
    if isinstance(stream, Stream):
        return stream.index
    if isinstance(stream, bool) or not isinstance(stream, int):
        raise TypeError(f"a stream is an index or a Stream, not {stream!r}")
    return stream


def open(  # noqa: A001 - orvi.open is the package's entry point
    source: PathLike | Any,
    /,
    *,
    name: PathLike | None = None,
    interrupt: Callable[[], Any] | None = None,
    **config: Any,
) -> Player:
    """Opens a path, a URL or a binary file object. Keyword arguments are
    configuration settings ("open_timeout_ms", "drop_ms", ...). For a file
    object, `name` hints at the format (its own name is used by default) and
    `interrupt`, when given, is asked whether a blocking read should stop."""
    lib = N.load()
    shared = _Shared()
    cfg = _json_text(config).encode() if config else None
    keep: list[Any] = []
    if is_file_object(source):
        src = FileSource(source, shared, interrupt)
        keep.append(src)
        h = lib.orvi_open_io(src.pointer, name_hint(source, name), cfg)
    else:
        if interrupt is not None:
            raise TypeError("interrupt is taken only with a file object source")
        path = os.fsencode(source)
        if not path:
            raise InvalidError(N.ERR_INVALID, "open: empty path")
        h = lib.orvi_open_path(path, cfg)
    if not h:
        pending = shared.pending
        code = lib.orvi_last_open_error_code()
        err = error_for(code if code < 0 else N.ERR_OPEN, _text(lib.orvi_last_open_error()))
        if pending is not None:
            raise pending from err
        raise err
    player = Player(lib, h, shared, keep)
    if shared.pending is not None:
        player.close()  # raises the callback's exception
    return player


def last_open_error() -> tuple[int, str]:
    """Code and message of the last failed open on this thread."""
    lib = N.load()
    return lib.orvi_last_open_error_code(), _text(lib.orvi_last_open_error())


class Fake:
    """The built-in recording backend installed on a player."""

    def __init__(self, player: Player) -> None:
        self._player = player

    @property
    def log(self) -> dict[str, Any]:
        """What the fake recorded: presentations, audio, overlays."""
        p = self._player
        log: dict[str, Any] = json.loads(_text(p._lib.orvi_fake_log_json(p._handle())) or "{}")
        return log

    @property
    def video_frames(self) -> int:
        p = self._player
        return int(p._lib.orvi_fake_video_frames(p._handle()))

    @property
    def counters(self) -> FakeCounters:
        p = self._player
        out = [ctypes.c_int() for _ in range(4)]
        r = p._lib.orvi_fake_counters(p._handle(), *(ctypes.byref(o) for o in out))
        if r < 0:
            raise error_for(r, "fake counters: no fake backend")
        return FakeCounters(*(o.value for o in out))

    @property
    def last_overlay(self) -> FakeOverlay:
        p = self._player
        out = [ctypes.c_int() for _ in range(4)]
        digest = ctypes.c_uint32()
        r = p._lib.orvi_fake_last_overlay(
            p._handle(), *(ctypes.byref(o) for o in out), ctypes.byref(digest)
        )
        if r < 0:
            raise error_for(r, "fake overlay: no fake backend")
        width, height, x, y = (o.value for o in out)
        return FakeOverlay(width, height, x, y, digest.value)


class Player:
    """An opened source. Use it on one thread at a time; close it (or use it
    as a context manager) to release it. Backends, I/O callbacks and their
    tables are kept alive until then."""

    def __init__(self, lib: N.Library, handle: int, shared: _Shared, keep: list[Any]) -> None:
        self._lib = lib
        self._h: int | None = handle
        self._shared = shared
        self._keep = keep
        self._fake: Fake | None = None
        self._pump = lib.orvi_pump

    # -- lifecycle ---------------------------------------------------------

    def __enter__(self) -> Player:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_h", None) is not None and not self._shared.depth:
            try:
                self._lib.orvi_close(self._h)
            except Exception:
                pass
            self._h = None

    def close(self) -> None:
        """Releases the player and everything it owns. Safe to call twice;
        refused from inside one of the player's own callbacks."""
        h = self._h
        if h is None:
            return
        if self._shared.depth:
            raise InvalidError(N.ERR_INVALID, "close: called from inside a backend slot or I/O callback")
        self._h = None
        self._lib.orvi_close(h)
        self._keep.clear()
        self._fake = None
        self._shared.raise_pending()

    @property
    def closed(self) -> bool:
        return self._h is None or bool(self._lib.orvi_is_closed(self._h))

    def __repr__(self) -> str:
        return f"<orvi.Player {'closed' if self._h is None else hex(self._h)}>"

    def _handle(self) -> int:
        h = self._h
        if h is None:
            raise ClosedError(N.ERR_CLOSED, "the player is closed")
        return h

    # -- errors ------------------------------------------------------------

    @property
    def last_error(self) -> tuple[int, str]:
        """Code and message of the last error the player recorded."""
        h = self._handle()
        return self._lib.orvi_last_error_code(h), _text(self._lib.orvi_last_error(h))

    def _error(self, code: int, what: str, before: tuple[int, str] | None) -> Error:
        """The exception for a failed call. The player's message is used when
        the call recorded one (it differs from `before`); calls that record
        none get a description instead of a stale message."""
        now = self.last_error
        message = (now[1] if before is None or now != before else "") or describe(code)
        # The engine's messages often name the call already ("grab: ...").
        return error_for(code, message if message.startswith(f"{what}: ") else f"{what}: {message}")

    def _check(self, what: str, fn: Any, *args: Any) -> int:
        h = self._handle()
        before = self.last_error
        r = fn(h, *args)
        self._shared.raise_pending()
        if r < 0:
            raise self._error(r, what, before)
        return int(r)

    def _get(self, fn: Any, *args: Any) -> Any:
        r = fn(self._handle(), *args)
        self._shared.raise_pending()
        return r

    # -- configuration -----------------------------------------------------

    @property
    def config(self) -> dict[str, Any]:
        """The configuration as the engine reports it."""
        cfg: dict[str, Any] = json.loads(_text(self._get(self._lib.orvi_get_config)) or "{}")
        return cfg

    def configure(self, **settings: Any) -> None:
        """Applies settings (the keys of the configuration JSON)."""
        self._check("configure", self._lib.orvi_set_config, _json_text(settings).encode())

    @property
    def timeouts(self) -> tuple[int, int]:
        """The open and read time-outs in milliseconds (0: none / default)."""
        open_ms, read_ms = ctypes.c_int(), ctypes.c_int()
        self._check("timeouts", self._lib.orvi_timeouts, ctypes.byref(open_ms), ctypes.byref(read_ms))
        return open_ms.value, read_ms.value

    def set_timeouts(self, open_ms: int | None = None, read_ms: int | None = None) -> None:
        """Sets either time-out in milliseconds; None keeps it."""
        self._check(
            "set_timeouts",
            self._lib.orvi_set_timeouts,
            -1 if open_ms is None else max(0, int(open_ms)),
            -1 if read_ms is None else max(0, int(read_ms)),
        )

    # -- media information -------------------------------------------------

    @property
    def info(self) -> Info:
        """The whole source document, parsed."""
        return Info.from_json(json.loads(_text(self._get(self._lib.orvi_info_json)) or "{}"))

    @property
    def streams(self) -> list[Stream]:
        lib, h = self._lib, self._handle()
        out = []
        for i in range(lib.orvi_nb_streams(h)):
            if lib.orvi_stream_index_at(h, i) < 0:
                break
            out.append(Stream.from_json(json.loads(_text(lib.orvi_stream_json(h, i)) or "{}")))
        return out

    def stream(self, index: int) -> Stream:
        text = _text(self._get(self._lib.orvi_stream_json, int(index)))
        if text in ("", "{}"):
            raise error_for(N.ERR_RANGE, f"stream {index}: no such stream")
        return Stream.from_json(json.loads(text))

    @property
    def duration(self) -> Time:
        return Time(self._get(self._lib.orvi_duration_ticks))

    @property
    def start_time(self) -> Time:
        return Time(self._get(self._lib.orvi_start_time_ticks))

    @property
    def bytes_read(self) -> int:
        """Bytes delivered by a file object source (0 for paths)."""
        return int(self._get(self._lib.orvi_bytes_read))

    @property
    def chapters(self) -> list[Chapter]:
        """The chapters, or none when fewer than "chapters_min" exist."""
        lib, h = self._lib, self._handle()
        out = []
        for i in range(lib.orvi_chapter_count(h)):
            def field(name: bytes, i: int = i) -> str:
                return _text(lib.orvi_chapter_field(h, i, name))

            out.append(
                Chapter(
                    field(b"title"),
                    Time(int(field(b"start_ticks") or 0)),
                    Time(int(field(b"end_ticks") or 0)),
                    int(field(b"id") or 0),
                )
            )
        return out

    @property
    def attachments(self) -> list[Attachment]:
        lib, h = self._lib, self._handle()
        out = []
        for n in range(lib.orvi_attachment_count(h)):
            def field(name: bytes, n: int = n) -> str:
                return _text(lib.orvi_attachment_field(h, n, name))

            out.append(
                Attachment(
                    n, int(field(b"stream") or -1), field(b"filename"), field(b"mimetype"),
                    int(field(b"bytes") or 0),
                )
            )
        return out

    def attachment_data(self, attachment: int | Attachment) -> bytes:
        """The bytes of attachment `number` (an Attachment or its number)."""
        n = attachment.number if isinstance(attachment, Attachment) else int(attachment)
        h = self._handle()
        size = self._lib.orvi_attachment_data(h, n, None, 0)
        if size < 0:
            raise error_for(size, f"attachment {n}: no such attachment")
        if size == 0:
            return b""
        buf = ctypes.create_string_buffer(size)
        got = self._lib.orvi_attachment_data(h, n, buf, size)
        if got != size:
            raise error_for(N.ERR_RANGE, f"attachment {n}: changed size")
        return buf.raw

    # -- selection and backend ---------------------------------------------

    def select(
        self,
        video: StreamRef | None = KEEP,
        audio: StreamRef | None = KEEP,
        sub_primary: StreamRef | None = KEEP,
        sub_secondary: StreamRef | None = KEEP,
    ) -> None:
        """Selects streams by index (or Stream); None clears a selection,
        orvi.KEEP (the default) leaves it."""

        def arg(v: Any) -> int:
            if v is KEEP:
                return -1
            if v is None:
                return -2
            i = _stream_index(v)
            if i < 0:
                raise InvalidError(N.ERR_INVALID, f"select: stream index {i} is negative")
            return i

        self._check("select", self._lib.orvi_select, arg(video), arg(audio), arg(sub_primary), arg(sub_secondary))

    @property
    def selected(self) -> Selection:
        lib, h = self._lib, self._handle()
        return Selection(*(None if (i := lib.orvi_selected(h, w)) < 0 else i for w in range(4)))

    def install_backend(self, backend: Backend) -> None:
        """Installs a Python backend (an orvi.Backend subclass instance)."""
        table = _Table(backend, self._shared)
        self._check("install_backend", self._lib.orvi_install_backend, table.pointer)
        self._keep.append(table)

    def install_fake(self, **options: Any) -> Fake:
        """Installs the built-in recording backend. Options: hw (codec names),
        hw_fail_frame, spdif (codec names), abi."""
        opts = _json_text(options).encode() if options else None
        self._check("install_fake", self._lib.orvi_install_fake_backend, opts)
        self._fake = Fake(self)
        return self._fake

    @property
    def fake(self) -> Fake:
        """The fake backend installed by install_fake()."""
        if self._fake is None:
            raise error_for(N.ERR_UNAVAILABLE, "fake: no fake backend installed")
        return self._fake

    @property
    def backend_name(self) -> str:
        return _text(self._get(self._lib.orvi_backend_name))

    def codec_supported(self, codec: str) -> int:
        """2 the backend would decode it, 1 a software decoder exists, 0 neither."""
        return int(self._get(self._lib.orvi_codec_supported, codec.encode()))

    # -- driving and transport ---------------------------------------------

    def pump(self, budget_ms: int = 0) -> int:
        """Runs the engine: 0 work done, 1 nothing due yet, 2 finished. A
        positive budget lets it sleep while idle for up to that long. An
        exception raised in a backend slot or I/O callback is raised here."""
        h = self._h
        if h is None:
            raise ClosedError(N.ERR_CLOSED, "the player is closed")
        r = self._pump(h, budget_ms)
        if self._shared.pending is not None:
            self._shared.raise_pending()
        if r < 0:
            raise self._error(r, "pump", None)
        return r  # type: ignore[no-any-return]

    def play_to_end(self, budget_ms: int = 20) -> None:
        """play(), then pump until the engine reports the end."""
        self.play()
        while self.pump(budget_ms) != 2:
            pass

    def play(self) -> None:
        self._check("play", self._lib.orvi_play)

    def pause(self) -> None:
        self._check("pause", self._lib.orvi_pause)

    @property
    def playing(self) -> bool:
        return bool(self._get(self._lib.orvi_is_playing))

    @property
    def eof(self) -> bool:
        """True once the source has ended (or a demux guard tripped)."""
        return bool(self._get(self._lib.orvi_eof))

    def set_rate(self, rate: float) -> None:
        """System-clock rate, 0 < rate <= 8."""
        rate = float(rate)
        if not 0 < rate <= 8:
            raise InvalidError(N.ERR_INVALID, f"set_rate: {rate!r} is not above 0 and at most 8")
        self._check("set_rate", self._lib.orvi_set_rate, rate)

    def set_audio_delay(self, delay: Seconds) -> None:
        """Delay subtracted from every backend audio clock reading."""
        self._check("set_audio_delay", self._lib.orvi_set_audio_delay, to_ticks(delay))

    @property
    def clock(self) -> Time:
        """The playback clock."""
        return Time(self._get(self._lib.orvi_clock_now))

    def seek(self, seconds: Seconds, fast: bool = False) -> Time:
        """Seeks; `fast` lands on the key frame. Returns where it landed."""
        self._check("seek", self._lib.orvi_seek, to_ticks(seconds), 1 if fast else 0)
        return self.last_seek_landed

    def flush(self) -> None:
        """Drops everything buffered without moving in the source."""
        self._check("flush", self._lib.orvi_flush)

    @property
    def epoch(self) -> int:
        """Raised by every seek and flush."""
        return int(self._get(self._lib.orvi_source_epoch))

    @property
    def last_seek_landed(self) -> Time:
        return Time(self._get(self._lib.orvi_last_seek_landed_ticks))

    @property
    def status(self) -> Status:
        return Status.from_json(json.loads(_text(self._get(self._lib.orvi_status_json)) or "{}"))

    @property
    def buffer_status(self) -> BufferStatus:
        return BufferStatus.from_json(json.loads(_text(self._get(self._lib.orvi_buffer_status)) or "{}"))

    # -- subtitles ---------------------------------------------------------

    def render_subtitle(self, at: Seconds | None = None) -> bool:
        """Renders the selected subtitle streams at `at` (default: the
        playback clock); True when a new image went to the backend."""
        ticks = self._get(self._lib.orvi_clock_now) if at is None else to_ticks(at)
        return self._check("render_subtitle", self._lib.orvi_render_subtitle, ticks) == 0

    @property
    def cue_count(self) -> int:
        """Cues of all subtitle streams (a local source is scanned first)."""
        return int(self._get(self._lib.orvi_sub_count))

    def cues(self, stream: StreamRef | None = None) -> list[Cue]:
        """Every cue of every subtitle stream (or of one), in stream order
        and, within a stream, in arrival order."""
        lib, h = self._lib, self._handle()
        wanted = None if stream is None else _stream_index(stream)
        count = lib.orvi_sub_count(h)
        self._shared.raise_pending()
        out = []
        first: dict[int, int] = {}
        for n in range(count):
            s = lib.orvi_sub_index_at(h, n)
            if s < 0:
                break
            first.setdefault(s, n)
            if wanted is not None and s != wanted:
                continue
            d = json.loads(_text(lib.orvi_sub_json(h, n)) or "{}")
            out.append(Cue.from_json(d, index=n - first[s], ordinal=n))
        self._shared.raise_pending()
        return out

    def cue(self, ordinal: int) -> Cue:
        """The cue at `ordinal` among the cues of all subtitle streams."""
        lib, h, n = self._lib, self._handle(), int(ordinal)
        text = _text(lib.orvi_sub_json(h, n))
        self._shared.raise_pending()
        if text in ("", "{}"):
            raise error_for(N.ERR_RANGE, f"cue {ordinal}: no such cue")
        stream = lib.orvi_sub_index_at(h, n)
        first = n
        while first > 0 and lib.orvi_sub_index_at(h, first - 1) == stream:
            first -= 1
        return Cue.from_json(json.loads(text), index=n - first, ordinal=n)

    def cue_text(self, ordinal: int) -> str:
        """The text of a cue (its raw text, else its event), "" for none."""
        return _text(self._get(self._lib.orvi_sub_text, int(ordinal)))

    def _grow(self, what: str, call: Callable[[Any, int], Any]) -> tuple[int, bytes]:
        cap = 1 << 16
        while True:
            buf = ctypes.create_string_buffer(cap)
            r = int(call(buf, cap))
            self._shared.raise_pending()
            if r != N.ERR_INVALID or cap >= 1 << 30:
                break
            cap <<= 2  # the reply did not fit (the other refusals are checked first)
        if r < 0:
            raise error_for(r, f"{what}: " + ("no subtitle stream given or selected" if r == N.ERR_RANGE else "refused"))
        return r, buf.value

    def cue_window(self, start: Seconds, end: Seconds, stream: StreamRef | None = None) -> list[WindowCue]:
        """The text cues overlapping [start, end] of a stream (default: the
        primary subtitle selection), in start order. A local source is
        scanned for its cues first, as cue_count does."""
        lo, hi = to_ticks(start), to_ticks(end)
        if hi < lo:
            raise InvalidError(N.ERR_INVALID, "cue_window: the end is before the start")
        h, s = self._handle(), _stream_index(stream)
        self._get(self._lib.orvi_sub_count)
        _, text = self._grow(
            "cue_window", lambda buf, cap: self._lib.orvi_sub_peek_window(h, s, lo, hi, buf, cap)
        )
        return [WindowCue.from_json(d) for d in json.loads(_text(text) or "[]")]

    def next_cue(self, stream: StreamRef | None = None) -> Cue | None:
        """The next cue of a stream (default: the primary subtitle selection)
        after the last seek, or None at the end. `iter(player.next_cue, None)`
        walks them."""
        h, s = self._handle(), _stream_index(stream)
        r, text = self._grow("next_cue", lambda buf, cap: self._lib.orvi_next_subtitle(h, s, buf, cap))
        if r == 2:
            return None
        return Cue.from_json(json.loads(_text(text)))

    @property
    def subtitle_delay(self) -> Time:
        """Added to every cue time (clamped to +-600 s)."""
        return Time(self._get(self._lib.orvi_subtitle_delay))

    @subtitle_delay.setter
    def subtitle_delay(self, delay: Seconds) -> None:
        self._check("subtitle_delay", self._lib.orvi_set_subtitle_delay, to_ticks(delay))

    def set_cue_override(self, stream: StreamRef | None, index: int, text: str | None) -> None:
        """Replaces the text of cue `index` of a stream (None: the primary
        selection) when it is drawn; a text of None removes the override."""
        s = _stream_index(stream)
        raw = text.encode() if text is not None else None
        self._get(self._lib.orvi_sub_count)  # a local source's cues are scanned first
        r = self._get(self._lib.orvi_sub_set_cue_override, s, int(index), raw)
        if r < 0:
            reasons = {
                N.ERR_INVALID: "the text is longer than 8192 bytes",
                N.ERR_RANGE: "no such subtitle stream or cue",
                N.ERR_UNSUPPORTED: "image cues have no text",
            }
            raise error_for(r, f"set_cue_override: {reasons.get(r, 'refused')}")

    def clear_overrides(self, stream: StreamRef | None = None) -> int:
        """Removes the overrides of one subtitle stream (default: all); the
        number removed."""
        r = self._get(self._lib.orvi_sub_clear_overrides, _stream_index(stream))
        if r < 0:
            raise error_for(r, "clear_overrides: not a subtitle stream")
        return int(r)

    def add_subtitle(self, source: PathLike | Any, name: PathLike | None = None) -> int:
        """Adds a subtitle file (a path or a binary file object) as a new
        stream; its stream index."""
        if is_file_object(source):
            src = FileSource(source, self._shared)
            self._keep.append(src)
            return self._check(
                "add_subtitle", self._lib.orvi_add_external_subtitle_io, src.pointer, name_hint(source, name)
            )
        return self._check("add_subtitle", self._lib.orvi_add_external_subtitle, os.fsencode(source))

    # -- fake queries live on Fake; offline tools --------------------------

    def _size(self, size: int | tuple[int | None, int | None] | None) -> tuple[int, int]:
        """Width and height for a grab: a pair (None or 0 keeps the stream's
        own), or one number, the width, with the height that keeps the
        picture's shape (its sample aspect ratio included)."""
        if size is None:
            return 0, 0
        if isinstance(size, int):
            if size <= 0:
                raise InvalidError(N.ERR_INVALID, f"grab: width {size} is not positive")
            sel = self.selected.video
            video = self.stream(sel) if sel is not None else None
            if video is None or not video.width or not video.height:
                return size, 0  # the engine reports the missing stream
            sar = video.sar or 1
            return size, max(1, round(size * video.height / (video.width * sar)))
        w, h = size
        return int(w or 0), int(h or 0)

    @staticmethod
    def _at(seconds: Seconds | None) -> int:
        if seconds is None:
            return -1
        ticks = to_ticks(seconds)
        if ticks < 0:
            raise InvalidError(N.ERR_INVALID, "a grab time cannot be negative (None means the clock)")
        return ticks

    def grab(self, seconds: Seconds | None = None, size: int | tuple[int | None, int | None] | None = None) -> bytes:
        """The first frame at or after `seconds` (default: the clock) as RGBA
        bytes, width x height x 4, scaled to `size`: (width, height), where
        None or 0 keeps the stream's own, or a width alone, the height then
        keeping the picture's shape. Playback is put back where it was."""
        at, (w, h) = self._at(seconds), self._size(size)
        n = self._check("grab", self._lib.orvi_grab_frame, at, w, h, None, 0)
        buf = bytearray(n)
        self._check("grab", self._lib.orvi_grab_frame, at, w, h, (ctypes.c_char * n).from_buffer(buf), n)
        return bytes(buf)

    def grab_to_file(
        self, path: PathLike, seconds: Seconds | None = None, size: int | tuple[int | None, int | None] | None = None
    ) -> str:
        """Writes the frame grab() would return to `path`: "png" when PNG was
        written, "ppm" when the PPM fallback was."""
        at, (w, h) = self._at(seconds), self._size(size)
        r = self._check("grab_to_file", self._lib.orvi_grab_frame_to_file, at, w, h, os.fsencode(path))
        return "png" if r == 1 else "ppm"

    def framemd5(self, stream: StreamRef | None = None, pix_fmt: str | None = None) -> str:
        """MD5 of every frame of a video stream (default: the selected one),
        as framemd5 text, optionally after converting to `pix_fmt`. Playback
        is not put back: seek before playing on."""
        if stream is None:
            sel = self.selected.video
            if sel is None:
                sel = next((s.index for s in self.streams if s.kind == "video"), None)
            if sel is None:
                raise InvalidError(N.ERR_INVALID, "framemd5: the source has no video stream")
            stream = sel
        index = _stream_index(stream)
        self._check("framemd5", self._lib.orvi_framemd5, index, pix_fmt.encode() if pix_fmt else None)
        return self.framemd5_text

    @property
    def framemd5_text(self) -> str:
        """The text of the last framemd5 run."""
        return _text(self._get(self._lib.orvi_framemd5_text))


def combine(video: PathLike, audio: PathLike, out: PathLike, format: str | None = None) -> None:
    """Writes `out` with the video of one file and the audio of another,
    copied without re-encoding; `format` names the container (default: from
    the output name)."""
    lib = N.load()
    r = lib.orvi_combine(
        os.fsencode(video), os.fsencode(audio), os.fsencode(out), format.encode() if format else None
    )
    if r < 0:
        raise error_for(r, f"combine: {_text(lib.orvi_combine_last_error())}")

