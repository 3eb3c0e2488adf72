#pragma once
// The command-line mode: deciding whether a start is a command-line run, the
// option parser with its help, version and usage errors, the marker listing,
// and the batch fill from option values and a JSON field file.
//
// A command-line run creates no Qt application object and never touches the
// configuration store. Its messages are lines on standard output; only the
// option parser's usage errors go to standard error, and an error line that
// ends the run when standard output cannot take it. A run whose messages did
// not all reach standard output goes on with its work and then ends with
// status 1 and one line on standard error that says so. It ends the program
// with status 0, 1 or 2 through `exit_program` (utils/program_exit.h).

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quernly_version.h"
#include "utils/document_processor.h"

namespace quernly {

// The version the command line reports.
inline constexpr std::string_view VERSION = kProgramVersion;

// Arguments that begin with one of these are meant for Qt; a start whose
// arguments all begin with one of them is a windowed start.
inline constexpr std::array<std::string_view, 10> qt_args = {
    "-platform", "-plugin", "-style", "-stylesheet", "-widgetcount",
    "-reverse", "-qwindowgeometry", "-qwindowicon", "-qwindowtitle", "-screens"};

// The parsed options. A member of an option that was not given holds its
// default; values are the texts as typed.
struct CliArgs {
  std::optional<std::string> list_fields;
  std::optional<std::string> template_;  // --template
  std::optional<std::string> template_dir;
  std::optional<std::vector<std::string>> field;  // one entry per --field, in order
  std::optional<std::string> field_file;
  std::string output_dir = "output";
  std::optional<std::string> output_file;
  bool execute = false;
};

// Records the process's arguments (argv[0] included) for the operations below
// that read "the process's arguments". Called once by `main`.
void set_process_arguments(int argc, const char* const* argv);

// True when the arguments after the program name hold one that does not begin
// with a prefix of `qt_args`.
bool has_cli_args(const std::vector<std::string>& args);
bool has_cli_args();

// The help text, and the usage block that starts it and every usage error,
// for a program named `prog`, laid out for a line width of `width` characters.
std::string format_usage(std::string_view prog, std::size_t width = 78);
std::string format_help(std::string_view prog, std::size_t width = 78);

// Parses `args` (without the program name). Help and version write their text
// to standard output and end the program with status 0; a usage error writes
// the usage block and an error line to standard error and ends it with 2.
CliArgs parse_args(const std::vector<std::string>& args, std::string_view prog);
CliArgs parse_args();

// Writes the markers of one template with their counts, sorted by name. Ends
// the program with status 1 when the template is missing or cannot be read,
// or when the listing cannot be written to standard output.
void list_template_fields(const std::string& template_path);

// Field values from `--field` items "name=value"; an item without "=" is
// skipped with a warning, one with an empty name silently.
FieldValues parse_field_args(const std::optional<std::vector<std::string>>& field_args);

// Field values from a JSON field file (see utils/field_file.h for the value
// texts). The file may be of any kind but a folder: a regular file, a pipe
// such as /dev/stdin, a FIFO or a device, of at most 64 MB. Throws
// EngineError "字段文件不存在: <path>" for a missing file, "字段文件过大（超过
// 64 MB）: <path>" for a larger one and "JSON 文件格式错误，应为键值对对象"
// when the root is no object; reader and file system errors pass with their
// own messages.
FieldValues load_fields_from_json(const std::string& file_path);

// `field_values` plus the date and time defaults of the template's markers
// that have no entry yet.
FieldValues fill_auto_fields(const FieldValues& field_values, const MarkerCounts& markers);

// Fills the `--template` file or every template of `--template-dir` into the
// output folder and reports each one. Ends the program with status 1 when a
// check fails or any template failed.
void process_templates(const CliArgs& args, const FieldValues& field_values);

// One command-line run over `args` (without the program name). When standard
// output failed to take a message after the options were parsed, the run
// still does all its work, then writes "错误: 写入标准输出失败: <reason>" to
// standard error (unless an error line there already ended it) and ends
// with status 1.
void run_cli(const std::vector<std::string>& args, std::string_view prog);
void run_cli();

}  // namespace quernly
