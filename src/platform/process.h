#pragma once
// Facts about the running process.

#include <cstddef>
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

// Sets `bytes` of heap aside for a program about to build a great many small
// objects (a window of hundreds of cards), and asks the system to back that
// range with large pages where it does so on request. Taking the memory then
// costs one page fault per large page instead of hundreds, and on machines
// where page faults are dear that is much of the time such a build takes.
// The range is address space only: memory becomes resident as it is used.
// Freed memory is then kept (as keep_freed_memory does, up to a little more
// than the reserve), so the range stays the heap's. True when a range was
// set aside and marked; false, changing nothing, where the system or the C
// library cannot (then memory is taken as usual).
bool reserve_heap(std::size_t bytes);

// Lets the C library read the local time zone once for the whole run. Without
// TZ it checks the zone file again at every local-time conversion, and the zip
// library converts the time of every entry of every package it writes. TZ is
// set to the system's own zone file, so local times stay exactly as before;
// a TZ the user set is left alone.
void keep_local_time_zone();

}  // namespace quernly::platform
