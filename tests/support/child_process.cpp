/*
 * Starts a program or a function in a forked child, collects what it writes to its pipes and finds
 * out how it ended. For a program, the arguments, environment and pipes are made before the fork,
 * and the parent then keeps the read ends of the output pipes. read_until and finish gather output
 * through read_some; finish and stop wait through reap and then build the result. A descriptor of
 * -1 means closed, which ends the read loops, and reaped_ keeps a process from being waited for or
 * signalled twice. The free functions at the end use Child to run code as the user nobody.
 */
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace quernly::fixture {

namespace {

using Clock = std::chrono::steady_clock;

// Pointers to the texts, ended by a null pointer, as exec takes them.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  // The pointers lead into the strings themselves, so `texts` must outlive them and stay unchanged
  // until exec.
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// An entry without '=' gives the whole entry, since substr takes npos as "to the end".
std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Names in `set` are left out of the inherited variables too, so that a name does not appear
// twice. With unset {"LANG"} and set {"HOME=/x"}, the inherited LANG and HOME are both dropped and
// HOME=/x is appended.
std::vector<std::string> environment_of(const Launch& launch) {
  std::vector<std::string> left_out = launch.unset;
  for (const auto& entry : launch.set) left_out.emplace_back(variable_name(entry));
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    if (std::find(left_out.begin(), left_out.end(), variable_name(*e)) == left_out.end()) entries.emplace_back(*e);
  }
  entries.insert(entries.end(), launch.set.begin(), launch.set.end());
  return entries;
}

// Close-on-exec keeps the original pipe ends out of the started program; the copies that dup2
// makes in place() do not carry the flag.
void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
}

// Resetting to -1 makes a second close harmless, and the read loops take it as the end of that
// stream.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// In the child: the default actions of the signals that end a program, and
// none blocked.
void restore_default_signals() {
  for (const int sig : {SIGPIPE, SIGHUP, SIGINT, SIGTERM}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the child: takes the user and group nobody with no supplementary
// groups; false when that fails.
bool become_unprivileged() {
  // The order matters: groups and group id can be changed only while the process is still the
  // superuser, so setuid comes last.
  return ::setgroups(0, nullptr) == 0 && ::setgid(kUnprivilegedId) == 0 && ::setuid(kUnprivilegedId) == 0;
}

// In the child: makes `source` the descriptor `target`, open across exec.
void place(int source, int target) {
  // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
  // cleared by hand in that case.
  if (source == target) {
    ::fcntl(target, F_SETFD, 0);
  } else {
    ::dup2(source, target);
  }
}

}  // namespace

Child::Child(const Launch& launch) {
  // The texts and pointer lists are built before the fork, because allocating memory between fork
  // and exec is not safe when the test has other threads.
  std::vector<std::string> argv_text{launch.program};
  argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> env_text = environment_of(launch);
  const std::vector<char*> argv = pointers_to(argv_text);
  const std::vector<char*> envp = pointers_to(env_text);

  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (launch.in == Stream::Pipe) {
    make_pipe(in_pipe);
    // The whole input fits into the pipe, so it is written before the child starts.
    if (launch.input.size() > 4096 ||
        ::write(in_pipe[1], launch.input.data(), launch.input.size()) != ssize_t(launch.input.size())) {
      throw std::runtime_error("input too long for the pipe");
    }
    // With the write end closed before the fork, the child reads end of file right after the
    // input, or at once when the input is empty.
    close_fd(in_pipe[1]);
  }
  // Standard error sent along with standard output needs this pipe even when standard output
  // itself goes elsewhere; the pipe then carries standard error alone.
  if (launch.out == Stream::Pipe || launch.out == Stream::Broken || launch.err == Stream::WithStdout) {
    make_pipe(out_pipe);
    // The kernel rounds the size up to at least one page, so asking for 1 byte gives 4096 where
    // pages have that size.
    if (launch.out_pipe_bytes > 0) ::fcntl(out_pipe[0], F_SETPIPE_SZ, launch.out_pipe_bytes);
    if (launch.out == Stream::Broken) close_fd(out_pipe[0]);  // the reader is gone before anything is written
  }
  if (launch.err == Stream::Pipe) make_pipe(err_pipe);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (pid_ == 0) {
    // Only what is safe between fork and exec from here on.
    restore_default_signals();
    // The folder is entered before the user changes, so it may be one that nobody cannot enter.
    // _exit leaves without running the test's exit handlers or flushing its copied buffers.
    if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) ::_exit(127);
    if (launch.unprivileged && ::geteuid() == 0 && !become_unprivileged()) ::_exit(127);
    // Where each standard stream comes from: every file is opened before any
    // standard descriptor is closed, so that none of them takes a closed one's
    // number.
    const Stream kinds[3] = {launch.in, launch.out, launch.err};
    int sources[3] = {-1, -1, -1};
    for (int target = 0; target < 3; ++target) {
      switch (kinds[target]) {
        case Stream::Pipe:
          sources[target] = target == 0 ? in_pipe[0] : target == 1 ? out_pipe[1] : err_pipe[1];
          break;
        case Stream::Broken:
        case Stream::WithStdout:
          sources[target] = out_pipe[1];
          break;
        case Stream::Null:
          sources[target] = ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
          break;
        case Stream::Full:
          sources[target] = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
          break;
        case Stream::Closed:
          break;
      }
    }
    // With standard error sent along, descriptors 1 and 2 become copies of the same write end, so
    // both outputs arrive in the order written.
    for (int target = 0; target < 3; ++target) {
      if (sources[target] >= 0) place(sources[target], target);
      if (kinds[target] == Stream::Closed) ::close(target);
    }
    ::execve(launch.program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }

  // The parent must give up its write ends: while one is open here, reading would never reach end
  // of file.
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

// No pipes are made, so both descriptors stay -1 and finish goes straight to waiting. Only the low
// 8 bits of body's result reach the parent: 256 arrives as 0.
Child::Child(const std::function<int()>& body) {
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (pid_ == 0) {
    restore_default_signals();
    ::_exit(body());
  }
}

// The source is left with no process and no descriptors, so its destructor neither kills nor
// closes anything.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      reaped_(std::exchange(other.reaped_, true)),
      wait_status_(other.wait_status_),
      stopped_(other.stopped_) {}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    reap(std::nullopt);
  }
  close_pipes();
}

