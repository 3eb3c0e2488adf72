#pragma once
#include <string>

namespace quernly::platform {

// True when a file exists at `path` but cannot be used because another
// program holds it, or it is no file that can be opened (a folder).
//
// On POSIX systems "held" means: another process holds a conflicting advisory
// lock (fcntl record lock, open-file-description lock or flock) on it, or it
// cannot be opened at all for a reason other than permission. A file the user
// may not open for want of permission is not held: no program holds a file
// that way here, and reading it fails with the system's reason. The test
// never creates, changes, moves or deletes anything, and never blocks (a FIFO
// is opened without waiting for a writer).
bool is_file_held(const std::string& path);

}  // namespace quernly::platform
