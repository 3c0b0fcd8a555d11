"""Parsed forms of the engine's JSON replies and of the records it passes.

Every record keeps the JSON object it was made from in `raw`, so keys that
this package does not know yet are still reachable. Keys ending in "_ticks"
become Time values under the name without the suffix.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from fractions import Fraction
from typing import Any, NamedTuple

from ._time import Time


def _ticks(d: dict[str, Any], key: str) -> Time:
    return Time(int(d.get(key, 0) or 0))


def _fraction(text: Any) -> Fraction | None:
    try:
        num, den = (int(part) for part in str(text).split("/"))
    except (TypeError, ValueError):
        return None
    return Fraction(num, den) if den else None


def _opt_int(d: dict[str, Any], key: str) -> int | None:
    value = d.get(key)
    return int(value) if value is not None else None


def _pix_fmt_name(number: int | None) -> str | None:
    if number is None:
        return None
    from ._analysis import pix_fmt_name

    try:
        return pix_fmt_name(number)
    except Exception:  # FFmpeg's names not reachable: keep the number's text
        return str(number)


def _selection_index(value: Any) -> int | None:
    value = int(value) if value is not None else -1
    return value if value >= 0 else None


class Selection(NamedTuple):
    """The selected stream indexes; None where nothing is selected."""

    video: int | None
    audio: int | None
    sub_primary: int | None
    sub_secondary: int | None

    @classmethod
    def from_json(cls, d: dict[str, Any]) -> Selection:
        """The record of a "selected" object of the engine's JSON."""
        return cls(*(_selection_index(d.get(k)) for k in cls._fields))


@dataclass(frozen=True)
class Stream:
    """One entry of the stream table. Video, audio and subtitle fields are
    None (or their defaults) for streams of another kind. `pix_fmt` is
    FFmpeg's name of the pixel format ("yuv420p"), `pix_fmt_id` its number;
    `sample_fmt` is FFmpeg's number of the decoder's sample format (the
    package always hands out float32). `fps` is the average frame rate.

    What the container says of the stream, None where it does not say:
    `time_base` (the unit of its time stamps), `duration` and `start_time`
    (Time; the start as the container gives it, not shifted to the
    player's timeline) and `frame_count` (many containers, Matroska among
    them, keep no duration or count per stream). `default` and `forced`
    are the stream's flags."""

    index: int
    kind: str
    codec: str
    profile: int = 0
    level: int = 0
    bit_rate: int = 0
    language: str = ""
    title: str = ""
    disposition: int = 0
    forced: bool = False
    width: int | None = None
    height: int | None = None
    pix_fmt: str | None = None
    sar: Fraction | None = None
    fps: Fraction | None = None
    bit_depth: int | None = None
    hdr: dict[str, Any] | None = None
    hdr10plus_present: bool = False
    sample_rate: int | None = None
    channels: int | None = None
    sample_fmt: int | None = None
    layout: str | None = None
    external: bool = False
    file: str = ""
    image_subtitle: bool = False
    pix_fmt_id: int | None = None
    default: bool = False
    time_base: Fraction | None = None
    duration: Time | None = None
    start_time: Time | None = None
    frame_count: int | None = None
    raw: dict[str, Any] = field(default_factory=dict, repr=False, compare=False)

    @classmethod
    def from_json(cls, d: dict[str, Any]) -> Stream:
        """The record of one stream object of the engine's JSON."""
        return cls(
            index=int(d.get("index", -1)),
            kind=str(d.get("kind", "unknown")),
            codec=str(d.get("codec", "")),
            profile=int(d.get("profile", 0)),
            level=int(d.get("level", 0)),
            bit_rate=int(d.get("bit_rate", 0)),
            language=str(d.get("language", "")),
            title=str(d.get("title", "")),
            disposition=int(d.get("disposition", 0)),
            forced=bool(d.get("forced", 0)),
            width=_opt_int(d, "width"),
            height=_opt_int(d, "height"),
            pix_fmt=_pix_fmt_name(_opt_int(d, "pix_fmt")),
            sar=_fraction(d["sar"]) if "sar" in d else None,
            fps=_fraction(d["fps"]) if "fps" in d else None,
            bit_depth=_opt_int(d, "bit_depth"),
            hdr=d.get("hdr"),
            hdr10plus_present=bool(d.get("hdr10plus_present", 0)),
            sample_rate=_opt_int(d, "sample_rate"),
            channels=_opt_int(d, "channels"),
            sample_fmt=_opt_int(d, "sample_fmt"),
            layout=d.get("layout"),
            external=bool(d.get("external", 0)),
            file=str(d.get("file", "")),
            image_subtitle=bool(d.get("image_subtitle", 0)),
            pix_fmt_id=_opt_int(d, "pix_fmt"),
            default=bool(d.get("default", 0)),
            time_base=_fraction(d["time_base"]) if "time_base" in d else None,
            duration=Time(int(d["duration_ticks"])) if d.get("duration_ticks") else None,
            start_time=Time(int(d["start_time_ticks"])) if d.get("start_time_ticks") is not None else None,
            frame_count=int(d["nb_frames"]) if d.get("nb_frames") else None,
            raw=d,
        )


