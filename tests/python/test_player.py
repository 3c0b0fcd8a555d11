"""Players: opening, descriptions, selection, configuration, transport,
seeking, the fake backend, errors, file objects as sources."""

from __future__ import annotations

import errno
import io
import json
import os
import subprocess
from fractions import Fraction
from pathlib import Path
from typing import Any

import pytest

import orvi

from conftest import ffprobe_start, fixture, play_to_end


def test_open_describes_the_source():
    with orvi.open(fixture("av.mkv")) as p:
        video, audio = p.streams
        assert (video.index, video.kind, video.codec, video.width, video.height) == (0, "video", "h264", 160, 120)
        assert video.fps == 25 and video.sar == 1 and video.bit_depth == 8 and video.hdr is None
        assert (audio.kind, audio.codec, audio.sample_rate, audio.channels) == ("audio", "aac", 48000, 1)
        assert p.stream(1) == audio
        info = p.info
        assert info.format.format_name == "matroska,webm" and info.format.nb_streams == 2
        assert info.streams == p.streams and info.chapters == [] and info.attachments == []
        assert info.selected == p.selected == orvi.Selection(0, 1, None, None)
        assert 2.0 <= p.duration <= 2.1 and p.duration.ticks == info.format.duration.ticks
        assert p.start_time.ticks == round(ffprobe_start(fixture("av.mkv")) * 10_000_000) and p.bytes_read == 0
        with pytest.raises(orvi.RangeError):
            p.stream(2)


@pytest.mark.parametrize(
    "name, error, errno_name",
    [
        ("garbage.bin", orvi.OpenError, None),
        ("does-not-exist.mkv", FileNotFoundError, "ENOENT"),
        ("zeros.dat", orvi.OpenError, None),
        (".", IsADirectoryError, "EISDIR"),
    ],
)
def test_failed_opens_raise_os_errors_naming_the_path(name, error, errno_name):
    path = os.path.join(os.environ["ORVI_FIXTURES"], name)
    with pytest.raises(error) as info:
        orvi.open(path)
    e = info.value
    assert isinstance(e, orvi.OpenError) and isinstance(e, OSError)
    assert e.code == orvi.ERR_OPEN and e.filename == path
    assert e.errno == (getattr(errno, errno_name) if errno_name else None)
    # The message names the path and keeps the engine's text; the code
    # stays out of it.
    assert e.message == f"open {path!r}: {orvi.last_open_error()[1]}" and orvi.last_open_error()[1]
    assert str(e) == e.message and "(error" not in str(e)
    if error is orvi.OpenError:
        assert not isinstance(e, FileNotFoundError)
    with pytest.raises(orvi.InvalidError):
        orvi.open("")


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_an_unreadable_file_raises_a_permission_error(tmp_path):
    path = tmp_path / "locked.mkv"
    path.write_bytes(Path(fixture("av.mkv")).read_bytes())
    path.chmod(0)
    with pytest.raises(PermissionError) as info:
        orvi.open(path)
    assert isinstance(info.value, orvi.OpenError) and info.value.filename == str(path)


def test_closed_players_refuse_calls():
    p = orvi.open(fixture("av.mkv"))
    assert not p.closed
    p.close()
    p.close()  # twice is fine
    assert p.closed
    for call in (lambda: p.pump(), lambda: p.streams, lambda: p.seek(1), lambda: p.install_fake()):
        with pytest.raises(orvi.ClosedError) as info:
            call()
        assert info.value.code == orvi.ERR_CLOSED
    with orvi.open(fixture("av.mkv")) as q:
        pass
    assert q.closed


def test_configuration_from_open_and_later():
    with orvi.open(fixture("av.mkv"), drop_ms=40, video_queue=3, passthrough=["ac3", "eac3"]) as p:
        cfg = p.config
        assert cfg["drop_ms"] == 40 and cfg["video_queue"] == 8 and cfg["passthrough"] == "ac3,eac3"
        p.configure(chapters_min=0, force_sw=True)
        assert p.config["chapters_min"] == 0 and p.config["force_sw"] is True
        p.set_timeouts(read_ms=2500)
        assert p.timeouts == (0, 2500)
        p.set_timeouts(open_ms=100)
        assert p.timeouts == (100, 2500)
        with pytest.raises(ValueError):
            p.configure(drop_ms=float("nan"))  # not JSON


