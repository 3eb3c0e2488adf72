#pragma once
// Runs the real Quernly executable for the command-line tests, and reads the
// documents it writes.

#include <string>
#include <vector>

#include "child_process.h"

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

// The same, as the user and group nobody when the test runs as the
// superuser, so that permissions bind the run (fixture::Launch::unprivileged).
Result run_unprivileged(const std::vector<std::string>& args, const std::string& cwd);

// The same with stdin a pipe that carries `input` and then ends.
Result run_with_input(const std::vector<std::string>& args, const std::string& cwd, const std::string& input);

// A run that is still going, its streams captured (stdin is /dev/null). The
// stdout pipe holds only one page, so a child whose output is not read soon
// waits in its next write.
fixture::Child start(const std::vector<std::string>& args, const std::string& cwd);

// The path of the executable under test.
std::string executable();

// The texts of the body paragraphs and then of the table cell paragraphs of
// a .docx file (tabs and line breaks as \t and \n).
std::vector<std::string> paragraph_texts(const std::string& docx_path);

// A file of the command-line fixtures folder, as bytes.
std::string fixture_text(const std::string& name);

}  // namespace quernly::clitest
