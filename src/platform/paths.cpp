#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <optional>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/memory.h"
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

bool is_link_loop(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) != 0 && errno == ELOOP;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

static std::string_view action_text(FileAction action) {
  switch (action) {
    case FileAction::ListFolder:
      return "无法读取目录";
    case FileAction::CreateFolder:
      return "无法创建目录";
    case FileAction::ReadFile:
      return "无法读取文件";
    case FileAction::WriteFile:
      return "无法写入文件";
    case FileAction::RemoveFile:
      return "无法删除文件";
    case FileAction::MoveFile:
      return "无法移动文件";
    case FileAction::FindProgram:
      return "无法确定程序文件";
  }
  return "文件操作失败";
}

std::string describe_error(FileAction action, const std::error_code& ec, std::string_view path) {
  std::string text(action_text(action));
  text += ": ";
  text += path;
  text += ": ";
  text += ec.message();
  return text;
}

FileError::FileError(FileAction action, std::error_code ec, std::string_view path)
    : std::system_error(ec), path_(path), text_(describe_error(action, ec, path)) {}

FileError::FileError(FileAction action, int err, std::string_view path)
    : FileError(action, std::error_code(err, std::generic_category()), path) {}

FileError::FileError(std::error_code ec, std::string_view path, std::string text)
    : std::system_error(ec), path_(path), text_(std::move(text)) {}

FileError FileError::not_regular_file(std::string_view path) {
  return FileError(std::make_error_code(std::errc::invalid_argument), path, "不是普通文件: " + std::string(path));
}

FileError FileError::folder(std::string_view path) {
  return FileError(std::make_error_code(std::errc::is_a_directory), path,
                   "是文件夹，不是普通文件: " + std::string(path));
}

FileError FileError::link_loop(std::string_view path) {
  return FileError(std::make_error_code(std::errc::too_many_symbolic_link_levels), path,
                   "符号链接形成循环: " + std::string(path));
}

FileError FileError::unreachable(std::string_view missing, const std::string& path, FileAction action) {
  struct stat st {};
  const int err = path.empty() || ::stat(path.c_str(), &st) == 0 ? ENOENT : errno;
  if (err == ELOOP) return link_loop(path);
  if (err == EACCES || err == EPERM) return FileError(action, err, path);
  return FileError(std::make_error_code(std::errc::no_such_file_or_directory), path, std::string(missing) + path);
}

std::string FileError::unreachable_text(std::string_view missing, const std::string& path, FileAction action) {
  return unreachable(missing, path, action).what();
}

FileError FileError::dangling_link(std::string_view path, std::string_view link, std::string_view target) {
  std::string text(action_text(FileAction::CreateFolder));
  text += ": ";
  text += path;
  text += ": 符号链接的目标不存在: ";
  text += link;
  text += " -> ";
  text += target;
  return FileError(std::make_error_code(std::errc::file_exists), path, std::move(text));
}

std::vector<std::string> list_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) throw FileError(FileAction::ListFolder, errno, path);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) throw FileError(FileAction::ListFolder, err, path);
  return names;
}

// What the symbolic link at `path` holds; empty when it is no link.
static std::string link_target(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0) return {};
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The first of `path` and its folders, from the top, that is a symbolic link
// naming nothing, with what the link holds; nothing when there is none.
static std::optional<std::pair<std::string, std::string>> dangling_link_on(const std::string& path) {
  std::string prefix;
  std::size_t pos = 0;
  while (pos < path.size()) {
    const std::size_t next = path.find('/', pos);
    const std::size_t end = next == std::string::npos ? path.size() : next;
    prefix = path.substr(0, end);
    pos = end + 1;
    if (prefix.empty() || prefix.back() == '/') continue;  // the root, or a doubled separator
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) continue;
    if (errno != ENOENT) return std::nullopt;
    std::string target = link_target(prefix);
    if (target.empty()) return std::nullopt;  // a plain missing folder: created as usual
    return std::make_pair(prefix, std::move(target));
  }
  return std::nullopt;
}

