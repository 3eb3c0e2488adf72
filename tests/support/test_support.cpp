/*
 * Puts real file system nodes, locks held by another process, and a controlled clock and time zone
 * at the disposal of tests. Most helpers report failure through their return value, so a test can
 * skip or assert as it sees fit. The lock holder runs take_lock in a child process and talks to it
 * over two pipes: one carries the outcome back, the other keeps the child alive until its write
 * end is closed. The clock fixture changes process-wide state in SetUp and puts it back in
 * TearDown.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "docx_fixture.h"

namespace quernly::fixture {

namespace fs = std::filesystem;

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
  // With an error code the removal does not throw out of the destructor; a folder that cannot be
  // removed is left behind silently.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

const char* node_name(Node kind) {
  switch (kind) {
    case Node::Fifo:
      return "FIFO";
    case Node::Socket:
      return "socket";
    case Node::Device:
      return "device";
  }
  return "?";
}

bool can_make_node(Node kind) { return kind != Node::Device || ::geteuid() == 0; }

bool make_node(const std::string& path, Node kind) {
  switch (kind) {
    case Node::Fifo:
      return ::mkfifo(path.c_str(), 0600) == 0;
    case Node::Device:
      return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case Node::Socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The path must leave room for the terminating zero that the cleared address supplies: with
      // a 108-byte sun_path, 107 bytes fit and 108 are refused.
      if (path.size() >= sizeof address.sun_path) return false;
      path.copy(address.sun_path, path.size());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      // The socket's name stays in the folder after its descriptor is closed.
      const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      return bound;
    }
  }
  return false;
}

bool is_node(const std::string& path, Node kind) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  switch (kind) {
    case Node::Fifo:
      return S_ISFIFO(st.st_mode);
    case Node::Socket:
      return S_ISSOCK(st.st_mode);
    case Node::Device:
      return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
  }
  return false;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no specified order, so sorting makes the result comparable with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

const char* lock_name(Lock kind) {
  switch (kind) {
    case Lock::FcntlWrite:
      return "fcntl F_WRLCK";
    case Lock::FcntlRead:
      return "fcntl F_RDLCK";
    case Lock::OfdWrite:
      return "OFD write lock";
    case Lock::OfdRead:
      return "OFD read lock";
    case Lock::FlockExclusive:
      return "flock LOCK_EX";
    case Lock::FlockShared:
      return "flock LOCK_SH";
  }
  return "?";
}

bool take_lock(int fd, Lock kind) {
  // Clearing the struct matters for the OFD commands, which require l_pid to be zero.
  struct flock fl {};
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // the whole file
  switch (kind) {
    case Lock::FcntlWrite:
      fl.l_type = F_WRLCK;
      return ::fcntl(fd, F_SETLK, &fl) == 0;
    case Lock::FcntlRead:
      fl.l_type = F_RDLCK;
      return ::fcntl(fd, F_SETLK, &fl) == 0;
    case Lock::OfdWrite:
      fl.l_type = F_WRLCK;
      return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    case Lock::OfdRead:
      fl.l_type = F_RDLCK;
      return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    case Lock::FlockExclusive:
      return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    case Lock::FlockShared:
      return ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  }
  return false;
}

LockHolder::LockHolder(const std::string& path, Lock kind) {
  int ready[2];
  int release[2];
  if (::pipe(ready) != 0) return;
  if (::pipe(release) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  child_.emplace([&] {
    // Keep only our own pipe ends, so that no other holder's child waits on us.
    for (int fd = 3; fd < 1024; ++fd) {
      // This also closes the child's copy of release[1]; with that open, the read below would
      // never see end of file.
      if (fd != ready[1] && fd != release[0]) ::close(fd);
    }
    // Opened after the loop, which would otherwise close it. Write locks need a writable
    // descriptor and read locks a readable one, hence O_RDWR.
    const int fd = ::open(path.c_str(), O_RDWR);
    const char ok = (fd >= 0 && take_lock(fd, kind)) ? '1' : '0';
    if (::write(ready[1], &ok, 1) != 1) return 2;
    char c;
    // No byte is ever sent: the read returns 0 once the parent closes its end, and the lock goes
    // when the process exits.
    while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
    }
    return 0;
  });
  ::close(ready[1]);
  ::close(release[0]);
  release_fd_ = release[1];
  char ok = '0';
  ssize_t n;
  do n = ::read(ready[0], &ok, 1);
  while (n < 0 && errno == EINTR);
  // A child that dies before reporting gives n == 0, which counts as not held.
  held_ = (n == 1 && ok == '1');
  ::close(ready[0]);
}

void LockHolder::release() {
  // Closing the pipe comes before finish, since that is what lets the child end. A second call
  // finds -1 and no child, so it does nothing.
  if (release_fd_ >= 0) {
    ::close(release_fd_);
    release_fd_ = -1;
  }
  if (child_) child_->finish(std::chrono::seconds(5));
  child_.reset();
  held_ = false;
}

void FixedClockTest::SetUp() {
  // Copied before set_tz overwrites the variable; an unset TZ stays empty here, so TearDown unsets
  // it again.
  if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
  set_tz("UTC");
  set_clock(moment_);
}

void FixedClockTest::TearDown() {
  set_clock({});
  if (saved_tz_) {
    setenv("TZ", saved_tz_->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

void FixedClockTest::set_tz(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

}  // namespace quernly::fixture