def test_decoder_threads_play_the_same_frames():
    frames = []
    for threads in (1, 0, 4):
        # In real time: no frame is dropped however loaded the machine.
        with orvi.open(fixture("seek_b.mkv"), decoder_threads=threads, drop_ms=60000) as p:
            assert p.config["decoder_threads"] == threads
            fake = p.install_fake()
            play_to_end(p)
            frames.append((fake.log["presented"], fake.log["frames"]))
    assert frames[0][0] == 150
    assert frames[1] == frames[0] and frames[2] == frames[0]
    # A count the engine refuses is refused before it is asked, naming the key.
    for bad in (-1, 65):
        with pytest.raises(ValueError, match="'decoder_threads' takes 0 .. 64"):
            orvi.open(fixture("av.mkv"), decoder_threads=bad)
    with orvi.open(fixture("av.mkv")) as p:
        assert p.config["decoder_threads"] == 1
        for bad in (-1, 65):
            with pytest.raises(ValueError, match=f"'decoder_threads' takes 0 .. 64, not {bad}"):
                p.configure(decoder_threads=bad)
        assert p.config["decoder_threads"] == 1


def test_selection_errors_carry_the_engines_messages():
    with orvi.open(fixture("av.mkv")) as p:
        with pytest.raises(orvi.RangeError, match="stream index out of range") as info:
            p.select(video=2)
        assert info.value.code == orvi.ERR_RANGE and isinstance(info.value, IndexError)
        with pytest.raises(orvi.InvalidError, match="stream 0 is not audio"):
            p.select(audio=0)
        # A refusal that records no message must not show the stale one above.
        with pytest.raises(orvi.InvalidError) as info:
            p.set_rate(0)
        assert "not audio" not in str(info.value)
        p.select(audio=None)
        assert p.selected == (0, None, None, None)
        p.select(audio=p.streams[1], video=orvi.KEEP)
        assert p.selected.audio == 1
        assert p.last_error[0] == orvi.ERR_INVALID


def test_chapters_honour_the_minimum_and_attachments_read_back():
    with orvi.open(fixture("rich.mkv")) as p:
        titles = [(c.title, c.start.ticks, c.end.ticks) for c in p.chapters]
        # At 0, 1, 2 s of the container, measured from the source's start.
        s = round(ffprobe_start(fixture("rich.mkv")) * 10_000_000)
        assert titles == [
            ("Opening", 0 - s, 10_000_000 - s),
            ("Middle", 10_000_000 - s, 20_000_000 - s),
            ("", 20_000_000 - s, 30_000_000 - s),
        ]
        assert [c.title for c in p.info.chapters] == ["Opening", "Middle", ""]
        (font,) = p.attachments
        assert font.filename == "DejaVuSans.ttf" and font.mimetype == "application/x-truetype-font"
        data = p.attachment_data(font)
        assert data == Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").read_bytes()
        assert len(data) == font.size == p.info.attachments[0].size
        with pytest.raises(orvi.RangeError):
            p.attachment_data(1)
    with orvi.open(fixture("one_chapter.mkv")) as p:
        assert p.chapters == [] and len(p.info.chapters) == 1
        p.configure(chapters_min=1)
        (only,) = p.chapters
        assert only.title == "Only" and only.start.ticks == -14_000_000 and only.start == -1.4


def test_fake_plays_every_frame_and_reports():
    with orvi.open(fixture("av.mkv")) as p:
        fake = p.install_fake()
        assert p.backend_name == "fake" and p.fake is fake
        assert fake.log["presented"] == 0 and fake.last_overlay == (0, 0, 0, 0, 0)
        play_to_end(p)
        log = fake.log
        assert log["presented"] == 50 == fake.video_frames
        assert fake.counters.frames_and_writes == 50 + log["audio_writes"]
        status = p.status
        assert status.eof and status.playing and status.backend == "fake" and status.backend_abi == 2
        assert status.presented == 50 and status.audio_out == "pcm"
        assert status.clock >= 2.0 and status.duration == p.duration
        assert p.buffer_status.video_packets == 0 and p.eof


