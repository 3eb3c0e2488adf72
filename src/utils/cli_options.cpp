#include "utils/cli_options.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "platform/process_start.h"
#include "utils/cli_output.h"
#include "utils/field_file.h"
#include "utils/program_exit.h"
#include "utils/text_utils.h"

namespace quernly {

namespace {

// --- The process's arguments --------------------------------------------------

std::vector<std::string>& recorded_arguments() {
  static std::vector<std::string> args;
  return args;
}

std::string& recorded_program_name() {
  static std::string name = "Quernly";
  return name;
}

// --- Help layout ------------------------------------------------------------------

constexpr std::string_view kDescription = "Quernly - 命令行模式";

// The usage examples, with "{exe}" standing for the platform's file name of
// the program (what a user types to run it).
constexpr std::string_view kEpilog =
    "使用示例：\n"
    "  1. 查看模板字段：\n"
    "     {exe} --list-fields template.docx\n"
    "     \n"
    "  2. 单个模板生成：\n"
    "     {exe} --template template.docx --field 姓名=某某 --field 日期=2024年1月1日 --output-dir output --execute\n"
    "     \n"
    "  3. 使用 JSON 文件输入字段：\n"
    "     {exe} --template template.docx --field-file fields.json --output-dir output --execute\n"
    "     \n"
    "  4. 批量处理目录：\n"
    "     {exe} --template-dir ./templates --field 公司=ABC有限公司 --output-dir ./output --execute";

std::string epilog() {
  std::string out(kEpilog);
  const std::string_view placeholder = "{exe}";
  for (auto pos = out.find(placeholder); pos != std::string::npos; pos = out.find(placeholder, pos)) {
    out.replace(pos, placeholder.size(), platform::kProgramFileName);
    pos += platform::kProgramFileName.size();
  }
  return out;
}

std::string names_joined(const CliOption& option, std::string_view separator) {
  return join_texts(std::vector<std::string>(option.names.begin(), option.names.end()), separator);
}

std::size_t width_of(std::string_view text) { return code_point_count(text); }

// "[-h]", "[--template 文件路径]".
std::string usage_part(const CliOption& option) {
  if (option.metavar.empty()) return concat({"[", option.names.front(), "]"});
  return concat({"[", option.names.front(), " ", option.metavar, "]"});
}

// "-h, --help", "--template 文件路径".
std::string invocation(const CliOption& option) {
  std::string out;
  for (std::size_t i = 0; i < option.names.size(); ++i) {
    if (i) out += ", ";
    out += option.names[i];
    if (!option.metavar.empty()) out += concat({" ", option.metavar});
  }
  return out;
}

// Greedy line filling: `parts` joined by blanks, a new line (starting with
// `indent`) whenever the next part would pass `width`. The first line starts
// after `first_used` characters already on it.
std::vector<std::string> fill_lines(const std::vector<std::string>& parts, std::size_t first_used,
                                    const std::string& indent, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  bool line_has_parts = false;
  // `used` is the number of characters on the line so far; a new line starts
  // as if its indent (or prefix) were a part of its own, without the blank.
  std::size_t used = first_used - 1;
  for (const auto& part : parts) {
    const std::size_t w = width_of(part);
    if (line_has_parts && used + 1 + w > width) {
      lines.push_back(line);
      line = indent;
      line_has_parts = false;
      used = width_of(indent) - 1;
    }
    if (line_has_parts) line += ' ';
    line += part;
    line_has_parts = true;
    used += w + 1;
  }
  if (line_has_parts) lines.push_back(line);
  return lines;
}

// Words of `text` filled into lines of at most `width` characters; a word
// longer than a line is cut.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));

