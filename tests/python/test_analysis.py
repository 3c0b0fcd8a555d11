"""Frames and audio in a loop: every frame once, in order, exactly as ffmpeg
decodes it, with its time; ranges; conversion; both iterators together;
the player put back afterwards; NumPy and Pillow when they are there."""

from __future__ import annotations

import shutil
import subprocess

import pytest

import orvi

from conftest import Recorder, ffmpeg, ffprobe_start, fixture

# Containers and codecs: H.264 in Matroska, MP4 and MPEG-TS, MPEG-4 with
# B-frames, VP9, MPEG-2, variable frame rate, anamorphic, 12-bit HEVC.
CLIPS = [
    "av.mkv", "av.mp4", "av.ts", "seek.mkv", "mpeg4_b.avi", "vp9.webm", "qa_gop12.mpg", "vfr.mp4",
    "anamorphic.mkv", "hevc_yuv420p12le.mkv",
]
AUDIO_CLIPS = ["av.mkv", "av.mp4", "av.ts", "aac44_stereo.mkv", "seek.mkv", "pcm48_mono.mkv"]


def packed(frame: orvi.Picture) -> bytes:
    return b"".join(frame.plane(i) for i in range(len(frame.planes)))


def ffprobe_times(path: str) -> list[float | None]:
    """The best-effort time of every frame of the first video stream (None
    where ffprobe has none)."""
    exe = shutil.which("ffprobe")
    assert exe, "ffprobe is needed by the tests"
    out = subprocess.run(
        [exe, "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=best_effort_timestamp_time",
         "-of", "csv=p=0", path],
        check=True, stdout=subprocess.PIPE, text=True,
    ).stdout
    return [None if "N/A" in line else float(line.strip(",")) for line in out.split()]


@pytest.mark.parametrize("name", CLIPS)
def test_frames_are_those_ffmpeg_decodes_with_their_times(name):
    path = fixture(name)
    with orvi.open(path) as p:
        frames = list(p.frames())
    reference = ffmpeg("-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo", "-")
    times = ffprobe_times(path)
    assert len(frames) == len(times) > 0
    assert [f.index for f in frames] == list(range(len(frames)))
    assert b"".join(packed(f) for f in frames) == reference
    start = ffprobe_start(path)
    assert all(t is None or abs(f.pts - (t - start)) < 2e-6 for f, t in zip(frames, times)), name
    assert [f.pts for f in frames] == sorted(f.pts for f in frames)
    assert all(f.duration > 0 for f in frames)


@pytest.mark.parametrize("name, start, end", [("seek.mkv", 2.0, 3.5), ("av.ts", 0.5, 1.0), ("seek.mkv", 5.5, None)])
def test_a_range_gives_the_frames_inside_it(name, start, end):
    with orvi.open(fixture(name)) as p:
        every = list(p.frames())
        part = list(p.frames(start=start, end=end))
    inside = [f for f in every if f.pts >= start and (end is None or f.pts < end)]
    assert [f.pts.ticks for f in part] == [f.pts.ticks for f in inside] and part
    assert [packed(f) for f in part] == [packed(f) for f in inside]
    assert part[0].index == 0


@pytest.mark.parametrize("name", AUDIO_CLIPS)
def test_audio_is_every_sample_ffmpeg_decodes(name):
    path = fixture(name)
    with orvi.open(path) as p:
        blocks = list(p.audio())
        stream = p.stream(p.selected.audio or 0)
    assert b"".join(b.data for b in blocks) == ffmpeg("-i", path, "-map", "0:a:0", "-f", "f32le", "-ac",
                                                       str(stream.channels), "-")
    assert {(b.rate, b.channels) for b in blocks} == {(stream.sample_rate, stream.channels)}
    assert all(len(b.floats) == b.samples * b.channels for b in blocks)
    times = [b.pts for b in blocks if b.pts is not None]
    assert times == sorted(times)


def test_an_audio_range_is_cut_at_its_end():
    with orvi.open(fixture("seek.mkv")) as p:
        blocks = list(p.audio(start=1.0, end=2.5))
    assert blocks and blocks[0].pts is not None and abs(blocks[0].pts - 1.0) < 0.001
    last = blocks[-1]
    assert last.pts is not None and abs(last.pts + last.duration - 2.5) < 1 / last.rate + 1e-7