def test_fake_options_reach_the_fake():
    with orvi.open(fixture("av.mkv")) as p:
        fake = p.install_fake(hw=["h264"], abi=1)
        assert p.codec_supported("h264") == 2 and p.codec_supported("aac") == 1
        assert p.codec_supported("no-such-codec") == 0
        play_to_end(p)
        assert p.status.backend_abi == 1 and p.status.hw_frames == 50
        assert set(fake.log["hw"]) == {1}
    with orvi.open(fixture("av.mkv")) as p:
        with pytest.raises(orvi.UnavailableError):
            p.fake


def test_seeks_land_and_report():
    with orvi.open(fixture("seek.mkv")) as p:
        p.install_fake()
        epoch = p.epoch
        landed = p.seek(3.0)
        assert abs(landed - 3.0) <= 0.02 and landed.ticks == p.last_seek_landed.ticks
        assert p.epoch == epoch + 1
        assert abs(p.seek(3.0, fast=True) - 2.0) < 0.05  # the key frame before
        assert abs(p.seek(orvi.Time(10_000_000)) - 1.0) <= 0.02
        assert 0 <= p.seek(-5) < 0.05  # the first frame
        p.flush()
        assert p.epoch == epoch + 5
        p.play()
        while p.clock < 1.5:
            assert p.pump(0) != 2
        assert p.playing
        p.pause()
        assert not p.playing


def test_rate_and_delay():
    with orvi.open(fixture("av.mkv"), clock="system") as p:
        p.select(audio=None)
        p.set_rate(8)
        with pytest.raises(orvi.InvalidError):
            p.set_rate(8.5)
        p.set_audio_delay(0.25)
        assert p.status.audio_delay.ticks == 2_500_000 and p.status.rate == 8.0


class Chunky(io.RawIOBase):
    """A raw file object that returns short reads and counts what it gave."""

    def __init__(self, data: bytes, seekable: bool = True) -> None:
        self._data = data
        self._pos = 0
        self._seekable = seekable
        self.given = 0

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._seekable

    def readinto(self, buf) -> int:  # type: ignore[no-untyped-def]
        n = min(len(buf), 1000, len(self._data) - self._pos)
        buf[:n] = self._data[self._pos : self._pos + n]
        self._pos += n
        self.given += n
        return n

    def seek(self, offset: int, whence: int = 0) -> int:
        if not self._seekable:
            raise io.UnsupportedOperation("seek")
        base = {0: 0, 1: self._pos, 2: len(self._data)}[whence]
        if base + offset < 0:
            raise OSError("negative position")
        self._pos = base + offset
        return self._pos

    def tell(self) -> int:
        return self._pos


@pytest.mark.parametrize("name", ["av.mkv", "av.mp4", "av.ts"])
def test_file_objects_play_like_paths(name):
    data = Path(fixture(name)).read_bytes()
    with orvi.open(fixture(name)) as p:
        fake = p.install_fake()
        play_to_end(p)
        expected = fake.log["frames"]
    for source in (io.BytesIO(data), Chunky(data), open(fixture(name), "rb")):
        with source, orvi.open(source) as p:
            fake = p.install_fake()
            play_to_end(p)
            assert fake.log["frames"] == expected
            assert p.bytes_read >= len(data) * 0.9
            assert p.buffer_status.source_size == len(data)
            assert not p.status.remote  # a seekable file object is a local source


def test_unseekable_file_object_plays_from_the_start():
    data = Path(fixture("av.ts")).read_bytes()
    with orvi.open(Chunky(data, seekable=False), name="clip.ts") as p:
        fake = p.install_fake()
        play_to_end(p)
        assert fake.log["presented"] == 50
        assert p.buffer_status.source_size == -1
        assert p.status.remote  # an unseekable one is read as it comes


