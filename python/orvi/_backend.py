"""Output backends written in Python.

Subclass Backend and override the slots you need; only overridden slots are
put in the table, so the engine skips the others as it skips NULL slots.
The table, its callbacks and the objects handed through it stay alive for the
life of the player. An exception raised in a slot is kept and raised again
from the player call that ran the slot (usually pump()); the engine gets a
neutral answer from that slot and goes on calling the others, so the backend
stays in step with what the engine did.
"""

from __future__ import annotations

import ctypes
from ctypes import c_int32, c_void_p
from dataclasses import dataclass
from fractions import Fraction
from typing import Any, Protocol

from . import _native as N
from ._time import Seconds, Time, to_ticks


class _Shared:
    """State a player shares with its backend tables and I/O callbacks: the
    first exception raised in a callback, how deep callbacks are nested
    (close() is refused from inside one), and the exceptions already raised
    once per slot and kind, which are counted instead of raised again."""

    __slots__ = ("pending", "pending_key", "more", "depth", "raised", "repeats")

    def __init__(self) -> None:
        self.pending: BaseException | None = None
        self.pending_key: tuple[str | None, type[BaseException]] | None = None
        self.more = 0
        self.depth = 0
        self.raised: dict[tuple[str | None, type[BaseException]], BaseException] = {}
        self.repeats: dict[tuple[str | None, type[BaseException]], int] = {}

    def fail(self, exc: BaseException, slot: str | None = None) -> None:
        """Keeps an exception raised in callback `slot`. One of a slot and
        kind already raised to the caller is counted, not raised again: a
        slot that fails at every call would otherwise hide every answer of
        the engine behind its exception."""
        key = (slot, type(exc))
        first = self.raised.get(key)
        if first is not None and not isinstance(exc, (KeyboardInterrupt, SystemExit)):
            n = self.repeats.get(key, 0) + 1
            self.repeats[key] = n
            _set_repeat_note(first, slot, n)
            return
        if self.pending is None:
            self.pending = exc
            self.pending_key = key
        else:
            self.more += 1
            if key == self.pending_key:
                self.repeats[key] = self.repeats.get(key, 0) + 1

    def raise_pending(self, note: str | None = None) -> None:
        """Raises the kept exception, but only once control is back outside
        every callback (a query made inside a slot must not raise it there)."""
        exc = self.pending
        if exc is not None and not self.depth:
            if self.more:
                exc.add_note(f"{self.more} more exception(s) were raised in callbacks during the same call")
            if note:
                exc.add_note(note)
            if self.pending_key is not None:
                self.raised[self.pending_key] = exc
            self.pending = None
            self.pending_key = None
            self.more = 0
            raise exc


_REPEAT_NOTE = "orvi: raised again "


def _set_repeat_note(exc: BaseException, slot: str | None, n: int) -> None:
    """Keeps one note on the first exception counting the later ones."""
    text = f"{_REPEAT_NOTE}{n} time(s) by {slot or 'a callback'}; not raised again"
    notes = getattr(exc, "__notes__", None)
    if notes and notes[-1].startswith(_REPEAT_NOTE):
        notes[-1] = text
    else:
        exc.add_note(text)


class _Releasable(Protocol):
    def release(self) -> None: ...


# A view of any item type (newer type checkers tell a memoryview of floats
# from one of bytes).
def _release(mv: _Releasable | None) -> None:
    if mv is None:
        return
    try:
        mv.release()
    except BufferError:
        pass  # the slot kept an export (e.g. a NumPy array) of the view


