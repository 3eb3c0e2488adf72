// The windowed start-up of the real program: started without command-line
// arguments (or with Qt's own options only) it applies the stored theme, opens
// its window and runs until the window is closed. The program is copied into
// a scratch folder first, because its store lies beside the executable.

#include <gtest/gtest.h>

#include <signal.h>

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
  using namespace quernly::fixture;
  Child child(Launch{
      .program = exe, .args = args, .cwd = cwd, .set = {"QT_QPA_PLATFORM=offscreen"}, .err = Stream::WithStdout});
  child.read_until([&](const std::string& out) { return count_of(out, needle) >= times; }, std::chrono::seconds(30));
  const ChildResult ended = child.stop(SIGTERM);
  return {ended.out, !ended.stopped};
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
      {R"({"theme": "blue"})", {}, "dark"},              // not registered: the default, never unstyled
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
