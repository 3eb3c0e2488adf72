#pragma once
// What the process sets up before any of the program's own work: usable
// standard streams, a closed pipe that cannot kill it, an interrupt that
// leaves no temporary file behind, its shell identity, and the name of its own
// executable file.

#include <string>
#include <string_view>

namespace quernly::platform {

// The program's file name on this platform, as a user types it.
#if defined(_WIN32)
inline constexpr std::string_view kProgramFileName = "Quernly.exe";
#else
inline constexpr std::string_view kProgramFileName = "Quernly";
#endif

// Opens each of standard input, output and error that the process lacks on
// the null device: input for reading, output and error for writing. Call it
// first, before anything opens a file, so that no file ever takes the place
// of a missing standard stream (a later "print" would then write into it).
void open_missing_standard_streams();

// Makes a write to a pipe whose reader has gone fail with an error instead of
// ending the process, so the run goes on and keeps its exit status.
void ignore_broken_pipe();

// Makes SIGHUP, SIGINT and SIGTERM (a terminal or ssh session closing,
// Ctrl-C, a plain `kill`) remove the temporary file of the document being
// written (platform/temp_files.h) and end the process with the conventional
// status 128 + the signal's number: 129, 130 and 143. A signal that the
// process was started with ignored (a background job of a script, a run under
// nohup) stays ignored.
void remove_temp_files_on_interrupt();

// Gives the process the identity by which the desktop shell groups its
// windows. Platforms without such an identity (POSIX desktops take it from
// the window's class and the desktop file) do nothing.
void set_shell_identity(std::string_view identity);

// The file name (last component, extension included) of the running
// executable. Falls back to the last component of `argv0` when the system
// cannot say.
std::string executable_file_name(const char* argv0);

}  // namespace quernly::platform