@dataclass(frozen=True)
class Chapter:
    """A chapter: its title ("" when it has none), where it starts and
    ends, and the container's id for it (None in Info.chapters)."""

    title: str
    start: Time
    end: Time
    id: int | None = None


@dataclass(frozen=True)
class Attachment:
    """Attachment `number` (counting attachments only) carried by stream `stream`."""

    number: int
    stream: int
    filename: str
    mimetype: str
    size: int


@dataclass(frozen=True)
class Format:
    """The container: FFmpeg's demuxer name, its title, duration (the
    longest stream's), overall bit rate, start, stream count and how sure
    the probe was (0 to 100)."""

    format_name: str
    title: str
    duration: Time
    bitrate: int
    start_time: Time
    nb_streams: int
    probe_score: int
    raw: dict[str, Any] = field(default_factory=dict, repr=False, compare=False)

    @classmethod
    def from_json(cls, d: dict[str, Any]) -> Format:
        """The record of the "format" object of the source document."""
        return cls(
            format_name=str(d.get("format_name", "")),
            title=str(d.get("title", "")),
            duration=_ticks(d, "duration_ticks"),
            bitrate=int(d.get("bitrate", 0)),
            start_time=_ticks(d, "start_time_ticks"),
            nb_streams=int(d.get("nb_streams", 0)),
            probe_score=int(d.get("probe_score", 0)),
            raw=d,
        )


@dataclass(frozen=True)
class Info:
    """The source document: every chapter (whatever "chapters_min" says),
    attachments, streams and the selection."""

    format: Format
    chapters: list[Chapter]
    attachments: list[Attachment]
    streams: list[Stream]
    selected: Selection
    bytes_read: int
    raw: dict[str, Any] = field(default_factory=dict, repr=False, compare=False)

    @classmethod
    def from_json(cls, d: dict[str, Any]) -> Info:
        """The record of the engine's source document."""
        return cls(
            format=Format.from_json(d.get("format", {})),
            chapters=[
                Chapter(str(c.get("title", "")), _ticks(c, "start_ticks"), _ticks(c, "end_ticks"))
                for c in d.get("chapters", [])
            ],
            attachments=[
                Attachment(
                    n,
                    int(a.get("index", -1)),
                    str(a.get("filename", "")),
                    str(a.get("mimetype", "")),
                    int(a.get("bytes", 0)),
                )
                for n, a in enumerate(d.get("attachments", []))
            ],
            streams=[Stream.from_json(s) for s in d.get("streams", [])],
            selected=Selection.from_json(d.get("selected", {})),
            bytes_read=int(d.get("bytes_read", 0)),
            raw=d,
        )


