#pragma once
// Path handling in the native form of the platform the program runs on.
//
// Paths are UTF-8 text. On POSIX systems "/" is the only separator; a
// backslash is an ordinary character of a file name.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quernly::platform {

// True when `c` separates path components on this platform.
bool is_separator(char c);

// The folder text exactly as given, then a separator, then `name`. No
// separator is added when the folder text is empty or already ends in one.
std::string join_path(std::string_view folder, std::string_view name);

// The last component of `path` (everything after the last separator).
std::string file_name(std::string_view path);

// `path` without its last component and without the separator before it;
// empty when the path has no separator. "/x" gives "/".
std::string parent_path(std::string_view path);

// The extension of the last component: from its last dot on, where dots that
// begin the component start no extension. Empty when there is none.
std::string extension(std::string_view path);

// True when `path` ends in `suffix`, ASCII letters compared without case.
bool ends_with_ignore_case(std::string_view path, std::string_view suffix);

// Whether something exists at `path` (following links). A path that cannot be
// examined counts as missing.
bool exists(const std::string& path);
// True when `path` cannot be followed to its end because its symbolic links
// (the path itself or one of its folders) form a loop: the system gives up
// with "too many levels of symbolic links" and exists() says false. Callers
// that found nothing at a path name the loop (FileError::link_loop) instead of
// a missing file; FileError::unreachable does that for them.
bool is_link_loop(const std::string& path);
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);

// What a file operation was doing when it failed; it names the failure in the
// error's text.
enum class FileAction {
  ListFolder,    // "无法读取目录"
  CreateFolder,  // "无法创建目录"
  ReadFile,      // "无法读取文件"
  WriteFile,     // "无法写入文件"
  RemoveFile,    // "无法删除文件"
  MoveFile,      // "无法移动文件"
  FindProgram,   // "无法确定程序文件"
};

// The one text of a failed file operation: what failed, the path, and the
// system's reason once, as "无法写入文件: /a/b.json: No space left on device".
// Every error of the platform layer carries this text, and so does every
// error that other code builds for a file operation.
std::string describe_error(FileAction action, const std::error_code& ec, std::string_view path);

// The error of a failed file operation. It is a std::system_error, so callers
// can test code(); what() is the text of describe_error, which names the
// system's reason once (std::system_error's own what() would append the
// reason to a text that already holds it).
class FileError : public std::system_error {
 public:
  FileError(FileAction action, std::error_code ec, std::string_view path);
  FileError(FileAction action, int err, std::string_view path);
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& path() const noexcept { return path_; }

  // A file's content was to be read or written, but `path` names a FIFO, a
  // device or a socket: "不是普通文件: <path>", with the code EINVAL.
  static FileError not_regular_file(std::string_view path);

  // A file was wanted at `path`, but a folder stands there: "是文件夹，不是普通
  // 文件: <path>", with the code EISDIR.
  static FileError folder(std::string_view path);

  // `path` names nothing that can be reached because its symbolic links form
  // a loop (see is_link_loop): "符号链接形成循环: <path>", with the code ELOOP.
  static FileError link_loop(std::string_view path);

  // The error for a path at which exists() found nothing, naming what kept it
  // out of reach: link_loop's when the path's links form a loop; the failure
  // of `action` with the system's reason when the system refused to look (a
  // folder on the way that the user may not search: "无法读取文件: <path>:
  // Permission denied"); otherwise `missing` followed by the path, with the
  // code ENOENT. In the first two cases the system cannot tell whether
  // anything is there, so nothing is called missing.
  static FileError unreachable(std::string_view missing, const std::string& path,
                               FileAction action = FileAction::ReadFile);
  // The text of unreachable().
  static std::string unreachable_text(std::string_view missing, const std::string& path,
                                      FileAction action = FileAction::ReadFile);

  // `path` could not be made a folder because the symbolic link `link` (the
  // path itself or one of its folders) names nothing: "无法创建目录: <path>:
  // 符号链接的目标不存在: <link> -> <target>", with the code EEXIST that the
  // system gives.
  static FileError dangling_link(std::string_view path, std::string_view link, std::string_view target);

 private:
  FileError(std::error_code ec, std::string_view path, std::string text);

  std::string path_;
  std::string text_;
};

// Names of the direct entries of a folder, in the order the system lists
// them. Throws FileError when the folder cannot be listed.
std::vector<std::string> list_directory(const std::string& path);

// Creates `path` with every missing parent. Throws FileError when that fails;
// when a symbolic link on the way names nothing, the error says so
// (FileError::dangling_link) instead of the system's "File exists", and when
// the links on the way form a loop, it names the loop (FileError::link_loop).
void create_directories(const std::string& path);

// Reads a whole regular file. Throws FileError when it cannot be read or is
// no regular file: a folder fails as the system says (Is a directory), a
// FIFO, a device or a socket at once with FileError::not_regular_file; the
// file is opened without waiting, so a FIFO never blocks the caller.
std::string read_file(const std::string& path);

// The file that `path` finally names: `path` itself unless it is a symbolic
// link; a link is followed, link after link, to a path that is no link (it
// may name nothing, for a dangling link). A relative link target counts from
// the folder of the link. Throws FileError (too many levels of links) for a
// loop, naming `action`: what the caller was about to do with the file.
std::string resolve_links(const std::string& path, FileAction action);