void create_directories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path), ec);
  if (ec) {
    // A link that names nothing stands where a folder should be made; the
    // system says only that something exists there.
    if (ec == std::errc::file_exists) {
      if (auto link = dangling_link_on(path)) throw FileError::dangling_link(path, link->first, link->second);
    }
    if (ec == std::errc::too_many_symbolic_link_levels) throw FileError::link_loop(path);
    throw FileError(FileAction::CreateFolder, ec, path);
  }
  if (!is_directory(path)) throw FileError(FileAction::CreateFolder, ENOTDIR, path);
}

std::string read_file(const std::string& path) {
  // Opened without waiting, so a FIFO or a device never blocks the caller;
  // only regular files are read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw FileError(FileAction::ReadFile, errno, path);
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw FileError(FileAction::ReadFile, err, path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) throw FileError(FileAction::ReadFile, EISDIR, path);
    throw FileError::not_regular_file(path);
  }
  if (st.st_size > 0) {
    data.reserve(static_cast<std::size_t>(st.st_size));
    prefer_large_pages(data.data(), data.capacity());
  }
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw FileError(FileAction::ReadFile, err, path);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

std::string resolve_links(const std::string& path, FileAction action) {
  std::string current = path;
  for (int depth = 0;; ++depth) {
    // No link, one gone meanwhile, or one naming nothing: the path as it is.
    const std::string target = link_target(current);
    if (target.empty()) return current;
    if (depth >= 40) throw FileError(action, ELOOP, path);
    current = is_separator(target.front()) ? target : join_path(parent_path(current), target);
  }
}

std::size_t max_name_length(const std::string& folder) {
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : kDefaultMaxNameLength;
}

namespace {

// What a temporary name adds to the part taken from its file's name: "."
// before it, "." + eight hexadecimal digits + ".tmp" after it.
constexpr std::size_t kTempNameAdded = 1 + 1 + 8 + 4;

// The part of `base` that names its temporary file: the whole name while the
// temporary name fits in `max_length` bytes. A name that fits but leaves no
// room for the additions is cut to what leaves room, before a whole UTF-8
// character, so that every name the file system takes can be written. A name
// that does not fit itself is kept whole: creating its temporary file then
// fails with the system's reason, before anything is written.
std::string_view temp_name_stem(std::string_view base, std::size_t max_length) {
  if (base.size() + kTempNameAdded <= max_length || base.size() > max_length || max_length <= kTempNameAdded) {
    return base;
  }
  std::size_t cut = max_length - kTempNameAdded;
  // A character of UTF-8 has at most three bytes after its first, and each
  // of them has the form 10xxxxxx.
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80; ++i) --cut;
  return cut > 0 ? base.substr(0, cut) : base;
}

// The temporary file's name for a file named `base` in a folder that takes
// names of up to `max_length` bytes (see is_atomic_temp_name).
std::string atomic_temp_name(std::string_view base, std::size_t max_length, unsigned random) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%08x.tmp", random);
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about
  // `"." + std::string(base) + suffix`.
  std::string name(1, '.');
  name.append(temp_name_stem(base, max_length)).append(suffix);
  return name;
}

}  // namespace

bool is_atomic_temp_name(std::string_view name, std::string_view base, std::size_t max_length) {
  // "." + stem + "." + 8 hex digits + ".tmp", the stem being the part of
  // `base` that the writer takes for this length.
  if (base.empty()) return false;
  const std::string_view stem = temp_name_stem(base, max_length);
  if (name.size() != stem.size() + kTempNameAdded) return false;
  if (name.front() != '.' || name.substr(1, stem.size()) != stem) return false;
  std::string_view rest = name.substr(1 + stem.size());
  if (rest.front() != '.' || !rest.ends_with(".tmp")) return false;
  const std::string_view hex = rest.substr(1, 8);
  return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether the user may write the existing file `target`; errno tells why not.
static bool may_write(const std::string& target) {
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0) return true;
  return !(errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY);
}

