#pragma once
// Path handling in the native form of the platform the program runs on.
//
// Paths are UTF-8 text. On POSIX systems "/" is the only separator; a
// backslash is an ordinary character of a file name.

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
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);

// Names of the direct entries of a folder, in the order the system lists
// them. Throws std::system_error when the folder cannot be listed.
std::vector<std::string> list_directory(const std::string& path);

// Creates `path` with every missing parent. Throws std::system_error with the
// system's text when that fails.
void create_directories(const std::string& path);

// Reads a whole regular file. Throws std::system_error when it cannot be read
// or is no regular file (a folder, a FIFO or a device is refused at once).
std::string read_file(const std::string& path);

// Reads a whole file that the user named, whatever its kind: a regular file,
// a pipe (such as /dev/stdin or a shell's process substitution), a FIFO or a
// character device, waiting for a writer and reading until it ends. A folder
// is refused. Throws std::system_error when it cannot be read, and with
// EFBIG as soon as it holds more than `max_size` bytes, so an endless source
// ends too.
std::string read_named_file(const std::string& path, std::size_t max_size);

// Writes `data` to a new file beside `path` and renames it over `path`, so a
// failed or interrupted write never leaves a damaged file where a good one
// stood. A file already at `path` keeps its permission bits. Throws
// std::system_error with the system's text on failure; the temporary file is
// removed then.
void write_file_atomic(const std::string& path, std::string_view data);

// The system's text for an error, followed by ": " and the path.
std::string describe_error(const std::error_code& ec, std::string_view path);

}  // namespace quernly::platform