// Throws FileError (with the system's reason, such as permission denied or a
// read-only file system) when a file exists at `path`, or at the file a link
// there names, that the user may not write, judged by the effective user and
// group as opening the file for writing would judge it. Anything else passes:
// nothing there, a folder, a file the user may write. write_file_atomic's
// rename would replace such a file, since it needs only the folder's right.
void check_may_write(const std::string& path);

// Reads a whole file that the user named, whatever its kind: a regular file,
// a pipe (such as /dev/stdin or a shell's process substitution), a FIFO or a
// character device, waiting for a writer and reading until it ends. A folder
// is refused (FileError::folder). Throws FileError when it cannot be read,
// and with EFBIG as soon as it holds more than `max_size` bytes, so an
// endless source ends too.
std::string read_named_file(const std::string& path, std::size_t max_size);

// Writes `data` to `path` so that a failed or interrupted write never leaves
// a damaged file where a good one stood: the data goes to a new file beside
// the file and is renamed over it.
// - A symbolic link at `path` stays: the file it names is replaced, with the
//   new file beside that file (see resolve_links).
// - Only a regular file is replaced. A folder there fails (Is a directory),
//   and so does a FIFO, a device or a socket (FileError::not_regular_file),
//   before anything is created: the node stays as it was, and a FIFO is
//   never opened, so it cannot block the writer.
// - A file already there keeps its permission bits (and, where the system
//   allows, its owner and group).
// - The rename needs only the right to write the folder: callers that must
//   not replace a file the user may not write check first (check_may_write).
// - When a file stands there, the new data is synced to disk before the
//   rename; a new file is not (it replaces nothing a crash could damage).
// - The temporary file's name is taken from the file's name and kept within
//   the length the folder takes (see is_atomic_temp_name), so every name the
//   file system takes can be written; a longer one fails with the system's
//   reason (File name too long) before anything is made.
// Throws FileError on failure; the temporary file is removed then. While the
// temporary file is written, the writer holds an exclusive flock on it.
void write_file_atomic(const std::string& path, std::string_view data);

// The new file that write_file_atomic fills from a producer, as the data is
// made. Data goes in at a position that can move back, so that a header is
// filled in once what follows it is known. Writes are gathered in a buffer
// of its own and reach the file in large pieces. A write that fails keeps the
// system's error and fails every later one; write_file_atomic then reports
// that error.
class OutputFile {
 public:
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes `size` bytes at the position and moves past them. False when the
  // write failed.
  bool write(const void* data, std::size_t size) noexcept;
  // Moves the position; a later write there may lie before the end or past
  // it.
  void seek(std::uint64_t position) noexcept { position_ = position; }
  std::uint64_t position() const noexcept { return position_; }
  // The end of what was written.
  std::uint64_t size() const noexcept { return size_; }
  // Empties the file.
  bool clear() noexcept;
  // The system's error of the first write that failed; 0 when none did.
  int error() const noexcept { return error_; }

 private:
  friend void write_file_atomic(const std::string&, const std::function<void(OutputFile&)>&);
  explicit OutputFile(int fd);
  bool flush() noexcept;
  bool put(std::uint64_t at, const char* data, std::size_t size) noexcept;

  int fd_;
  std::uint64_t position_ = 0;
  std::uint64_t size_ = 0;
  int error_ = 0;
  bool written_ = false;  // bytes have reached the file
  // Bytes not yet in the file, which belong at buffer_start_ on.
  std::unique_ptr<char[]> buffer_;
  std::size_t buffered_ = 0;
  std::uint64_t buffer_start_ = 0;
};

// write_file_atomic for data that `produce` writes into the new file as it
// makes it, so that the whole data is never held in memory. When `produce`
// throws, or a write fails, the temporary file is removed and the error is
// passed on: a failed write as FileError with the system's reason (whatever
// `produce` threw then), anything else as thrown.
void write_file_atomic(const std::string& path, const std::function<void(OutputFile&)>& produce);

// The length in bytes that one name in `folder` may have, as the file system
// there says; kDefaultMaxNameLength when it says nothing (or the folder cannot
// be asked).
inline constexpr std::size_t kDefaultMaxNameLength = 255;
std::size_t max_name_length(const std::string& folder);

// True when `name` is a name write_file_atomic gives its temporary file for a
// file named `base`, in a folder whose names may have `max_length` bytes
// (max_name_length): "." + base + "." + eight hexadecimal digits + ".tmp".
// When that is longer than `max_length` and `base` itself is not, only the
// first max_length - 14 bytes of `base` stand in it, fewer when they would end
// inside a UTF-8 character. (Another long name that begins with the same bytes
// has temporary names of the same form.)
bool is_atomic_temp_name(std::string_view name, std::string_view base, std::size_t max_length = kDefaultMaxNameLength);

// Removes from `folder` the temporary files that interrupted writes of
// write_file_atomic left for the files named `bases`. Only entries that carry
// that naming, are regular files (not links, not folders), were last changed
// at least `min_age` before `now`, and are not held by a writer's lock are
// removed; a writer that is still running keeps its file. The naming is that
// of the length the folder takes now (max_name_length). Returns the number
// removed. Never throws: an entry that cannot be examined or removed stays.
std::size_t remove_stale_temp_files(const std::string& folder, std::initializer_list<std::string_view> bases,
                                    std::chrono::system_clock::time_point now, std::chrono::seconds min_age);

}  // namespace quernly::platform
