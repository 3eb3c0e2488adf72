// How the real program starts: a command-line run maps none of the window's
// libraries; the windowed start loads the window library from the
// executable's own folder only, and ends with one clear line and status 1
// when that library is missing or damaged or when there is no display.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using quernly::fixture::TempDir;

using ProcessRun = quernly::fixture::ChildResult;

// Runs `exe` with `args` in `cwd`, stdout and stderr captured apart. The
// variables that choose or reach a display, or steer the dynamic loader, are
// left out of its environment: every run sets only what its case names in
// `env`. A run that has not ended after a generous guard time (a window that
// opened after all) is stopped and counts as not exited.
ProcessRun run(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
               const std::vector<std::string>& env = {}) {
  const quernly::fixture::Launch launch{
      .program = exe,
      .args = args,
      .cwd = cwd,
      .unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_LIBRARY_PATH", "LD_DEBUG"},
      .set = env,
  };
  return quernly::fixture::Child(launch).finish(std::chrono::seconds(30));
}

const std::string kWindowLibrary = fs::path(QUERNLY_WINDOW_LIBRARY).filename();
const std::string kNoDisplayLine = "无法打开窗口：没有可用的显示（";
const std::string kLoadFailure = "无法打开窗口：无法加载窗口组件 ";

// --- The command line maps none of the window's libraries ---------------------------------

// The libraries the dynamic loader brought in during the run, by its own
// account (LD_DEBUG=libs on standard error).
std::vector<std::string> loaded_libraries(const std::string& loader_log) {
  std::vector<std::string> libraries;
  const std::string marker = "calling init: ";
  for (auto at = loader_log.find(marker); at != std::string::npos; at = loader_log.find(marker, at + 1)) {
    const auto end = loader_log.find('\n', at);
    libraries.push_back(loader_log.substr(at + marker.size(), end - at - marker.size()));
  }
  return libraries;
}

bool any_contains(const std::vector<std::string>& items, const std::string& part) {
  for (const auto& item : items) {
    if (item.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(ProgramStart, CommandLineRunsLoadNoWindowLibrary) {
  TempDir dir;
  const std::string examples = QUERNLY_EXAMPLES;
  const std::vector<std::vector<std::string>> cases{
      {"--version"},
      {"--help"},
      {"--list-fields", examples + "/购销合同.docx"},
      {"--template", examples + "/购销合同.docx", "--field-file", examples + "/fields.json", "--output-dir",
       dir / "out", "--execute"},
      {"--template", "missing.docx", "--execute"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    const ProcessRun plain = run(QUERNLY_EXE, args, dir.path());
    const ProcessRun traced = run(QUERNLY_EXE, args, dir.path(), {"LD_DEBUG=libs"});
    ASSERT_TRUE(traced.exited);
    const auto libraries = loaded_libraries(traced.err);
    ASSERT_TRUE(any_contains(libraries, "libQt6Core")) << traced.err;  // the loader did report
    for (const char* gui :
         {"libQt6Gui", "libQt6Widgets", "libX11", "libEGL", "libfontconfig", kWindowLibrary.c_str()}) {
      EXPECT_FALSE(any_contains(libraries, gui)) << gui;
    }
    // Tracing changes nothing the user sees.
    EXPECT_EQ(traced.status, plain.status);
    EXPECT_EQ(traced.out, plain.out);
  }
}

TEST(ProgramStart, WindowedStartLoadsTheWindowLibrary) {
  TempDir dir;
  const ProcessRun traced = run(QUERNLY_EXE, {}, dir.path(), {"LD_DEBUG=libs"});
  const auto libraries = loaded_libraries(traced.err);
  EXPECT_TRUE(any_contains(libraries, kWindowLibrary)) << traced.err;
  EXPECT_TRUE(any_contains(libraries, "libQt6Widgets")) << traced.err;
}

// --- Without a display --------------------------------------------------------------------

TEST(ProgramStart, WithoutADisplayTheWindowedStartEndsWithOneLineAndStatus1) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* reason;  // part of Qt's reason that the line must carry
  } cases[] = {
      {{}, {}, "could not connect to display"},
      {{}, {"QT_QPA_PLATFORM=xcb"}, "could not connect to display"},
      {{}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=:97"}, "could not connect to display :97"},
      {{"-reverse"}, {}, "could not connect to display"},
      {{}, {"QT_QPA_PLATFORM=no-such-platform"}, "\"no-such-platform\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    TempDir dir;
    const ProcessRun got = run(QUERNLY_EXE, c.args, dir.path(), c.env);
    EXPECT_TRUE(got.exited) << "signal " << got.signal << "\n" << got.err;
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err.rfind(kNoDisplayLine, 0), 0u) << got.err;
    EXPECT_NE(got.err.find(c.reason), std::string::npos) << got.err;
    EXPECT_EQ(got.err.size() - got.err.rfind("）\n"), std::string("）\n").size()) << got.err;
    EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
  }
}

// --- Where the window library is looked for -----------------------------------------------

TEST(ProgramStart, TheWindowLibraryIsTakenFromTheExecutablesOwnFolder) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "elsewhere");
  const std::string exe = dir / "bin/Quernly";
  fs::copy_file(QUERNLY_EXE, exe);
  const std::string library = dir / ("bin/" + kWindowLibrary);

  // Missing beside the executable: neither the working folder nor the
  // loader's search path stands in for it.
  fs::copy_file(QUERNLY_WINDOW_LIBRARY, dir / ("elsewhere/" + kWindowLibrary));
  const std::string build_bin = fs::path(QUERNLY_WINDOW_LIBRARY).parent_path();
  const ProcessRun missing = run(exe, {}, dir / "elsewhere", {"LD_LIBRARY_PATH=" + build_bin});
  EXPECT_TRUE(missing.exited);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.rfind(kLoadFailure + library + "（", 0), 0u) << missing.err;
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;

  // Damaged: not a library at all, or one without the program's entry.
  struct Case {
    const char* what;
    std::string content_from;  // a file to copy, or empty for junk bytes
    const char* reason;
  } damaged[] = {
      {"junk", "", ""},
      {"no entry", QUERNLY_STALE_WINDOW_LIBRARY, "quernly_window_main_v1"},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.what);
    fs::remove(library);
    if (c.content_from.empty()) {
      quernly::fixture::write_bytes(library, "not a library\n");
    } else {
      fs::copy_file(c.content_from, library);
    }
    const ProcessRun got = run(exe, {}, dir.path());
    EXPECT_TRUE(got.exited) << "signal " << got.signal;
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err.rfind(kLoadFailure + library + "（", 0), 0u) << got.err;
    EXPECT_NE(got.err.find(c.reason), std::string::npos) << got.err;
    EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
  }

  // Present: found also when the program is started through a link from
  // another folder. Without a display the start then fails at Qt's platform,
  // which shows that the library was loaded.
  fs::remove(library);
  fs::copy_file(QUERNLY_WINDOW_LIBRARY, library);
  fs::create_symlink(exe, dir / "elsewhere/Quernly");
  for (const std::string& started : {exe, dir / "elsewhere/Quernly"}) {
    SCOPED_TRACE(started);
    const ProcessRun got = run(started, {}, dir / "elsewhere");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err.rfind(kNoDisplayLine, 0), 0u) << got.err;
  }
  // The command line needs no window library.
  fs::remove(library);
  const ProcessRun version = run(exe, {"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, run(QUERNLY_EXE, {"--version"}, dir.path()).out);
}

}  // namespace
