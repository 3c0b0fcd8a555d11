// orvi play --passthrough: the option, the fake's accepted codecs, the report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"

namespace {

std::string audio_lines(const std::string &out) {
  size_t at = out.find("audio_out: ");
  return at == std::string::npos ? "" : out.substr(at);
}

TEST(CliPlayPassthrough, ReportsTheOutputModeAndTheTransport) {
  struct {
    std::vector<std::string> args;
    const char *want;  // the lines from audio_out on
  } cases[] = {
      {{fixture("pt_ac3.mka"), "--passthrough", "ac3"},
       "audio_out: bitstream:ac3\ntransport_rate: 48000\ntransport_channels: 2\nbursts: 32\nburst_bytes: 196608\n"},
      {{fixture("pt_eac3.mka"), "--passthrough", "ac3 eac3"},
       "audio_out: bitstream:eac3\ntransport_rate: 192000\ntransport_channels: 2\nbursts: 32\n"
       "burst_bytes: 786432\n"},
      {{fixture("pt_truehd.mka"), "--passthrough", "all"},
       "audio_out: bitstream:truehd\ntransport_rate: 192000\ntransport_channels: 8\nbursts: 24\n"
       "burst_bytes: 1474560\n"},
      // Not listed, or AAC: decoded.
      {{fixture("pt_ac3.mka"), "--passthrough", "eac3"}, "audio_out: pcm\n"},
      {{fixture("av.mkv"), "--passthrough", "all"}, "audio_out: pcm\n"},
      // The fake's own list wins; other fake options keep the list given here.
      {{fixture("pt_ac3.mka"), "--passthrough", "ac3", "--fake", R"({"spdif":"dts"})"}, "audio_out: pcm\n"},
      {{fixture("pt_dts.mka"), "--passthrough", "dts", "--fake", R"({"hw":"h264"})"},
       "audio_out: bitstream:dts\ntransport_rate: 48000\ntransport_channels: 2\nbursts: 94\nburst_bytes: 192512\n"},
      {{fixture("pt_ac3.mka"), "--passthrough", "ac3", "--fake", " { } "},
       "audio_out: bitstream:ac3\ntransport_rate: 48000\ntransport_channels: 2\nbursts: 32\nburst_bytes: 196608\n"},
      {{fixture("pt_ac3.mka"), "--passthrough", "ac3", "--fake", R"({"abi":1})"}, "audio_out: pcm\n"},
      // The option can come from the configuration too: the report follows the mode.
      {{fixture("pt_ac3.mka"), "--config", R"({"passthrough":"ac3"})", "--fake", R"({"spdif":"ac3"})"},
       "audio_out: bitstream:ac3\ntransport_rate: 48000\ntransport_channels: 2\nbursts: 32\nburst_bytes: 196608\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args{"play"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliRun r = run_cli(args);
    SCOPED_TRACE(args[2] + " " + args[3]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("result: finished\n", 0), 0u) << r.out;
    EXPECT_EQ(audio_lines(r.out), c.want) << r.out;
  }
  // Without the option and without a bitstream, the report stays as it was.
  CliRun r = run_cli({"play", fixture("pt_ac3.mka")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(audio_lines(r.out), "");
}

TEST(CliPlayPassthrough, RefusesListsItCannotPass) {
  // Names the engine does not know would leave the audio on PCM without a word.
  for (const char *list : {"", " , ", "ac3\"", "ac3;dts", "a\\b", "ac3,{}", "AC3", "ac-3", "ac3,mp3", "eac3 dolby"}) {
    CliRun r = run_cli({"play", fixture("pt_ac3.mka"), "--passthrough", list});
    EXPECT_EQ(r.status, 2) << list;
    EXPECT_NE(r.err.find("--passthrough needs codec names separated by commas or blanks"), std::string::npos)
        << r.err;
  }
  CliRun r = run_cli({"play", fixture("pt_ac3.mka"), "--passthrough", std::string(64, 'a')});
  EXPECT_EQ(r.status, 2);
  r = run_cli({"play", fixture("pt_ac3.mka"), "--passthrough"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--passthrough needs a value"), std::string::npos) << r.err;
  r = run_cli({"play", "--help"});
  EXPECT_NE(r.out.find("--passthrough LIST"), std::string::npos);
}

}  // namespace
