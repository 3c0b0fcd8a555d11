"""Shared helpers of the Python package tests.

The runner (run-pytest.sh) points ORVI_LIBRARY at the build tree's library,
ORVI_FIXTURES at the generated media and PYTHONPATH at python/.
"""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

import orvi

FIXTURES = Path(os.environ.get("ORVI_FIXTURES", ""))
SOURCE_DIR = Path(__file__).resolve().parents[2]


def fixture(name: str) -> str:
    path = FIXTURES / name
    if not path.is_file():
        pytest.fail(f"fixture {name} missing from {FIXTURES} (set ORVI_FIXTURES)")
    return str(path)


def needs(*functions: str) -> pytest.MarkDecorator:
    """Skips a test while the loaded library lacks one of the functions."""
    missing = [f for f in functions if not orvi.library().has(f)]
    return pytest.mark.skipif(bool(missing), reason=f"liborvi has no {', '.join(missing)} yet")


def ffmpeg(*args: str) -> bytes:
    """Runs ffmpeg quietly and returns what it wrote to stdout."""
    exe = shutil.which("ffmpeg")
    if exe is None:
        pytest.fail("ffmpeg is needed by the tests")
    return subprocess.run(
        [exe, "-nostdin", "-hide_banner", "-loglevel", "error", *args],
        check=True,
        stdout=subprocess.PIPE,
    ).stdout


def ffprobe_start(path: str | Path) -> float:
    """The source's start in seconds as ffprobe gives it (before 0 where
    the muxer keeps AAC's priming there, as FFmpeg 7's does)."""
    exe = shutil.which("ffprobe")
    if exe is None:
        pytest.fail("ffprobe is needed by the tests")
    out = subprocess.run(
        [exe, "-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0", str(path)],
        check=True,
        stdout=subprocess.PIPE,
        text=True,
    ).stdout.strip()
    return float(out) if out and out != "N/A" else 0.0


class Recorder(orvi.Backend):
    """A sink whose clock follows the audio written, as a device's would:
    it keeps every presentation time and every audio sample."""

    name = "recorder"

    def __init__(self) -> None:
        self.pts: list[orvi.Time] = []
        self.durations: list[orvi.Time] = []
        self.audio = bytearray()
        self.frames = 0
        self.rate = 0
        self.channels = 0
        self.end: float | None = None
        self.configures: list[tuple[int, int, int, str]] = []
        self.flushes = 0
        self.discontinuities: list[orvi.Time] = []

    def video_present(self, frame, pts, duration):  # type: ignore[no-untyped-def]
        self.pts.append(pts)
        self.durations.append(duration)

    def audio_configure(self, sample_rate, channels, sample_format, layout):  # type: ignore[no-untyped-def]
        self.rate, self.channels = sample_rate, channels
        self.configures.append((sample_rate, channels, sample_format, layout))

    def audio_write(self, data, frames, pts):  # type: ignore[no-untyped-def]
        self.audio += data
        self.frames += frames
        if pts is not None:
            self.end = pts + frames / self.rate

    def audio_clock(self):  # type: ignore[no-untyped-def]
        return self.end

    def audio_flush(self):  # type: ignore[no-untyped-def]
        self.flushes += 1
        self.end = None

    def audio_discontinuity(self, position):  # type: ignore[no-untyped-def]
        self.discontinuities.append(position)


def play_to_end(player: orvi.Player, limit: int = 100000) -> None:
    player.play()
    for _ in range(limit):
        if player.pump(0) == 2:
            return
    pytest.fail("playback did not reach the end")