@pytest.mark.parametrize("name", ["ffv1_flac.nut", "seek.mkv"])
def test_frames_and_audio_together_give_what_each_gives_alone(name):
    with orvi.open(fixture(name)) as p:
        frames = [f.pts.ticks for f in p.frames()]
        audio = {b.pts.ticks: b.data for b in p.audio() if b.pts is not None}
        got_frames: list[int] = []
        got_audio: list[orvi.AudioBlock] = []
        video_iter = p.frames()
        got_frames += [next(video_iter).pts.ticks for _ in range(10)]
        for block in p.audio():  # the audio joins late, then both go in step
            got_audio.append(block)
            frame = next(video_iter, None)
            if frame is not None:
                got_frames.append(frame.pts.ticks)
        got_frames += [f.pts.ticks for f in video_iter]
    assert got_frames == frames
    # The joining starts both again from the start (a seek to 0, where the
    # sound starts with the picture): the blocks come at the same times, and
    # FLAC's decode to the same samples (AAC's noise substitution draws
    # other noise after a seek). Matroska's times only to its millisecond:
    # after a seek the samples are counted from a block's rounded time.
    got_times = [b.pts.ticks for b in got_audio if b.pts is not None]
    want_times = [t for t in audio if t >= frames[0]]
    precision = 0 if name.endswith(".nut") else 10000
    assert len(got_times) == len(want_times)
    assert all(abs(got - want) <= precision for got, want in zip(got_times, want_times)), (got_times, want_times)
    if name.endswith(".nut"):
        assert all(audio[b.pts.ticks] == b.data for b in got_audio if b.pts is not None)


def test_the_player_is_put_back_afterwards():
    sink = Recorder()
    with orvi.open(fixture("av.mkv"), drop_ms=80) as p:
        p.install_backend(sink)
        p.select(audio=None)
        first = next(iter(p.frames(pix_fmt="gray")))
        assert first.pix_fmt == "gray" and len(first.plane(0)) == 160 * 120
        assert p.backend_name == "recorder" and p.selected == (0, None, None, None)
        assert p.config["drop_ms"] == 80 and not p.playing
        assert sink.pts == []  # the sink saw nothing of the analysis
        # Playing on from where the frames left off.
        p.seek(0)
        p.play_to_end(budget_ms=0)
        assert len(sink.pts) == 50
    with orvi.open(fixture("av.mkv")) as p:
        fake = p.install_fake()
        assert sum(1 for _ in p.frames()) == 50
        assert p.backend_name == "fake" and fake.log["presented"] == 0


def test_a_converted_frame_is_ffmpegs_conversion():
    path = fixture("av.mkv")
    with orvi.open(path) as p:
        frames = list(p.frames(pix_fmt="rgb24"))
        again = [f.reformat("rgb24") for f in p.frames(end=0.2)]
    reference = ffmpeg("-i", path, "-map", "0:v", "-fps_mode", "passthrough", "-sws_flags", "bilinear",
                       "-f", "rawvideo", "-pix_fmt", "rgb24", "-")
    assert len(frames) == 50 and {f.pix_fmt for f in frames} == {"rgb24"}
    assert b"".join(packed(f) for f in frames) == reference
    assert [packed(f) for f in again] == [packed(f) for f in frames[: len(again)]]


def test_bad_arguments_are_refused_before_anything_runs():
    with orvi.open(fixture("av.mkv")) as p:
        with pytest.raises(orvi.InvalidError, match="stream 1 is not video"):
            p.frames(stream=1)
        with pytest.raises(orvi.RangeError, match="no stream 7"):
            p.audio(stream=7)
        with pytest.raises(ValueError, match="unknown pixel format"):
            p.frames(pix_fmt="no-such-format")
        with pytest.raises(orvi.InvalidError, match="end is before the start"):
            p.frames(start=1, end=0.5)
        assert p.backend_name == ""
    with orvi.open(fixture("aac44_stereo.mkv")) as p:
        with pytest.raises(orvi.InvalidError, match="no video stream"):
            p.frames()


def test_mean_luma_with_numpy():
    np = pytest.importorskip("numpy", reason="NumPy is optional (python3-numpy)")
    path = fixture("av.mkv")
    yuv420 = ffmpeg("-i", path, "-map", "0:v", "-fps_mode", "passthrough", "-f", "rawvideo", "-")
    expected = np.frombuffer(yuv420, np.uint8).reshape(-1, 120 * 160 * 3 // 2)[:, : 120 * 160].mean(axis=1)
    with orvi.open(path) as p:
        means = [frame.to_ndarray()[:120].mean() for frame in p.frames()]  # yuv420p: the luma rows first
        rgb = next(iter(p.frames(pix_fmt="rgb24"))).to_ndarray()
        block = next(iter(p.audio())).to_ndarray()
        yuv = next(iter(p.frames())).to_ndarray()
    assert np.allclose(means, expected)
    assert rgb.shape == (120, 160, 3) and rgb.dtype == np.uint8
    assert yuv.shape == (180, 160)
    assert block.dtype == np.float32 and block.shape == (1024, 1)


def test_frames_as_pillow_images():
    image_mod = pytest.importorskip("PIL.Image", reason="Pillow is optional (python3-pil)")
    with orvi.open(fixture("av.mkv")) as p:
        frame = next(iter(p.frames()))
        image = frame.to_image()
        grab = p.grab_image(0).to_image()
    assert isinstance(image, image_mod.Image) and image.size == (160, 120) and image.mode == "RGB"
    assert image.tobytes() == packed(frame.reformat("rgb24"))
    assert grab.size == (160, 120) and grab.mode == "RGBA"
