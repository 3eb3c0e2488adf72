#pragma once
// The front of the command-line mode: deciding whether a start is a
// command-line run, and the option parser with its help, version and usage
// errors. The run itself is in utils/cli_handler.h.
//
// Help and version go to standard output and end the program with status 0,
// or with status 1 and one line on standard error when standard output did
// not take their text (utils/cli_output.h); usage errors go to standard error
// and end it with status 2, through `exit_program` (utils/program_exit.h).
// Nothing else here writes.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quernly_version.h"

namespace quernly {

// The version the command line reports.
inline constexpr std::string_view VERSION = kProgramVersion;

// Arguments that begin with one of these are meant for Qt; a start whose
// arguments all begin with one of them is a windowed start.
inline constexpr std::array<std::string_view, 10> qt_args = {"-platform",        "-plugin",      "-style",
                                                             "-stylesheet",      "-widgetcount", "-reverse",
                                                             "-qwindowgeometry", "-qwindowicon", "-qwindowtitle",
                                                             "-screens"};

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

// Records the process's arguments (argv[0] included) for the operations that
// read "the process's arguments". Called once by `main`.
void set_process_arguments(int argc, const char* const* argv);

// The recorded arguments after the program name, and the program's name as
// the usage and error lines show it (the executable's file name).
const std::vector<std::string>& process_arguments();
const std::string& process_program_name();

// True when the arguments after the program name hold one that does not begin
// with a prefix of `qt_args`.
bool has_cli_args(const std::vector<std::string>& args);
bool has_cli_args();

// --- The options ---------------------------------------------------------------

enum class CliOptionId {
  Help,
  Version,
  ListFields,
  Template,
  TemplateDir,
  Field,
  FieldFile,
  OutputDir,
  OutputFile,
  Execute
};

// One option of the parser: its names, the name of its value in the help
// (empty for a switch, which takes no value) and its help text.
struct CliOption {
  CliOptionId id;
  std::vector<std::string_view> names;
  std::string_view metavar;
  std::string_view help;
};

// Every option, in help order; the ambiguity message lists matches in this
// order too.
const std::vector<CliOption>& cli_options();

// Acts on one option that the parser has read: help and version write their
// text and end the program (status 0, or 1 when the text was lost as the
// header says); every other option sets its own
// member of `args`, and only `-e`/`--execute` sets `execute`. `value` holds the
// option's value exactly when the option takes one. An option without an
// action here, or a value that does not fit the option, is a fault of the
// option table: it throws std::logic_error and changes nothing.
void apply_option(CliArgs& args, CliOptionId id, const std::optional<std::string>& value, std::string_view prog);

// --- Help, usage and parsing ------------------------------------------------------

// The help text, and the usage block that starts it and every usage error,
// for a program named `prog`, laid out for a line width of `width` characters.
std::string format_usage(std::string_view prog, std::size_t width = 78);
std::string format_help(std::string_view prog, std::size_t width = 78);

// Parses `args` (without the program name). Help and version write their text
// to standard output and end the program with status 0 (1 when standard
// output did not take it); a usage error writes
// the usage block and an error line to standard error and ends it with 2.
CliArgs parse_args(const std::vector<std::string>& args, std::string_view prog);
CliArgs parse_args();

}  // namespace quernly
