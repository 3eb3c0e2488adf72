#pragma once
#include <string>

namespace quernly::platform {

// True when a file exists at `path` but cannot be used because another
// program holds it, or it is no file that can be opened (a folder).
//
// On POSIX systems "held" means: opening is refused for want of permission,
// or another process holds a conflicting advisory lock (fcntl record lock,
// open-file-description lock or flock) on it. The test never creates, changes,
// moves or deletes anything, and never blocks (a FIFO is opened without
// waiting for a writer).
bool is_file_held(const std::string& path);

}  // namespace quernly::platform