class VideoFrame:
    """A software-decoded frame given to video_present. `planes` are
    read-only memoryviews of the engine's planes (up to four), valid only
    during the call: copy them (bytes(plane)) to keep the pixels."""

    __slots__ = ("width", "height", "format", "_address", "_views", "_alive")

    def __init__(self, address: int) -> None:
        rec = N.OrviVideoFrame.from_address(address)
        self.width: int = rec.width
        self.height: int = rec.height
        self.format: int = rec.format
        self._address = address
        self._views: tuple[memoryview, ...] | None = None
        self._alive = True

    def _record(self) -> N.OrviVideoFrame:
        if not self._alive:
            raise ValueError("a video frame is valid only during video_present")
        return N.OrviVideoFrame.from_address(self._address)

    @property
    def linesizes(self) -> tuple[int, ...]:
        """Byte stride of each plane that has data."""
        rec = self._record()
        return tuple(rec.linesize[i] for i in range(4) if rec.data[i])

    @property
    def pix_fmt(self) -> str | None:
        """FFmpeg's name of the pixel format ("yuv420p", ...)."""
        av = N.avutil()
        name = av.av_get_pix_fmt_name(self.format) if av is not None else None
        return name.decode() if name else None

    @property
    def planes(self) -> tuple[memoryview, ...]:
        """Read-only memoryviews of the planes that have data, each
        linesizes[i] bytes per row (rows may end in padding); valid only
        during video_present."""
        rec = self._record()
        if self._views is None:
            self._views = tuple(
                N.view(rec.data[i], size) for i, size in enumerate(self._plane_sizes(rec))
            )
        return self._views

    def _plane_sizes(self, rec: N.OrviVideoFrame) -> list[int]:
        count = sum(1 for i in range(4) if rec.data[i])
        lines = [rec.linesize[i] for i in range(4)]
        if any(lines[i] < 0 for i in range(count)):
            raise ValueError("frames stored bottom-up have no plane views")
        av = N.avutil()
        if av is not None:
            sizes = (ctypes.c_size_t * 4)()
            strides = (ctypes.c_ssize_t * 4)(*lines)
            if av.av_image_fill_plane_sizes(sizes, self.format, self.height, strides) >= 0:
                return [sizes[i] for i in range(count)]
        if count == 1:
            return [lines[0] * self.height]
        raise RuntimeError("plane sizes of this frame are unknown (libavutil not reachable)")

    def _release(self) -> None:
        if self._views is not None:
            for v in self._views:
                _release(v)
            self._views = None
        self._alive = False

    def __repr__(self) -> str:
        return f"VideoFrame({self.width}x{self.height}, format={self.format})"


class HwFrame:
    """A frame decoded by the backend. hw_receive returns one; the engine
    hands it back to video_present (with `pts_ticks` made start-relative)
    and then to hw_frame_free. `handle` is yours: anything you like."""

    __slots__ = ("handle", "width", "height", "format", "pts_ticks")

    def __init__(
        self, handle: Any = None, width: int = 0, height: int = 0, format: int = 0, pts_ticks: int = 0
    ) -> None:
        self.handle = handle
        self.width = width
        self.height = height
        self.format = format
        self.pts_ticks = pts_ticks

    @property
    def pts(self) -> Time:
        """The frame's time (pts_ticks as a Time)."""
        return Time(self.pts_ticks)

    def __repr__(self) -> str:
        return f"HwFrame({self.width}x{self.height}, pts={self.pts_ticks})"


@dataclass(frozen=True)
class StreamDesc:
    """The stream description given to hw_probe and hw_open."""

    codec_name: str
    extradata: bytes
    width: int
    height: int
    profile: int
    level: int
    format: int
    bits_per_raw_sample: int
    sample_rate: int
    channels: int
    color_primaries: int
    color_trc: int
    color_space: int
    color_range: int
    time_base: Fraction | None
    codecpar: int

    @classmethod
    def from_address(cls, address: int) -> StreamDesc:
        """The record of the engine's description at `address`."""
        d = N.OrviStreamDesc.from_address(address)
        extra = ctypes.string_at(d.extradata, d.extradata_size) if d.extradata and d.extradata_size > 0 else b""
        return cls(
            codec_name=(d.codec_name or b"").decode("utf-8", "replace"),
            extradata=extra,
            width=d.width,
            height=d.height,
            profile=d.profile,
            level=d.level,
            format=d.format,
            bits_per_raw_sample=d.bits_per_raw_sample,
            sample_rate=d.sample_rate,
            channels=d.channels,
            color_primaries=d.color_primaries,
            color_trc=d.color_trc,
            color_space=d.color_space,
            color_range=d.color_range,
            time_base=Fraction(d.time_base_num, d.time_base_den) if d.time_base_den else None,
            codecpar=d.codecpar or 0,
        )

    def ticks(self, timestamp: int) -> int:
        """A time stamp of this stream (as hw_submit gets it) in ticks, as
        an HwFrame's pts_ticks wants it."""
        tb = self.time_base or Fraction(1, 1000)
        return int(timestamp * tb.numerator * N.TICKS_PER_SECOND / tb.denominator)


