// For tests of the SDL output: SDL's variables set for one test, the audio
// its disk driver wrote, and the command-line host run in the background or
// on a terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/run.h"

// Sets (or, with nullptr, removes) environment variables until destroyed.
// Children started meanwhile inherit them.
class ScopedEnv {
 public:
  ScopedEnv &set(const char *name, const char *value) {
    if (!saved_.count(name)) {
      const char *old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
    return *this;
  }
  ~ScopedEnv() {
    for (const auto &[name, old] : saved_) {
      if (old)
        setenv(name.c_str(), old->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// No display, no audio device: what CI has.
inline void set_no_display(ScopedEnv *env) {
  env->set("DISPLAY", nullptr).set("WAYLAND_DISPLAY", nullptr).set("SDL_VIDEODRIVER", nullptr);
}

// SDL's invisible window and its audio driver that writes what the device
// would play to a file of raw samples.
inline void set_headless_sdl(ScopedEnv *env, const std::filesystem::path &audio_file) {
  env->set("SDL_VIDEODRIVER", "dummy").set("SDL_AUDIODRIVER", "disk");
  env->set("SDL_DISKAUDIOFILE", audio_file.c_str());
}

inline std::vector<float> read_floats(const std::filesystem::path &path) {
  std::string bytes = slurp(path);
  std::vector<float> out(bytes.size() / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// Where `part` starts inside `whole`, or -1.
inline long find_run(const std::vector<float> &whole, const std::vector<float> &part) {
  if (part.empty() || part.size() > whole.size()) return -1;
  for (size_t k = 0; k + part.size() <= whole.size(); ++k)
    if (std::memcmp(&whole[k], part.data(), part.size() * sizeof(float)) == 0) return static_cast<long>(k);
  return -1;
}

// The command-line host running in the background, its output in files of dir.
struct Background {
  pid_t pid = -1;
  std::filesystem::path dir;

  // Runs the command-line host, or the program `exe` when given.
  Background(const std::filesystem::path &d, const std::vector<std::string> &args, const std::string &exe = "")
      : dir(d) {
    const std::string cli = exe.empty() ? build_path("orvi") : exe;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(cli.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      int o = open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
      execv(cli.c_str(), argv.data());
      _exit(127);
    }
  }
  // The exit status, -1 when it did not exit by itself within the time.
  int wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (pid > 0) {
      int ws = 0;
      pid_t r = waitpid(pid, &ws, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
      }
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  std::string out() const { return slurp(dir / "stdout.txt"); }
  std::string err() const { return slurp(dir / "stderr.txt"); }
  ~Background() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Runs the command-line host on a terminal of its own (a pseudo-terminal);
// what it wrote there, stdout and stderr together.
inline CliRun run_cli_on_terminal(const std::vector<std::string> &args) {
  CliRun r;
  const std::string cli = build_path("orvi");
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(cli.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execv(cli.c_str(), argv.data());
    _exit(127);
  }
  if (pid < 0) return r;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has gone
    r.out.append(buf, static_cast<size_t>(n));
  }
  int ws = 0;
  if (waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  close(master);
  return r;
}

inline bool have_xvfb() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

// A virtual X display for one test, black where no window is. The server
// picks a free display number itself and writes it to a pipe once it takes
// connections (-displayfd): test runs side by side never share a display,
// and a socket left by another server is never taken for this one.
struct Xvfb {
  pid_t pid = -1;
  std::string display;  // ":N"; empty when the server did not start
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-br", "-nolisten", "tcp",
             nullptr);
      _exit(127);
    }
    close(fds[1]);
    // The number and a newline; the pipe's end when the server went away.
    std::string got;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid > 0 && got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
      pollfd pfd{fds[0], POLLIN, 0};
      const int r = poll(&pfd, 1, 1000);
      if (r < 0 && errno != EINTR) break;
      if (r <= 0) continue;
      char c = 0;
      if (read(fds[0], &c, 1) != 1) break;
      got += c;
    }
    close(fds[0]);
    if (got.size() > 1 && got.back() == '\n') display = ":" + got.substr(0, got.size() - 1);
  }
  bool ready() const { return !display.empty(); }
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

