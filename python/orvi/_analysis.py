"""Frames and audio in a loop, for analysis: every decoded frame once, in
order, as fast as decoding goes, with no clock and nothing dropped.

The engine plays through a backend of the package's own whose audio clock
is the audio it has been given, so the engine never waits; the video is its
own clock when it plays alone, and with audio the clock is the earlier of
the two streams, so neither runs far ahead of the other.
"""

from __future__ import annotations

import array
import ctypes
import importlib
from collections import deque
from ctypes import POINTER, Structure, c_char_p, c_int, c_uint8, c_uint64, c_void_p
from typing import TYPE_CHECKING, Any, Iterator

from . import _native as N
from ._backend import Backend, HwFrame, VideoFrame
from ._errors import Error, InvalidError, UnsupportedError
from ._time import Time

if TYPE_CHECKING:  # pragma: no cover
    from ._player import Player

# ---------------------------------------------------------------------------
# Pixel formats and conversion, through the engine's own FFmpeg
# ---------------------------------------------------------------------------


class _Component(Structure):
    _fields_ = [("plane", c_int), ("step", c_int), ("offset", c_int), ("shift", c_int), ("depth", c_int)]


class _PixFmtDesc(Structure):
    _fields_ = [
        ("name", c_char_p),
        ("nb_components", c_uint8),
        ("log2_chroma_w", c_uint8),
        ("log2_chroma_h", c_uint8),
        ("flags", c_uint64),
        ("comp", _Component * 4),
    ]


_PIX_FMT_FLAG_BE = 1 << 0
_PIX_FMT_FLAG_PAL = 1 << 1
_PIX_FMT_FLAG_HWACCEL = 1 << 3
_PIX_FMT_FLAG_BITSTREAM = 1 << 2
_SWS_BILINEAR = 2

_ff: Any = None


def _ffmpeg() -> Any:
    """libavutil and libswscale as the engine loaded them (a lookup through
    its handle searches the libraries it depends on)."""
    global _ff
    if _ff is not None:
        return _ff
    lib = N.load().cdll
    try:
        lib.av_get_pix_fmt.argtypes = [c_char_p]
        lib.av_get_pix_fmt.restype = c_int
        lib.av_get_pix_fmt_name.argtypes = [c_int]
        lib.av_get_pix_fmt_name.restype = c_char_p
        lib.av_pix_fmt_desc_get.argtypes = [c_int]
        lib.av_pix_fmt_desc_get.restype = POINTER(_PixFmtDesc)
        lib.av_image_fill_linesizes.argtypes = [POINTER(c_int), c_int, c_int]
        lib.av_image_fill_linesizes.restype = c_int
        lib.sws_getContext.argtypes = [c_int, c_int, c_int, c_int, c_int, c_int, c_int, c_void_p, c_void_p, c_void_p]
        lib.sws_getContext.restype = c_void_p
        lib.sws_scale.argtypes = [c_void_p, POINTER(c_void_p), POINTER(c_int), c_int, c_int, POINTER(c_void_p),
                                  POINTER(c_int)]
        lib.sws_scale.restype = c_int
        lib.sws_freeContext.argtypes = [c_void_p]
        lib.sws_freeContext.restype = None
    except AttributeError as e:
        raise UnsupportedError(N.ERR_UNSUPPORTED, f"pixel formats: FFmpeg's {e} is not reachable") from None
    _ff = lib
    return lib


def pix_fmt_number(name: str) -> int:
    """FFmpeg's number of a pixel format name; ValueError for an unknown one."""
    number = int(_ffmpeg().av_get_pix_fmt(name.encode()))
    if number < 0:
        raise ValueError(f"unknown pixel format {name!r}")
    return number


def pix_fmt_name(number: int | None) -> str | None:
    """FFmpeg's name of a pixel format number, None when it has none."""
    if number is None or number < 0:
        return None
    raw = _ffmpeg().av_get_pix_fmt_name(number)
    return raw.decode() if raw else None