// Callers make sure that at least one pipe is open; otherwise a timeout of -1 would wait with
// nothing to wake it. poll skips the entry whose descriptor is negative.
void Child::read_some(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  // A timeout and an interrupted poll both return without reading; the callers' loops work out the
  // time left and try again.
  if (::poll(fds, 2, timeout_ms) <= 0) return;
  const std::pair<int*, std::string*> pipes[2] = {{&out_fd_, &out_}, {&err_fd_, &err_}};
  for (int i = 0; i < 2; ++i) {
    if (*pipes[i].first < 0 || fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(*pipes[i].first, buffer, sizeof buffer);
    if (n > 0) {
      pipes[i].second->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // End of file or a lasting error closes the pipe; an interrupted read leaves it open for the
      // next round.
      close_fd(*pipes[i].first);
    }
  }
}

namespace {

// Milliseconds left until `deadline`, rounded up; -1 without one.
int remaining_ms(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  // Rounding up keeps 0 for a deadline that has passed: 0.4 ms left gives 1, not an early end.
  // Negative values become 0, since poll would take them as no limit.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

std::optional<Clock::time_point> deadline_after(std::optional<std::chrono::milliseconds> limit) {
  if (!limit) return std::nullopt;
  return Clock::now() + *limit;
}

}  // namespace

bool Child::read_until(const std::function<bool(const std::string& out)>& enough,
                       std::optional<std::chrono::milliseconds> limit) {
  const auto deadline = deadline_after(limit);
  // `enough` is asked before each read, so output already collected can satisfy it without
  // waiting. Standard error is drained meanwhile, which keeps the child from blocking on it.
  while (out_fd_ >= 0 && !enough(out_)) {
    const int timeout = remaining_ms(deadline);
    if (timeout == 0) break;
    read_some(timeout);
  }
  return enough(out_);
}

ChildResult Child::finish(std::optional<std::chrono::milliseconds> limit) {
  // One deadline covers both reading and waiting. A descendant that holds a write end keeps its
  // pipe open even after the child has ended.
  const auto deadline = deadline_after(limit);
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    const int timeout = remaining_ms(deadline);
    if (timeout == 0) break;
    read_some(timeout);
  }
  reap(deadline);
  close_pipes();
  return result();
}

ChildResult Child::stop(int signal) {
  if (pid_ > 0 && !reaped_) {
    // A child that has already ended by itself is collected here and does not count as stopped.
    if (::waitpid(pid_, &wait_status_, WNOHANG) == pid_) {
      reaped_ = true;
    } else {
      ::kill(pid_, signal);
      stopped_ = true;
      // This waits without limit, so a child that ignores `signal` holds up the test until it
      // ends.
      reap(std::nullopt);
    }
  }
  close_pipes();
  return result();
}

void Child::reap(std::optional<Clock::time_point> deadline) {
  if (pid_ <= 0 || reaped_) return;
  if (deadline) {
    for (;;) {
      // waitpid has no timeout, so it is polled every 2 ms. The deadline is checked after it, so a
      // child that has ended is still collected when the deadline has already passed.
      const pid_t done = ::waitpid(pid_, &wait_status_, WNOHANG);
      if (done == pid_ || (done < 0 && errno != EINTR)) {
        reaped_ = true;
        return;
      }
      if (Clock::now() >= *deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid_, SIGKILL);
    stopped_ = true;
  }
  while (::waitpid(pid_, &wait_status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

void Child::close_pipes() {
  close_fd(out_fd_);
  close_fd(err_fd_);
}

// Valid only after the child was waited for: the initial wait_status_ of 0 would read as a normal
// exit with status 0.
ChildResult Child::result() const {
  ChildResult r;
  r.out = out_;
  r.err = err_;
  r.stopped = stopped_;
  if (WIFEXITED(wait_status_)) {
    r.exited = true;
    r.status = WEXITSTATUS(wait_status_);
  } else if (WIFSIGNALED(wait_status_)) {
    r.signal = WTERMSIG(wait_status_);
  }
  return r;
}

std::optional<int> run_in_child(const std::function<int()>& body, std::chrono::milliseconds limit) {
  Child child(body);
  const ChildResult ended = child.finish(limit);
  if (ended.stopped || !ended.exited) return std::nullopt;
  return ended.status;
}

int as_unprivileged_user(const std::function<int()>& body) {
  // Here body runs in the test process, so its changes to memory last; those made in the child are
  // lost.
  if (::geteuid() != 0) return body();
  const auto status = run_in_child([&] { return become_unprivileged() ? body() : 90; });
  return status.value_or(91);
}

std::string unprivileged_user_cannot_reach(const std::vector<Reach>& needed) {
  if (::geteuid() != 0) return {};
  int reason_pipe[2] = {-1, -1};
  make_pipe(reason_pipe);
  // The child writes why it falls short into the pipe, which holds far more
  // than one reason, and the test reads it once the child has ended.
  const auto probe = [&] {
    // What failed, with the system's reason: errno as the failed call left it.
    const auto say = [&](const int error, const std::string& what) {
      const std::string text = what + ": " + std::strerror(error);
      return ::write(reason_pipe[1], text.data(), text.size()) == ssize_t(text.size()) ? 1 : 2;
    };
    if (!become_unprivileged()) {
      // errno is saved first, because building the message may change it.
      const int error = errno;
      return say(error, "the user nobody (" + std::to_string(kUnprivilegedId) + ") cannot be taken");
    }
    for (const auto& reach : needed) {
      // access checks the real user and group, which setuid and setgid changed along with the
      // effective ones.
      if (::access(reach.path.c_str(), reach.mode) != 0) {
        const int error = errno;
        return say(error, "the user nobody cannot reach " + reach.path);
      }
    }
    return 0;
  };
  std::optional<int> status;
  try {
    status = run_in_child(probe);
  } catch (...) {
    close_fd(reason_pipe[0]);
    close_fd(reason_pipe[1]);
    throw;
  }
  // The read loop below ends only when no write end is left open, this one included.
  close_fd(reason_pipe[1]);
  std::string reason;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(reason_pipe[0], buffer, sizeof buffer)) > 0) reason.append(buffer, static_cast<std::size_t>(n));
  close_fd(reason_pipe[0]);
  // Without a status the comparison is false, so a probe that was killed never counts as success.
  if (status == 0) return {};
  if (!reason.empty()) return reason;
  return status ? "the probe as the user nobody ended with status " + std::to_string(*status)
                : std::string("the probe as the user nobody did not finish");
}

}  // namespace quernly::fixture
