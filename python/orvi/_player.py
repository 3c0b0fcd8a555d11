"""The player: one opened source and everything done with it."""

from __future__ import annotations

import ctypes
import errno
import json
import os
import stat
import threading
import time
from typing import Any, Callable, Iterator, Union

from . import _native as N
from ._analysis import AudioBlock, Frame, Picture, pix_fmt_number
from ._analysis import iterate as _iterate
from ._backend import Backend, _Shared, _Table
from ._config import check as _check_settings
from ._errors import (
    BusyError,
    ClosedError,
    DecoderError,
    Error,
    FileNotFoundOpenError,
    InvalidError,
    IsADirectoryOpenError,
    OpenError,
    PermissionOpenError,
    RangeError,
    TimeoutOpenError,
    describe,
    error_for,
)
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


_PUMP_ANSWERS = {0: "work done", 1: "nothing due", 2: "finished"}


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
    """Opens a path, a URL or a binary file object and returns its Player.

    Keyword arguments are configuration settings ("open_timeout_ms",
    "drop_ms", ...; docs/config.md lists them): an unknown key or a value of
    the wrong type raises TypeError naming the key. For a file object, `name`
    hints at the format (its own name is used by default) and `interrupt`,
    when given, is asked whether a read that waits should stop.

    A seekable file object counts as a local source (its cues are scanned
    at the first cue query, as a file's are) unless `remote=True` is given;
    an unseekable one counts as remote. For a file object reading a pipe or
    socket, "open_timeout_ms" bounds the waiting for data; a file object
    whose own read() blocks cannot be cut short. A path whose reads block (a
    FIFO without a writer) holds the open for as long as they block: the
    engine checks the deadline between reads.

    A failed open raises OpenError (an OSError) naming the source; a missing
    file raises it as a FileNotFoundError, a directory as IsADirectoryError,
    an unreadable file as PermissionError, an open past its
    "open_timeout_ms" as TimeoutError. The initial selection is the first
    video and the first audio stream, no subtitles."""
    lib = N.load()
    _check_settings(config, "open")
    shared = _Shared()
    keep: list[Any] = []
    timeout_ms = int(config.get("open_timeout_ms") or 0)
    src: FileSource | None = None
    label: str | None = None
    if is_file_object(source):
        src = FileSource(source, shared, interrupt)
        keep.append(src)
        if src.seekable and "remote" not in config:
            config = {**config, "remote": False}
        if timeout_ms > 0:
            src.deadline = time.monotonic() + timeout_ms / 1000
    else:
        if interrupt is not None:
            raise TypeError("interrupt is taken only with a file object source")
        path = os.fsencode(source)
        if not path:
            raise InvalidError(N.ERR_INVALID, "open: empty path")
        label = os.fsdecode(path)
    cfg = _json_text(config).encode() if config else None
    started = time.monotonic()
    if src is not None:
        h = lib.orvi_open_io(src.pointer, name_hint(source, name), cfg)
        src.deadline = None
    else:
        h = lib.orvi_open_path(path, cfg)
    if not h:
        pending = shared.pending
        code = lib.orvi_last_open_error_code()
        timed_out = (src is not None and src.timed_out) or (
            timeout_ms > 0 and time.monotonic() - started >= timeout_ms / 1000
        )
        err = _open_error(code if code < 0 else N.ERR_OPEN, _text(lib.orvi_last_open_error()), label, timed_out,
                          timeout_ms)
        if pending is not None:
            raise pending from err
        raise err
    player = Player(lib, h, shared, keep)
    if shared.pending is not None:
        player.close()  # raises the callback's exception
    return player


