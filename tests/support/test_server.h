// The tests' own HTTP(S) server (support/test_server.py) as a record: started
// on 127.0.0.1 on a free port when the record is made, stopped when it goes.
// The server also stops by itself when this process's end of its standard
// input closes, and after its lifetime, so it never outlives a test run.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run.h"

inline bool have_python3() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }
inline bool have_openssl() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

// A self-signed certificate (which is its own CA) for `name`, made in dir:
// dir/cert.pem and dir/key.pem. False when openssl failed.
inline bool make_certificate(const std::filesystem::path &dir, const std::string &name) {
  const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                          "-subj /CN=" + name + " -addext subjectAltName=DNS:" + name + " -keyout '" +
                          (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() +
                          "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

struct TestServer {
  struct Options {
    std::string root;          // the directory served; the fixtures when empty
    std::string cert, key;     // HTTPS with these PEM files
  };

  pid_t pid = -1;
  int port = 0;
  int stdin_fd = -1;  // its standard input: closing it stops the server
  bool tls = false;
  TempDir dir;        // the request log

  explicit TestServer(const Options &o = {}) {
    tls = !o.cert.empty();
    const std::string script = source_path("tests/support/test_server.py");
    const std::string root = o.root.empty() ? fixture("") : o.root;
    const std::string log = (dir.path / "requests.log").string();
    std::vector<std::string> args = {"python3", script, root, "--log", log};
    if (tls) args.insert(args.end(), {"--cert", o.cert, "--key", o.key});
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], in[2];
    if (pipe(out) != 0) return;
    if (pipe(in) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(in[0], 0);
      close(out[0]);
      close(out[1]);
      close(in[0]);
      close(in[1]);
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      execvp("python3", argv.data());
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    stdin_fd = in[1];
    fcntl(stdin_fd, F_SETFD, FD_CLOEXEC);
    if (pid < 0) {
      close(out[0]);
      return;
    }
    // The port it bound, once it listens; 10 s at most.
    pollfd pf{out[0], POLLIN, 0};
    std::string line;
    while (line.find('\n') == std::string::npos && poll(&pf, 1, 10000) > 0) {
      char buf[64];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    port = std::atoi(line.c_str());
  }

  ~TestServer() {
    if (stdin_fd >= 0) close(stdin_fd);
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  TestServer(const TestServer &) = delete;
  TestServer &operator=(const TestServer &) = delete;

  bool up() const { return port > 0; }

  // The URL of a file, with the switches (as "ranges=0,stall=4096:1") that
  // make the server misbehave; `host` as the client names the server.
  std::string url(const std::string &file, const std::string &switches = "",
                  const std::string &host = "127.0.0.1") const {
    std::string u = std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port) + "/";
    if (!switches.empty()) u += switches + "/";
    return u + file;
  }

  // The requests so far, one JSON line each (method, path, headers).
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::ifstream in(dir.path / "requests.log");
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
};
