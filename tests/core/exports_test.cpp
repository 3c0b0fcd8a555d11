/*
 * Holds the public header, the shared library and the entry checks of the player functions to one
 * another. The header is read as text and searched with regular expressions, the library's symbols
 * come from nm, and the two sets of names must agree. A hand-written table then supplies a sample
 * call, a kind and a NULL answer for functions that take a player. Its names and kinds are
 * compared with the header, and its calls are run on a null player, inside a marked callback and
 * on a player flagged closed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "support/fixtures.h"
#include "support/player.h"

namespace {

// Copies the whole file through its stream buffer. If the file cannot be opened the result is an
// empty string, so the trouble surfaces later as missing functions and not as a read error.
std::string header_text() {
  std::ifstream f(source_path("include/orvi.h"));
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The functions the public header declares; with_player: only those that
// take a player.
std::set<std::string> header_functions(bool with_player = false) {
  // Kept in a named variable because the regex iterators point into it; searching a temporary
  // would leave them dangling.
  const std::string text = header_text();
  std::set<std::string> out;
  // Group 1 is the name and group 2 the parameter list: "ORVI_API int orvi_x(orvi_player *p)"
  // gives "orvi_x" and "orvi_player *p". The part before the name may span lines but stops at a
  // semicolon or parenthesis, which keeps a match within one declaration. The list ends at the
  // first closing parenthesis, so a parameter with parentheses of its own would be cut there.
  std::regex decl(R"(ORVI_API[^;(]*\b(orvi_[a-z0-9_]+)\s*\(([^)]*)\))");
  // The player filter looks for the exact spelling "orvi_player *"; a declaration written without
  // that space would not be counted as taking a player.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), decl); it != std::sregex_iterator(); ++it)
    if (!with_player || (*it)[2].str().find("orvi_player *") != std::string::npos) out.insert((*it)[1]);
  return out;
}

// The calls the header's CALLING BACK section lists as refused.
std::set<std::string> header_refused_calls() {
  const std::string text = header_text();
  // The list is located by the header's own wording. Rewording either marker there makes this
  // function return an empty set, which then fails the comparison with the table.
  const size_t from = text.find("call that CHANGES the player is refused there:");
  // If the first marker was not found, this search starts at npos and finds nothing either, so the
  // check below covers both cases.
  const size_t to = text.find("A refused call", from);
  std::set<std::string> out;
  if (from == std::string::npos || to == std::string::npos) return out;
  const std::string list = text.substr(from, to - from);
  // Any orvi_ name between the markers counts as refused, even one mentioned in passing, so the
  // header text there must name refused calls only. Repeated names collapse in the set.
  std::regex name(R"(\borvi_[a-z0-9_]+)");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), name); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

// Asks nm for the dynamic symbol table, which is what other programs can link against; functions
// with hidden visibility do not appear in it. --defined-only leaves out symbols the library merely
// imports. The result is empty if nm cannot be run, so callers must check for that.
std::set<std::string> exported_symbols(const std::string &lib) {
  std::set<std::string> out;
  std::string cmd = "nm -D --defined-only '" + lib + "'";
  FILE *f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    char addr[64], type[8], name[400];
    // A line such as "0000000000001139 T orvi_eof" fills all three fields, and lines with fewer
    // are skipped. Each width is one less than its array, leaving room for the terminator.
    if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) out.insert(name);
  }
  pclose(f);
  return out;
}

}  // namespace

TEST(Exports, HeaderDeclaresTheInterface) {
  std::set<std::string> fns = header_functions();
  // Adding or removing a declaration fails here until the number is changed to match.
  EXPECT_EQ(fns.size(), 68u);
}

TEST(Exports, LibraryExportsOnlyHeaderFunctions) {
  std::string lib = build_path("liborvi.so");
  ASSERT_FALSE(lib.empty());
  std::set<std::string> fns = header_functions();
  std::set<std::string> syms = exported_symbols(lib);
  // With no symbols the first loop below would pass without having checked anything.
  ASSERT_FALSE(syms.empty());
  for (const std::string &s : syms) EXPECT_TRUE(fns.count(s)) << "unexpected export: " << s;
  for (const std::string &f : fns) EXPECT_TRUE(syms.count(f)) << "declared but not exported: " << f;
  // Named outright because the two loops above only compare the sets with each other: a function
  // dropped from both header and library would leave them equal.
  for (const char *core : {"orvi_version", "orvi_open_path", "orvi_open_io", "orvi_close",
                           "orvi_get_config", "orvi_last_open_error", "orvi_grab_frame",
                           "orvi_grab_frame_to_file", "orvi_framemd5", "orvi_framemd5_text",
                           "orvi_combine", "orvi_combine_last_error"})
    EXPECT_TRUE(syms.count(core)) << core;
}

namespace {

// The two overloads turn results into text so that one table can hold answers of different types.
// Strings are put in quotes, which keeps an empty string, written as a pair of quotes, apart from
// the bare empty answer of a call that returns nothing. The text must not be null, since it is
// appended as a C string.
std::string answer(int64_t v) { return std::to_string(v); }
std::string answer(const char *text) { return std::string("\"") + text + "\""; }

// Every exported function that takes a player: how a host might call it,
// what kind of call its entry check treats it as, and its answer to a
// missing handle.
struct EntryCase {
  const char *name;
  // Decides what the test expects: a query is let through inside a callback, while change and
  // change_open are refused there. Only change_open also answers -10 on a closed player.
  orvi_call call;
  // For changing calls this is also the answer when they are refused inside a callback.
  std::string missing;
  std::function<std::string(orvi_player *)> run;
};

std::vector<EntryCase> entry_cases() {
  // These objects are static because the lambdas capture nothing and run after this function has
  // returned; ordinary locals could not be used by them.
  static orvi_backend table = [] {
    orvi_backend t{};
    t.abi = 1;
    return t;
  }();
  static orvi_io io = [] {
    orvi_io i{};
    // Delivers no bytes; it is there so that the table has a read callback to pass.
    i.read = [](void *, uint8_t *, int) { return 0; };
    return i;
  }();
  static char buf[256];
  // Room for the 16 by 16 picture the grab row asks for, at 4 bytes a pixel: 1024 bytes.
  static uint8_t pixels[16 * 16 * 4];
  static int a, b, c, d;
  static uint32_t hash;
  using enum orvi_call;
  // The third column is text as answer() writes it: "-4" is a returned number, while escaped
  // quotes around {} mean the returned string {}. The rows run on a real player too, so those that
  // name a file use paths under /nonexistent.
  return {
      {"orvi_close", change, "", [](orvi_player *p) { orvi_close(p); return std::string(); }},
      {"orvi_is_closed", query, "1", [](orvi_player *p) { return answer(orvi_is_closed(p)); }},
      {"orvi_last_error", query, "\"\"", [](orvi_player *p) { return answer(orvi_last_error(p)); }},
      {"orvi_last_error_code", query, "-4", [](orvi_player *p) { return answer(orvi_last_error_code(p)); }},
      {"orvi_set_config", change, "-4", [](orvi_player *p) { return answer(orvi_set_config(p, "{}")); }},
      {"orvi_get_config", query, "\"{}\"", [](orvi_player *p) { return answer(orvi_get_config(p)); }},
      {"orvi_set_timeouts", change, "-4", [](orvi_player *p) { return answer(orvi_set_timeouts(p, -1, -1)); }},
      {"orvi_timeouts", query, "-4", [](orvi_player *p) { return answer(orvi_timeouts(p, &a, &b)); }},
      {"orvi_info_json", query, "\"{}\"", [](orvi_player *p) { return answer(orvi_info_json(p)); }},
      {"orvi_stream_json", query, "\"{}\"", [](orvi_player *p) { return answer(orvi_stream_json(p, 0)); }},
      {"orvi_nb_streams", query, "0", [](orvi_player *p) { return answer(orvi_nb_streams(p)); }},
      {"orvi_stream_index_at", query, "-1", [](orvi_player *p) { return answer(orvi_stream_index_at(p, 0)); }},
      {"orvi_duration_ticks", query, "0", [](orvi_player *p) { return answer(orvi_duration_ticks(p)); }},
      {"orvi_start_time_ticks", query, "0", [](orvi_player *p) { return answer(orvi_start_time_ticks(p)); }},
      {"orvi_bytes_read", query, "0", [](orvi_player *p) { return answer(orvi_bytes_read(p)); }},
      {"orvi_chapter_count", query, "0", [](orvi_player *p) { return answer(orvi_chapter_count(p)); }},
      {"orvi_chapter_field", query, "\"\"",
       [](orvi_player *p) { return answer(orvi_chapter_field(p, 0, "title")); }},
      {"orvi_attachment_count", query, "0", [](orvi_player *p) { return answer(orvi_attachment_count(p)); }},
      {"orvi_attachment_field", query, "\"\"",
       [](orvi_player *p) { return answer(orvi_attachment_field(p, 0, "filename")); }},
      {"orvi_attachment_data", query, "-6",
       [](orvi_player *p) { return answer(orvi_attachment_data(p, 0, buf, sizeof buf)); }},
      {"orvi_select", change_open, "-4", [](orvi_player *p) { return answer(orvi_select(p, -1, -1, -1, -1)); }},
      {"orvi_selected", query, "-1", [](orvi_player *p) { return answer(orvi_selected(p, 0)); }},
      {"orvi_install_backend", change, "-4", [](orvi_player *p) { return answer(orvi_install_backend(p, &table)); }},
      {"orvi_backend_name", query, "\"\"", [](orvi_player *p) { return answer(orvi_backend_name(p)); }},
      {"orvi_pump", change_open, "-4", [](orvi_player *p) { return answer(orvi_pump(p, 0)); }},
      {"orvi_play", change, "-4", [](orvi_player *p) { return answer(orvi_play(p)); }},
      {"orvi_pause", change, "-4", [](orvi_player *p) { return answer(orvi_pause(p)); }},
      {"orvi_is_playing", query, "0", [](orvi_player *p) { return answer(orvi_is_playing(p)); }},
      {"orvi_eof", query, "0", [](orvi_player *p) { return answer(orvi_eof(p)); }},
      {"orvi_set_rate", change, "-4", [](orvi_player *p) { return answer(orvi_set_rate(p, 1.0)); }},
      {"orvi_set_audio_delay", change, "-4", [](orvi_player *p) { return answer(orvi_set_audio_delay(p, 0)); }},
      {"orvi_clock_now", query, "0", [](orvi_player *p) { return answer(orvi_clock_now(p)); }},
      {"orvi_seek", change_open, "-4", [](orvi_player *p) { return answer(orvi_seek(p, 0, 0)); }},
      {"orvi_flush", change, "-4", [](orvi_player *p) { return answer(orvi_flush(p)); }},
      {"orvi_source_epoch", query, "0", [](orvi_player *p) { return answer(orvi_source_epoch(p)); }},
      {"orvi_last_seek_landed_ticks", query, "0",
       [](orvi_player *p) { return answer(orvi_last_seek_landed_ticks(p)); }},
      {"orvi_status_json", query, "\"{}\"", [](orvi_player *p) { return answer(orvi_status_json(p)); }},
      {"orvi_buffer_status", query, "\"{}\"", [](orvi_player *p) { return answer(orvi_buffer_status(p)); }},
      {"orvi_render_subtitle", change, "-4", [](orvi_player *p) { return answer(orvi_render_subtitle(p, 0)); }},
      {"orvi_sub_count", query, "0", [](orvi_player *p) { return answer(orvi_sub_count(p)); }},
      {"orvi_sub_index_at", query, "-1", [](orvi_player *p) { return answer(orvi_sub_index_at(p, 0)); }},
      {"orvi_sub_json", query, "\"{}\"", [](orvi_player *p) { return answer(orvi_sub_json(p, 0)); }},
      {"orvi_sub_text", query, "\"\"", [](orvi_player *p) { return answer(orvi_sub_text(p, 0)); }},
      {"orvi_sub_peek_window", query, "-4",
       [](orvi_player *p) { return answer(orvi_sub_peek_window(p, -1, 0, 1, buf, sizeof buf)); }},
      {"orvi_next_subtitle", query, "-4",
       [](orvi_player *p) { return answer(orvi_next_subtitle(p, -1, buf, sizeof buf)); }},
      {"orvi_set_subtitle_delay", change, "-4",
       [](orvi_player *p) { return answer(orvi_set_subtitle_delay(p, 0)); }},
      {"orvi_subtitle_delay", query, "0", [](orvi_player *p) { return answer(orvi_subtitle_delay(p)); }},
      {"orvi_sub_set_cue_override", change, "-4",
       [](orvi_player *p) { return answer(orvi_sub_set_cue_override(p, -1, 0, nullptr)); }},
      {"orvi_sub_clear_overrides", change, "-4",
       [](orvi_player *p) { return answer(orvi_sub_clear_overrides(p, -1)); }},
      {"orvi_add_external_subtitle", change, "-4",
       [](orvi_player *p) { return answer(orvi_add_external_subtitle(p, "/nonexistent/orvi-entry.srt")); }},
      {"orvi_add_external_subtitle_io", change, "-4",
       [](orvi_player *p) { return answer(orvi_add_external_subtitle_io(p, &io, "entry.srt")); }},
      {"orvi_install_fake_backend", change, "-4",
       [](orvi_player *p) { return answer(orvi_install_fake_backend(p, nullptr)); }},
      {"orvi_fake_log_json", query, "\"{}\"", [](orvi_player *p) { return answer(orvi_fake_log_json(p)); }},
      {"orvi_fake_last_overlay", query, "-8",
       [](orvi_player *p) { return answer(orvi_fake_last_overlay(p, &a, &b, &c, &d, &hash)); }},
      {"orvi_fake_video_frames", query, "0", [](orvi_player *p) { return answer(orvi_fake_video_frames(p)); }},
      {"orvi_fake_counters", query, "-8",
       [](orvi_player *p) { return answer(orvi_fake_counters(p, &a, &b, &c, &d)); }},
      {"orvi_grab_frame", change, "-4",
       [](orvi_player *p) { return answer(orvi_grab_frame(p, 0, 16, 16, pixels, sizeof pixels)); }},
      {"orvi_grab_frame_to_file", change, "-4",
       [](orvi_player *p) { return answer(orvi_grab_frame_to_file(p, 0, 16, 16, "/nonexistent/orvi-entry.png")); }},
      {"orvi_framemd5", change, "-4", [](orvi_player *p) { return answer(orvi_framemd5(p, 0, nullptr)); }},
      {"orvi_framemd5_text", query, "\"\"", [](orvi_player *p) { return answer(orvi_framemd5_text(p)); }},
  };
}

}  // namespace

// A function added to the header without a case here fails, so none can be
// added without deciding its kind and its missing-handle answer; the cases
// then hold the library to them.
TEST(Exports, EveryPlayerFunctionIsCheckedAtItsEntry) {
  std::set<std::string> names, changing;
  for (const EntryCase &c : entry_cases()) {
    // insert() reports false for a name already present. Without this check a duplicate row would
    // vanish in the set and go unnoticed.
    EXPECT_TRUE(names.insert(c.name).second) << c.name << " twice";
    // Both changing kinds go in, since the header's list does not tell them apart.
    if (c.call != orvi_call::query) changing.insert(c.name);
  }
  names.insert("orvi_codec_supported");  // takes NULL as "no backend": no entry check
  // Equality works both ways: it also catches a row whose function the header no longer declares.
  EXPECT_EQ(names, header_functions(true));
  EXPECT_EQ(changing, header_refused_calls()) << "the header's list of calls refused inside callbacks";

  // Each call must recognise the missing handle and give its fixed answer before touching any
  // player state.
  for (const EntryCase &c : entry_cases()) EXPECT_EQ(c.run(nullptr), c.missing) << c.name;

  PlayerPtr p = open_fixture("av.mkv");
  ASSERT_TRUE(p) << orvi_last_open_error();
  {
    // The enclosing braces limit the mark's lifetime, so the closed-player checks further down run
    // outside any marked callback.
    orvi_callback_mark mark(p.get(), "video_present");
    for (const EntryCase &c : entry_cases()) {
      // Overwrites the message before each call, so a refusal found afterwards comes from this
      // call and not from the previous row.
      orvi_set_err(p.get(), ORVI_OK, "before %s", c.name);
      const std::string got = c.run(p.get());
      const std::string refusal = std::string(c.name) + ": not allowed from inside the video_present callback";
      if (c.call == orvi_call::query) {
        // A query may still fail here for reasons of its own, so its answer is not compared; it
        // only must not be refused on account of the callback.
        EXPECT_NE(orvi_last_error(p.get()), refusal) << c.name;
        continue;
      }
      EXPECT_EQ(got, c.missing) << c.name;  // ORVI_ERR_INVALID, or nothing for orvi_close
      EXPECT_EQ(orvi_last_error(p.get()), refusal);
      EXPECT_EQ(orvi_last_error_code(p.get()), ORVI_ERR_INVALID) << c.name;
    }
  }
  // orvi_close was among the calls just refused. The player must have survived it, because the
  // rest of the test goes on using the handle.
  ASSERT_FALSE(orvi_is_closed(p.get()));

  // The closed flag is set only on the way out of orvi_close; set by hand
  // here, it shows which calls answer it.
  p->closed = 1;
  for (const EntryCase &c : entry_cases()) {
    // Left out because the rows after it still need the player, which p continues to own.
    if (c.call == orvi_call::change && std::string(c.name) == "orvi_close") continue;
    const std::string got = c.run(p.get());
    // For example, orvi_seek must answer -10 here, while orvi_play, a plain change, must answer
    // anything else.
    if (c.call == orvi_call::change_open)
      EXPECT_EQ(got, "-10") << c.name;
    else
      EXPECT_NE(got, "-10") << c.name;
  }
  // Undone before p releases the player: the flag was set by hand, and nothing had actually been
  // closed.
  p->closed = 0;
}
