"""Subtitle cues as records, windows, the next-cue walk, delay, overrides,
external files and overlays handed to a Python backend."""

from __future__ import annotations

import io
from pathlib import Path

import pytest

import orvi

from conftest import Recorder, fixture, needs, play_to_end

# The subtitle stream of rich.mkv: "First line" 0.5-1.5 s and "Second line"
# 2.0-2.8 s, both 21 ms later in the file (the muxer delays every stream by
# the video's start).
SUB = 2
FIRST = 5_210_000


@needs("orvi_sub_count", "orvi_sub_index_at", "orvi_sub_json", "orvi_sub_text")
def test_cues_are_records_with_exact_times():
    with orvi.open(fixture("rich.mkv")) as p:
        assert p.cue_count == 2
        first, second = p.cues()
        assert (first.stream, first.index, first.ordinal, first.kind) == (SUB, 0, 0, "text")
        assert (first.start.ticks, first.end.ticks) == (FIRST, FIRST + 10_000_000)
        assert "First line" in first.text and "Second line" in second.ass
        assert (second.index, second.ordinal) == (1, 1) and second.start.ticks == FIRST + 15_000_000
        assert p.cues(SUB) == [first, second] and p.cues(0) == []
        assert p.cue(1) == second and p.cue_text(0) == first.text
        with pytest.raises(orvi.RangeError):
            p.cue(2)
        assert p.cue_text(5) == ""


@needs("orvi_sub_peek_window", "orvi_next_subtitle", "orvi_set_subtitle_delay", "orvi_subtitle_delay")
def test_windows_walks_and_delay():
    with orvi.open(fixture("rich.mkv")) as p:
        p.select(sub_primary=SUB)
        window = p.cue_window(0, 3)  # scans first
        assert [(c.index, c.text) for c in window] == [(0, "First line"), (1, "Second line")]
        assert p.cue_window(orvi.Time(FIRST + 10_000_000), 1.9) == []  # starting at a cue's end misses it
        with pytest.raises(orvi.InvalidError):
            p.cue_window(2, 1)
        assert [c.text for c in iter(p.next_cue, None)] == ["First line", "Second line"]
        assert p.next_cue() is None
        p.seek(1.8)
        assert [c.start.ticks for c in iter(p.next_cue, None)] == [FIRST + 15_000_000]
        p.subtitle_delay = 0.25
        assert p.subtitle_delay.ticks == 2_500_000
        assert p.cue_window(0, 3)[0].start.ticks == FIRST + 2_500_000
        p.subtitle_delay = 7000
        assert p.subtitle_delay == 600
    with orvi.open(fixture("av.mkv")) as p:
        with pytest.raises(orvi.RangeError):
            p.cue_window(0, 1)  # no subtitle stream selected


@needs("orvi_sub_set_cue_override", "orvi_sub_clear_overrides", "orvi_sub_peek_window")
def test_overrides():
    with orvi.open(fixture("rich.mkv")) as p:
        p.select(sub_primary=SUB)
        p.set_cue_override(SUB, 1, "Line one\nLine two")
        assert p.cue_window(2.5, 2.5)[0].override == "Line one\\NLine two"
        with pytest.raises(orvi.InvalidError):
            p.set_cue_override(None, 0, "x" * 8193)
        with pytest.raises(orvi.RangeError):
            p.set_cue_override(SUB, 5, "nope")
        assert p.clear_overrides() == 1 and p.clear_overrides(SUB) == 0
        with pytest.raises(orvi.RangeError):
            p.clear_overrides(1)  # audio


@needs("orvi_add_external_subtitle", "orvi_add_external_subtitle_io", "orvi_sub_count")
def test_external_subtitles_by_path_and_file_object():
    srt = Path(fixture("subs.srt"))
    with orvi.open(fixture("av.mkv")) as p:
        by_path = p.add_subtitle(srt)
        by_file = p.add_subtitle(io.BytesIO(srt.read_bytes()), name="other.srt")
        assert (by_path, by_file) == (2, 3)
        streams = p.streams
        assert streams[2].external and streams[2].file == "subs.srt" and streams[3].file == "other.srt"
        assert [c.text.strip() for c in p.cues(3)] == ["First line", "Second line"]
        with pytest.raises(orvi.OpenError):
            p.add_subtitle(fixture("garbage.bin"))


class Overlays(orvi.Backend):
    def __init__(self) -> None:
        self.images: list[tuple[int, int, int, int, int, orvi.Time, int]] = []
        self.clears = 0

    def subtitle_overlay(self, rgba, width, height, stride, x, y, start, duration):  # type: ignore[no-untyped-def]
        assert len(rgba) == height * stride
        drawn = sum(1 for a in bytes(rgba)[3::4] if a)
        self.images.append((width, height, stride, x, y, start, drawn))

    def subtitle_clear(self):  # type: ignore[no-untyped-def]
        self.clears += 1


@needs("orvi_render_subtitle")
def test_text_cues_reach_the_overlay_slot():
    sink = Overlays()
    with orvi.open(fixture("rich.mkv")) as p:
        p.install_backend(sink)
        p.select(sub_primary=SUB)
        assert p.render_subtitle(1.0) is True
        assert p.render_subtitle(1.1) is False  # the same cue is already shown
        assert p.render_subtitle(1.6) is False
    (width, height, stride, x, y, start, drawn), = sink.images
    # Cropped to the line of text, inside the 160 x 120 frame.
    assert stride == width * 4 and start.ticks == FIRST
    assert 0 < width < 160 and 0 < height < 60 and x + width <= 160 and y + height <= 120
    assert drawn > 0 and sink.clears >= 1


@needs("orvi_render_subtitle")
def test_overlays_arrive_while_playing():
    class Playing(Recorder, Overlays):
        def __init__(self) -> None:
            Recorder.__init__(self)
            Overlays.__init__(self)
            self.events: list[object] = []

        def subtitle_overlay(self, rgba, width, height, stride, x, y, start, duration):  # type: ignore[no-untyped-def]
            super().subtitle_overlay(rgba, width, height, stride, x, y, start, duration)
            self.events.append((start.ticks, duration.ticks, self.end))

        def subtitle_clear(self):  # type: ignore[no-untyped-def]
            super().subtitle_clear()
            self.events.append("clear")

    sink = Playing()
    with orvi.open(fixture("rich.mkv")) as p:
        p.install_backend(sink)
        p.select(sub_primary=SUB)
        play_to_end(p)
    shown = [e for e in sink.events if e != "clear"]
    assert [(s, d) for s, d, _ in shown] == [(FIRST, 10_000_000), (FIRST + 15_000_000, 8_000_000)]
    # Each image comes once its cue has started, and goes before the next.
    assert all(clock is not None and clock >= s / 1e7 for s, _, clock in shown)
    assert sink.events[-1] == "clear" and sink.events.index(shown[1]) - sink.events.index(shown[0]) >= 2


def test_cue_text_of_mp4_timed_text_is_its_event_text():
    with orvi.open(fixture("subs_mov.mp4")) as p:
        cues = p.cues()
        assert [c.ass for c in cues] == ["0,0,Default,,0,0,0,,First line", "1,0,Default,,0,0,0,,Second line"]
        assert [p.cue_text(c.ordinal) for c in cues] == ["First line", "Second line"]
        assert p.cue_text(2) == ""