def _open_error(code: int, message: str, path: str | None, timed_out: bool, timeout_ms: int) -> Error:
    """The exception of a failed open: an OpenError naming the source, of
    the OSError kind that says why where the system can tell."""
    where = f"open {path!r}" if path is not None else "open (file object)"
    if timed_out:
        text = f"{where}: not opened within open_timeout_ms ({timeout_ms} ms)"
        return TimeoutOpenError(code, f"{text}: {message}" if message else text, path, errno.ETIMEDOUT)
    text = f"{where}: {message}" if message else f"{where}: {describe(code)}"
    if code != N.ERR_OPEN:
        return error_for(code, text)
    if path is not None and "://" not in path:
        try:
            st = os.stat(path)
        except FileNotFoundError:
            return FileNotFoundOpenError(code, text, path, errno.ENOENT)
        except PermissionError:
            return PermissionOpenError(code, text, path, errno.EACCES)
        except OSError:
            pass
        else:
            if stat.S_ISDIR(st.st_mode):
                return IsADirectoryOpenError(code, text, path, errno.EISDIR)
            if not os.access(path, os.R_OK):
                return PermissionOpenError(code, text, path, errno.EACCES)
    return OpenError(code, text, path)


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
        """How many video frames the fake was given."""
        p = self._player
        return int(p._lib.orvi_fake_video_frames(p._handle()))

    @property
    def counters(self) -> FakeCounters:
        """The fake's counters (see FakeCounters)."""
        p = self._player
        out = [ctypes.c_int() for _ in range(4)]
        r = p._lib.orvi_fake_counters(p._handle(), *(ctypes.byref(o) for o in out))
        if r < 0:
            raise error_for(r, "fake counters: no fake backend")
        return FakeCounters(*(o.value for o in out))

    @property
    def last_overlay(self) -> FakeOverlay:
        """The last subtitle overlay the fake was given, with its hash."""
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


class _Guarded:
    """The library's functions as one player calls them: each call holds
    the player's lock, taken without waiting. A call from a second thread
    while one runs raises BusyError instead of entering the engine, which
    is not made for two threads in one player; a callback that calls back
    into its own player on the same thread gets in (the lock is reentrant)."""

    def __init__(self, lib: N.Library) -> None:
        self._raw = lib
        self._lock = threading.RLock()

    def __getattr__(self, name: str) -> Any:
        fn = getattr(self._raw, name)
        lock = self._lock
        what = name.removeprefix("orvi_")

        def call(*args: Any) -> Any:
            if not lock.acquire(blocking=False):
                raise BusyError(
                    f"{what}: another thread is inside a call of this player "
                    "(a player is used from one thread at a time)"
                )
            try:
                return fn(*args)
            finally:
                lock.release()

        setattr(self, name, call)
        return call