  std::vector<std::string> lines;
  std::string line;
  std::size_t used = 0;
  for (auto& w : words) {
    while (width_of(w) > width) {  // cut an over-long word
      if (!line.empty()) {
        lines.push_back(line);
        line.clear();
        used = 0;
      }
      std::size_t pos = 0;
      for (std::size_t n = 0; n < width; ++n) next_code_point(w, pos);
      lines.push_back(w.substr(0, pos));
      w.erase(0, pos);
    }
    const std::size_t ww = width_of(w);
    if (ww == 0) continue;
    if (!line.empty() && used + 1 + ww > width) {
      lines.push_back(line);
      line.clear();
      used = 0;
    }
    if (!line.empty()) {
      line += ' ';
      ++used;
    }
    line += w;
    used += ww;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// --- Reading one argument ---------------------------------------------------------

// "-5", "-1.5", ".5" after the dash: a negative number, read as a value.
bool looks_like_negative_number(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::size_t pos = 1;
  std::size_t before_point = 0;
  std::size_t after_point = 0;
  bool point = false;
  while (pos < arg.size()) {
    if (arg[pos] == '.') {
      if (point) return false;
      point = true;
      ++pos;
      continue;
    }
    if (decimal_digit_value(next_code_point(arg, pos)) < 0) return false;
    (point ? after_point : before_point)++;
  }
  return point ? after_point > 0 : before_point > 0;
}

struct Reading {
  enum Kind { Value, Option, Unknown, Ambiguous } kind = Value;
  const CliOption* option = nullptr;
  std::optional<std::string> explicit_value;  // the text after "=" in the joined form
  std::vector<std::string> candidates;        // for Ambiguous
};

const CliOption* exact_option(std::string_view name) {
  for (const auto& option : cli_options()) {
    for (const auto n : option.names) {
      if (n == name) return &option;
    }
  }
  return nullptr;
}

Reading read_argument(std::string_view arg) {
  Reading r;
  if (arg.empty() || arg[0] != '-') return r;  // a value
  if (const CliOption* option = exact_option(arg)) {
    r.kind = Reading::Option;
    r.option = option;
    return r;
  }
  if (arg.size() == 1) return r;  // "-" alone is a value

  std::string_view name = arg;
  std::optional<std::string> joined;
  if (const auto eq = arg.find('='); eq != std::string_view::npos) {
    name = arg.substr(0, eq);
    joined = std::string(arg.substr(eq + 1));
    if (const CliOption* option = exact_option(name)) {
      r.kind = Reading::Option;
      r.option = option;
      r.explicit_value = joined;
      return r;
    }
  }

  // A long option may be shortened to any beginning that fits one option.
  if (name.size() > 2 && name.substr(0, 2) == "--") {
    std::vector<const CliOption*> fits;
    for (const auto& option : cli_options()) {
      for (const auto n : option.names) {
        if (n.size() > 2 && n.substr(0, 2) == "--" && n.substr(0, name.size()) == name) {
          fits.push_back(&option);
          r.candidates.emplace_back(n);
        }
      }
    }
    if (fits.size() > 1) {
      r.kind = Reading::Ambiguous;
      return r;
    }
    if (fits.size() == 1) {
      r.kind = Reading::Option;
      r.option = fits.front();
      r.explicit_value = joined;
      return r;
    }
  }

  if (looks_like_negative_number(arg)) return r;
  if (arg.find(' ') != std::string_view::npos) return r;
  r.kind = Reading::Unknown;
  return r;
}

[[noreturn]] void usage_error(std::string_view prog, const std::string& message) {
  std::cout.flush();
  std::cerr << format_usage(prog) << prog << ": error: " << message << '\n';
  std::cerr.flush();
  exit_program(2);
}

}  // namespace

// --- The options ------------------------------------------------------------------

const std::vector<CliOption>& cli_options() {
  static const std::vector<CliOption> list = {
      {CliOptionId::Help, {"-h", "--help"}, {}, "show this help message and exit"},
      {CliOptionId::Version, {"-v", "--version"}, {}, "show program's version number and exit"},
      {CliOptionId::ListFields, {"--list-fields"}, "模板路径", "列出模板中的所有字段"},
      {CliOptionId::Template, {"--template"}, "文件路径", "指定单个模板文件"},
      {CliOptionId::TemplateDir, {"--template-dir"}, "目录路径", "指定模板目录（处理所有 .docx 文件）"},
      {CliOptionId::Field, {"--field"}, "字段=值", "设置字段值（可多次使用），格式：字段名=值"},
      {CliOptionId::FieldFile, {"--field-file"}, "JSON文件路径", "从 JSON 文件读取字段值"},
      {CliOptionId::OutputDir, {"--output-dir"}, "目录路径", "指定输出目录"},
      {CliOptionId::OutputFile, {"--output-file"}, "文件名", "指定输出文件名（仅单模板模式）"},
      {CliOptionId::Execute, {"-e", "--execute"}, {}, "执行文档生成（必需参数）"},
  };
  return list;
}

namespace {

// Help and version: the text on standard output, then the end with status 0;
// when standard output did not take the text, one line on standard error
// says so and the status is 1.
[[noreturn]] void print_and_exit(const std::string& text) {
  write_text(text);
  exit_program(report_lost_output() ? 1 : 0);
}

// The names of the option `id` for a fault report, "#<id>" for one that is
// not in the table.
std::string option_label(CliOptionId id) {
  for (const auto& option : cli_options()) {
    if (option.id == id) return names_joined(option, "/");
  }
  return "#" + std::to_string(static_cast<int>(id));
}

}  // namespace

void apply_option(CliArgs& args, CliOptionId id, const std::optional<std::string>& value, std::string_view prog) {
  // A switch takes no value and an option with a value always gets one: the
  // parser makes sure of that from the table, so a mismatch is a fault there.
  const auto switch_without_value = [&] {
    if (value) throw std::logic_error("command-line switch " + option_label(id) + " given a value");
  };
  const auto required_value = [&]() -> const std::string& {
    if (!value) throw std::logic_error("command-line option " + option_label(id) + " given no value");
    return *value;
  };
  // Every option is named here, and there is no default: an option added to
  // the table without a case here is a compiler warning and, at run time, the
  // error below. It never falls into another option's member.
  switch (id) {
    case CliOptionId::Help:
      switch_without_value();
      print_and_exit(format_help(prog));
    case CliOptionId::Version:
      switch_without_value();
      print_and_exit("Quernly v" + std::string(VERSION) + "\n");
    case CliOptionId::ListFields:
      args.list_fields = required_value();
      return;
    case CliOptionId::Template:
      args.template_ = required_value();
      return;
    case CliOptionId::TemplateDir:
      args.template_dir = required_value();
      return;
    case CliOptionId::Field: {
      const std::string& item = required_value();  // before the list is made
      if (!args.field) args.field.emplace();
      args.field->push_back(item);
      return;
    }
    case CliOptionId::FieldFile:
      args.field_file = required_value();
      return;
    case CliOptionId::OutputDir:
      args.output_dir = required_value();
      return;
    case CliOptionId::OutputFile:
      args.output_file = required_value();
      return;
    case CliOptionId::Execute:
      switch_without_value();
      args.execute = true;
      return;
  }
  throw std::logic_error("command-line option without an action: " + option_label(id));
}

// --- Mode choice ------------------------------------------------------------------

void set_process_arguments(int argc, const char* const* argv) {
  auto& args = recorded_arguments();
  args.clear();
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  recorded_program_name() = platform::executable_file_name(argc > 0 ? argv[0] : nullptr);
}

bool has_cli_args(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    const bool for_qt =
        std::any_of(qt_args.begin(), qt_args.end(), [&](std::string_view prefix) { return arg.starts_with(prefix); });
    if (!for_qt) return true;
  }
  return false;
}

bool has_cli_args() { return has_cli_args(process_arguments()); }

const std::vector<std::string>& process_arguments() { return recorded_arguments(); }

const std::string& process_program_name() { return recorded_program_name(); }

// --- Help and usage ------------------------------------------------------------------

std::string format_usage(std::string_view prog, std::size_t width) {
  const std::string prefix = "usage: ";
  std::vector<std::string> parts;
  for (const auto& option : cli_options()) parts.push_back(usage_part(option));

  std::vector<std::string> lines;
  const std::size_t prog_width = width_of(prefix) + width_of(prog);
  if (prog_width + 1 + width_of(join_texts(parts, " ")) <= width) {
    lines.push_back(std::string(prog) + " " + join_texts(parts, " "));
  } else if (prog_width * 4 <= width * 3) {
    // The summary follows the program name; further lines line up under it.
    const std::string indent(prog_width + 1, ' ');
    std::vector<std::string> with_prog = {std::string(prog)};
    with_prog.insert(with_prog.end(), parts.begin(), parts.end());
    lines = fill_lines(with_prog, width_of(prefix), indent, width);
  } else {
    // A long program name stands alone; the summary goes below it.
    const std::string indent(width_of(prefix), ' ');
    lines = fill_lines(parts, indent.size(), indent, width);
    if (!lines.empty()) lines.front().insert(0, indent);
    lines.insert(lines.begin(), std::string(prog));
  }
  return prefix + join_texts(lines, "\n") + "\n";
}

std::string format_help(std::string_view prog, std::size_t width) {
  const std::size_t indent = 2;
  std::size_t longest = 0;
  for (const auto& option : cli_options()) longest = std::max(longest, width_of(invocation(option)) + indent);
  const std::size_t max_help_position =
      std::min<std::size_t>(24, std::max<std::size_t>(width > 20 ? width - 20 : 0, 4));
  const std::size_t help_position = std::min(longest + 2, max_help_position);
  const std::size_t help_width = std::max<std::size_t>(width > help_position ? width - help_position : 0, 11);
  const std::size_t action_width = help_position - indent - 2;

  std::string out = format_usage(prog, width);
  out += "\n";
  out += kDescription;
  out += "\n\noptions:\n";
  for (const auto& option : cli_options()) {
    const std::string header = invocation(option);
    const auto lines = wrap_text(option.help, help_width);
    std::string entry(indent, ' ');
    entry += header;
    if (width_of(header) <= action_width) {
      entry.append(action_width - width_of(header) + 2, ' ');
    } else {
      entry += "\n";
      entry.append(help_position, ' ');
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) entry.append(help_position, ' ');
      entry += lines[i];
      entry += "\n";
    }
    out += entry;
  }
  out += "\n";
  out += epilog();
  out += "\n";
  return out;
}

