#pragma once
// The command-line run: the marker listing, and the batch fill from option
// values and a JSON field file. The option parser, with its help, version and
// usage errors, and the choice between a command-line run and a windowed
// start are in utils/cli_options.h, which this header includes.
//
// A command-line run creates no Qt application object and never touches the
// configuration store. Its messages are lines on standard output; only the
// option parser's usage errors go to standard error, and an error line that
// ends the run when standard output cannot take it. A run whose messages did
// not all reach standard output goes on with its work and then ends with
// status 1 and one line on standard error that says so (utils/cli_output.h,
// which help and version use too). It ends the program
// with status 0, 1 or 2 through `exit_program` (utils/program_exit.h).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/cli_options.h"
#include "utils/document_processor.h"

namespace quernly {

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
// EngineError "字段文件不存在: <path>" for a missing file, "符号链接形成循环:
// <path>" when the path's links form a loop, "无法读取文件: <path>: Permission
// denied" when a folder on the way may not be searched, "字段文件过大（超过 64 MB）:
// <path>" for a larger one and "JSON 文件格式错误，应为键值对对象" when the
// root is no object; reader and file system errors pass with their own
// messages, a folder as "是文件夹，不是普通文件: <path>".
FieldValues load_fields_from_json(const std::string& file_path);

// `field_values` plus the date and time defaults of the template's markers
// that have no entry yet.
FieldValues fill_auto_fields(const FieldValues& field_values, const MarkerCounts& markers);

// Fills the `--template` file or every template of `--template-dir` into the
// output folder and reports each one. Ends the program with status 1 when a
// check fails or any template failed.
void process_templates(const CliArgs& args, const FieldValues& field_values);

// One command-line run over `argv` (without the program name). When standard
// output failed to take a message, the run still does all its work, then
// writes "错误: 写入标准输出失败: <reason>" to standard error (unless an error
// line there already ended it) and ends with status 1; so does a help or
// version text that standard output did not take.
void run_cli(const std::vector<std::string>& argv, std::string_view prog);
void run_cli();

}  // namespace quernly
