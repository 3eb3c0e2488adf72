// The windowed start-up of the real program: started without command-line
// arguments (or with Qt's own options only) it applies the stored theme, opens
// its window and runs until the window is closed. The program is copied into
// a scratch folder first, because its store lies beside the executable.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using quernly::fixture::TempDir;

struct ProgramRun {
  std::string output;    // standard output and standard error, interleaved
  bool ended_by_itself;  // it exited before it was stopped
  int status = -1;       // its exit status when it ended by itself
};

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Runs `exe` with `args` in `cwd` on Qt's offscreen platform until its output
// holds `needle` `times` times, or it ends, or a generous guard time passes;
// a program still running then is stopped.
ProgramRun run_until(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
              const std::string& needle, int times) {
  int fds[2];
  if (pipe(fds) != 0) return {"pipe failed", false, -1};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  ProgramRun run{std::string(), false, -1};
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool open = true;
  while (open && count_of(run.output, needle) < times && std::chrono::steady_clock::now() < guard) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) {
      open = false;
    } else {
      run.output.append(buf, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) {
    run.ended_by_itself = true;
  } else {
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
  if (run.ended_by_itself && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  close(fds[0]);
  return run;
}

// A scratch copy of the built program: bin/Quernly with its window library
// beside it, and the style sheets at the top, where a run from that folder
// finds them.
std::string install_program(const TempDir& dir) {
  fs::create_directories(dir / "bin");
  fs::copy_file(QUERNLY_EXE, dir / "bin/Quernly");
  fs::copy_file(QUERNLY_WINDOW_LIBRARY, dir / ("bin/" + fs::path(QUERNLY_WINDOW_LIBRARY).filename().string()));
  fs::copy(fs::path(QUERNLY_BINARY_DIR) / "styles", dir / "styles", fs::copy_options::recursive);
  return dir / "bin/Quernly";
}

TEST(WindowedStartUp, AppliesTheStoredThemeAndKeepsTheWindowOpen) {
  struct Case {
    const char* preferences;  // preferences.json, nullptr for none
    std::vector<std::string> args;
    const char* applied;
  } cases[] = {
      {nullptr, {}, "dark"},
      {R"({"theme": "light"})", {}, "light"},
      {R"({"theme": "blue"})", {}, "dark"},  // not registered: the default, never unstyled
      {R"({"theme": "light"})", {"-reverse"}, "light"},  // Qt's options alone start the window too
      {nullptr, {"-platform=offscreen"}, "dark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferences ? c.preferences : "no preferences");
    TempDir dir;
    const std::string exe = install_program(dir);
    if (c.preferences) {
      fs::create_directories(dir / "bin/src/config");
      quernly::fixture::write_bytes(dir / "bin/src/config/preferences.json", c.preferences);
    }
    const std::string applied = std::string("Theme '") + c.applied + "' applied successfully";
    // Once by the start-up, once more by the window as it is built.
    const ProgramRun run = run_until(exe, c.args, dir.path(), applied, 2);
    EXPECT_EQ(count_of(run.output, applied), 2) << run.output;
    EXPECT_FALSE(run.ended_by_itself) << run.output;  // the event loop runs until the window closes
    EXPECT_EQ(run.output.find("Warning"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("错误"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_directory(dir / "bin/src/config"));  // the store beside the executable
  }
}

}  // namespace
