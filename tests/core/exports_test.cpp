/*
 * Compares the functions declared in the public header with the symbols the built shared library
 * exports, in both directions. One set comes from a regular expression over the header text, the
 * other from the output of nm, so the tests need the source tree, the built library and that tool.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/fixtures.h"

namespace {

// The functions the public header declares.
std::set<std::string> header_functions() {
  std::ifstream f(source_path("include/orvi.h"));
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  std::set<std::string> out;
  // Excluding ';' and '(' between the macro and the name keeps a match within one declaration; the
  // name is group 1.
  std::regex decl(R"(ORVI_API[^;(]*\b(orvi_[a-z0-9_]+)\s*\()");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), decl); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1]);
  return out;
}

std::set<std::string> exported_symbols(const std::string &lib) {
  std::set<std::string> out;
  std::string cmd = "nm -D --defined-only '" + lib + "'";
  FILE *f = popen(cmd.c_str(), "r");
  // A failed start gives an empty set, which the caller asserts against, so it cannot pass as a
  // library without exports.
  if (!f) return out;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    char addr[64], type[8], name[400];
    // Expects address, type and name; lines with fewer fields are skipped. The widths leave room
    // for the terminator.
    if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) out.insert(name);
  }
  pclose(f);
  return out;
}

}  // namespace

TEST(Exports, HeaderDeclaresTheInterface) {
  std::set<std::string> fns = header_functions();
  // Adding or removing a public function means updating this number.
  EXPECT_EQ(fns.size(), 68u);
}

TEST(Exports, LibraryExportsOnlyHeaderFunctions) {
  std::string lib = build_path("liborvi.so");
  ASSERT_FALSE(lib.empty());
  std::set<std::string> fns = header_functions();
  std::set<std::string> syms = exported_symbols(lib);
  ASSERT_FALSE(syms.empty());
  for (const std::string &s : syms) EXPECT_TRUE(fns.count(s)) << "unexpected export: " << s;
  for (const std::string &f : fns) EXPECT_TRUE(syms.count(f)) << "declared but not exported: " << f;
  for (const char *core : {"orvi_version", "orvi_open_path", "orvi_open_io", "orvi_close",
                           "orvi_get_config", "orvi_last_open_error", "orvi_grab_frame",
                           "orvi_grab_frame_to_file", "orvi_framemd5", "orvi_framemd5_text",
                           "orvi_combine", "orvi_combine_last_error"})
    EXPECT_TRUE(syms.count(core)) << core;
}
