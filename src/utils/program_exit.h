#pragma once
// Ending the program with an exit status from deep inside a run.
//
// `exit_program(n)` throws an ExitRequest. The type deliberately derives from
// nothing, so no `catch (const std::exception&)` on the way up intercepts it:
// everything after the request is skipped, in the operation that asked for it
// and in all of its callers, and only `main` catches it and turns it into the
// process exit status. Nothing but the entry may use `catch (...)` without
// rethrowing.

#include <exception>
#include <string>

namespace quernly {

struct ExitRequest {
  int status = 0;
};

[[noreturn]] inline void exit_program(int status) { throw ExitRequest{status}; }

// The line that describes an error no handler took care of: its kind, ": "
// and its message, e.g. "NotFoundError: 不是目录: notes.txt". Meant for the
// entry, which writes it to standard error and ends with status 1.
std::string describe_unhandled_error(std::exception_ptr error);

}  // namespace quernly