// --- Parsing ------------------------------------------------------------------------

CliArgs parse_args(const std::vector<std::string>& args, std::string_view prog) {
  CliArgs result;
  std::vector<std::string> unrecognized;

  for (std::size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    const Reading r = read_argument(arg);
    if (r.kind == Reading::Value || r.kind == Reading::Unknown) {
      unrecognized.push_back(arg);
      ++i;
      continue;
    }
    if (r.kind == Reading::Ambiguous) {
      usage_error(prog, "ambiguous option: " + arg + " could match " + join_texts(r.candidates, ", "));
    }

    const CliOption& option = *r.option;
    std::optional<std::string> value;
    if (option.metavar.empty()) {
      if (r.explicit_value) {
        usage_error(prog, "argument " + names_joined(option, "/") + ": ignored explicit argument " +
                              quoted_text(*r.explicit_value));
      }
      ++i;
    } else if (r.explicit_value) {
      value = *r.explicit_value;
      ++i;
    } else if (i + 1 < args.size() && read_argument(args[i + 1]).kind == Reading::Value) {
      value = args[i + 1];
      i += 2;
    } else {
      usage_error(prog, "argument " + names_joined(option, "/") + ": expected one argument");
    }
    apply_option(result, option.id, value, prog);
  }

  if (!unrecognized.empty()) usage_error(prog, "unrecognized arguments: " + join_texts(unrecognized, " "));
  return result;
}

CliArgs parse_args() { return parse_args(process_arguments(), process_program_name()); }

}  // namespace quernly
