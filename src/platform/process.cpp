#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <system_error>
#include <unistd.h>

#include "platform/paths.h"

namespace quernly::platform {

std::string executable_path() {
  // /proc/self/exe links to the executable; readlink gives no length in
  // advance, so the buffer grows until the whole target fits.
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) throw FileError(FileAction::FindProgram, errno, "/proc/self/exe");
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  return buf;
}

std::string executable_dir() { return parent_path(executable_path()); }

void keep_freed_memory() {
#if defined(__GLIBC__)
  // The heap's top is trimmed, and large blocks are mapped apart, only above
  // these sizes (the defaults adapt, but start at 128 KB, below one document).
  constexpr int kKeep = 64 << 20;
  ::mallopt(M_TRIM_THRESHOLD, kKeep);
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

void keep_local_time_zone() {
#if defined(__GLIBC__)
  // ":/etc/localtime" names the file the C library reads when TZ is unset.
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
#endif
}

}  // namespace quernly::platform
