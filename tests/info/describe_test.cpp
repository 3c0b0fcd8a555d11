/*
 * Compares the JSON that describes a source, and a single stream of it, with texts written out in
 * full, so key order, escaping and number format are part of what is checked. For rich.mkv the
 * expected text is put together from fixed stream objects and values that ffprobe reads from the
 * same file, because start, bit rate and timing depend on the muxer. Most rules for single fields
 * are checked on streams added to a player in memory, whose expected text ends with a fixed
 * "nothing known" timing. The document and the single objects are written to one buffer in the
 * player, so results are copied into a std::string before another call.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixfmt.h>
}

#include "info/info.h"
#include "support/command.h"
#include "support/player.h"

namespace {

// rich.mkv as the fixture script makes it: H.264 constrained baseline (578)
// level 1.0, AAC LC stereo (fltp = 8), a forced SubRip stream (disposition
// 0x40) and DejaVuSans.ttf attached; 3.021 s long.
const std::string kRichVideo =
    R"({"index":0,"kind":"video","codec":"h264","profile":578,"level":10,"bit_rate":0,)"
    R"("language":"","title":"","disposition":0,"forced":0,"default":0,"width":160,"height":120,)"
    R"("pix_fmt":0,"sar":"1/1","fps":"10/1","bit_depth":8,"hdr":null,"hdr10plus_present":0})";
// FFmpeg marks an unknown profile or level with -99, and the number is passed on as it is.
const std::string kRichAudio =
    R"({"index":1,"kind":"audio","codec":"aac","profile":1,"level":-99,"bit_rate":0,)"
    R"("language":"eng","title":"Main audio","disposition":0,"forced":0,"default":0,)"
    R"("sample_rate":48000,"channels":2,"sample_fmt":8,"layout":"stereo"})";
// The forced flag repeats bit 64 of the disposition. The stream is text inside the container,
// hence no file name and 0 for both "external" and "image_subtitle".
const std::string kRichSubtitle =
    R"({"index":2,"kind":"subtitle","codec":"subrip","profile":-99,"level":-99,"bit_rate":0,)"
    R"("language":"fre","title":"","disposition":64,"forced":1,"default":0,"external":0,"file":"",)"
    R"("image_subtitle":0})";
// An attachment has no kind of its own and adds no keys after "default"; its file name and size
// are listed under "attachments" in the document instead.
const std::string kRichFont =
    R"({"index":3,"kind":"unknown","codec":"ttf","profile":-99,"level":-99,"bit_rate":0,)"
    R"("language":"","title":"","disposition":0,"forced":0,"default":0})";

// Stream i of a file as ffprobe reads the container's timing for it: the
// keys that end every stream object.
std::string ffprobe_timing(const std::string &path, int i) {
  // This output format prints one key=value line per entry without section marks, so the order in
  // which ffprobe prints them doesn't matter.
  const std::string out = command_output("ffprobe -v error -select_streams " + std::to_string(i) +
                                         " -show_entries stream=time_base,start_pts,duration_ts,nb_frames"
                                         " -of default=nw=1 '" + path + "'");
  // A key that isn't printed reads as "N/A", the word ffprobe itself uses for an unknown value, so
  // both cases are handled alike below.
  auto field = [&out](const std::string &key) {
    const size_t at = out.find(key + "=");
    if (at == std::string::npos) return std::string("N/A");
    const size_t from = at + key.size() + 1;
    return out.substr(from, out.find('\n', from) - from);
  };
  long long num = 0, den = 0;
  std::sscanf(field("time_base").c_str(), "%lld/%lld", &num, &den);
  // Multiplies before dividing to keep the precision: 1400 at 1/1000 gives 14000000. The division
  // cuts toward zero, so -2 at 1001/30000 gives -667333.
  auto ticks = [&](const std::string &v) { return std::to_string(std::stoll(v) * 10000000 * num / den); };
  const std::string start = field("start_pts"), duration = field("duration_ts"), frames = field("nb_frames");
  // An unknown duration or frame count becomes 0, but an unknown start becomes null, as 0 is a
  // real start. The brace at the end closes the object that the caller left open.
  return R"(,"time_base":")" + field("time_base") + R"(","duration_ticks":)" +
         (duration == "N/A" ? "0" : ticks(duration)) + R"(,"start_time_ticks":)" +
         (start == "N/A" ? "null" : ticks(start)) + R"(,"nb_frames":)" + (frames == "N/A" ? "0" : frames) + "}";
}

// One of the rich.mkv objects above with the timing that ends it.
std::string rich(const std::string &object, int i) {
  // Drops the object's closing brace so that the timing keys continue it; the timing brings its
  // own brace.
  return object.substr(0, object.size() - 1) + ffprobe_timing(fixture("rich.mkv"), i);
}

// What a stream made in memory says of its timing: nothing is known.
const std::string kNoTiming = R"(,"time_base":"0/0","duration_ticks":0,"start_time_ticks":null,"nb_frames":0})";

// The bit rate and the start (before 0 where the muxer keeps AAC's priming
// there, as FFmpeg 7's does) are what ffprobe finds in the file; chapters at
// 0, 1 and 2 s of the container lie that far after the start.
std::string rich_document(const std::string &selected) {
  const std::string path = fixture("rich.mkv");
  const int64_t start = ffprobe_start_ticks(path);
  // Turns a second of the container into ticks after the start. A negative start therefore moves
  // chapters later: with -210000, second 1 lies at 10210000.
  auto at = [start](int64_t seconds) { return std::to_string(seconds * 10000000 - start); };
  // Quotes in the title are escaped while the accented letter stays plain UTF-8. The font's size
  // is written out as a number, so a different build of the font needs a different one here. The
  // caller passes "selected" as a complete key and value, since it is the part that changes
  // between tests.
  return R"({"format":{"format_name":"matroska,webm","title":"Rich \"clip\" é",)"
         R"("duration_ticks":30210000,"duration_estimated":0,"bitrate":)" +
         std::to_string(std::llround(ffprobe_format_number(path, "bit_rate"))) +
         R"(,"start_time_ticks":)" + std::to_string(start) + R"(,"nb_streams":4,)"
         R"("probe_score":100},)"
         R"("chapters":[{"title":"Opening","start_ticks":)" + at(0) + R"(,"end_ticks":)" + at(1) + R"(},)"
         R"({"title":"Middle","start_ticks":)" + at(1) + R"(,"end_ticks":)" + at(2) + R"(},)"
         R"({"title":"","start_ticks":)" + at(2) + R"(,"end_ticks":)" + at(3) + R"(}],)"
         R"("attachments":[{"index":3,"filename":"DejaVuSans.ttf",)"
         R"("mimetype":"application/x-truetype-font","bytes":759720}],)"
         R"("streams":[)" +
         rich(kRichVideo, 0) + "," + rich(kRichAudio, 1) + "," + rich(kRichSubtitle, 2) + "," + rich(kRichFont, 3) +
         "]," + selected +
         R"(,"bytes_read":0})";
}

}  // namespace

TEST(Describe, SourceDocumentOfRichClip) {
  PlayerPtr p = open_fixture("rich.mkv");
  ASSERT_TRUE(p) << orvi_last_open_error();
  // On opening, the video and audio streams are selected and no subtitle is, although the subtitle
  // stream is flagged as forced.
  EXPECT_EQ(std::string(orvi_info_json(p.get())),
            rich_document(R"("selected":{"video":0,"audio":1,"sub_primary":-1,"sub_secondary":-1})"));
}

TEST(Describe, SelectionsAreReadAfreshButCachesAreKept) {
  PlayerPtr p = open_fixture("rich.mkv");
  ASSERT_TRUE(p);
  // Called for its side effect: it fills the two cached texts whose pointers are kept below.
  orvi_info_json(p.get());
  const char *chapters = p->chapters_json;
  const char *attachments = p->attachments_json;
  ASSERT_NE(chapters, nullptr);
  ASSERT_NE(attachments, nullptr);
  // The -2 switches video off and the -1 leaves audio on stream 1. One subtitle stream may fill
  // both the primary and the secondary place.
  ASSERT_EQ(orvi_select(p.get(), -2, -1, 2, 2), 0);
  EXPECT_EQ(std::string(orvi_info_json(p.get())),
            rich_document(R"("selected":{"video":-1,"audio":1,"sub_primary":2,"sub_secondary":2})"));
  // The same pointers show that the chapter and attachment texts were reused while "selected" was
  // written anew.
  EXPECT_EQ(p->chapters_json, chapters);
  EXPECT_EQ(p->attachments_json, attachments);
}

TEST(Describe, StreamObjectsShareTheInfoBuffer) {
  PlayerPtr p = open_fixture("rich.mkv");
  ASSERT_TRUE(p);
  const std::string objects[] = {kRichVideo, kRichAudio, kRichSubtitle, kRichFont};
  // The reply is copied at once, as the next turn of the loop overwrites it.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::string(orvi_stream_json(p.get(), i)), rich(objects[i], i)) << i;

  const char *doc = orvi_info_json(p.get());
  const char *obj = orvi_stream_json(p.get(), 2);
  EXPECT_EQ(doc, obj);  // one buffer: the document's pointer now shows the object
  EXPECT_EQ(std::string(doc), rich(kRichSubtitle, 2));

  // The "{}" can't come from the buffer, whose length is 0 afterwards; a caller gets valid JSON
  // even for a bad index.
  for (int i : {4, -1, 1000}) {
    EXPECT_STREQ(orvi_stream_json(p.get(), i), "{}") << i;
    EXPECT_EQ(p->info_buf.len, 0u) << "an out-of-range index leaves the buffer empty";
  }
}

// This variant writes to the caller's buffer, which the caller also frees. The "[" already there
// has to survive, and the three failing calls must add nothing after the object.
TEST(Describe, StreamJsonIntoAppends) {
  PlayerPtr p = open_fixture("rich.mkv");
  ASSERT_TRUE(p);
  orvi_buf b{};
  orvi_buf_puts(&b, "[");
  EXPECT_EQ(orvi_stream_json_into(p.get(), &b, 3), 0);
  EXPECT_EQ(orvi_stream_json_into(p.get(), &b, 4), -6);
  EXPECT_EQ(orvi_stream_json_into(p.get(), &b, -1), -6);
  EXPECT_EQ(orvi_stream_json_into(nullptr, &b, 0), -6);
  EXPECT_EQ(std::string(b.data), "[" + rich(kRichFont, 3));
  orvi_buf_free(&b);
}

TEST(Describe, SingleChapterLateStartUnknownLayout) {
  // Chapters are listed whatever chapters_min says; times are relative to
  // the 1.4 s start; mono PCM without a layout is described by FFmpeg.
  PlayerPtr p = open_fixture("one_chapter.mkv");
  ASSERT_TRUE(p);
  const long long bitrate = std::llround(ffprobe_format_number(fixture("one_chapter.mkv"), "bit_rate"));
  // Chapter times count from the source's start, 0 - 14000000 = -14000000, whereas the stream's
  // own start stays at 14000000 on the container's clock. The stream's bit rate is 8000 samples x
  // 16 bits x 1 channel = 128000.
  EXPECT_EQ(std::string(orvi_info_json(p.get())),
            R"({"format":{"format_name":"matroska,webm","title":"","duration_ticks":34000000,)"
            R"("duration_estimated":0,"bitrate":)" + std::to_string(bitrate) + R"(,"start_time_ticks":14000000,"nb_streams":1,"probe_score":100},)"
            R"("chapters":[{"title":"Only","start_ticks":-14000000,"end_ticks":-9000000}],)"
            R"("attachments":[],"streams":[{"index":0,"kind":"audio","codec":"pcm_s16le",)"
            R"("profile":-99,"level":-99,"bit_rate":128000,"language":"","title":"",)"
            R"("disposition":0,"forced":0,"default":0,"sample_rate":8000,"channels":1,"sample_fmt":1,)"
            R"("layout":"1 channels","time_base":"1/1000","duration_ticks":0,"start_time_ticks":14000000,)"
            R"("nb_frames":0}],)"
            R"("selected":{"video":-1,"audio":0,"sub_primary":-1,"sub_secondary":-1},)"
            R"("bytes_read":0})");
}

// Without a handle the texts are an empty object and the numbers 0, except for the stream index,
// where 0 would name a real stream and -1 is returned.
TEST(Describe, MissingHandleAndAccessors) {
  EXPECT_STREQ(orvi_info_json(nullptr), "{}");
  EXPECT_STREQ(orvi_stream_json(nullptr, 0), "{}");
  EXPECT_EQ(orvi_nb_streams(nullptr), 0);
  EXPECT_EQ(orvi_stream_index_at(nullptr, 0), -1);
  EXPECT_EQ(orvi_duration_ticks(nullptr), 0);
  EXPECT_EQ(orvi_start_time_ticks(nullptr), 0);
  EXPECT_EQ(orvi_bytes_read(nullptr), 0);

  PlayerPtr p = open_fixture("one_chapter.mkv");
  ASSERT_TRUE(p);
  EXPECT_EQ(orvi_nb_streams(p.get()), 1);
  EXPECT_EQ(orvi_stream_index_at(p.get(), 0), 0);
  // One past the last stream and a negative position are both refused.
  EXPECT_EQ(orvi_stream_index_at(p.get(), 1), -1);
  EXPECT_EQ(orvi_stream_index_at(p.get(), -1), -1);
  EXPECT_EQ(orvi_duration_ticks(p.get()), 34000000);
  EXPECT_EQ(orvi_start_time_ticks(p.get()), 14000000);
}

TEST(Describe, EmptySourceWithoutInputFormat) {
  PlayerPtr p = bare_player();
  // The demuxer context exists but has no input format and no streams, which is a different case
  // from a null handle.
  ASSERT_TRUE(p && p->fmt);
  // Empty lists are still written as [] and unselected streams as -1, so a reader finds the same
  // keys for every source.
  EXPECT_EQ(std::string(orvi_info_json(p.get())),
            R"({"format":{"format_name":"","title":"","duration_ticks":0,"duration_estimated":0,"bitrate":0,)"
            R"("start_time_ticks":0,"nb_streams":0,"probe_score":0},"chapters":[],)"
            R"("attachments":[],"streams":[],)"
            R"("selected":{"video":-1,"audio":-1,"sub_primary":-1,"sub_secondary":-1},)"
            R"("bytes_read":0})");
}

TEST(Describe, VideoBitDepth) {
  // A declared depth above 0 is taken as it is; otherwise the pixel format's component depth
  // counts, and 8 stands in when the format is unknown. P010 thus gives 10, though it stores
  // samples in 16 bits, and gives 12 when 12 is declared.
  struct {
    int bits_per_raw_sample;
    int format;  // the codec parameters hold an int, whatever a file says
    int want;
  } cases[] = {
      {10, AV_PIX_FMT_YUV420P, 10},    // declared depth wins over the format
      {0, AV_PIX_FMT_YUV420P, 8},
      {0, AV_PIX_FMT_YUV420P10LE, 10},
      {0, AV_PIX_FMT_YUV420P12LE, 12},
      {0, AV_PIX_FMT_P010LE, 10},
      {0, AV_PIX_FMT_YUV422P10LE, 10},
      {0, AV_PIX_FMT_YUV444P12LE, 12},
      {0, AV_PIX_FMT_GRAY16BE, 16},
      {0, AV_PIX_FMT_NV12, 8},
      {-1, AV_PIX_FMT_NONE, 8},         // no format: no descriptor
      {0, 100000, 8},                   // beyond the known formats
      {0, -7, 8},
      {12, AV_PIX_FMT_P010LE, 12},
  };
  for (const auto &c : cases) {
    PlayerPtr p = bare_player();
    orvi_stream *s = add_stream(p.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_HEVC);
    s->st->codecpar->bits_per_raw_sample = c.bits_per_raw_sample;
    s->st->codecpar->format = c.format;
    s->st->codecpar->width = 64;
    s->st->codecpar->height = 48;
    s->st->sample_aspect_ratio = AVRational{4, 3};
    s->st->avg_frame_rate = AVRational{30000, 1001};
    // The format number is written unchanged even when it names no known format: 100000 appears as
    // "pix_fmt" next to the fallback depth of 8.
    EXPECT_EQ(std::string(orvi_stream_json(p.get(), 0)),
              R"({"index":0,"kind":"video","codec":"hevc","profile":-99,"level":-99,"bit_rate":0,)"
              R"("language":"","title":"","disposition":0,"forced":0,"default":0,"width":64,"height":48,)"
              R"("pix_fmt":)" + std::to_string(c.format) + R"(,"sar":"4/3","fps":"30000/1001",)"
              R"("bit_depth":)" + std::to_string(c.want) + R"(,"hdr":null,"hdr10plus_present":0)" + kNoTiming)
        << c.bits_per_raw_sample << " " << c.format;
  }
}

// The pixels' shape: the container's ratio, else the one the video stream
// carries (MPEG-TS and raw streams have no field of their own for it).
TEST(Describe, AspectRatioFromTheContainerElseTheStream) {
  // Real files first, to show that the ratio arrives by both routes; the table after it sets the
  // two ratios directly to pin down which one wins.
  struct {
    const char *fixture;
    const char *want;
  } files[] = {
      {"sar_vui.ts", "\"sar\":\"16/11\""},
      {"sar_vui.h264", "\"sar\":\"16/11\""},
      {"sar43.mkv", "\"sar\":\"4/3\""},
      {"av.mkv", "\"sar\":\"1/1\""},
  };
  for (const auto &f : files) {
    PlayerPtr p = open_fixture(f.fixture);
    ASSERT_TRUE(p) << f.fixture << ": " << orvi_last_open_error();
    EXPECT_NE(std::string(orvi_stream_json(p.get(), 0)).find(f.want), std::string::npos) << f.fixture;
  }
  // A ratio counts as known only if both its terms are above 0, so 0/1, 0/0 and -3/2 give way to
  // the stream's 16/11. If the stream's is unusable too, as 5/0 is, the result is 0/1 and not the
  // bad value.
  struct {
    AVRational container, stream;
    const char *want;
  } cases[] = {
      {{4, 3}, {16, 11}, "\"sar\":\"4/3\""},   // the container's wins
      {{0, 1}, {16, 11}, "\"sar\":\"16/11\""},
      {{0, 0}, {16, 11}, "\"sar\":\"16/11\""},
      {{-3, 2}, {16, 11}, "\"sar\":\"16/11\""},
      {{0, 1}, {5, 0}, "\"sar\":\"0/1\""},     // neither known
      {{0, 1}, {0, 1}, "\"sar\":\"0/1\""},
  };
  for (const auto &c : cases) {
    PlayerPtr p = bare_player();
    orvi_stream *s = add_stream(p.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
    s->st->sample_aspect_ratio = c.container;
    s->st->codecpar->sample_aspect_ratio = c.stream;
    EXPECT_NE(std::string(orvi_stream_json(p.get(), 0)).find(c.want), std::string::npos)
        << c.container.num << "/" << c.container.den << " " << c.stream.num << "/" << c.stream.den;
  }
}

TEST(Describe, VideoHdrObject) {
  PlayerPtr p = bare_player();
  orvi_stream *s = add_stream(p.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_HEVC);
  s->st->codecpar->format = AV_PIX_FMT_YUV420P10LE;
  // Fields left unset show their defaults: "full_range" is 0, and of the optional parts only "cll"
  // is written, because only its flag is set.
  s->hdr.present = 1;
  s->hdr.transfer_code = 1;
  s->hdr.primaries = 9;
  s->hdr.matrix = 9;
  s->hdr.has_cll = 1;
  s->hdr.max_cll = 1000;
  s->hdr.max_fall = 400;
  s->hdr10plus_present = 1;
  const std::string json = orvi_stream_json(p.get(), 0);
  const std::string tail =
      R"("bit_depth":10,"hdr":{"transfer":"pq","transfer_code":1,"primaries":9,"matrix":9,)"
      R"("full_range":0,"cll":{"max_cll":1000,"max_fall":400}},"hdr10plus_present":1)" + kNoTiming;
  // The sizes are unsigned: without this check a shorter text would make the subtraction below
  // wrap round. Only the end of the object is compared, as the earlier keys are covered elsewhere.
  ASSERT_GE(json.size(), tail.size());
  EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
}

TEST(Describe, SubtitleFields) {
  // The four bitmap codecs set "image_subtitle" and ASS, being text, does not. The external row
  // also checks that quotes in a file name are escaped.
  struct {
    AVCodecID codec;
    const char *name;
    int external;
    const char *file;
    const char *file_json;
    int image;
  } cases[] = {
      {AV_CODEC_ID_HDMV_PGS_SUBTITLE, "hdmv_pgs_subtitle", 0, "", R"("")", 1},
      {AV_CODEC_ID_DVB_SUBTITLE, "dvb_subtitle", 0, "", R"("")", 1},
      {AV_CODEC_ID_XSUB, "xsub", 0, "", R"("")", 1},
      {AV_CODEC_ID_DVD_SUBTITLE, "dvd_subtitle", 0, "", R"("")", 1},  // bitmaps, drawn as images
      {AV_CODEC_ID_ASS, "ass", 1, "my \"subs\".ass", R"("my \"subs\".ass")", 0},
  };
  for (const auto &c : cases) {
    PlayerPtr p = bare_player();
    orvi_stream *s = add_stream(p.get(), AVMEDIA_TYPE_SUBTITLE, c.codec);
    s->external = c.external;
    // Bounded by the size of the fixed array in the stream, and ended with a zero even if the name
    // had to be cut.
    std::snprintf(s->file, sizeof s->file, "%s", c.file);
    EXPECT_EQ(std::string(orvi_stream_json(p.get(), 0)),
              R"({"index":0,"kind":"subtitle","codec":")" + std::string(c.name) +
                  R"(","profile":-99,"level":-99,"bit_rate":0,"language":"","title":"",)"
                  R"("disposition":0,"forced":0,"default":0,"external":)" + std::to_string(c.external) +
                  R"(,"file":)" + c.file_json + R"(,"image_subtitle":)" + std::to_string(c.image) + kNoTiming)
        << c.name;
  }
}

TEST(Describe, AudioLayouts) {
  // The first text needs the raw string delimiter x, since the )" inside "5.1(side)" would end a
  // plain raw string. That name is FFmpeg's for the 5.1 mask with side speakers.
  struct {
    uint64_t mask;  // 0: unspecified order
    int channels;
    const char *want;
  } cases[] = {
      {AV_CH_LAYOUT_5POINT1, 6, R"x("channels":6,"sample_fmt":8,"layout":"5.1(side)")x"},
      {0, 3, R"("channels":3,"sample_fmt":8,"layout":"3 channels")"},
      {0, 0, R"("channels":0,"sample_fmt":8,"layout":"0 channels")"},
  };
  for (const auto &c : cases) {
    PlayerPtr p = bare_player();
    orvi_stream *s = add_stream(p.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3);
    AVCodecParameters *par = s->st->codecpar;
    // Clears the layout before it is filled again, so nothing of an earlier one is left in it.
    av_channel_layout_uninit(&par->ch_layout);
    if (c.mask) {
      ASSERT_EQ(av_channel_layout_from_mask(&par->ch_layout, c.mask), 0);
    } else {
      // Only the number of channels is known in this order, so the description is a plain count
      // such as "3 channels", even for 0.
      par->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
      par->ch_layout.nb_channels = c.channels;
    }
    par->sample_rate = 44100;
    par->format = AV_SAMPLE_FMT_FLTP;
    par->bit_rate = 448000;
    // Profile 0 is a known value and must be written as 0, not as the -99 of an unset one.
    par->profile = 0;
    av_dict_set(&s->st->metadata, "language", "ger", 0);
    // The tab is a real character here and must come out as the two characters \t, since JSON
    // allows no raw control characters in strings.
    av_dict_set(&s->st->metadata, "title", "tab\there", 0);
    // 1 for default plus 64 for forced gives the 65 expected below, along with both flags.
    s->st->disposition = AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED;
    EXPECT_EQ(std::string(orvi_stream_json(p.get(), 0)),
              R"({"index":0,"kind":"audio","codec":"ac3","profile":0,"level":-99,"bit_rate":448000,)"
              R"("language":"ger","title":"tab\there","disposition":65,"forced":1,"default":1,)"
              R"("sample_rate":44100,)" + std::string(c.want) + kNoTiming)
        << c.want;
  }
}

TEST(Describe, DataAndUnknownCodecs) {
  PlayerPtr p = bare_player();
  add_stream(p.get(), AVMEDIA_TYPE_DATA, AV_CODEC_ID_NONE);
  add_stream(p.get(), AVMEDIA_TYPE_ATTACHMENT, AV_CODEC_ID_NONE);
  // A codec without an identifier is called "unknown", and a data stream adds no keys of its own
  // between "default" and the timing.
  EXPECT_EQ(std::string(orvi_stream_json(p.get(), 0)),
            R"({"index":0,"kind":"data","codec":"unknown","profile":-99,"level":-99,"bit_rate":0,)"
            R"("language":"","title":"","disposition":0,"forced":0,"default":0)" + kNoTiming);
  // An attachment without tags and data: empty texts, no bytes.
  const std::string doc = orvi_info_json(p.get());
  EXPECT_NE(doc.find(R"("attachments":[{"index":1,"filename":"","mimetype":"","bytes":0}])"),
            std::string::npos)
      << doc;
}

// HEVC in Matroska declares no bits per raw sample: "bit_depth" and the
// description handed to hw_probe take the depth from the pixel format.
TEST(Describe, HighDepthHevcClips) {
  // Static because the callback below is a plain function pointer: a lambda that captured a local
  // variable would not convert to one.
  static int probed_depth;
  orvi_backend table{};
  table.abi = 1;
  table.hw_probe = [](void *, const orvi_stream_desc *d) {
    probed_depth = d->bits_per_raw_sample;
    return 0;
  };
  const struct {
    const char *file;
    int depth;
  } cases[] = {
      {"hevc_yuv420p12le.mkv", 12},
      {"hevc_yuv422p10le.mkv", 10},
      {"hevc_yuv444p12le.mkv", 12},
      {"pq.mkv", 10},
  };
  for (const auto &c : cases) {
    PlayerPtr p = open_fixture(c.file, nullptr, &table);
    ASSERT_TRUE(p) << c.file << ": " << orvi_last_open_error();
    // Checks the fixture itself: with a declared depth the clip would no longer show that the
    // pixel format is used.
    ASSERT_EQ(p->streams[0].st->codecpar->bits_per_raw_sample, 0) << c.file << " declares a depth";
    const std::string json = orvi_stream_json(p.get(), 0);
    // The commas on both sides make the number match whole, so 10 isn't found inside 100.
    EXPECT_NE(json.find(",\"bit_depth\":" + std::to_string(c.depth) + ","), std::string::npos)
        << c.file << ": " << json;
    // Reset for each clip, so a probe that doesn't take place fails the check instead of passing
    // on the depth of the clip before.
    probed_depth = -1;
    // Opening alone isn't relied on to probe the decoder: playback is started and pumped once
    // before the depth is read.
    orvi_play(p.get());
    orvi_pump(p.get(), 0);
    EXPECT_EQ(probed_depth, c.depth) << c.file;
  }
}

// The default and forced flags of each stream, from its disposition.
TEST(Describe, DefaultAndForcedFlags) {
  PlayerPtr p = open_fixture("default_sub.mkv");
  ASSERT_TRUE(p);
  EXPECT_NE(std::string(orvi_stream_json(p.get(), 1)).find(R"("disposition":0,"forced":0,"default":0,)"),
            std::string::npos);
  // Disposition 1 is the default bit alone, so "forced" stays 0.
  EXPECT_NE(std::string(orvi_stream_json(p.get(), 2)).find(R"("disposition":1,"forced":0,"default":1,)"),
            std::string::npos)
      << orvi_stream_json(p.get(), 2);
}

// The container's timing of a stream, converted to ticks; a start at 0 is
// known (only a missing one is null), and a duration or count of 0 unknown.
TEST(Describe, StreamTimingFromTheContainer) {
  // At 1/90000, 900000 is 10 s or 100000000 ticks, and 180000 is 2 s or 20000000. A start before 0
  // is kept with its sign, cut toward zero: -2 x 1001/30000 s is -667333 ticks.
  struct {
    AVRational tb;
    int64_t start, duration, frames;
    const char *want;
  } cases[] = {
      {{1, 90000}, 900000, 180000, 50,
       R"(,"time_base":"1/90000","duration_ticks":20000000,"start_time_ticks":100000000,"nb_frames":50})"},
      {{1, 1000}, 0, 0, 0, R"(,"time_base":"1/1000","duration_ticks":0,"start_time_ticks":0,"nb_frames":0})"},
      {{1001, 30000}, -2, AV_NOPTS_VALUE, 0,
       R"(,"time_base":"1001/30000","duration_ticks":0,"start_time_ticks":-667333,"nb_frames":0})"},
      {{1, 48000}, AV_NOPTS_VALUE, 48000, 0,
       R"(,"time_base":"1/48000","duration_ticks":10000000,"start_time_ticks":null,"nb_frames":0})"},
  };
  for (const auto &c : cases) {
    PlayerPtr p = bare_player();
    // A data stream is used because its timing follows "default" directly, with no keys for its
    // kind in between.
    orvi_stream *s = add_stream(p.get(), AVMEDIA_TYPE_DATA, AV_CODEC_ID_NONE);
    s->st->time_base = c.tb;
    s->st->start_time = c.start;
    s->st->duration = c.duration;
    s->st->nb_frames = c.frames;
    const std::string json = orvi_stream_json(p.get(), 0);
    // The text searched for runs from "default" to the closing brace, which also fixes the order
    // of the timing keys and their place at the end of the object.
    EXPECT_NE(json.find(std::string(R"("default":0)") + c.want), std::string::npos) << json;
  }
}