class _Layout:
    """How the planes of one picture size in one pixel format lie: bytes
    per row that hold pixels, rows per plane, the component depth."""

    __slots__ = ("row_bytes", "rows", "depth", "components", "planar", "flags")

    def __init__(self, fmt: int, width: int, height: int) -> None:
        ff = _ffmpeg()
        desc_p = ff.av_pix_fmt_desc_get(fmt)
        if not desc_p:
            raise ValueError(f"pixel format {fmt} is unknown")
        desc = desc_p.contents
        self.flags = int(desc.flags)
        if self.flags & (_PIX_FMT_FLAG_HWACCEL | _PIX_FMT_FLAG_BITSTREAM):
            raise UnsupportedError(N.ERR_UNSUPPORTED, f"{pix_fmt_name(fmt)} pictures have no plain pixels")
        lines = (c_int * 4)()
        if ff.av_image_fill_linesizes(lines, fmt, width) < 0:
            raise ValueError(f"no layout for {width}x{height} {pix_fmt_name(fmt)}")
        planes = max(desc.comp[i].plane for i in range(desc.nb_components)) + 1
        if self.flags & _PIX_FMT_FLAG_PAL:
            planes = 2
        ch = -((-height) >> desc.log2_chroma_h)
        self.row_bytes = tuple(lines[i] for i in range(planes))
        self.rows = tuple(height if i in (0, 3) or self.flags & _PIX_FMT_FLAG_PAL and i == 0 else ch
                          for i in range(planes))
        if self.flags & _PIX_FMT_FLAG_PAL:
            self.rows = (height, 1)
            self.row_bytes = (self.row_bytes[0], 1024)
        self.depth = int(desc.comp[0].depth)
        self.components = int(desc.nb_components)
        self.planar = planes > 1


class _Scaler:
    """A swscale context for one conversion, kept while the input stays."""

    def __init__(self) -> None:
        self._ctx: int | None = None
        self._key: tuple[int, int, int, int] | None = None

    def convert(self, fmt: int, width: int, height: int, planes: list[int], lines: list[int], to: int) -> Picture:
        ff = _ffmpeg()
        key = (fmt, width, height, to)
        if self._key != key:
            self.close()
            self._ctx = ff.sws_getContext(width, height, fmt, width, height, to, _SWS_BILINEAR, None, None, None)
            if not self._ctx:
                raise UnsupportedError(
                    N.ERR_UNSUPPORTED, f"cannot convert {pix_fmt_name(fmt)} to {pix_fmt_name(to)}"
                )
            self._key = key
        out = _Layout(to, width, height)
        bufs = [ctypes.create_string_buffer(out.row_bytes[i] * out.rows[i] + 64) for i in range(len(out.rows))]
        src = (c_void_p * 4)(*planes[:4], *([None] * (4 - len(planes[:4]))))
        src_lines = (c_int * 4)(*lines[:4], *([0] * (4 - len(lines[:4]))))
        dst = (c_void_p * 4)(*[ctypes.addressof(b) for b in bufs], *([None] * (4 - len(bufs))))
        dst_lines = (c_int * 4)(*out.row_bytes, *([0] * (4 - len(out.row_bytes))))
        ff.sws_scale(self._ctx, src, src_lines, 0, height, dst, dst_lines)
        data = tuple(b.raw[: out.row_bytes[i] * out.rows[i]] for i, b in enumerate(bufs))
        return Picture(width, height, to, data, out.row_bytes)

    def close(self) -> None:
        if self._ctx:
            _ffmpeg().sws_freeContext(self._ctx)
        self._ctx = None
        self._key = None

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass


def _numpy() -> Any:
    try:
        return importlib.import_module("numpy")
    except ImportError:
        raise ImportError("to_ndarray() needs NumPy (pip install numpy, or apt install python3-numpy)") from None


class Picture:
    """Pixels of one picture, copied out of the engine: `planes` are bytes
    with `linesizes` bytes per row (rows may carry padding at their end),
    in the pixel format `pix_fmt` (FFmpeg's name)."""

    __slots__ = ("width", "height", "format", "planes", "linesizes")

    def __init__(
        self, width: int, height: int, format: int, planes: tuple[bytes, ...], linesizes: tuple[int, ...]
    ) -> None:
        self.width = width
        self.height = height
        self.format = format
        self.planes = planes
        self.linesizes = linesizes

    @property
    def pix_fmt(self) -> str | None:
        """FFmpeg's name of the pixel format ("yuv420p", "rgb24", ...)."""
        return pix_fmt_name(self.format)

    def plane(self, index: int = 0) -> bytes:
        """Plane `index` without the padding at the end of its rows: for
        yuv420p, plane 0 is the luma, width x height bytes."""
        lay = _Layout(self.format, self.width, self.height)
        data, stride, row = self.planes[index], self.linesizes[index], lay.row_bytes[index]
        if stride == row:
            return data[: row * lay.rows[index]]
        return b"".join(data[r * stride : r * stride + row] for r in range(lay.rows[index]))

    def reformat(self, pix_fmt: str) -> Picture:
        """The picture converted to another pixel format (same size), with
        FFmpeg's default colour matrix for the format."""
        to = pix_fmt_number(pix_fmt)
        if to == self.format:
            return self
        keep = [ctypes.create_string_buffer(p, len(p)) for p in self.planes]
        scaler = _Scaler()
        try:
            return scaler.convert(
                self.format, self.width, self.height, [ctypes.addressof(b) for b in keep], list(self.linesizes), to
            )
        finally:
            scaler.close()

    def to_ndarray(self, pix_fmt: str | None = None) -> Any:
        """The pixels as a NumPy array (NumPy is an optional dependency):
        (height, width) for one component, (height, width, n) for packed
        formats such as rgb24 or rgba; yuv420p and nv12 as one array of
        height * 3 / 2 rows, the luma above the chroma; other planar formats
        (yuv444p, gbrp, ...) as (planes, height, width). Components deeper
        than 8 bits come as uint16. `pix_fmt` converts first."""
        pic = self.reformat(pix_fmt) if pix_fmt else self
        np = _numpy()
        lay = _Layout(pic.format, pic.width, pic.height)
        if lay.flags & _PIX_FMT_FLAG_PAL:
            raise ValueError("paletted pictures: convert them first (to_ndarray(pix_fmt='rgb24'))")
        wide = lay.depth > 8
        dtype = np.dtype(">u2" if lay.flags & _PIX_FMT_FLAG_BE else "<u2") if wide else np.uint8
        item = 2 if wide else 1

        def rows(i: int) -> Any:
            stride = pic.linesizes[i]
            buf = np.frombuffer(pic.planes[i], dtype=np.uint8)[: stride * lay.rows[i]].reshape(lay.rows[i], stride)
            return buf[:, : lay.row_bytes[i]]

        if not lay.planar:
            arr = np.ascontiguousarray(rows(0)).view(dtype)
            per_pixel = lay.row_bytes[0] // item // pic.width if pic.width else 1
            if per_pixel == 1:
                return arr.reshape(pic.height, pic.width)
            return arr.reshape(pic.height, pic.width, per_pixel)
        name = pic.pix_fmt or ""
        if name in ("yuv420p", "yuvj420p", "nv12", "nv21") and pic.width % 2 == 0 and pic.height % 2 == 0:
            return np.concatenate([np.ascontiguousarray(rows(i)).reshape(-1, pic.width) for i in range(len(lay.rows))])
        if all(r == pic.height for r in lay.rows) and all(b == pic.width * item for b in lay.row_bytes):
            return np.stack([np.ascontiguousarray(rows(i)).view(dtype) for i in range(len(lay.rows))])
        raise ValueError(f"{name} has planes of different sizes: use to_ndarray(pix_fmt=...) or plane(i)")

    def to_image(self) -> Any:
        """The picture as a Pillow image (Pillow is an optional dependency):
        RGB, or L for gray pictures; other formats are converted to rgb24."""
        try:
            Image: Any = importlib.import_module("PIL.Image")
        except ImportError:
            raise ImportError("to_image() needs Pillow (pip install pillow, or apt install python3-pil)") from None
        name = self.pix_fmt
        pic = self if name in ("rgb24", "gray", "rgba") else self.reformat("rgb24")
        mode = {"rgb24": "RGB", "gray": "L", "rgba": "RGBA"}[pic.pix_fmt or "rgb24"]
        return Image.frombuffer(mode, (pic.width, pic.height), pic.planes[0], "raw", mode, pic.linesizes[0], 1)

    def __repr__(self) -> str:
        return f"<{type(self).__name__} {self.width}x{self.height} {self.pix_fmt}>"