class Fallback(NamedTuple):
    """A switch of `stream` to software decoding: `reason` 1 declined, 2 not
    opened, 3 failed while decoding; `at` is the playback clock then."""

    stream: int
    reason: int
    at: Time


@dataclass(frozen=True)
class DecoderState:
    """A video or audio entry's decoder: `index` in the stream table."""

    index: int
    software: bool
    open: bool
    fallback_reason: int


class AudioTransport(NamedTuple):
    """The IEC 61937 transport of a passthrough stream: its rate, channel
    count, and the bursts and bytes written so far."""

    rate: int
    channels: int
    bursts: int
    bytes: int


@dataclass(frozen=True)
class Status:
    """The playback report (Player.status): transport state, clock, frame
    counts (presented, dropped, repeated, decoded by the backend's hardware
    or in software), drift of presentations against the clock, the source
    and backend, the selection, decoder fallbacks, the audio output ("pcm"
    or a bitstream) and each decoder's state."""

    playing: bool
    eof: bool
    rate: float
    clock: Time
    audio_delay: Time
    duration: Time
    presented: int
    dropped: int
    repeated: int
    hw_frames: int
    sw_frames: int
    max_drift_ms: float
    mean_abs_drift_ms: float
    last_seek_landed: Time
    bytes_read: int
    demux_guard_tripped: bool
    remote: bool
    subs_scanned: bool
    backend: str
    selected: Selection
    fallbacks: list[Fallback]
    audio_out: str
    audio_transport: AudioTransport | None
    backend_abi: int
    decoders: list[DecoderState]
    raw: dict[str, Any] = field(default_factory=dict, repr=False, compare=False)

    @classmethod
    def from_json(cls, d: dict[str, Any]) -> Status:
        """The record of the engine's status document."""
        transport = d.get("audio_transport")
        return cls(
            playing=bool(d.get("playing", 0)),
            eof=bool(d.get("eof", 0)),
            rate=float(d.get("rate", 1.0)),
            clock=_ticks(d, "clock_ticks"),
            audio_delay=_ticks(d, "audio_delay_ticks"),
            duration=_ticks(d, "duration_ticks"),
            presented=int(d.get("presented", 0)),
            dropped=int(d.get("dropped", 0)),
            repeated=int(d.get("repeated", 0)),
            hw_frames=int(d.get("hw_frames", 0)),
            sw_frames=int(d.get("sw_frames", 0)),
            max_drift_ms=float(d.get("max_drift_ms", 0.0)),
            mean_abs_drift_ms=float(d.get("mean_abs_drift_ms", 0.0)),
            last_seek_landed=_ticks(d, "last_seek_landed_ticks"),
            bytes_read=int(d.get("bytes_read", 0)),
            demux_guard_tripped=bool(d.get("demux_guard_tripped", 0)),
            remote=bool(d.get("remote", 0)),
            subs_scanned=bool(d.get("subs_scanned", 0)),
            backend=str(d.get("backend", "")),
            selected=Selection.from_json(d.get("selected", {})),
            fallbacks=[
                Fallback(int(f["stream"]), int(f["reason"]), _ticks(f, "at_ticks"))
                for f in d.get("fallbacks", [])
            ],
            audio_out=str(d.get("audio_out", "pcm")),
            audio_transport=(
                AudioTransport(
                    int(transport.get("rate", 0)),
                    int(transport.get("channels", 0)),
                    int(transport.get("bursts", 0)),
                    int(transport.get("bytes", 0)),
                )
                if transport
                else None
            ),
            backend_abi=int(d.get("backend_abi", 0)),
            decoders=[
                DecoderState(
                    int(x.get("index", -1)),
                    bool(x.get("software", 0)),
                    bool(x.get("open", 0)),
                    int(x.get("fallback_reason", 0)),
                )
                for x in d.get("decoders", [])
            ],
            raw=d,
        )