def test_exceptions_of_a_file_object_surface():
    class Failing(Chunky):
        fail = False

        def readinto(self, buf):  # type: ignore[no-untyped-def]
            if self.fail:
                raise ConnectionError("network gone")
            return super().readinto(buf)

    data = Path(fixture("av.ts")).read_bytes()
    source = Failing(data)
    with orvi.open(source) as p:
        source.fail = True
        p.install_fake()
        p.play()
        with pytest.raises(ConnectionError, match="network gone"):
            while p.pump(0) != 2:
                pass

    class Early(Chunky):
        def readinto(self, buf):  # type: ignore[no-untyped-def]
            raise PermissionError("no reading today")

    with pytest.raises(PermissionError) as info:
        orvi.open(Early(data))
    assert isinstance(info.value.__cause__, orvi.OpenError)
    with pytest.raises(TypeError):
        orvi.open(io.StringIO("text"))


def test_interrupt_stops_a_blocking_open():
    calls = []

    def stop() -> bool:
        calls.append(1)
        return True

    with pytest.raises(orvi.OpenError):
        orvi.open(io.BytesIO(Path(fixture("av.mkv")).read_bytes()), interrupt=stop)
    assert calls


@pytest.mark.parametrize(
    "settings, error, message",
    [
        ({"drop_msec": 5}, TypeError, "unknown setting 'drop_msec' (did you mean 'drop_ms'?)"),
        ({"drop_ms": "80"}, TypeError, "setting 'drop_ms' takes an int, not str '80'"),
        ({"force_sw": 1}, TypeError, "setting 'force_sw' takes a bool, not int 1"),
        ({"remote": "no"}, TypeError, "setting 'remote' takes a bool or None"),
        ({"passthrough": ["ac3", 3]}, TypeError, "setting 'passthrough' takes a str or a list of str"),
        ({"video_queue": 2**40}, ValueError, "setting 'video_queue' is out of range"),
        ({"drop_ms": float("inf")}, ValueError, "setting 'drop_ms' takes an int, not inf"),
    ],
)
def test_misspelt_and_mistyped_settings_are_refused_naming_the_key(settings, error, message):
    with pytest.raises(error) as info:
        orvi.open(fixture("av.mkv"), **settings)
    assert str(info.value).startswith("open: " + message)
    with orvi.open(fixture("av.mkv")) as p:
        before = p.config
        with pytest.raises(error, match="^configure: "):
            p.configure(**settings)
        assert p.config == before


def test_select_names_the_stream_that_does_not_exist():
    with orvi.open(fixture("av.mkv")) as p:
        with pytest.raises(orvi.RangeError, match=r"no stream 42 \(the source has 2\)$"):
            p.select(video=42)
        assert p.selected == (0, 1, None, None)


