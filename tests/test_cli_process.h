#pragma once
// Runs the real Quernly executable for the command-line tests, and reads the
// documents it writes.

#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace quernly::clitest {

// How the child's standard streams are set up.
enum class Streams {
  Captured,      // stdin from /dev/null, stdout and stderr into pipes
  Closed,        // all three closed, as for a program started without any
  BrokenStdout,  // stdout a pipe whose reader has gone; stderr captured
  FullStdout,    // stdout /dev/full, where every write fails; stderr captured
};

using Result = fixture::ChildResult;

// Runs the executable with `args` in the folder `cwd` (the test's working
// folder when empty). The child starts with the signals' default actions.
Result run(const std::vector<std::string>& args, const std::string& cwd = {}, Streams streams = Streams::Captured);

// The same with stdin a pipe that carries `input` and then ends.
Result run_with_input(const std::vector<std::string>& args, const std::string& cwd, const std::string& input);

// A run that is still going, its streams captured (stdin is /dev/null). The
// stdout pipe holds only one page, so a child whose output is not read soon
// waits in its next write.
fixture::Child start(const std::vector<std::string>& args, const std::string& cwd);

// Runs of the executable that permissions bind: as the user and group
// nobody when the test runs as the superuser, whom they do not bind
// (fixture::Launch::unprivileged), otherwise as the test's own user. That
// user may not reach the build folder when it lies inside one that only its
// owner may enter, as a checkout in the superuser's home folder does, so the
// superuser's runs start a copy of the executable in a temporary folder that
// anyone may enter and read, removed with this object. The command-line
// program needs no other file of the build: it links only the system's
// libraries, and only a windowed start loads the library beside it.
class UnprivilegedProgram {
 public:
  UnprivilegedProgram();
  UnprivilegedProgram(const UnprivilegedProgram&) = delete;
  UnprivilegedProgram& operator=(const UnprivilegedProgram&) = delete;

  // Why runs in the folder `cwd`, which they may write, cannot be made as
  // that user (fixture::unprivileged_user_cannot_reach); empty when they can.
  std::string cannot_run_in(const std::string& cwd) const;
  // Runs the executable with `args` in the folder `cwd`, its streams
  // captured.
  Result run(const std::vector<std::string>& args, const std::string& cwd) const;

 private:
  std::optional<fixture::TempDir> folder_;  // the copy's folder, without a copy none
  std::string program_;                     // the executable the runs start
};

// The path of the executable under test.
std::string executable();

// The texts of the body paragraphs and then of the table cell paragraphs of
// a .docx file (tabs and line breaks as \t and \n).
std::vector<std::string> paragraph_texts(const std::string& docx_path);

// A file of the command-line fixtures folder, as bytes.
std::string fixture_text(const std::string& name);

}  // namespace quernly::clitest