@dataclass(frozen=True)
class BufferStatus:
    """What is buffered (Player.buffer_status): packets queued for the
    video and audio streams against the queues' capacity, how far the
    queued audio or video reaches ahead of the clock (`ahead`), bytes read
    of the source's size (-1 unknown), the end and guard flags, and the
    epoch."""

    video_packets: int
    video_capacity: int
    audio_packets: int
    audio_capacity: int
    ahead: Time
    bytes_read: int
    source_size: int
    eof: bool
    demux_guard_tripped: bool
    epoch: int
    raw: dict[str, Any] = field(default_factory=dict, repr=False, compare=False)

    @classmethod
    def from_json(cls, d: dict[str, Any]) -> BufferStatus:
        """The record of the engine's buffer report."""
        return cls(
            video_packets=int(d.get("video_packets", 0)),
            video_capacity=int(d.get("video_capacity", 0)),
            audio_packets=int(d.get("audio_packets", 0)),
            audio_capacity=int(d.get("audio_capacity", 0)),
            ahead=_ticks(d, "ahead_ticks"),
            bytes_read=int(d.get("bytes_read", 0)),
            source_size=int(d.get("source_size", 0)),
            eof=bool(d.get("eof", 0)),
            demux_guard_tripped=bool(d.get("demux_guard_tripped", 0)),
            epoch=int(d.get("epoch", 0)),
            raw=d,
        )


@dataclass(frozen=True)
class Cue:
    """A subtitle cue. Times include the subtitle delay. `index` is the cue's
    place in its stream's list and `ordinal` its place among the cues of all
    streams; either is None when the reply that produced the cue omits it.
    `kind` is "text" or "image" (w, h, x, y place an image cue). `text` is
    the plain text and `ass` the whole event line as the decoder wrote it
    ("ReadOrder,Layer,Style,Name,...,Text"), where WindowCue.ass is only the
    event's text field."""

    stream: int
    start: Time
    end: Time
    kind: str
    text: str
    ass: str
    w: int = 0
    h: int = 0
    x: int = 0
    y: int = 0
    index: int | None = None
    ordinal: int | None = None

    @classmethod
    def from_json(cls, d: dict[str, Any], index: int | None = None, ordinal: int | None = None) -> Cue:
        """The record of one cue object of the engine's JSON."""
        return cls(
            stream=int(d.get("stream", -1)),
            start=_ticks(d, "start_ticks"),
            end=_ticks(d, "end_ticks"),
            kind=str(d.get("kind", "text")),
            text=str(d.get("text", "")),
            ass=str(d.get("ass", "")),
            w=int(d.get("w", 0)),
            h=int(d.get("h", 0)),
            x=int(d.get("x", 0)),
            y=int(d.get("y", 0)),
            index=index,
            ordinal=ordinal,
        )


@dataclass(frozen=True)
class WindowCue:
    """A text cue of a time window: `text` is the plain text (markup removed,
    line breaks as newlines), `ass` the event's text field with its markup
    (not the whole event line of Cue.ass), `override` the host's
    replacement when one is set. `index` is the cue's place in its stream."""

    stream: int
    index: int
    start: Time
    end: Time
    text: str
    ass: str
    override: str | None = None

    @classmethod
    def from_json(cls, d: dict[str, Any]) -> WindowCue:
        """The record of one object of a cue window reply."""
        return cls(
            stream=int(d.get("stream", -1)),
            index=int(d.get("ordinal", -1)),
            start=_ticks(d, "start_ticks"),
            end=_ticks(d, "end_ticks"),
            text=str(d.get("text", "")),
            ass=str(d.get("ass", "")),
            override=d.get("override"),
        )


class FakeCounters(NamedTuple):
    """The fake backend's counters: presentations plus audio writes, dropped,
    repeated, subtitle overlays."""

    frames_and_writes: int
    dropped: int
    repeated: int
    overlays: int


class FakeOverlay(NamedTuple):
    """The last subtitle overlay the fake received, with its FNV-1a hash."""

    width: int
    height: int
    x: int
    y: int
    hash: int
