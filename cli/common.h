// Shared parts of the command-line host: exit codes, the command table entry,
// option parsing and the helpers several commands use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "orvi.h"

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;

// One command: its name, its --help text and what runs it.
struct Command {
  const char *name;
  const char *summary;  // one line for 'orvi --help'
  const char *usage;
  int (*run)(const std::vector<std::string> &args);
};

bool is_help(const std::string &a);

// Options of the commands that open a source. Each command accepts FILE and
// --config JSON, plus the options it names in `accepts`.
enum Option : unsigned { kOptPretty = 1u << 0, kOptExtract = 1u << 1 };

struct OpenArgs {
  std::string file;
  std::string config;
  bool pretty = false;
  std::string extract;  // empty: list only
};

// Parses the arguments of cmd; false after printing an error.
bool parse_open_args(const char *cmd, const std::vector<std::string> &args, OpenArgs *out,
                     unsigned accepts = 0);
// Opens oa.file with oa.config; nullptr after printing why not.
orvi_player *open_or_report(const char *cmd, const OpenArgs &oa);

// Parses an integer option value within [lo, hi]; false after printing an error.
bool parse_int(const char *cmd, const char *opt, const std::string &v, long long lo, long long hi,
               long long *out);
// Parses a finite time in seconds; false after printing an error.
bool parse_seconds(const char *cmd, const char *opt, const std::string &v, double *out);

double seconds(int64_t ticks);
// Seconds from a decimal tick count given as text.
double seconds(const char *ticks);

// An integer member of the engine's status report.
long long status_int(orvi_player *p, const char *key);
// The first integer member named key in a JSON text, fallback when absent.
long long json_int(const char *json, const char *key, long long fallback);

// Splits args into positional arguments and the values of the options in
// `with_value` (each takes one value; --config is always one of them);
// false after printing an error for an unknown option or a missing value.
bool split_args(const char *cmd, const std::vector<std::string> &args,
                const std::vector<std::string> &with_value, std::vector<std::string> *positional,
                std::vector<std::pair<std::string, std::string>> *options);
// Parses WxH with each side within [0, max]; false after printing an error.
bool parse_size(const char *cmd, const char *opt, const std::string &v, int max, int *width,
                int *height);

// Indents compact JSON for people.
std::string indent_json(const char *json);

}  // namespace cli