void check_may_write(const std::string& path) {
  const std::string target = resolve_links(path, FileAction::WriteFile);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  if (!may_write(target)) throw FileError(FileAction::WriteFile, errno, path);
}

std::string read_named_file(const std::string& path, std::size_t max_size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw FileError(FileAction::ReadFile, errno, path);
  auto fail = [&](int err) {
    ::close(fd);
    throw FileError(FileAction::ReadFile, err, path);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(errno);
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw FileError::folder(path);
  }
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

namespace {

// Every write passes through a buffer of this size on its way to the file. Below
// the C library's threshold for mapping blocks apart, so that the buffer of
// each file comes from the heap and leaves it as it found it.
constexpr std::size_t kOutputBuffer = std::size_t(1) << 16;

}  // namespace

OutputFile::OutputFile(int fd) : fd_(fd) {}

bool OutputFile::put(std::uint64_t at, const char* data, std::size_t size) noexcept {
  written_ = true;
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    data += n;
    at += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::flush() noexcept {
  if (error_ != 0) return false;
  const std::size_t n = buffered_;
  buffered_ = 0;
  return n == 0 || put(buffer_start_, buffer_.get(), n);
}

bool OutputFile::write(const void* data, std::size_t size) noexcept {
  if (error_ != 0) return false;
  const char* bytes = static_cast<const char*>(data);
  if (!buffer_) buffer_.reset(new (std::nothrow) char[kOutputBuffer]);
  if (!buffer_) {
    // Without memory for the buffer the bytes go to the file as they are.
    if (!put(position_, bytes, size)) return false;
    position_ += size;
    size_ = std::max(size_, position_);
    return true;
  }
  // Every byte passes through the buffer, also those of a large write: the
  // system copies a small buffer that is used again far more cheaply than
  // the same bytes out of a large one, whose pages it has not touched yet
  // (several times the time in the kernel for the tens of MB of a template's
  // pictures, on virtual machines most of all).
  while (size > 0) {
    // Bytes that continue or overwrite the buffered ones join them while
    // there is room.
    const bool joins = buffered_ > 0 && position_ >= buffer_start_ && position_ <= buffer_start_ + buffered_ &&
                       position_ - buffer_start_ < kOutputBuffer;
    if (!joins) {
      if (!flush()) return false;
      buffer_start_ = position_;
    }
    const auto at = static_cast<std::size_t>(position_ - buffer_start_);
    const std::size_t piece = std::min(size, kOutputBuffer - at);
    std::memcpy(buffer_.get() + at, bytes, piece);
    buffered_ = std::max(buffered_, at + piece);
    position_ += piece;
    size_ = std::max(size_, position_);
    bytes += piece;
    size -= piece;
  }
  return true;
}

bool OutputFile::clear() noexcept {
  buffered_ = 0;
  position_ = 0;
  size_ = 0;
  if (error_ != 0) return false;
  if (written_ && ::ftruncate(fd_, 0) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

void write_file_atomic(const std::string& path, std::string_view data) {
  write_file_atomic(path, [data](OutputFile& out) { out.write(data.data(), data.size()); });
}

void write_file_atomic(const std::string& path, const std::function<void(OutputFile&)>& produce) {
  // A link stays where it is; the file it names is the one replaced.
  const std::string target = resolve_links(path, FileAction::WriteFile);
  const std::string folder = parent_path(target);
  const std::string base = file_name(target);
  if (base.empty()) throw FileError(FileAction::WriteFile, EISDIR, path);

  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0;
  if (replacing && S_ISDIR(old.st_mode)) throw FileError(FileAction::WriteFile, EISDIR, path);
  // The rename would put a file in place of a device, a FIFO or a socket (as
  // root, even of the system's own nodes): refused before anything is made.
  if (replacing && !S_ISREG(old.st_mode)) throw FileError::not_regular_file(path);

  // A name in the same folder, so the final rename stays on one file system,
  // and within the length the folder takes.
  const std::size_t max_length = max_name_length(folder);
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  // While the temporary file exists it is listed for the interrupt handler,
  // which removes it when a run is stopped; creating and listing it (and
  // later renaming or removing and unlisting it) are never cut apart.
  TempFileClaim claim;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = join_path(folder, atomic_temp_name(base, max_length, static_cast<unsigned>(rd())));
    InterruptsHeld held;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) throw FileError(FileAction::WriteFile, errno, path);
    if (fd >= 0) claim.claim(tmp.c_str());
  }
  if (fd < 0) throw FileError(FileAction::WriteFile, EEXIST, path);
  // Marks the file as being written, so a clean-up of left-over temporary
  // files (remove_stale_temp_files) never takes it from a running writer.
  ::flock(fd, LOCK_EX | LOCK_NB);

  auto remove_tmp = [&] {
    InterruptsHeld held;
    ::unlink(tmp.c_str());
    claim.release();
  };
  auto fail = [&](int err) {
    ::close(fd);
    remove_tmp();
    throw FileError(FileAction::WriteFile, err, path);
  };

  {
    OutputFile out(fd);
    try {
      produce(out);
    } catch (...) {
      // A failed write is the reason, whatever the producer made of it.
      if (out.error() != 0) fail(out.error());
      ::close(fd);
      remove_tmp();
      throw;
    }
    if (!out.flush()) fail(out.error());
  }
  // After the data: a write by an unprivileged user clears the set-id bits.
  if (replacing) {
    // Owner and group first: a change of owner clears set-id bits, which the
    // mode then puts back. Only the superuser may give a file away; others
    // keep their own.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    ::fchmod(fd, old.st_mode & 07777);
  }

  // The data reaches the disk before the rename only when a file stands at
  // the path: that file must never be swapped for one whose data a crash
  // could still lose. A new file replaces nothing, and syncing every new
  // file would cost a batch more than the filling itself.
  if (replacing && ::fsync(fd) != 0) fail(errno);
  // Closing lets the lock go before the file takes its place, so the file in
  // place never looks held by another program; the age rule of the clean-up
  // covers the moment between.
  if (::close(fd) != 0) {
    const int err = errno;
    remove_tmp();
    throw FileError(FileAction::WriteFile, err, path);
  }
  int rename_error = 0;
  {
    InterruptsHeld held;
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
      rename_error = errno;
      ::unlink(tmp.c_str());
    }
    claim.release();
  }
  if (rename_error != 0) throw FileError(FileAction::WriteFile, rename_error, path);
}

std::size_t remove_stale_temp_files(const std::string& folder, std::initializer_list<std::string_view> bases,
                                    std::chrono::system_clock::time_point now, std::chrono::seconds min_age) {
  std::vector<std::string> names;
  try {
    names = list_directory(folder);
  } catch (const std::system_error&) {
    return 0;
  }
  const auto cutoff = now - min_age;
  // The writer shortened the names it gave in this folder to this length.
  const std::size_t max_length = max_name_length(folder);
  std::size_t removed = 0;
  for (const auto& name : names) {
    if (std::none_of(bases.begin(), bases.end(),
                     [&](std::string_view b) { return is_atomic_temp_name(name, b, max_length); })) {
      continue;
    }
    const std::string entry = join_path(folder, name);
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto changed =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (changed > cutoff) continue;
    // A writer holds its lock until the file is renamed into place.
    const int fd = ::open(entry.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat opened {};
    const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
    const bool free = same && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (free && ::unlink(entry.c_str()) == 0) ++removed;
    ::close(fd);
  }
  return removed;
}

}  // namespace quernly::platform