def open_in_a_child(body: str) -> str:
    """Runs an open in a child interpreter, which a hang cannot keep."""
    import subprocess
    import sys

    r = subprocess.run([sys.executable, "-c", body], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout.strip()


def test_open_timeout_bounds_a_pipe_that_sends_nothing():
    out = open_in_a_child(
        "import os, orvi\n"
        "r, w = os.pipe()\n"
        "try:\n"
        "    orvi.open(os.fdopen(r, 'rb'), open_timeout_ms=300)\n"
        "except TimeoutError as e:\n"
        "    print(type(e).__name__, isinstance(e, orvi.OpenError), e)\n"
    )
    assert out.startswith("TimeoutOpenError True open (file object): not opened within open_timeout_ms (300 ms)")


def test_interrupt_is_asked_while_a_pipe_sends_nothing():
    out = open_in_a_child(
        "import os, orvi\n"
        "r, w = os.pipe()\n"
        "calls = []\n"
        "def stop():\n"
        "    calls.append(1)\n"
        "    return len(calls) > 5\n"
        "try:\n"
        "    orvi.open(os.fdopen(r, 'rb'), interrupt=stop)\n"
        "except orvi.OpenError as e:\n"
        "    print(len(calls) > 5, isinstance(e, TimeoutError))\n"
    )
    assert out == "True False"


def test_a_pipe_that_sends_plays():
    import threading

    data = Path(fixture("av.ts")).read_bytes()
    r, w = os.pipe()

    def feed() -> None:
        with os.fdopen(w, "wb") as out:
            out.write(data)

    feeder = threading.Thread(target=feed)
    feeder.start()
    try:
        with os.fdopen(r, "rb") as source, orvi.open(source, name="clip.ts", open_timeout_ms=10000) as p:
            fake = p.install_fake()
            play_to_end(p)
            assert fake.log["presented"] == 50 and p.status.remote
    finally:
        feeder.join(30)


@pytest.mark.parametrize("remote", [None, True])
def test_a_seekable_file_object_is_a_local_source_unless_told(remote):
    with orvi.open(fixture("rich.mkv")) as p:
        cues = p.cues()
    assert cues
    extra = {} if remote is None else {"remote": remote}
    with open(fixture("rich.mkv"), "rb") as f, orvi.open(f, **extra) as p:
        assert p.status.remote is bool(remote)
        if remote:
            assert p.cue_count == 0  # read as it plays
        else:
            assert p.cue_count == len(cues) and p.cues() == cues


def test_ffmpegs_log_level_and_callback():
    lines: list[tuple[int, str]] = []
    assert orvi.log_level() == "info"
    try:
        orvi.set_log_level("debug")
        assert orvi.log_level() == "debug"
        orvi.set_log_callback(lambda level, line: lines.append((level, line)))
        orvi.open(fixture("av.mkv")).close()
        assert lines and all(level <= orvi.LOG_LEVELS["debug"] for level, _ in lines)
        assert any("matroska" in line for _, line in lines)
        orvi.set_log_level("quiet")
        lines.clear()
        orvi.open(fixture("av.mkv")).close()
        assert lines == []
        with pytest.raises(ValueError, match="unknown level 'loud'"):
            orvi.set_log_level("loud")
    finally:
        orvi.set_log_callback(None)
        orvi.set_log_level("info")


def test_times_have_named_constructors():
    assert orvi.Time.seconds(10).ticks == 100_000_000 and orvi.Time.seconds(10) == 10.0
    assert orvi.Time.ticks(5).ticks == 5 and orvi.Time.ticks(5) == 5e-7
    assert orvi.Time.seconds(0.5).seconds == 0.5 and isinstance(orvi.Time.seconds(2).seconds, float)
    assert orvi.Time(10) == orvi.Time.ticks(10)  # the plain constructor takes ticks
    with pytest.raises(TypeError, match="Time.seconds"):
        orvi.Time.ticks(1.5)


def test_streams_name_their_pixel_format():
    with orvi.open(fixture("hevc_yuv420p12le.mkv")) as p:
        (video,) = p.streams
        assert video.pix_fmt == "yuv420p12le" and isinstance(video.pix_fmt_id, int)
    with orvi.open(fixture("av.mkv")) as p:
        assert p.streams[0].pix_fmt == "yuv420p" and p.streams[1].pix_fmt is None


def _ffprobe_streams(path: str) -> list[dict[str, Any]]:
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "stream=time_base,start_pts,duration_ts,nb_frames:stream_disposition=default",
         "-of", "json", path],
        check=True, capture_output=True,
    ).stdout
    return list(json.loads(out)["streams"])


@pytest.mark.parametrize("name", ["av.mp4", "av.ts", "late_start.mp4", "av.mkv", "default_sub.mkv"])
def test_stream_timing_and_flags_are_what_ffprobe_reads(name):
    # ffprobe's stream timing, in the stream's own time base, against the
    # records: None exactly where the container does not say.
    path = fixture(name)
    with orvi.open(path) as p:
        streams = p.streams
    probed = _ffprobe_streams(path)
    assert len(streams) == len(probed)
    for s, f in zip(streams, probed):
        tb = Fraction(f["time_base"])
        assert s.time_base == tb, (name, s.index)
        start = f.get("start_pts")
        assert (s.start_time.ticks if s.start_time is not None else None) == (
            None if start is None else int(start * tb * 10_000_000)), (name, s.index)
        duration = f.get("duration_ts")
        assert (s.duration.ticks if s.duration is not None else None) == (
            int(duration * tb * 10_000_000) if duration else None), (name, s.index)
        assert s.frame_count == (int(f["nb_frames"]) if int(f.get("nb_frames", 0) or 0) else None), (name, s.index)
        assert s.default == bool(f["disposition"]["default"]), (name, s.index)
        assert s.raw["default"] == int(s.default)
