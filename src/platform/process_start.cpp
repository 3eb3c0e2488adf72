#include "platform/process_start.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/temp_files.h"

namespace quernly::platform {

void open_missing_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is taken, and every lower one is open by
    // now, so the null device lands exactly on `fd`.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

namespace {

void end_on_interrupt(int sig) {
  remove_listed_temp_files();
  ::_exit(128 + sig);
}

}  // namespace

void remove_temp_files_on_interrupt() {
  for (const int sig : kInterruptSignals) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = end_on_interrupt;
    // One handler runs at a time: the others wait while it removes the files.
    sigemptyset(&action.sa_mask);
    for (const int other : kInterruptSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(sig, &action, nullptr);
  }
}

void set_shell_identity(std::string_view /*identity*/) {}

std::string executable_file_name(const char* argv0) {
  try {
    return file_name(executable_path());
  } catch (const std::system_error&) {
    return argv0 ? file_name(argv0) : std::string();
  }
}

}  // namespace quernly::platform
