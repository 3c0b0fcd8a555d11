// Runs the command-line host and captures what it prints.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/fixtures.h"

struct RunResult {
  int status = -1;  // exit status
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `orvi ARGS` (ARGS already quoted for the shell).
inline RunResult run_cli(const std::string &args) {
  RunResult r;
  char errname[] = "/tmp/orvi-cli-err-XXXXXX";
  int fd = mkstemp(errname);
  if (fd < 0) return r;
  close(fd);
  std::string cmd = "'" + build_path("orvi") + "' " + args + " 2>'" + errname + "'";
  FILE *f = popen(cmd.c_str(), "r");
  if (!f) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
  int st = pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (FILE *e = std::fopen(errname, "r")) {
    while ((n = std::fread(buf, 1, sizeof buf, e)) > 0) r.err.append(buf, n);
    std::fclose(e);
  }
  std::remove(errname);
  return r;
}
