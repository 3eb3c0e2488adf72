#pragma once
// Child processes for tests: a program started with the arguments,
// environment, working folder and standard streams a test gives it, or a
// function of the test run in a forked copy of the test process. The test
// reads the child's output while it runs or to its end, and waits for its end
// within a limit; a child still running when its Child goes away is killed
// and waited for.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quernly::fixture {

// What one of the child's standard streams is.
enum class Stream {
  Pipe,        // a pipe to the test: standard input carries `Launch::input`
               // and then ends; output is read by the Child
  Null,        // /dev/null
  Closed,      // no descriptor at all, as for a program started without one
  Full,        // output only: /dev/full, where every write fails
  Broken,      // standard output only: a pipe whose reader has gone before
               // the child starts
  WithStdout,  // standard error only: the pipe of standard output, interleaved
};

// How to start a program.
struct Launch {
  std::string program{};            // the executable's path, also the first argument
  std::vector<std::string> args{};  // the arguments after it
  std::string cwd{};                // the working folder; empty: the test's own
  // The environment is the test's own without the variables named in
  // `unset`, and with each "NAME=value" of `set` in place of any variable of
  // that name.
  std::vector<std::string> unset{};
  std::vector<std::string> set{};
  Stream in = Stream::Null;
  std::string input{};  // what a piped standard input carries; at most 4096 bytes
  Stream out = Stream::Pipe;
  Stream err = Stream::Pipe;
  // When not 0, the standard output pipe holds only this many bytes, so that
  // a child whose output is not read soon waits in its next write.
  int out_pipe_bytes = 0;
  // When the test runs as the superuser, whom permissions do not bind, the
  // child takes the user and group nobody (65534), without supplementary
  // groups, before it starts the program. Otherwise nothing changes. That
  // user must be able to reach the program: a build folder inside one that
  // only its owner may enter is closed to it (see
  // unprivileged_user_cannot_reach).
  bool unprivileged = false;
};

// How a child ended, and what it wrote to the pipes.
struct ChildResult {
  std::string out;       // standard output (with standard error when it went there too)
  std::string err;       // standard error
  bool exited = false;   // ended normally (not by a signal)
  int status = -1;       // exit status when `exited`
  int signal = 0;        // the signal that ended it otherwise
  bool stopped = false;  // it was still running when the test ended it
};

class Child {
 public:
  // Starts `launch.program`; a program that cannot be started ends with
  // status 127. The child starts with the default actions of SIGPIPE, SIGHUP,
  // SIGINT and SIGTERM and with no signal blocked, whatever the test process
  // was started with: a test run in the background of a shell ignores SIGINT,
  // one under nohup ignores SIGHUP, and a program keeps a signal its caller
  // ignores. Throws std::runtime_error when no child process could be
  // made.
  explicit Child(const Launch& launch);
  // Runs `body` in a forked copy of the test process, which ends with the
  // status `body` returns. Its standard streams are the test's own, and it
  // starts with the signals' default actions, as a started program does. Throws std::runtime_error when no child
  // process could be made.
  explicit Child(const std::function<int()>& body);
  ~Child();
  Child(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child& operator=(Child&&) = delete;

  pid_t pid() const { return pid_; }
  // The output read so far.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Reads the output pipes while the child writes, until `enough(out())`
  // holds, standard output ends, or `limit` has passed; says whether
  // `enough` holds.
  bool read_until(const std::function<bool(const std::string& out)>& enough,
                  std::optional<std::chrono::milliseconds> limit = std::nullopt);

  // Reads the output pipes to their end and waits for the child. One that has
  // not ended within `limit` is killed (SIGKILL) and counts as stopped.
  ChildResult finish(std::optional<std::chrono::milliseconds> limit = std::nullopt);

  // Ends the child now: one still running is sent `signal` and counts as
  // stopped. Output not read yet stays unread. Waits for the child.
  ChildResult stop(int signal = SIGKILL);

 private:
  // Reads once from each output pipe that `poll` reports, waiting at most
  // `timeout_ms` (-1: without limit).
  void read_some(int timeout_ms);
  // Waits for the child to end; one still running at `deadline` is killed
  // (SIGKILL) and counts as stopped. Without a deadline it waits as long as
  // it takes.
  void reap(std::optional<std::chrono::steady_clock::time_point> deadline);
  void close_pipes();
  ChildResult result() const;

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  bool reaped_ = false;
  int wait_status_ = 0;
  bool stopped_ = false;
};

// Runs `body` in a child process that starts with the signals' default
// actions, and gives its exit status; nullopt when it did not finish within
// `limit` (it is killed then) or did not exit normally.
std::optional<int> run_in_child(const std::function<int()>& body,
                                std::chrono::milliseconds limit = std::chrono::seconds(5));

// The user and group the tests take where permissions must bind: nobody.
constexpr unsigned kUnprivilegedId = 65534;

// Runs `body` as the user and group nobody, in a child process (see
// run_in_child), when the test runs as the superuser, whom permissions do not
// bind; otherwise directly. Gives body's result: 90 when the child could not
// take that user, 91 when it did not finish.
int as_unprivileged_user(const std::function<int()>& body);

// A path and the access that the user nobody needs to it: a mode of
// access(2), R_OK, W_OK and X_OK together, or F_OK.
struct Reach {
  std::string path;
  int mode = F_OK;
};

// Why the test cannot act as the user nobody where it needs to, when it runs
// as the superuser: a child process cannot take that user (without the right
// to change its user, as in some containers), or, as that user, lacks an
// access of `needed`, or search permission on a folder on the way to one of
// them. Empty when nothing is missing, and always when the test does not run
// as the superuser: permissions bind its own user already.
std::string unprivileged_user_cannot_reach(const std::vector<Reach>& needed);

// While it lives, the test process acts, in all its threads, with the
// effective user and group nobody when it runs as the superuser, whom
// permissions do not bind; otherwise nothing changes. For widget tests,
// whose window cannot move into a child process.
class ActingAsNobody {
 public:
  ActingAsNobody() : root_(::geteuid() == 0) {
    if (root_) {
      EXPECT_EQ(::setegid(kUnprivilegedId), 0);
      EXPECT_EQ(::seteuid(kUnprivilegedId), 0);
    }
  }
  ~ActingAsNobody() {
    if (root_) {
      EXPECT_EQ(::seteuid(0), 0);
      EXPECT_EQ(::setegid(0), 0);
    }
  }
  ActingAsNobody(const ActingAsNobody&) = delete;
  ActingAsNobody& operator=(const ActingAsNobody&) = delete;

 private:
  bool root_;
};

}  // namespace quernly::fixture
