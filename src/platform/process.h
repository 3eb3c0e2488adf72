#pragma once
// Facts about the running process.

#include <string>

namespace quernly::platform {

// The running executable file, as an absolute path with links resolved.
// Throws std::system_error with the system's text when the system cannot tell.
std::string executable_path();

// The folder that holds the running executable file (see executable_path).
std::string executable_dir();

// Keeps memory that the process frees for its own later use instead of
// handing it back to the system at once. A batch that reads, fills and frees
// documents of similar size one after another then reuses the same memory
// rather than taking fresh pages (and their page faults) for every document.
// The peak use does not grow; only its return to the system is put off.
void keep_freed_memory();

// Lets the C library read the local time zone once for the whole run. Without
// TZ it checks the zone file again at every local-time conversion, and the zip
// library converts the time of every entry of every package it writes. TZ is
// set to the system's own zone file, so local times stay exactly as before;
// a TZ the user set is left alone.
void keep_local_time_zone();

}  // namespace quernly::platform