class Frame(Picture):
    """A decoded video frame from Player.frames(): its pixels (a Picture)
    and its time. `index` counts the frames of the iteration from 0."""

    __slots__ = ("pts", "duration", "index")

    def __init__(
        self,
        picture: Picture,
        pts: Time,
        duration: Time,
        index: int,
    ) -> None:
        super().__init__(picture.width, picture.height, picture.format, picture.planes, picture.linesizes)
        self.pts = pts
        self.duration = duration
        self.index = index

    @property
    def time(self) -> Time:
        """The frame's time in seconds (the same as pts)."""
        return self.pts

    def __repr__(self) -> str:
        return f"<orvi.Frame {self.index} at {float(self.pts):.3f} s {self.width}x{self.height} {self.pix_fmt}>"


class AudioBlock:
    """Decoded audio from Player.audio(): `samples` frames of `channels`
    interleaved 32-bit floats at `rate`, starting at `pts` (None when the
    source gives no time)."""

    __slots__ = ("pts", "samples", "channels", "rate", "layout", "data")

    def __init__(
        self, pts: Time | None, samples: int, channels: int, rate: int, layout: str, data: bytes
    ) -> None:
        self.pts = pts
        self.samples = samples
        self.channels = channels
        self.rate = rate
        self.layout = layout
        self.data = data

    @property
    def duration(self) -> Time:
        """How long the block lasts."""
        return Time(self.samples * N.TICKS_PER_SECOND // self.rate if self.rate else 0)

    @property
    def floats(self) -> array.array[float]:
        """The samples as an array of floats, samples x channels."""
        return array.array("f", self.data)

    def to_ndarray(self) -> Any:
        """The samples as a float32 NumPy array of shape (samples, channels)."""
        np = _numpy()
        return np.frombuffer(self.data, dtype=np.float32).reshape(self.samples, self.channels)

    def __repr__(self) -> str:
        at = "?" if self.pts is None else f"{float(self.pts):.3f} s"
        return f"<orvi.AudioBlock at {at}: {self.samples} x {self.channels} at {self.rate} Hz>"


# ---------------------------------------------------------------------------
# The analysis session
# ---------------------------------------------------------------------------


class _Sink(Backend):
    """The package's backend for analysis: copies what it is given."""

    name = "orvi.analysis"

    def __init__(self, session: _Session) -> None:
        self.session = session
        self.scaler = _Scaler()
        self.rate = 0
        self.channels = 0
        self.layout = ""
        self.video_end: int | None = None
        self.audio_end: int | None = None

    def video_present(self, frame: VideoFrame | HwFrame, pts: Time, duration: Time) -> None:
        if not isinstance(frame, VideoFrame):
            return  # hardware decoding is off while analysing
        self.video_end = pts.ticks + duration.ticks
        self.session.got_video(frame, pts, duration, self.scaler)

    def audio_configure(self, sample_rate: int, channels: int, sample_format: int, layout: str) -> bool:
        self.rate, self.channels, self.layout = sample_rate or 48000, channels or 2, layout
        return True

    def audio_write(self, data: memoryview, frames: int, pts: Time | None) -> None:
        n = frames * self.channels
        block = AudioBlock(pts, frames, self.channels, self.rate, self.layout, data[:n].tobytes())
        if pts is not None:
            self.audio_end = pts.ticks + frames * N.TICKS_PER_SECOND // self.rate
        self.session.got_audio(block)

    def audio_clock(self) -> Time | None:
        a, v = self.audio_end, self.video_end
        if a is None:
            return None
        if v is None or not self.session.video_on or self.session.stalled:
            return Time(a if v is None else max(a, v))
        return Time(min(a, v))

    def audio_flush(self) -> None:
        self.audio_end = None


class _Reader:
    """One iterator's side of a session: what it waits for, what it got."""

    def __init__(self, kind: str, start: int | None, end: int | None) -> None:
        self.kind = kind
        self.start = start
        self.end = end
        self.items: deque[Any] = deque()
        self.last: int | None = None  # the pts delivered last, kept across a restart
        self.skip_to: int | None = None
        self.done = False
        self.count = 0


_HUGE_DROP_MS = 2**31 - 1


class _Session:
    """The player's analysis: its own backend installed, the streams the
    iterators want selected, nothing dropped. Ended (the player's backend,
    selection, "drop_ms" and play state put back) when its last iterator
    ends."""

    def __init__(self, player: Player) -> None:
        self.player = player
        self.readers: list[_Reader] = []
        self.video: int | None = None
        self.audio: int | None = None
        self.pix_fmt: int | None = None
        self.stalled = False
        self.finished = False
        self.video_on = False
        p = player
        self.saved_selection = p.selected
        self.saved_drop_ms = int(p.config.get("drop_ms", 120))
        self.saved_playing = p.playing
        self.saved_backend = p._backend
        self.sink = _Sink(self)
        p.configure(drop_ms=_HUGE_DROP_MS)
        p._install_table(self.sink)

    # -- arrivals ------------------------------------------------------------

    def got_video(self, frame: VideoFrame, pts: Time, duration: Time, scaler: _Scaler) -> None:
        wanted = [r for r in self.readers if r.kind == "video" and not r.done and self._wants(r, pts.ticks)]
        if not wanted:
            return
        rec = frame._record()
        count = sum(1 for i in range(4) if rec.data[i])
        if self.pix_fmt is not None and self.pix_fmt != frame.format:
            pic = scaler.convert(frame.format, frame.width, frame.height, [rec.data[i] for i in range(count)],
                                 [rec.linesize[i] for i in range(count)], self.pix_fmt)
        else:
            planes = tuple(bytes(v) for v in frame.planes)
            pic = Picture(frame.width, frame.height, frame.format, planes, frame.linesizes)
        for r in wanted:
            r.items.append(Frame(pic, pts, duration, r.count))
            r.count += 1
            r.last = pts.ticks

    def got_audio(self, block: AudioBlock) -> None:
        t = block.pts.ticks if block.pts is not None else None
        for r in self.readers:
            if r.kind != "audio" or r.done:
                continue
            if t is not None and not self._wants(r, t, block):
                continue
            b = block
            if t is not None and r.end is not None and block.rate:
                # The last block is cut where the range ends.
                keep = (r.end - t) * block.rate // N.TICKS_PER_SECOND
                if keep < block.samples:
                    b = AudioBlock(block.pts, int(keep), block.channels, block.rate, block.layout,
                                   block.data[: int(keep) * block.channels * 4])
            r.items.append(b)
            r.count += 1
            if t is not None:
                r.last = t

    def _wants(self, r: _Reader, t: int, block: AudioBlock | None = None) -> bool:
        if r.skip_to is not None:
            if t <= r.skip_to:
                return False
            r.skip_to = None
        if r.end is not None and t >= r.end:
            r.done = True
            return False
        if block is None and r.start is not None and t < r.start:
            return False  # a frame before the landing of the seek
        return True

    # -- driving -------------------------------------------------------------

    def add(self, reader: _Reader, stream: int, pix_fmt: int | None) -> None:
        kind = reader.kind
        have = self.video if kind == "video" else self.audio
        if have is not None and have != stream:
            raise InvalidError(N.ERR_INVALID, f"{kind} stream {have} is being read already; one at a time")
        if kind == "video":
            if self.pix_fmt is not None and pix_fmt != self.pix_fmt and any(
                r.kind == "video" for r in self.readers
            ):
                raise InvalidError(N.ERR_INVALID, "frames() iterators of one player share one pix_fmt")
            self.pix_fmt = pix_fmt
        self.readers.append(reader)
        if have is None:
            if kind == "video":
                self.video = stream
            else:
                self.audio = stream
                # A stream that played before is not configured again: its
                # PCM is the stream's declared rate and channel count.
                desc = self.player.stream(stream)
                self.sink.rate = desc.sample_rate or 48000
                self.sink.channels = desc.channels or 2
                self.sink.layout = desc.layout or ""
            self._restart()

    def _restart(self) -> None:
        """Selects what the iterators want and seeks to their start; those
        that already had something skip up to what they had."""
        p = self.player
        self.video_on = self.video is not None
        p.select(video=self.video, audio=self.audio, sub_primary=None, sub_secondary=None)
        starts = [r.start for r in self.readers if not r.done]
        begin = min((s if s is not None else 0 for s in starts), default=0)
        # A player that has shown or read nothing yet is at its beginning:
        # no seek then, which keeps unseekable sources readable.
        fresh = not any(r.count for r in self.readers) and p.status.presented == 0 and not p.eof
        if begin <= 0 and fresh and p.epoch == 0:
            begin_at: int | None = None
        else:
            begin_at = begin
        for r in self.readers:
            r.skip_to = r.last
        self.sink.video_end = self.sink.audio_end = None
        self.stalled = False
        self.finished = False
        if begin_at is not None:
            p.seek(Time(begin_at))
        p.play()

    def next(self, reader: _Reader) -> Any:
        """The reader's next item, pumping for it; StopIteration at its end."""
        p = self.player
        idle = 0
        while not reader.items:
            if reader.done or self.finished:
                raise StopIteration
            r = p.pump(0)
            if r == 2:
                self.finished = True
            elif r == 1:
                self.stalled = True
                idle += 1
                if idle > 100000:
                    raise Error(N.ERR_IO, "analysis: the engine stopped giving frames or audio")
            else:
                idle = 0
        return reader.items.popleft()

    def remove(self, reader: _Reader) -> None:
        if reader in self.readers:
            self.readers.remove(reader)
        if not self.readers:
            self.end()

    def end(self) -> None:
        p = self.player
        if p._analysis is self:
            p._analysis = None
        if p._h is None:
            return
        self.sink.scaler.close()
        p.configure(drop_ms=self.saved_drop_ms)
        if self.saved_playing:
            p.play()
        else:
            p.pause()
        p._restore_backend(self.saved_backend)
        s = self.saved_selection
        p.select(video=s.video, audio=s.audio, sub_primary=s.sub_primary, sub_secondary=s.sub_secondary)


def iterate(
    player: Player, kind: str, stream: int | None, start: int | None, end: int | None, pix_fmt: str | None
) -> Iterator[Any]:
    """The generator behind Player.frames() and Player.audio()."""
    fmt = pix_fmt_number(pix_fmt) if pix_fmt else None
    assert stream is not None
    session = player._analysis
    if session is None:
        session = _Session(player)
        player._analysis = session
    reader = _Reader(kind, start, end)
    try:
        session.add(reader, stream, fmt)
    except BaseException:
        session.remove(reader)
        raise
    try:
        while True:
            try:
                item = session.next(reader)
            except StopIteration:
                return
            yield item
    finally:
        session.remove(reader)
