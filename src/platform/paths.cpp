#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/temp_files.h"

namespace quernly::platform {

bool is_separator(char c) { return c == '/'; }

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && !is_separator(out.back())) out.push_back('/');
  out.append(name);
  return out;
}

static std::size_t last_separator(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (is_separator(path[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

std::string file_name(std::string_view path) {
  const auto pos = last_separator(path);
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string parent_path(std::string_view path) {
  const auto pos = last_separator(path);
  if (pos == std::string_view::npos) return {};
  if (pos == 0) return "/";
  return std::string(path.substr(0, pos));
}

std::string extension(std::string_view path) {
  const std::string name = file_name(path);
  std::size_t first = 0;
  while (first < name.size() && name[first] == '.') ++first;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot < first) return {};
  return name.substr(dot);
}

bool ends_with_ignore_case(std::string_view path, std::string_view suffix) {
  if (path.size() < suffix.size()) return false;
  const auto tail = path.substr(path.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

bool exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string describe_error(const std::error_code& ec, std::string_view path) {
  std::string text = ec.message();
  text += ": ";
  text += path;
  return text;
}

static std::system_error system_error_for(int err, std::string_view path) {
  const std::error_code ec(err, std::generic_category());
  return std::system_error(ec, describe_error(ec, path));
}

std::vector<std::string> list_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) throw system_error_for(errno, path);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) throw system_error_for(err, path);
  return names;
}

void create_directories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path), ec);
  if (ec) throw std::system_error(ec, describe_error(ec, path));
  if (!is_directory(path)) throw system_error_for(ENOTDIR, path);
}

std::string read_file(const std::string& path) {
  // Opened without waiting, so a FIFO or a device never blocks the caller;
  // only regular files are read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw system_error_for(errno, path);
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    throw system_error_for(err, path);
  }
  if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw system_error_for(err, path);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

std::string read_named_file(const std::string& path, std::size_t max_size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw system_error_for(errno, path);
  auto fail = [&](int err) {
    ::close(fd);
    throw system_error_for(err, path);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(errno);
  if (S_ISDIR(st.st_mode)) fail(EISDIR);
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > max_size) fail(EFBIG);
  std::string data;
  if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_size - data.size()) fail(EFBIG);
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

void write_file_atomic(const std::string& path, std::string_view data) {
  const std::string folder = parent_path(path);
  const std::string base = file_name(path);
  if (base.empty()) throw system_error_for(EISDIR, path);

  // A name in the same folder, so the final rename stays on one file system.
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  // While the temporary file exists it is listed for the interrupt handler,
  // which removes it when a run is stopped; creating and listing it (and
  // later renaming or removing and unlisting it) are never cut apart.
  TempFileClaim claim;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(rd()));
    tmp = join_path(folder, "." + base + suffix);
    InterruptsHeld held;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) throw system_error_for(errno, path);
    if (fd >= 0) claim.claim(tmp.c_str());
  }
  if (fd < 0) throw system_error_for(EEXIST, path);

  auto remove_tmp = [&] {
    InterruptsHeld held;
    ::unlink(tmp.c_str());
    claim.release();
  };
  auto fail = [&](int err) {
    ::close(fd);
    remove_tmp();
    throw system_error_for(err, path);
  };

  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode)) fail(EISDIR);
    ::fchmod(fd, old.st_mode & 07777);
  }

  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    remove_tmp();
    throw system_error_for(err, path);
  }
  int rename_error = 0;
  {
    InterruptsHeld held;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      rename_error = errno;
      ::unlink(tmp.c_str());
    }
    claim.release();
  }
  if (rename_error != 0) throw system_error_for(rename_error, path);
}

}  // namespace quernly::platform