@dataclass(frozen=True)
class Hdr:
    """HDR metadata of the video stream (video_set_hdr)."""

    present: bool
    transfer_code: int
    primaries: int
    matrix: int
    full_range: bool
    has_mastering: bool
    prim_x: tuple[int, int, int]
    prim_y: tuple[int, int, int]
    wp_x: int
    wp_y: int
    min_lum: int
    max_lum: int
    has_cll: bool
    max_cll: int
    max_fall: int
    has_dovi: bool
    dovi_profile: int
    dovi_level: int
    dovi_bl_compatibility_id: int
    dovi_rpu_present: bool

    @classmethod
    def from_address(cls, address: int) -> Hdr:
        """The record of the engine's HDR record at `address`."""
        h = N.OrviHdr.from_address(address)
        return cls(
            bool(h.present), h.transfer_code, h.primaries, h.matrix, bool(h.full_range),
            bool(h.has_mastering), (h.prim_x[0], h.prim_x[1], h.prim_x[2]),
            (h.prim_y[0], h.prim_y[1], h.prim_y[2]), h.wp_x, h.wp_y,
            h.min_lum, h.max_lum, bool(h.has_cll), h.max_cll, h.max_fall, bool(h.has_dovi),
            h.dovi_profile, h.dovi_level, h.dovi_bl_compatibility_id, bool(h.dovi_rpu_present),
        )


class Backend:
    """Base class of output backends in Python. Override the slots you need;
    each is called on the thread that called into the player, from inside
    that call. Times are Time values (seconds, with exact ticks).

    `name` is what Player.backend_name reports, `abi` the table version (2:
    with audio_configure_ex and audio_discontinuity; 1 without them).
    A backend that analyses frames rather than shows them has no use for
    the "drop_ms" setting's drops: Player.frames() is such a backend."""

    name: str | None = "python"
    abi: int = 2

    # Hardware decoding. A backend whose hw_open returns decoders must also
    # override hw_submit and hw_receive.
    def hw_probe(self, desc: StreamDesc) -> bool:
        """True when the backend decodes this video stream itself."""
        return False

    def hw_open(self, desc: StreamDesc) -> Any:
        """A decoder object of yours, or None to refuse (software decoding)."""
        return None

    def hw_submit(
        self, decoder: Any, data: memoryview, pts: int | None, dts: int | None, keyframe: bool
    ) -> int | None:
        """One compressed packet (times in the stream's time base, None when
        unknown). A negative result abandons the backend decoder."""
        return -1

    def hw_receive(self, decoder: Any) -> HwFrame | int | None:
        """A decoded HwFrame; None (or a positive number) when none is ready;
        a negative number on failure (after hw_flush: drained)."""
        return -1

    def hw_flush(self, decoder: Any) -> None:
        """End of input, or drop what is held (seek and flush)."""

    def hw_close(self, decoder: Any) -> None:
        """The decoder is not used again."""

    def hw_frame_free(self, frame: HwFrame) -> None:
        """The engine is done with a frame hw_receive returned."""

    # Output.
    def video_present(self, frame: VideoFrame | HwFrame, pts: Time, duration: Time) -> None:
        """A frame is due."""

    def video_set_hdr(self, hdr: Hdr) -> None:
        """HDR metadata of the video stream."""

    def audio_configure(self, sample_rate: int, channels: int, sample_format: int, layout: str) -> bool | None:
        """PCM output of interleaved 32-bit floats (sample_format 3). Return
        False to refuse: the stream is then not offered again, the pump
        raises AudioConfigError once, and the video plays on without it."""
        return None

    def audio_write(self, data: memoryview, frames: int, pts: Time | None) -> None:
        """Audio to play: in PCM, `data` is a float32 memoryview of frames x
        channels interleaved samples; after an accepted audio_configure_ex it
        is a byte view of IEC 61937 data and `frames` counts transport
        frames. Valid during the call only."""

    def audio_clock(self) -> Seconds | None:
        """The position of the audio heard now (seconds or a Time), None
        while unknown."""
        return None

    def audio_flush(self) -> None:
        """Drop all audio not yet heard."""

    def subtitle_overlay(
        self,
        rgba: memoryview,
        width: int,
        height: int,
        stride: int,
        x: int,
        y: int,
        start: Time,
        duration: Time,
    ) -> None:
        """Show an RGBA subtitle image (straight alpha; valid during the call)."""

    def subtitle_clear(self) -> None:
        """Remove the subtitle image shown."""

    def subtitle_overlay_slot(
        self,
        slot: int,
        rgba: memoryview | None,
        width: int,
        height: int,
        stride: int,
        x: int,
        y: int,
        start: Time,
        duration: Time,
    ) -> None:
        """ABI 2: the image of one subtitle slot (0 primary, 1 secondary),
        replacing only that slot's previous image; `rgba` is None (and width
        and height 0) when the slot shows nothing. Overriding it (with abi 2)
        replaces subtitle_overlay and subtitle_clear, which are then never
        called: each slot's image comes on its own, so both can be shown."""

    def audio_configure_ex(
        self,
        rate: int,
        channels: int,
        sample_format: int,
        layout: str,
        codec: str | None,
        extradata: bytes,
    ) -> bool:
        """Offered a compressed stream as an IEC 61937 bitstream at this
        transport rate and channel count: return True to take it."""
        return False

    def audio_discontinuity(self, position: Time) -> None:
        """The audio that follows does not continue what was written."""


