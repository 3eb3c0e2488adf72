#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quernly::platform {

namespace {

// True when another process holds a lock on the open file `fd` that would
// conflict with reading it.
bool held_by_lock(int fd) {
  struct flock query {};
  query.l_type = F_RDLCK;
  query.l_whence = SEEK_SET;
  query.l_start = 0;
  query.l_len = 0;  // the whole file
  // Record locks and open-file-description locks conflict with each other,
  // so one query sees both kinds.
  if (::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK) return true;

  // flock locks live apart from record locks. Taking a shared one for a
  // moment fails only while another holder has an exclusive one; closing the
  // descriptor lets ours go.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) return true;
  return false;
}

// What opening `path` with `mode` showed: free, held by another process's
// lock, or not opened (`err` then holds the system's reason).
enum class Opened { Free, Held, Failed };

Opened open_and_check(const char* path, int mode, int& err) {
  const int fd = ::open(path, mode | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    err = errno;
    return Opened::Failed;
  }
  const bool held = held_by_lock(fd);
  ::close(fd);
  return held ? Opened::Held : Opened::Free;
}

}  // namespace

bool is_file_held(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  // A folder cannot be opened as a file, neither for reading nor for writing.
  if (S_ISDIR(st.st_mode)) return true;

  int err = 0;
  const Opened read = open_and_check(path.c_str(), O_RDONLY, err);
  if (read != Opened::Failed) return read == Opened::Held;
  // Refused for want of permission: the user may not read the file. No other
  // program holds a file that way here; reading it fails and says why.
  if (err == EACCES || err == EPERM) return false;

  // Any other failure: try once more for reading and writing, in place,
  // without creating or truncating anything.
  int err2 = 0;
  return open_and_check(path.c_str(), O_RDWR, err2) != Opened::Free;
}

}  // namespace quernly::platform
