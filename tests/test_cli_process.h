#pragma once
// Runs the real Quernly executable for the command-line tests, and reads the
// documents it writes.

#include <string>
#include <vector>

namespace quernly::clitest {

// How the child's standard streams are set up.
enum class Streams {
  Captured,       // stdin from /dev/null, stdout and stderr into pipes
  Closed,         // all three closed, as for a program started without any
  BrokenStdout,   // stdout a pipe whose reader has gone; stderr captured
};

struct Result {
  std::string out;
  std::string err;
  bool exited = false;  // ended normally (not by a signal)
  int status = -1;      // exit status when `exited`
  int signal = 0;       // the signal that ended it otherwise
};

// Runs the executable with `args` in the folder `cwd` (the test's working
// folder when empty). SIGPIPE is back at its default in the child.
Result run(const std::vector<std::string>& args, const std::string& cwd = {},
           Streams streams = Streams::Captured);

// The path of the executable under test.
std::string executable();

// The texts of the body paragraphs and then of the table cell paragraphs of
// a .docx file (tabs and line breaks as \t and \n).
std::vector<std::string> paragraph_texts(const std::string& docx_path);

// A file of the command-line fixtures folder, as bytes.
std::string fixture_text(const std::string& name);

}  // namespace quernly::clitest
