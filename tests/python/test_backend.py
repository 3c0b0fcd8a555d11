"""Backends written in Python: what reaches each slot, exceptions raised in
slots, lifetimes of tables and views, hardware decoding through Python."""

from __future__ import annotations

import gc
from fractions import Fraction

import pytest

import orvi

from conftest import Recorder, ffmpeg, fixture, play_to_end


def packed_planes(frame: orvi.VideoFrame) -> bytes:
    """The yuv420p planes of a frame without their row padding."""
    out = bytearray()
    for plane, stride, (w, h) in zip(
        frame.planes, frame.linesizes, [(frame.width, frame.height)] + [((frame.width + 1) // 2, (frame.height + 1) // 2)] * 2
    ):
        for row in range(h):
            out += plane[row * stride : row * stride + w]
    return bytes(out)


class Copier(Recorder):
    """Keeps a packed copy of every frame."""

    def __init__(self) -> None:
        super().__init__()
        self.pictures: list[bytes] = []
        self.formats: set[str | None] = set()

    def video_present(self, frame, pts, duration):  # type: ignore[no-untyped-def]
        super().video_present(frame, pts, duration)
        self.formats.add(frame.pix_fmt)
        self.pictures.append(packed_planes(frame))


def test_every_frame_and_all_the_audio_arrive():
    with orvi.open(fixture("av.mkv")) as p:
        fake = p.install_fake()
        play_to_end(p)
        fake_pts = fake.log["frames"]
    sink = Copier()
    with orvi.open(fixture("av.mkv")) as p:
        p.install_backend(sink)
        assert p.backend_name == "recorder"
        play_to_end(p)
        assert p.status.presented == 50 and p.status.dropped == 0
    assert [t.ticks for t in sink.pts] == fake_pts
    assert all(d.ticks == 400_000 for d in sink.durations)
    assert sink.configures == [(48000, 1, 3, "mono")] and sink.formats == {"yuv420p"}
    # The pixels and the samples are exactly those ffmpeg decodes.
    frames = ffmpeg("-i", fixture("av.mkv"), "-map", "0:v", "-fps_mode", "passthrough", "-f", "rawvideo", "-")
    size = 160 * 120 * 3 // 2
    assert len(frames) == 50 * size
    assert sink.pictures == [frames[i * size : (i + 1) * size] for i in range(50)]
    pcm = ffmpeg("-i", fixture("av.mkv"), "-map", "0:a", "-f", "f32le", "-")
    assert sink.frames * 4 == len(pcm) and bytes(sink.audio) == pcm


def test_audio_write_alone_gets_exactly_the_samples():
    class Writer(orvi.Backend):
        def __init__(self) -> None:
            self.samples = bytearray()

        def audio_write(self, data, frames, pts):  # type: ignore[no-untyped-def]
            assert len(data) == 2 * frames  # stereo, interleaved
            self.samples += data

    sink = Writer()
    with orvi.open(fixture("aac44_stereo.mkv")) as p:
        p.install_backend(sink)
        p.set_rate(8)  # no audio_clock: the system clock drives playback
        p.play_to_end(budget_ms=20)
    assert bytes(sink.samples) == ffmpeg("-i", fixture("aac44_stereo.mkv"), "-f", "f32le", "-")


def test_an_exception_in_a_slot_is_raised_by_the_pump_that_ran_it():
    class Boom(Exception):
        pass

    class Faulty(Recorder):
        def video_present(self, frame, pts, duration):  # type: ignore[no-untyped-def]
            super().video_present(frame, pts, duration)
            if len(self.pts) == 10:
                raise Boom(f"frame at {pts}")

    sink = Faulty()
    with orvi.open(fixture("av.mkv")) as p:
        p.install_backend(sink)
        p.play()
        with pytest.raises(Boom, match="frame at 0.381") as info:
            for _ in range(10000):
                p.pump(0)
        # The traceback runs through the slot.
        assert any(f.name == "video_present" for f in __import__("traceback").extract_tb(info.value.__traceback__))
        # The player carries on afterwards.
        while p.pump(0) != 2:
            pass
        assert p.status.presented == 50


@pytest.mark.parametrize("slot", ["audio_clock", "audio_write", "audio_configure"])
def test_exceptions_from_audio_slots_surface(slot):
    def fail(*args):  # type: ignore[no-untyped-def]
        raise LookupError(slot)

    sink = orvi.Backend()
    setattr(sink, slot, fail)  # a slot set on the instance counts as overridden
    with orvi.open(fixture("av.mkv")) as p:
        p.install_backend(sink)
        with pytest.raises(LookupError, match=slot) as info:
            p.play()  # reads the clock
            while p.pump(0) != 2:
                pass
        assert info.value.args == (slot,)


def test_later_exceptions_of_the_same_call_are_counted():
    class Faulty(Recorder):
        def audio_write(self, data, frames, pts):  # type: ignore[no-untyped-def]
            super().audio_write(data, frames, pts)
            raise RuntimeError(f"write {self.frames}")

    sink = Faulty()
    with orvi.open(fixture("av.mkv")) as p:
        p.install_backend(sink)
        p.play()
        with pytest.raises(RuntimeError) as info:
            p.pump(0)
        writes = sink.frames // 1024
        assert writes > 1 and str(info.value) == "write 1024"
        assert info.value.__notes__ == [
            f"{writes - 1} more exception(s) were raised in callbacks during the same call",
            "pump() answered 0 (work done)",
        ]


def test_exceptions_surface_from_the_call_that_ran_the_slot():
    class Faulty(Recorder):
        def audio_flush(self):  # type: ignore[no-untyped-def]
            raise KeyError("flush")

        def hw_probe(self, desc):  # type: ignore[no-untyped-def]
            raise ValueError(desc.codec_name)

    with orvi.open(fixture("av.mkv")) as p:
        p.install_backend(Faulty())
        with pytest.raises(KeyError, match="flush") as info:
            p.seek(1.0)
        # The same slot failing the same way again is counted, not raised.
        p.flush()
        assert p.callback_errors == {"audio_flush: KeyError": 1}
        assert info.value.__notes__[-1] == "orvi: raised again 1 time(s) by audio_flush; not raised again"
        with pytest.raises(ValueError, match="h264"):
            p.codec_supported("h264")


def test_close_is_refused_inside_a_slot():
    class Closer(Recorder):
        player: orvi.Player

        def video_present(self, frame, pts, duration):  # type: ignore[no-untyped-def]
            self.player.close()

    sink = Closer()
    with orvi.open(fixture("av.mkv")) as p:
        sink.player = p
        p.install_backend(sink)
        p.play()
        with pytest.raises(orvi.InvalidError, match="inside a backend slot"):
            while p.pump(0) != 2:
                pass
        assert not p.closed
        p.seek(0)
    assert p.closed


def test_slots_may_query_but_not_change_the_player():
    class Curious(Recorder):
        player: orvi.Player
        seen: list[tuple[orvi.Time, int]] = []

        def video_present(self, frame, pts, duration):  # type: ignore[no-untyped-def]
            super().video_present(frame, pts, duration)
            self.seen.append((self.player.clock, self.player.status.presented))
            if len(self.pts) == 5:
                self.player.seek(0)

    sink = Curious()
    with orvi.open(fixture("av.mkv")) as p:
        sink.player = p
        p.install_backend(sink)
        p.play()
        with pytest.raises(orvi.InvalidError, match="not allowed from inside the video_present callback"):
            while p.pump(0) != 2:
                pass
        assert p.epoch == 0  # the seek was refused
        while p.pump(0) != 2:
            pass
    assert len(sink.seen) == 50 and sink.seen[0][1] == 0


def test_views_are_released_after_the_call():
    class Keeper(Recorder):
        frame = plane = kept_audio = None

        def video_present(self, frame, pts, duration):  # type: ignore[no-untyped-def]
            if self.frame is None:
                self.frame, self.plane = frame, frame.planes[0]
                assert self.plane[0] >= 0 and self.plane.readonly

        def audio_write(self, data, frames, pts):  # type: ignore[no-untyped-def]
            super().audio_write(data, frames, pts)
            if self.kept_audio is None:
                self.kept_audio = data
                assert data.format == "f" and len(data) == frames * self.channels

    sink = Keeper()
    with orvi.open(fixture("av.mkv")) as p:
        p.install_backend(sink)
        play_to_end(p)
    with pytest.raises(ValueError):
        sink.frame.planes
    with pytest.raises(ValueError):
        sink.plane[0]
    with pytest.raises(ValueError):
        sink.kept_audio[0]


def test_the_table_lives_as_long_as_the_player():
    seen = []

    class Counter(Recorder):
        def video_present(self, frame, pts, duration):  # type: ignore[no-untyped-def]
            seen.append(pts)

    with orvi.open(fixture("av.mkv")) as p:
        p.install_backend(Counter())  # no reference kept by the test
        gc.collect()
        play_to_end(p)
        # Replacing the table keeps the old one alive too.
        p.install_fake()
        gc.collect()
        p.seek(0)
        play_to_end(p)
    assert len(seen) == 50


@pytest.mark.parametrize("abi, calls", [(1, 0), (2, 1)])
def test_abi_one_gets_no_discontinuity(abi, calls):
    sink = Recorder()
    sink.abi = abi
    with orvi.open(fixture("seek.mkv")) as p:
        p.install_backend(sink)
        p.seek(2.5)
        assert p.status.backend_abi == abi
    assert sink.flushes == 1
    assert [t.ticks for t in sink.discontinuities] == [25_000_000] * calls


def test_a_refused_table_leaves_the_previous_one():
    bad = Recorder()
    bad.abi = 3
    with orvi.open(fixture("av.mkv")) as p:
        p.install_fake()
        with pytest.raises(orvi.UnsupportedError, match="backend abi 3 not in 1..2") as info:
            p.install_backend(bad)
        assert info.value.code == orvi.ERR_UNSUPPORTED and p.backend_name == "fake"
        with pytest.raises(TypeError):
            p.install_backend(object())  # type: ignore[arg-type]


def test_hdr_metadata_arrives():
    class Hdr(orvi.Backend):
        def __init__(self) -> None:
            self.records: list[orvi.Hdr] = []
            self.formats: set[str | None] = set()

        def video_set_hdr(self, hdr):  # type: ignore[no-untyped-def]
            self.records.append(hdr)

        def video_present(self, frame, pts, duration):  # type: ignore[no-untyped-def]
            self.formats.add(frame.pix_fmt)
            assert len(frame.planes[0]) == frame.linesizes[0] * frame.height

    sink = Hdr()
    with orvi.open(fixture("pq.mkv")) as p:
        p.install_backend(sink)
        play_to_end(p)
    assert sink.records and sink.formats == {"yuv420p10le"}
    hdr = sink.records[0]
    assert hdr.present and hdr.transfer_code == 1 and hdr.has_mastering and hdr.has_cll
    assert hdr.prim_x == (34000, 13250, 7500) and (hdr.wp_x, hdr.wp_y) == (15635, 16450)
    assert (hdr.max_lum, hdr.min_lum, hdr.max_cll, hdr.max_fall) == (10_000_000, 1, 1000, 400)


class PyDecoder(orvi.Backend):
    """A "hardware" decoder in Python: it hands out one frame per packet,
    timed from the packet, and fails the submit of packet `fail_at`."""

    name = "py-hw"

    def __init__(self, fail_at: int = 0) -> None:
        self.fail_at = fail_at
        self.submitted = 0
        self.opened: list[orvi.StreamDesc] = []
        self.closed = 0
        self.freed: list[orvi.HwFrame] = []
        self.received = 0
        self.presented: list[type] = []
        self.end: float | None = None

    def hw_probe(self, desc):  # type: ignore[no-untyped-def]
        return desc.codec_name == "h264"

    def hw_open(self, desc):  # type: ignore[no-untyped-def]
        self.opened.append(desc)
        return {"desc": desc, "queue": [], "flushed": False}

    def hw_submit(self, decoder, data, pts, dts, keyframe):  # type: ignore[no-untyped-def]
        self.submitted += 1
        if self.submitted == self.fail_at:
            return -1
        assert len(data) > 0 and pts is not None
        decoder["queue"].append((decoder["desc"].ticks(pts), keyframe))
        return 0

    def hw_receive(self, decoder):  # type: ignore[no-untyped-def]
        if decoder["queue"]:
            ticks, key = decoder["queue"].pop(0)
            self.received += 1
            return orvi.HwFrame({"key": key}, 160, 120, 0, ticks)
        return -1 if decoder["flushed"] else None

    def hw_flush(self, decoder):  # type: ignore[no-untyped-def]
        decoder["flushed"] = True

    def hw_close(self, decoder):  # type: ignore[no-untyped-def]
        self.closed += 1

    def hw_frame_free(self, frame):  # type: ignore[no-untyped-def]
        self.freed.append(frame)

    def video_present(self, frame, pts, duration):  # type: ignore[no-untyped-def]
        self.presented.append(type(frame))
        if isinstance(frame, orvi.HwFrame):
            assert frame.pts == pts and frame.width == 160 and "key" in frame.handle

    def audio_write(self, data, frames, pts):  # type: ignore[no-untyped-def]
        if pts is not None:
            self.end = pts + frames / 48000

    def audio_clock(self):  # type: ignore[no-untyped-def]
        return self.end


def test_hardware_decoding_in_python():
    dec = PyDecoder()
    with orvi.open(fixture("av.mkv")) as p:
        p.install_backend(dec)
        assert p.codec_supported("h264") == 2
        play_to_end(p)
        status = p.status
        assert status.hw_frames == 50 and status.sw_frames == 0 and status.fallbacks == []
    (desc,) = dec.opened
    assert (desc.codec_name, desc.width, desc.height, desc.time_base) == ("h264", 160, 120, Fraction(1, 1000))
    assert desc.extradata[:1] == b"\x01"  # avcC
    assert dec.presented == [orvi.HwFrame] * 50
    assert dec.received == 50 and len(dec.freed) == 50 and dec.closed == 1


def test_a_failing_python_decoder_falls_back_to_software():
    dec = PyDecoder(fail_at=10)
    with orvi.open(fixture("av.mkv")) as p:
        p.install_backend(dec)
        play_to_end(p)
        (fallback,) = p.status.fallbacks
        assert (fallback.stream, fallback.reason) == (0, 3)
        assert p.status.decoders[0].software
    assert orvi.HwFrame in dec.presented and orvi.VideoFrame in dec.presented
    assert dec.closed == 1 and len(dec.freed) == dec.received


def test_a_second_thread_inside_the_same_player_raises_instead_of_crashing():
    import threading

    inside, release = threading.Event(), threading.Event()

    class Holding(Recorder):
        def video_present(self, frame, pts, duration):  # type: ignore[no-untyped-def]
            super().video_present(frame, pts, duration)
            if len(self.pts) == 3:
                inside.set()
                release.wait(10)  # hang guard

    sink = Holding()
    errors: list[BaseException] = []
    with orvi.open(fixture("av.mkv")) as p:
        p.install_backend(sink)
        p.play()

        def run() -> None:
            try:
                while p.pump(0) != 2:
                    pass
            except BaseException as e:  # pragma: no cover - reported below
                errors.append(e)

        worker = threading.Thread(target=run)
        worker.start()
        try:
            assert inside.wait(10)
            for call in (lambda: p.pump(0), lambda: p.status, lambda: p.seek(0), lambda: p.close()):
                with pytest.raises(orvi.BusyError, match="one thread at a time") as info:
                    call()
                assert isinstance(info.value, orvi.Error) and isinstance(info.value, RuntimeError)
        finally:
            release.set()
            worker.join(30)
        assert not worker.is_alive() and errors == []
        assert len(sink.pts) == 50 and not p.closed
        p.status  # free again once the other thread is out


def test_a_slot_that_always_raises_is_raised_once_and_the_pump_still_answers():
    class Blind(Recorder):
        kind: type[Exception] = OSError

        def video_present(self, frame, pts, duration):  # type: ignore[no-untyped-def]
            super().video_present(frame, pts, duration)
            raise self.kind("display gone")

    sink = Blind()
    with orvi.open(fixture("av.mkv")) as p:
        p.install_backend(sink)
        p.play()
        answers = []
        with pytest.raises(OSError, match="display gone") as info:
            while True:
                answers.append(p.pump(0))
        for _ in range(100000):
            answers.append(p.pump(0))
            if answers[-1] == 2:
                break
        assert answers[-1] == 2 and set(answers) <= {0, 1, 2}
        assert len(sink.pts) == 50
        assert p.callback_errors == {"video_present: OSError": 49}
        assert info.value.__notes__[-1] == "orvi: raised again 49 time(s) by video_present; not raised again"
        # Another kind from the same slot is news, and raised.
        sink.kind = LookupError
        p.seek(0)
        with pytest.raises(LookupError):
            while p.pump(0) != 2:
                pass


def test_a_backend_refusing_pcm_is_asked_once_and_the_video_plays_on():
    class NoSound(Recorder):
        def audio_configure(self, sample_rate, channels, sample_format, layout):  # type: ignore[no-untyped-def]
            super().audio_configure(sample_rate, channels, sample_format, layout)
            return False

    sink = NoSound()
    with orvi.open(fixture("av.mkv")) as p:
        p.install_backend(sink)
        p.play()
        errors = []
        for _ in range(100000):
            try:
                if p.pump(0) == 2:
                    break
            except orvi.AudioConfigError as e:
                errors.append(e)
        assert [e.message for e in errors] == ["pump: stream 1: audio_configure refused 48000 Hz mono"]
        assert sink.configures == [(48000, 1, 3, "mono")] and sink.frames == 0
        assert len(sink.pts) == 50 and p.status.presented == 50
