#include "platform/process_start.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "platform/paths.h"
#include "platform/process.h"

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

void set_shell_identity(std::string_view /*identity*/) {}

std::string executable_file_name(const char* argv0) {
  try {
    return file_name(executable_path());
  } catch (const std::system_error&) {
    return argv0 ? file_name(argv0) : std::string();
  }
}

}  // namespace quernly::platform
