#pragma once
// Facts about the running process.

#include <string>

namespace quernly::platform {

// The running executable file, as an absolute path with links resolved.
// Throws std::system_error with the system's text when the system cannot tell.
std::string executable_path();

// The folder that holds the running executable file (see executable_path).
std::string executable_dir();

}  // namespace quernly::platform
