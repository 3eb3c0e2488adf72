#pragma once
// Standard output of a command-line run, checked write by write, and the one
// line on standard error that reports its loss. The option parser (help and
// version) and the run itself (utils/cli_handler.h) write through these.
//
// A write that standard output does not take (a full disk, a pipe whose
// reader has gone; SIGPIPE is ignored, so such a write fails instead of
// ending the process) is recorded for the run. The run goes on with its
// work; at its end report_lost_output() says once on standard error that
// standard output could not be written, and the run ends with status 1.

#include <string_view>

namespace quernly {

// Starts a run with no lost output recorded.
void forget_lost_output();

// Writes `text` to standard output and makes sure that it got there. Throws
// std::runtime_error "写入标准输出失败: <reason>" when it did not and records
// the first such failure for the end of the run; the stream is ready for the
// next write afterwards.
void write_checked(std::string_view text);

// Writes `text` as write_checked does, but a failure is only recorded: the
// run goes on, and report_lost_output() tells the user at its end.
void write_text(std::string_view text);

// One message line: `line` and a line break, through write_text, flushed at
// once so that the progress of a long batch shows as it happens and the order
// against standard error holds.
void say(std::string_view line);

// An error line that ends the run. It goes to standard output like every
// message; when standard output cannot take it (the failure being reported
// may be that very stream), it goes to standard error instead, so the user
// still learns why the run failed, and that line says enough: no further
// line reports the lost output.
void say_error(std::string_view line);

// At the end of a run: when standard output failed and no error line on
// standard error has said so, one line there does ("错误: 写入标准输出失败:
// <reason>"). True when it wrote that line; the run then ends with status 1.
bool report_lost_output();

}  // namespace quernly
