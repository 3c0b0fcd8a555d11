// Playback and seeks of well-made clips, pinned call by call: every host read
// and seek of the source, every backend call with its arguments, and the
// final reports, compared with a transcript kept in tests/engine/pinned/
// (in pinned/lavfN/ where libavformat N's differs: support/fixtures.h).
// Changes to the engine must leave these exactly as they are. After a change
// that is meant to alter them, ORVI_UPDATE_PINNED=1 rewrites the transcripts
// of the FFmpeg the tests are built against, and the diff shows what moved.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/mem_source.h"
#include "support/player.h"
#include "support/recording_backend.h"

namespace {

// A callback source whose reads and seeks are written into the backend's
// transcript, where they fall between the backend calls.
struct LoggedSource {
  MemSource mem;
  RecordingBackend *rec = nullptr;

  static int read(void *o, uint8_t *buf, int size) {
    auto *s = static_cast<LoggedSource *>(o);
    int n = MemSource::read_cb(&s->mem, buf, size);
    if (s->rec) s->rec->record("read", "read " + std::to_string(n));
    return n;
  }
  static int64_t seek(void *o, int64_t off, int whence) {
    auto *s = static_cast<LoggedSource *>(o);
    int64_t r = MemSource::seek_cb(&s->mem, off, whence);
    if (s->rec)
      s->rec->record("seek", "seek " + std::to_string(off) + " " + std::to_string(whence) + " -> " +
                                 std::to_string(r));
    return r;
  }
  static int64_t size(void *o) { return MemSource::size_cb(&static_cast<LoggedSource *>(o)->mem); }
};

// The transcript: runs of the same line are written once with their count.
std::string transcript(const RecordingBackend &rec, const std::vector<std::string> &tail) {
  std::ostringstream out;
  for (size_t i = 0; i < rec.calls.size();) {
    size_t j = i;
    while (j < rec.calls.size() && rec.calls[j].line == rec.calls[i].line) ++j;
    out << rec.calls[i].line;
    if (j - i > 1) out << " *" << (j - i);
    out << "\n";
    i = j;
  }
  for (const std::string &t : tail) out << t << "\n";
  return out.str();
}

// When the audio ends before the video, the last frames play on the system
// clock, so the clock and the drift figures depend on real time.
// Fallbacks logged before any audio is written carry a system clock reading.
std::string status_of(orvi_player *p) {
  static const std::regex fallback_at("\"at_ticks\":[-0-9]+");
  std::string s = std::regex_replace(orvi_status_json(p), fallback_at, "\"at_ticks\":*");
  if (!p->clock.audio_ended) return s;
  static const std::regex timed("\"(clock_ticks|max_drift_ms|mean_abs_drift_ms)\":[-0-9.]+");
  return std::regex_replace(s, timed, "\"$1\":*");
}

struct Case {
  const char *name;     // transcript file
  const char *fixture;
  RecordingBackend::Hw hw;
  std::function<void(orvi_player *)> drive;  // after the backend is installed
};

// Played on the stepped system clock (support/player.h), which stands until
// a pump call has nothing due: before the first audio is written (and after
// each seek until it is again) and after the audio has ended, the system
// clock drives, and in real time a loaded machine would move it on by more
// between calls, and so change the calls.
void play_to_end(orvi_player *p) { ASSERT_EQ(pump_to_end_stepped(p, 100000), 2) << orvi_last_error(p); }

// Seeks, each followed by some playback.
std::function<void(orvi_player *)> seeks(std::vector<std::pair<int64_t, int>> targets) {
  return [targets](orvi_player *p) {
    for (auto [target, fast] : targets) {
      ASSERT_EQ(orvi_seek(p, target, fast), 0);
      for (int i = 0; i < 40; ++i) ASSERT_GE(pump_stepped(p), 0);
    }
  };
}

const Case kCases[] = {
    {"play_av_mkv", "av.mkv", RecordingBackend::Hw::kNone, play_to_end},
    {"play_av_mkv_hw", "av.mkv", RecordingBackend::Hw::kEmulate, play_to_end},
    {"play_av_mp4", "av.mp4", RecordingBackend::Hw::kNone, play_to_end},
    {"play_av_ts", "av.ts", RecordingBackend::Hw::kNone, play_to_end},
    {"play_a0v5", "a0v5.mkv", RecordingBackend::Hw::kNone, play_to_end},
    {"play_v5a0_mp4", "v5a0.mp4", RecordingBackend::Hw::kNone, play_to_end},
    {"play_late_start", "late_start.mkv", RecordingBackend::Hw::kNone, play_to_end},
    {"play_pq", "pq.mkv", RecordingBackend::Hw::kNone, play_to_end},
    {"play_aac44", "aac44_stereo.mkv", RecordingBackend::Hw::kNone, play_to_end},
    {"play_seek_b", "seek_b.mkv", RecordingBackend::Hw::kNone, play_to_end},
    {"seek_mkv", "seek.mkv", RecordingBackend::Hw::kNone,
     seeks({{9000000, 0}, {33000000, 0}, {12345678, 0}, {20000000, 1}, {45000000, 1}, {0, 0}})},
    {"seek_b_mkv", "seek_b.mkv", RecordingBackend::Hw::kNone, seeks({{33000000, 0}, {12000000, 0}})},
    {"seek_ts", "seek.ts", RecordingBackend::Hw::kNone,
     seeks({{9000000, 0}, {33000000, 0}, {49600000, 0}})},
    {"seek_mkv_hw", "seek.mkv", RecordingBackend::Hw::kEmulate, seeks({{33000000, 0}, {20000000, 1}})},
};

// A case's transcript, common or of this libavformat version (support/fixtures.h).
std::string common_pinned(const char *name) { return std::string("tests/engine/pinned/") + name + ".txt"; }
std::string own_pinned(const char *name) {
  return "tests/engine/pinned/" + lavf_name() + "/" + name + ".txt";
}

// Another version's transcript is kept only where it differs from the common one.
void record_pinned(const char *name, const std::string &got) {
  const std::string path = recorded_path(common_pinned(name), own_pinned(name));
  if (!lavf_is_common()) {
    std::ifstream common(source_path(common_pinned(name).c_str()), std::ios::binary);
    std::stringstream text;
    text << common.rdbuf();
    if (common && text.str() == got) {
      std::filesystem::remove(path);
      return;
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  }
  std::ofstream(path, std::ios::binary) << got;
}

void expect_pinned(const char *name, const std::string &got) {
  if (std::getenv("ORVI_UPDATE_PINNED")) {
    record_pinned(name, got);
    return;
  }
  const std::string path = expected_path(common_pinned(name), own_pinned(name));
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no transcript " << path << " (ORVI_UPDATE_PINNED=1 writes it)";
  std::stringstream want;
  want << in.rdbuf();
  if (want.str() == got) return;
  // Name the first line that differs.
  std::istringstream a(want.str()), b(got);
  std::string la, lb;
  for (int line = 1;; ++line) {
    bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
    if (ea && eb) break;
    if (ea || eb || la != lb) {
      ADD_FAILURE() << name << " line " << line << "\n  pinned: " << (ea ? "(end)" : la)
                    << "\n  now:    " << (eb ? "(end)" : lb);
      break;
    }
  }
}

}  // namespace

class Pinned : public ::testing::TestWithParam<Case> {};

TEST_P(Pinned, SameReadsCallsAndReports) {
  const Case &c = GetParam();
  ASSERT_FIXTURE_AS_IN_MANIFEST(c.fixture);
  RecordingBackend rec(c.hw);
  LoggedSource src;
  src.mem = MemSource::from_file(fixture(c.fixture));
  ASSERT_FALSE(src.mem.data.empty());
  orvi_io io{};
  io.opaque = &src;
  io.read = LoggedSource::read;
  io.seek = LoggedSource::seek;
  io.size = LoggedSource::size;
  PlayerPtr p(orvi_open_io(&io, c.fixture, nullptr));
  ASSERT_TRUE(p) << orvi_last_open_error();
  src.rec = &rec;  // from the first read after the open
  ASSERT_EQ(orvi_install_backend(p.get(), &rec.table), 0);
  c.drive(p.get());
  if (HasFatalFailure()) return;

  const std::string got =
      transcript(rec, {"status " + status_of(p.get()),
                       std::string("buffers ") + orvi_buffer_status(p.get()),
                       std::string("error ") + std::to_string(orvi_last_error_code(p.get())) + " " +
                           orvi_last_error(p.get())});
  expect_pinned(c.name, got);
}

// The fake backend's log and counters after playing clips through it.
TEST(Pinned, FakeBackendLog) {
  for (const char *name : {"av.mkv", "seek_b.mkv", "aac44_stereo.mkv", "a0v5.mkv"}) {
    ASSERT_FIXTURE_AS_IN_MANIFEST(name);
    PlayerPtr p = open_fixture(name);
    ASSERT_TRUE(p);
    ASSERT_EQ(orvi_install_fake_backend(p.get(), nullptr), 0);
    play_to_end(p.get());
    if (HasFatalFailure()) return;
    int counters[4] = {};
    orvi_fake_counters(p.get(), &counters[0], &counters[1], &counters[2], &counters[3]);
    std::string got = std::string("log ") + orvi_fake_log_json(p.get()) + "\ncounters " +
                      std::to_string(counters[0]) + " " + std::to_string(counters[1]) + " " +
                      std::to_string(counters[2]) + " " + std::to_string(counters[3]) + "\nstatus " +
                      status_of(p.get()) + "\n";
    expect_pinned((std::string("fake_") + name).c_str(), got);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, Pinned, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });
