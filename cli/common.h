// Shared parts of the command-line host: exit codes, the command table entry,
// option parsing and the helpers several commands use.
//
// Conventions every command follows (new commands and options too):
// - `orvi CMD --help` (or -h) prints the command's usage on stdout, exit 0;
//   main.cpp does this for every command, before it runs.
// - `--` ends the options: what follows is an operand even when it starts
//   with '-' (parse_open_args and is_options_end).
// - Exit codes kExitOk, kExitFail, kExitUsage. A usage error (unknown option,
//   missing or bad value, JSON that is not an object) prints one line and
//   exits 2 before anything is opened.
// - Errors go to stderr as one line "orvi CMD: WHAT: WHY" (fail, fail_player),
//   WHY in the user's terms: the file name and what went wrong, never the
//   name of a library or FFmpeg function (user_message strips them).
// - JSON texts given on the command line (--config, --fake, ...) are checked
//   with check_json: the library ignores a text it cannot read, a person
//   expects to be told.
// - Results are 'key: value' lines on stdout; times a person reads are
//   seconds with three decimals ("%.3f" of seconds()), never ticks. Numbers
//   are read with parse_int / parse_seconds.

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
// orvi play: the file's data stopped before its duration (cut short or unreadable).
constexpr int kExitEndedEarly = 3;

// One command: its name, its --help text and what runs it.
struct Command {
  const char *name;
  const char *summary;  // one line for 'orvi --help'
  const char *usage;
  int (*run)(const std::vector<std::string> &args);
};

bool is_help(const std::string &a);
// "--": every argument after it is an operand.
bool is_options_end(const std::string &a);

// Prints "orvi CMD: " and the formatted text on stderr.
void fail(const char *cmd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Prints "orvi CMD: WHAT: WHY" with the player's last error in the user's
// terms, and returns kExitFail.
int fail_player(const char *cmd, const char *what, orvi_player *p);
// A library message in the user's terms: without the name of the function
// that failed ("avformat_open_input: No such file or directory" gives "No
// such file or directory"), or a plain text for the code when nothing else
// is left.
std::string user_message(int code, const char *msg);

// Whether text (the value of option opt) is a JSON object, as the library
// reads it; false after printing why not. An empty text passes: no settings.
bool check_json(const char *cmd, const char *opt, const std::string &text);

// Decoder threads (--threads N, the "decoder_threads" setting): 1 decodes on
// the calling thread, 0 lets FFmpeg choose by the machine's cores.
constexpr int kMaxThreads = 64;
// Parses the value of --threads; false after printing why not.
bool parse_threads(const char *cmd, const std::string &v, long long *out);
// Sets the player's decoder threads before anything is decoded: threads
// when --threads was given (0 or more), else fallback unless the
// configuration text names a count of its own. False after reporting why.
bool apply_threads(const char *cmd, orvi_player *p, long long threads, long long fallback,
                   const std::string &config);

// Options of the commands that open a source. Each command accepts FILE and
// --config JSON, plus the options it names in `accepts`.
enum Option : unsigned { kOptPretty = 1u << 0, kOptExtract = 1u << 1 };

struct OpenArgs {
  std::string file;
  std::string config;
  bool pretty = false;
  std::string extract;  // empty: list only
};

// Parses the arguments of cmd (FILE, --config JSON checked with check_json,
// the accepted options, "--"); false after printing an error.
bool parse_open_args(const char *cmd, const std::vector<std::string> &args, OpenArgs *out,
                     unsigned accepts = 0);
// Opens oa.file with oa.config; nullptr after printing "orvi CMD: FILE: WHY".
orvi_player *open_or_report(const char *cmd, const OpenArgs &oa);

// Parses an integer option value within [lo, hi]; false after printing an error.
bool parse_int(const char *cmd, const char *opt, const std::string &v, long long lo, long long hi,
               long long *out);
// Parses a finite time in seconds; false after printing an error.
bool parse_seconds(const char *cmd, const char *opt, const std::string &v, double *out);

// A subtitle delay in seconds, within the engine's 600 s either way; false
// after printing an error (the engine would cut a larger one silently).
bool parse_delay(const char *cmd, const char *opt, const std::string &v, double *out);

double seconds(int64_t ticks);
// Ticks of a time in seconds, rounded, saturating at the int64 range (a
// huge time given on the command line stays huge, of the same sign).
int64_t ticks_of(double seconds);
// Seconds from a decimal tick count given as text (0 when it is none).
double seconds(const char *ticks);

// An integer member of the engine's status report.
long long status_int(orvi_player *p, const char *key);
// The first integer member named key in a JSON text, fallback when absent.
long long json_int(const char *json, const char *key, long long fallback);

// Splits args into operands and the values of the options in `with_value`
// (each takes one value; --config, checked with check_json, is always one of
// them); "--" ends the options. False after printing an error for an unknown
// option or a missing value. A negative number is an operand.
bool split_args(const char *cmd, const std::vector<std::string> &args,
                const std::vector<std::string> &with_value, std::vector<std::string> *operands,
                std::vector<std::pair<std::string, std::string>> *options);
// Walks the arguments of a command that has options of its own, one at a
// time: the command takes the options it knows (and their values) and keeps
// the rest, which parse_open_args then reads (FILE, --config JSON, and "--"
// with everything after it).
struct ArgWalk {
  const char *cmd;
  const std::vector<std::string> &args;
  std::vector<std::string> rest{};
  size_t at = 0;
  std::string current{};
  // The next option of the command's own into *opt; false at the end.
  bool next(std::string *opt);
  // The value of the current option; false after printing that it needs one.
  bool value(std::string *out);
  // The current argument is not the command's own: kept for parse_open_args.
  void keep() { rest.push_back(current); }
};

// Parses WxH with each side within [0, max]; false after printing an error.
bool parse_size(const char *cmd, const char *opt, const std::string &v, int max, int *width,
                int *height);

// Follows the results of orvi_pump for a playing command. A negative result
// reports one failure (a read error, a stream that cannot be decoded) while
// what is left plays on, so it is shown as a warning and pumping goes on;
// only a long run of failures in a row means nothing moves any more.
struct PumpWatch {
  int errors = 0;
  int in_a_row = 0;
  // Notes result r; false once playback should stop (after kMaxInARow
  // failures in a row).
  bool note(const char *cmd, orvi_player *p, int r);
  static constexpr int kMaxInARow = 32;
};

// Indents compact JSON for people.
std::string indent_json(const char *json);

}  // namespace cli
