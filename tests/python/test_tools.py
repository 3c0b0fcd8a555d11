"""Frame grabs, frame checksums and combine, compared with what ffmpeg makes."""

from __future__ import annotations

import json
import subprocess
from pathlib import Path

import pytest

import orvi

from conftest import ffmpeg, fixture, play_to_end, needs

W, H = 160, 120


def ffmpeg_rgba(path: str, seconds: float, size: tuple[int, int] = (W, H)) -> bytes:
    return ffmpeg(
        "-ss", str(seconds), "-i", path, "-frames:v", "1", "-sws_flags", "bilinear",
        "-vf", f"scale={size[0]}:{size[1]}", "-f", "rawvideo", "-pix_fmt", "rgba", "-",
    )


def mean_difference(a: bytes, b: bytes) -> float:
    assert len(a) == len(b)
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


@needs("orvi_grab_frame")
def test_grab_matches_ffmpegs_frame():
    with orvi.open(fixture("av.mkv")) as p:
        pixels = p.grab(1.0)
        assert len(pixels) == W * H * 4
        ours = mean_difference(pixels, ffmpeg_rgba(fixture("av.mkv"), 1.0))
        neighbour = mean_difference(pixels, ffmpeg_rgba(fixture("av.mkv"), 1.12))
        assert ours < 2.0 and neighbour > 2 * ours, (ours, neighbour)
        assert pixels[3::4] == b"\xff" * (W * H)  # opaque
        assert len(p.grab(1.0, size=(80, None))) == 80 * H * 4  # each side defaults on its own
        assert len(p.grab(1.0, size=80)) == 80 * 60 * 4  # the shape is kept
    with orvi.open(fixture("anamorphic.mkv")) as p:
        assert p.streams[0].sar == 2
        assert len(p.grab(0, size=160)) == 160 * 60 * 4  # shown twice as wide as stored


@needs("orvi_grab_frame")
def test_grab_puts_playback_back_and_refuses_cleanly():
    with orvi.open(fixture("seek.mkv")) as p:
        fake = p.install_fake()
        p.seek(2.0)
        epoch = p.epoch
        assert len(p.grab()) == W * H * 4  # at the clock
        assert p.epoch > epoch and abs(p.clock - 2.0) < 0.05
        play_to_end(p)
        assert fake.log["presented"] > 0
        with pytest.raises(orvi.Error):
            p.grab(60.0)  # beyond the end
        with pytest.raises(orvi.InvalidError):
            p.grab(-1.0)
        p.select(video=None)
        with pytest.raises(orvi.RangeError, match="grab: no video stream"):
            p.grab(1.0)


@needs("orvi_grab_frame_to_file")
def test_grab_to_file_writes_a_png_of_the_grab(tmp_path):
    out = tmp_path / "thumb.png"
    with orvi.open(fixture("av.mkv")) as p:
        assert p.grab_to_file(out, 1.0) == "png"
        pixels = p.grab(1.0)
        with pytest.raises(orvi.IoError, match="grab: cannot write"):
            p.grab_to_file(tmp_path / "missing" / "x.ppm", 1.0)
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert ffmpeg("-i", str(out), "-f", "rawvideo", "-pix_fmt", "rgba", "-") == pixels


@needs("orvi_framemd5", "orvi_framemd5_text")
def test_framemd5_equals_ffmpegs_text():
    theirs = ffmpeg("-i", fixture("av.mkv"), "-map", "0:v", "-f", "framemd5", "-").decode()
    with orvi.open(fixture("av.mkv")) as p:
        ours = p.framemd5()
        assert p.framemd5_text == ours

    assert ours == theirs
    assert len([line for line in ours.splitlines() if not line.startswith("#")]) == 50


@needs("orvi_framemd5")
def test_framemd5_converts_and_refuses():
    with orvi.open(fixture("av.mkv")) as p:
        lines = [line for line in p.framemd5(0, pix_fmt="rgb24").splitlines() if not line.startswith("#")]
        assert len(lines) == 50 and all(line.split(",")[4].strip() == str(W * H * 3) for line in lines)
        with pytest.raises(orvi.InvalidError, match="^framemd5: stream 1 is not video$"):
            p.framemd5(1)  # audio
        with pytest.raises(orvi.RangeError, match="^framemd5: "):
            p.framemd5(2)
        with pytest.raises(orvi.InvalidError, match='^framemd5: unknown pixel format "no-such-format"$'):
            p.framemd5(0, pix_fmt="no-such-format")


def probe_streams(path: Path) -> list[dict[str, str]]:
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,sample_rate", "-of", "json", str(path)],
        check=True, capture_output=True, text=True,
    ).stdout
    return json.loads(out)["streams"]


@needs("orvi_combine", "orvi_combine_last_error")
def test_combine_copies_video_and_audio(tmp_path):
    out = tmp_path / "combined.mkv"
    orvi.combine(fixture("av.mkv"), fixture("aac44_stereo.mkv"), out)
    streams = probe_streams(out)
    assert [(s["codec_type"], s["codec_name"]) for s in streams] == [("video", "h264"), ("audio", "aac")]
    assert streams[1]["sample_rate"] == "44100"
    with pytest.raises(orvi.RangeError, match="no audio in .*late_start.mkv"):
        orvi.combine(fixture("av.mkv"), fixture("late_start.mkv"), tmp_path / "x.mkv")
    with pytest.raises(orvi.IoError, match="cannot write"):
        orvi.combine(fixture("av.mkv"), fixture("av.mkv"), tmp_path / "no" / "dir.mkv")


def test_a_grab_at_or_past_the_last_frame_is_a_range_error():
    with orvi.open(fixture("av.mkv")) as p:
        last = list(p.frames())[-1].pts
        assert len(p.grab(last)) == W * H * 4
        for at in (last + 0.001, p.duration, 60):
            with pytest.raises(orvi.RangeError, match="ends before"):
                p.grab(at)
            with pytest.raises(IndexError):
                p.grab_to_file("/tmp/never-written.png", at)


@pytest.mark.parametrize("size, shape", [(None, (W, H)), ((80, 60), (80, 60)), (80, (80, 60)), ((None, 30), (W, 30))])
def test_grab_image_knows_its_size(size, shape):
    with orvi.open(fixture("av.mkv")) as p:
        image = p.grab_image(1.0, size=size)
        assert (image.width, image.height) == shape and image.pix_fmt == "rgba"
        assert image.planes[0] == p.grab(1.0, size=size) and image.linesizes == (shape[0] * 4,)