_HW_SLOTS = ("hw_probe", "hw_open", "hw_submit", "hw_receive", "hw_flush", "hw_close", "hw_frame_free")
_NOPTS = N.NOPTS


class _Table:
    """The C table of one installation of a Python backend on one player."""

    _m_hw_probe: Any
    _m_hw_open: Any
    _m_hw_submit: Any
    _m_hw_receive: Any
    _m_hw_flush: Any
    _m_hw_close: Any
    _m_hw_frame_free: Any
    _m_video_present: Any
    _m_video_set_hdr: Any
    _m_audio_configure: Any
    _m_audio_write: Any
    _m_audio_clock: Any
    _m_audio_flush: Any
    _m_subtitle_overlay: Any
    _m_subtitle_clear: Any
    _m_subtitle_overlay_slot: Any
    _m_audio_configure_ex: Any
    _m_audio_discontinuity: Any

    def __init__(self, backend: Backend, shared: _Shared) -> None:
        if not isinstance(backend, Backend):
            raise TypeError("a backend is an orvi.Backend subclass instance")
        self.backend = backend
        self.shared = shared
        self.table = N.OrviBackend()
        self.table.abi = int(backend.abi)
        self._name = backend.name.encode() if backend.name is not None else None
        self.table.name = self._name
        self._decoders: dict[int, Any] = {}
        self._frames: dict[int, HwFrame] = {}
        self._next_key = 1
        self._channels = 0
        self._bitstream = False

        cls = type(backend)
        own = vars(backend)
        slots = {n for n in N.SLOT_TYPES if n in own or getattr(cls, n, None) is not getattr(Backend, n)}
        # The engine calls hw_submit and hw_receive unchecked once hw_open
        # gave a handle, and the package must see handles and frames go.
        if slots & set(_HW_SLOTS):
            slots |= set(_HW_SLOTS)
        # audio_write needs the channel count and the output mode, which
        # only audio_configure tells (the default accepts, as a NULL slot).
        if "audio_write" in slots:
            slots.add("audio_configure")
        for name in slots:
            setattr(self, "_m_" + name, getattr(backend, name))
            setattr(self.table, name, N.SLOT_TYPES[name](getattr(self, "_" + name)))
        self.slots = frozenset(slots)

    @property
    def pointer(self) -> Any:
        return ctypes.byref(self.table)

    def _key(self) -> int:
        key = self._next_key
        self._next_key += 1
        return key

    # -- hardware decoding -------------------------------------------------

    def _hw_probe(self, user: int, desc: int) -> int:
        sh = self.shared
        if not desc:
            return 0
        sh.depth += 1
        try:
            return 1 if self._m_hw_probe(StreamDesc.from_address(desc)) else 0
        except BaseException as e:
            sh.fail(e, "hw_probe")
            return 0
        finally:
            sh.depth -= 1

    def _hw_open(self, user: int, desc: int) -> int | None:
        sh = self.shared
        if not desc:
            return None
        sh.depth += 1
        try:
            decoder = self._m_hw_open(StreamDesc.from_address(desc))
            if decoder is None:
                return None
            key = self._key()
            self._decoders[key] = decoder
            return key
        except BaseException as e:
            sh.fail(e, "hw_open")
            return None
        finally:
            sh.depth -= 1

    def _hw_submit(self, user: int, handle: int, data: int, size: int, pts: int, dts: int, key: int) -> int:
        sh = self.shared
        sh.depth += 1
        mv = None
        try:
            mv = N.view(data, size)
            r = self._m_hw_submit(
                self._decoders.get(handle),
                mv,
                None if pts == _NOPTS else pts,
                None if dts == _NOPTS else dts,
                bool(key),
            )
            return 0 if r is None else int(r)
        except BaseException as e:
            sh.fail(e, "hw_submit")
            return -1
        finally:
            _release(mv)
            sh.depth -= 1

    def _hw_receive(self, user: int, handle: int, out: int) -> int:
        sh = self.shared
        sh.depth += 1
        try:
            r = self._m_hw_receive(self._decoders.get(handle))
            if isinstance(r, HwFrame):
                key = self._key()
                rec = N.OrviHwFrame.from_address(out)
                rec.handle = key
                rec.width, rec.height, rec.format = r.width, r.height, r.format
                rec.pts_ticks = int(r.pts_ticks)
                rec.reserved = 0
                self._frames[key] = r
                return 0
            if r is None:
                return 1
            code = int(r)
            return code if code != 0 else 1
        except BaseException as e:
            sh.fail(e, "hw_receive")
            return -1
        finally:
            sh.depth -= 1

    def _hw_flush(self, user: int, handle: int) -> int:
        self._call("hw_flush", self._m_hw_flush, self._decoders.get(handle))
        return 0

    def _hw_close(self, user: int, handle: int) -> None:
        decoder = self._decoders.pop(handle, None)
        self._call("hw_close", self._m_hw_close, decoder)

    def _hw_frame_free(self, user: int, frame: int) -> None:
        if not frame:
            return
        rec = N.OrviHwFrame.from_address(frame)
        held = self._frames.pop(rec.handle or 0, None)
        rec.handle = None
        if held is not None:
            self._call("hw_frame_free", self._m_hw_frame_free, held)

    # -- output ------------------------------------------------------------

    def _call(self, slot: str, method: Any, *args: Any) -> None:
        sh = self.shared
        sh.depth += 1
        try:
            method(*args)
        except BaseException as e:
            sh.fail(e, slot)
        finally:
            sh.depth -= 1

    def _video_present(self, user: int, hw: int, sw: int, pts: int, duration: int) -> int:
        sh = self.shared
        sh.depth += 1
        frame: VideoFrame | HwFrame | None = None
        try:
            if hw:
                rec = N.OrviHwFrame.from_address(hw)
                held = self._frames.get(rec.handle or 0)
                if held is None:
                    held = HwFrame(rec.handle, rec.width, rec.height, rec.format)
                held.pts_ticks = rec.pts_ticks
                frame = held
            else:
                frame = VideoFrame(sw)
            self._m_video_present(frame, Time(pts), Time(duration))
        except BaseException as e:
            sh.fail(e, "video_present")
        finally:
            if type(frame) is VideoFrame:
                frame._release()
            sh.depth -= 1
        return 0

    def _video_set_hdr(self, user: int, hdr: int) -> int:
        if hdr:
            self._call("video_set_hdr", self._m_video_set_hdr, Hdr.from_address(hdr))
        return 0

    def _audio_configure(self, user: int, rate: int, channels: int, fmt: int, layout: bytes | None) -> int:
        self._channels = channels
        self._bitstream = False
        sh = self.shared
        sh.depth += 1
        try:
            r = self._m_audio_configure(rate, channels, fmt, (layout or b"").decode("utf-8", "replace"))
            return -1 if r is False else 0
        except BaseException as e:
            sh.fail(e, "audio_configure")
            return -1
        finally:
            sh.depth -= 1

    def _audio_configure_ex(
        self,
        user: int,
        rate: int,
        channels: int,
        fmt: int,
        layout: bytes | None,
        codec: bytes | None,
        extradata: int,
        size: int,
    ) -> int:
        sh = self.shared
        sh.depth += 1
        try:
            extra = ctypes.string_at(extradata, size) if extradata and size > 0 else b""
            accepted = bool(
                self._m_audio_configure_ex(
                    rate,
                    channels,
                    fmt,
                    (layout or b"").decode("utf-8", "replace"),
                    codec.decode("utf-8", "replace") if codec is not None else None,
                    extra,
                )
            )
        except BaseException as e:
            sh.fail(e, "audio_configure_ex")
            return N.ERR_UNSUPPORTED
        finally:
            sh.depth -= 1
        if accepted:
            self._channels = channels
            self._bitstream = codec is not None
            return 0
        return N.ERR_UNSUPPORTED

    def _audio_write(self, user: int, planes: int, sizes: int, samples: int, pts: int) -> int:
        sh = self.shared
        sh.depth += 1
        raw: memoryview | None = None
        pcm: _Releasable | None = None  # the bytes viewed as floats
        try:
            address = c_void_p.from_address(planes).value if planes else None
            size = c_int32.from_address(sizes).value if sizes else 0
            if self._bitstream:
                raw = N.view(address or 0, size)
                self._m_audio_write(raw, samples, Time(pts) if pts >= 0 else None)
            else:
                n = samples * self._channels * 4 if self._channels > 0 else size
                if size > 0:
                    n = min(n, size)
                raw = N.view(address or 0, n - n % 4)
                floats = raw.cast("f")
                pcm = floats
                self._m_audio_write(floats, samples, Time(pts) if pts >= 0 else None)
        except BaseException as e:
            sh.fail(e, "audio_write")
        finally:
            _release(pcm)
            _release(raw)
            sh.depth -= 1
        return 0

    def _audio_clock(self, user: int) -> int:
        sh = self.shared
        sh.depth += 1
        try:
            v = self._m_audio_clock()
            if v is None:
                return -1
            ticks = v.ticks if type(v) is Time else to_ticks(v)
            return ticks if ticks >= 0 else -1
        except BaseException as e:
            sh.fail(e, "audio_clock")
            return -1
        finally:
            sh.depth -= 1

    def _audio_flush(self, user: int) -> int:
        self._call("audio_flush", self._m_audio_flush)
        return 0

    def _subtitle_overlay(
        self, user: int, rgba: int, w: int, h: int, stride: int, x: int, y: int, start: int, duration: int
    ) -> int:
        sh = self.shared
        sh.depth += 1
        mv = None
        try:
            mv = N.view(rgba, h * stride if h > 0 and stride > 0 else 0)
            self._m_subtitle_overlay(mv, w, h, stride, x, y, Time(start), Time(duration))
        except BaseException as e:
            sh.fail(e)
        finally:
            _release(mv)
            sh.depth -= 1
        return 0

    def _subtitle_clear(self, user: int) -> int:
        self._call("subtitle_clear", self._m_subtitle_clear)
        return 0

    def _subtitle_overlay_slot(
        self, user: int, slot: int, rgba: int, w: int, h: int, stride: int, x: int, y: int, start: int, duration: int
    ) -> int:
        sh = self.shared
        sh.depth += 1
        mv = None
        try:
            if rgba and w > 0 and h > 0:
                mv = N.view(rgba, h * stride)
            self._m_subtitle_overlay_slot(slot, mv, w, h, stride, x, y, Time(start), Time(duration))
        except BaseException as e:
            sh.fail(e)
        finally:
            _release(mv)
            sh.depth -= 1
        return 0

    def _audio_discontinuity(self, user: int, position: int) -> int:
        self._call("audio_discontinuity", self._m_audio_discontinuity, Time(position))
        return 0
