#include "test_support.h"

#include <fcntl.h>
#include <sys/file.h>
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
  std::error_code ec;
  fs::remove_all(path_, ec);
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
      if (fd != ready[1] && fd != release[0]) ::close(fd);
    }
    const int fd = ::open(path.c_str(), O_RDWR);
    const char ok = (fd >= 0 && take_lock(fd, kind)) ? '1' : '0';
    if (::write(ready[1], &ok, 1) != 1) return 2;
    char c;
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
  held_ = (n == 1 && ok == '1');
  ::close(ready[0]);
}

void LockHolder::release() {
  if (release_fd_ >= 0) {
    ::close(release_fd_);
    release_fd_ = -1;
  }
  if (child_) child_->finish(std::chrono::seconds(5));
  child_.reset();
  held_ = false;
}

void FixedClockTest::SetUp() {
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
