"""Plays a clip to its end from Python, as `orvi play CLIP --budget 0` does.
Usage: python-play.py fake|backend CLIP. "fake" drives the built-in fake
backend (the binding's own cost); "backend" plays into a backend written in
Python whose clock follows the audio written, and prints the slot calls."""

import sys

import orvi


class Sink(orvi.Backend):
    name = "python-sink"

    def __init__(self) -> None:
        self.frames = 0
        self.writes = 0
        self.clock_calls = 0
        self.rate = 48000
        self.end = None

    def video_present(self, frame, pts, duration):
        self.frames += 1

    def audio_configure(self, sample_rate, channels, sample_format, layout):
        self.rate = sample_rate

    def audio_write(self, data, frames, pts):
        self.writes += 1
        if pts is not None:
            self.end = pts + frames / self.rate

    def audio_clock(self):
        self.clock_calls += 1
        return self.end

    def audio_flush(self):
        self.end = None


def main() -> int:
    mode, path = sys.argv[1], sys.argv[2]
    with orvi.open(path) as player:
        sink = None
        if mode == "fake":
            player.install_fake()
        else:
            sink = Sink()
            player.install_backend(sink)
        player.play()
        while player.pump(0) != 2:
            pass
        if sink is not None:
            print(f"frames {sink.frames} writes {sink.writes} clock_calls {sink.clock_calls}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
