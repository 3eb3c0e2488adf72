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
  FullStdout,     // stdout /dev/full, where every write fails; stderr captured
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

// The same with stdin a pipe that carries `input` and then ends.
Result run_with_input(const std::vector<std::string>& args, const std::string& cwd, const std::string& input);

// A run that is still going: the child's id and the reading ends of its
// stdout and stderr pipes (stdin is /dev/null). The stdout pipe holds only
// one page, so a child whose output is not read soon waits in its next write.
struct Running {
  int pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};
Running start(const std::vector<std::string>& args, const std::string& cwd);

// Reads stdout of `child` until `text` has appeared in it (or the output
// ends); returns what was read.
std::string read_until(const Running& child, const std::string& text);

// Reads the rest of both streams, waits for the child and says how it ended;
// `out` is what was read from stdout before.
Result finish(Running& child, std::string out = {});

// The path of the executable under test.
std::string executable();

// The texts of the body paragraphs and then of the table cell paragraphs of
// a .docx file (tabs and line breaks as \t and \n).
std::vector<std::string> paragraph_texts(const std::string& docx_path);

// A file of the command-line fixtures folder, as bytes.
std::string fixture_text(const std::string& name);

}  // namespace quernly::clitest