class Player:
    """An opened source: make one with orvi.open(path_or_file, **settings).

    Use it on one thread at a time: a call made while another thread is
    inside one raises BusyError. Close it (or use it as a context manager)
    to release it; backends, I/O callbacks and their tables are kept alive
    until then. Right after opening, the first video and the first audio
    stream are selected and no subtitle stream; select() changes that."""

    def __init__(self, lib: N.Library, handle: int, shared: _Shared, keep: list[Any]) -> None:
        """Players come from orvi.open(); this takes an opened handle."""
        self._raw_lib = lib
        self._lib: Any = _Guarded(lib)
        self._h: int | None = handle
        self._shared = shared
        self._keep = keep
        self._fake: Fake | None = None
        self._pump = self._lib.orvi_pump
        self._backend: Any = None  # what install_backend/install_fake put in, for frames()
        self._fake_options: bytes | None = None
        self._analysis: Any = None  # the running frames()/audio() session

    # -- lifecycle ---------------------------------------------------------

    def __enter__(self) -> Player:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_h", None) is not None and not self._shared.depth:
            try:
                self._raw_lib.orvi_close(self._h)
            except Exception:
                pass
            self._h = None

    def close(self) -> None:
        """Releases the player and everything it owns. Safe to call twice;
        refused from inside one of the player's own callbacks."""
        h = self._h
        if h is None:
            return
        lock = self._lib._lock
        if not lock.acquire(blocking=False):
            raise BusyError("close: another thread is inside a call of this player "
                            "(a player is used from one thread at a time)")
        try:
            if self._shared.depth:
                raise InvalidError(N.ERR_INVALID, "close: called from inside a backend slot or I/O callback")
            self._h = None
            self._lib.orvi_close(h)
            self._keep.clear()
            self._fake = None
            self._analysis = None
        finally:
            lock.release()
        self._shared.raise_pending()

    @property
    def closed(self) -> bool:
        """True once close() ran (or the engine marked the player closed)."""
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
        """Applies settings (the keys of the configuration JSON). An unknown
        key or a value of the wrong type raises TypeError naming the key;
        settings read only at open change nothing afterwards.

        "drop_ms" is how late a frame may be before it is dropped; a backend
        that analyses every frame does not need it, as frames() shows: there
        the video is its own clock and no frame is ever late."""
        _check_settings(settings, "configure")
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
        """Every entry of the stream table, in order (external subtitle
        files last)."""
        lib, h = self._lib, self._handle()
        out = []
        for i in range(lib.orvi_nb_streams(h)):
            if lib.orvi_stream_index_at(h, i) < 0:
                break
            out.append(Stream.from_json(json.loads(_text(lib.orvi_stream_json(h, i)) or "{}")))
        return out

    def stream(self, index: int) -> Stream:
        """The Stream at `index` of the stream table; RangeError when there
        is none."""
        text = _text(self._get(self._lib.orvi_stream_json, int(index)))
        if text in ("", "{}"):
            raise error_for(N.ERR_RANGE, f"stream {index}: no such stream")
        return Stream.from_json(json.loads(text))

    @property
    def duration(self) -> Time:
        """The source's duration as its container gives it: the longest of
        its streams, so a subtitle track that outlasts the picture counts.
        frames() ends with the video's own last frame."""
        return Time(self._get(self._lib.orvi_duration_ticks))

    @property
    def start_time(self) -> Time:
        """When the source starts, in the container's time; every other
        time of the package is measured from there."""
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
        """The attached files (fonts, cover art), in stream order."""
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

        args = arg(video), arg(audio), arg(sub_primary), arg(sub_secondary)
        try:
            self._check("select", self._lib.orvi_select, *args)
        except RangeError as e:
            count = self._lib.orvi_nb_streams(self._handle())
            bad = [i for i in args if i >= count]
            if not bad:
                raise
            raise RangeError(e.code, f"select: {e.message.removeprefix('select: ')}: no stream {bad[0]} "
                             f"(the source has {count})") from None

    @property
    def selected(self) -> Selection:
        """The selected stream indexes (video, audio, sub_primary,
        sub_secondary), None where nothing is selected."""
        lib, h = self._lib, self._handle()
        return Selection(*(None if (i := lib.orvi_selected(h, w)) < 0 else i for w in range(4)))

    def install_backend(self, backend: Backend) -> None:
        """Installs a Python backend (an orvi.Backend subclass instance)."""
        table = _Table(backend, self._shared)
        self._check("install_backend", self._lib.orvi_install_backend, table.pointer)
        self._keep.append(table)
        self._backend = table

    def install_fake(self, **options: Any) -> Fake:
        """Installs the built-in recording backend. Options: hw (codec names),
        hw_fail_frame, spdif (codec names), abi."""
        opts = _json_text(options).encode() if options else None
        self._check("install_fake", self._lib.orvi_install_fake_backend, opts)
        self._fake = Fake(self)
        self._backend = self._fake
        self._fake_options = opts
        return self._fake

    def _install_table(self, backend: Backend) -> _Table:
        """Installs a backend of the package's own, leaving what the host
        installed on record for _restore_backend."""
        table = _Table(backend, self._shared)
        self._check("install_backend", self._lib.orvi_install_backend, table.pointer)
        self._keep.append(table)
        return table

    def _restore_backend(self, saved: Any) -> None:
        """Puts back what the host had installed: its table, a fake with
        the same options (its log starts afresh), or a table without slots
        where there was none."""
        if isinstance(saved, _Table):
            self._check("install_backend", self._lib.orvi_install_backend, saved.pointer)
        elif isinstance(saved, Fake):
            self._check("install_fake", self._lib.orvi_install_fake_backend, self._fake_options)
        else:
            empty = Backend()
            empty.name = None
            self._install_table(empty)

    @property
    def fake(self) -> Fake:
        """The fake backend installed by install_fake()."""
        if self._fake is None:
            raise error_for(N.ERR_UNAVAILABLE, "fake: no fake backend installed")
        return self._fake

    @property
    def backend_name(self) -> str:
        """The installed backend's name, "" without one."""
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
            if r < 0:
                err = self._error(r, "pump", None)
                try:
                    self._shared.raise_pending(f"pump() failed as well: {err}")
                except BaseException as e:
                    raise e from err
            self._shared.raise_pending(f"pump() answered {r} ({_PUMP_ANSWERS.get(r, '?')})")
        if r < 0:
            raise self._error(r, "pump", None)
        return r  # type: ignore[no-any-return]

    @property
    def callback_errors(self) -> dict[str, int]:
        """Exceptions raised again in a slot or I/O callback after the first
        of the same slot and kind was raised: "slot: ExceptionName" to how
        many times. The first is raised from the call that ran the callback;
        the later ones are counted here (and in a note on the first) so that
        a slot that always fails does not hide what the engine answers."""
        return {f"{slot or 'callback'}: {kind.__name__}": n for (slot, kind), n in self._shared.repeats.items()}

    def play_to_end(self, budget_ms: int = 20) -> None:
        """play(), then pump until the engine reports the end."""
        self.play()
        while self.pump(budget_ms) != 2:
            pass

    def play(self) -> None:
        """Starts (or resumes) the playback clock; pump() does the work."""
        self._check("play", self._lib.orvi_play)

    def pause(self) -> None:
        """Stops the playback clock where it is; pump() then presents
        nothing new."""
        self._check("pause", self._lib.orvi_pause)

    @property
    def playing(self) -> bool:
        """True between play() and pause()."""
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
        """Where the last seek landed (the first frame shown after it)."""
        return Time(self._get(self._lib.orvi_last_seek_landed_ticks))

    @property
    def status(self) -> Status:
        """The playback report: clock, counts of frames presented and
        dropped, fallbacks, the backend, the selection."""
        return Status.from_json(json.loads(_text(self._get(self._lib.orvi_status_json)) or "{}"))

    @property
    def buffer_status(self) -> BufferStatus:
        """What the packet queues hold and how far the source was read."""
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
        """The text of the cue at `ordinal` (among the cues of all streams):
        its raw text, else its plain text, else the text field of its event
        line (MP4's timed text has only that); "" for an image cue or no such
        cue."""
        text = _text(self._get(self._lib.orvi_sub_text, int(ordinal)))
        if text:
            return text
        raw = _text(self._get(self._lib.orvi_sub_json, int(ordinal)))
        if raw in ("", "{}"):
            return ""
        d = json.loads(raw)
        if d.get("text"):
            return str(d["text"])
        # The event line's text field: the ninth, after ReadOrder, Layer,
        # Style, Name, the three margins and Effect.
        fields = str(d.get("ass") or "").split(",", 8)
        return fields[8] if len(fields) == 9 else ""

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

    # -- analysis ------------------------------------------------------------

    def _kind_stream(self, what: str, kind: str, stream: StreamRef | None) -> int:
        if stream is None:
            sel = self.selected.video if kind == "video" else self.selected.audio
            if sel is not None:
                return sel
            found = next((s.index for s in self.streams if s.kind == kind), None)
            if found is None:
                raise InvalidError(N.ERR_INVALID, f"{what}: the source has no {kind} stream")
            return found
        index = _stream_index(stream)
        if not 0 <= index < self._lib.orvi_nb_streams(self._handle()):
            raise RangeError(N.ERR_RANGE, f"{what}: no stream {index}")
        if self.stream(index).kind != kind:
            raise InvalidError(N.ERR_INVALID, f"{what}: stream {index} is not {kind}")
        return index

    @staticmethod
    def _range(what: str, start: Seconds | None, end: Seconds | None) -> tuple[int | None, int | None]:
        lo = None if start is None else to_ticks(start)
        hi = None if end is None else to_ticks(end)
        if lo is not None and hi is not None and hi < lo:
            raise InvalidError(N.ERR_INVALID, f"{what}: the end is before the start")
        return lo, hi

    def frames(
        self,
        stream: StreamRef | None = None,
        start: Seconds | None = None,
        end: Seconds | None = None,
        pix_fmt: str | None = None,
    ) -> Iterator[Frame]:
        """Every decoded frame of a video stream (default: the selected one,
        else the first), once each and in order, as fast as decoding goes:
        no clock, nothing dropped. Each Frame holds a copy of its pixels,
        its `pts` and `duration`; `to_ndarray()` and `to_image()` need NumPy
        and Pillow. `pix_fmt` ("gray", "rgb24", ...) converts every frame.

        `start` seeks first (to the first frame at or after it), `end` stops
        before the first frame at or after it; without `start` a fresh
        player starts at its beginning and one that was used is sought back
        to 0. While the iterator runs, the package's own backend is
        installed and only the streams read are selected; when it ends, the
        player's backend (a fake starts a new log), selection, "drop_ms" and
        play state are put back, but not its position.

        frames() and audio() work together, e.g. `zip(p.frames(),
        p.audio())`: a second iterator joining a running one starts both
        again from the start, the first skipping what it already gave."""
        index = self._kind_stream("frames", "video", stream)
        lo, hi = self._range("frames", start, end)
        if pix_fmt is not None:
            pix_fmt_number(pix_fmt)
        return _iterate(self, "video", index, lo, hi, pix_fmt)

    def audio(
        self,
        stream: StreamRef | None = None,
        start: Seconds | None = None,
        end: Seconds | None = None,
    ) -> Iterator[AudioBlock]:
        """The decoded audio of an audio stream (default: the selected one,
        else the first) as AudioBlocks of interleaved float32 samples at the
        stream's rate, in order, as fast as decoding goes. `start` and
        `end` bound it (the last block is cut at `end`). Everything else is
        as for frames(), with which it can run together."""
        index = self._kind_stream("audio", "audio", stream)
        lo, hi = self._range("audio", start, end)
        return _iterate(self, "audio", index, lo, hi, None)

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
        return self.grab_image(seconds, size).planes[0]

    def grab_image(
        self, seconds: Seconds | None = None, size: int | tuple[int | None, int | None] | None = None
    ) -> Picture:
        """The frame grab() returns, as a Picture that knows its size:
        `width`, `height`, `pix_fmt` "rgba", the bytes in `planes[0]`, and
        `to_ndarray()` / `to_image()`. A time at or past the last frame
        raises RangeError."""
        at, (w, h) = self._at(seconds), self._size(size)
        n = self._grab_call(at, w, h, None, 0)
        buf = bytearray(n)
        self._grab_call(at, w, h, (ctypes.c_char * n).from_buffer(buf), n)
        width, height = self._grabbed_size(w, h, n)
        return Picture(width, height, pix_fmt_number("rgba"), (bytes(buf),), (width * 4,))

    def _grab_call(self, at: int, w: int, h: int, buf: Any, n: int) -> int:
        try:
            return self._check("grab", self._lib.orvi_grab_frame, at, w, h, buf, n)
        except DecoderError:
            # The engine finds no frame at or after a time past the last one.
            text = self.last_error[1]
            if at >= 0 and "ends before" in text:
                raise RangeError(N.ERR_RANGE, f"{text}: no frame at or after it") from None
            raise

    def _grabbed_size(self, w: int, h: int, n: int) -> tuple[int, int]:
        """The size of a grab of n bytes asked as w x h (0: the stream's)."""
        if w and h:
            return w, h
        sel = self.selected.video
        video = self.stream(sel) if sel is not None else None
        sw, sh = (video.width or 0, video.height or 0) if video else (0, 0)
        width, height = w or sw, h or sh
        if width and height and width * height * 4 == n:
            return width, height
        if width and n % (width * 4) == 0:
            return width, n // (width * 4)
        if height and n % (height * 4) == 0:
            return n // (height * 4), height
        raise Error(N.ERR_DECODER, f"grab: {n} bytes do not make a {width}x{height} picture")

    def grab_to_file(
        self, path: PathLike, seconds: Seconds | None = None, size: int | tuple[int | None, int | None] | None = None
    ) -> str:
        """Writes the frame grab() would return to `path`: "png" when PNG was
        written, "ppm" when the PPM fallback was."""
        at, (w, h) = self._at(seconds), self._size(size)
        try:
            r = self._check("grab_to_file", self._lib.orvi_grab_frame_to_file, at, w, h, os.fsencode(path))
        except DecoderError as e:
            # The same failure twice keeps the same message, which _error
            # takes for a stale one: the engine's text is read again.
            text = self.last_error[1]
            if at >= 0 and "ends before" in text:
                where = text.removeprefix("grab: ")
                raise RangeError(N.ERR_RANGE, f"grab_to_file: {where}: no frame at or after it") from None
            raise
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

