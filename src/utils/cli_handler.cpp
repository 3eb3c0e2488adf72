#include "utils/cli_handler.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_start.h"
#include "utils/field_file.h"
#include "utils/program_exit.h"
#include "utils/text_utils.h"

namespace quernly {

namespace {

// --- Output -----------------------------------------------------------------

// How standard output fared during the run: the text of its first failed
// write ("写入标准输出失败: <reason>"), and whether the user has been told
// already on standard error.
struct OutputState {
  std::string failure;
  bool told = false;
};

OutputState& output_state() {
  static OutputState state;
  return state;
}

// Writes `text` to standard output and makes sure that it got there. Throws
// std::runtime_error "写入标准输出失败: <reason>" when it did not (a full
// disk, a pipe whose reader has gone; SIGPIPE is ignored, so such a write
// fails instead of ending the process) and records the first such failure
// for the end of the run; the stream is ready for the next line afterwards.
void write_checked(std::string_view text) {
  std::cout.clear();
  errno = 0;
  std::cout << text;
  std::cout.flush();
  if (std::cout) return;
  const int err = errno != 0 ? errno : EIO;
  std::cout.clear();
  std::clearerr(stdout);
  std::string failure = "写入标准输出失败: " + std::generic_category().message(err);
  if (output_state().failure.empty()) output_state().failure = failure;
  throw std::runtime_error(failure);
}

// Every message is one line on standard output, flushed at once so that the
// progress of a long batch shows as it happens and the order against standard
// error holds. A line that standard output does not take leaves the run to
// go on (a batch still writes its copies); the run reports the loss once, at
// its end (see report_lost_output).
void say(std::string_view line) {
  try {
    write_checked(std::string(line) + '\n');
  } catch (const std::runtime_error&) {
  }
}

// An error line that ends the run with status 1. It goes to standard output
// like every message; when standard output cannot take it (the failure being
// reported may be that very stream), it goes to standard error instead, so
// the user still learns why the run failed, and that line says enough.
void say_error(std::string_view line) {
  try {
    write_checked(std::string(line) + '\n');
  } catch (const std::runtime_error&) {
    std::cerr << line << '\n';
    std::cerr.flush();
    output_state().told = true;
  }
}

// At the end of a run: when standard output failed and no error line on
// standard error has said so, one line there does ("错误: 写入标准输出失败:
// <reason>"). True when it wrote that line.
bool report_lost_output() {
  OutputState& state = output_state();
  if (state.failure.empty() || state.told) return false;
  std::cout.flush();
  std::cerr << "错误: " << state.failure << '\n';
  std::cerr.flush();
  state.told = true;
  return true;
}

bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

// --- The process's arguments --------------------------------------------------

std::vector<std::string>& process_args() {
  static std::vector<std::string> args;
  return args;
}

std::string& program_name() {
  static std::string name = "Quernly";
  return name;
}

// --- Options --------------------------------------------------------------------

enum class OptionId { Help, Version, ListFields, Template, TemplateDir, Field, FieldFile, OutputDir, OutputFile, Execute };

struct Option {
  OptionId id;
  std::vector<std::string_view> names;
  std::string_view metavar;  // empty for a switch
  std::string_view help;
};

// In help order; the ambiguity message lists matches in this order too.
const std::vector<Option>& options() {
  static const std::vector<Option> list = {
      {OptionId::Help, {"-h", "--help"}, {}, "show this help message and exit"},
      {OptionId::Version, {"-v", "--version"}, {}, "show program's version number and exit"},
      {OptionId::ListFields, {"--list-fields"}, "模板路径", "列出模板中的所有字段"},
      {OptionId::Template, {"--template"}, "文件路径", "指定单个模板文件"},
      {OptionId::TemplateDir, {"--template-dir"}, "目录路径", "指定模板目录（处理所有 .docx 文件）"},
      {OptionId::Field, {"--field"}, "字段=值", "设置字段值（可多次使用），格式：字段名=值"},
      {OptionId::FieldFile, {"--field-file"}, "JSON文件路径", "从 JSON 文件读取字段值"},
      {OptionId::OutputDir, {"--output-dir"}, "目录路径", "指定输出目录"},
      {OptionId::OutputFile, {"--output-file"}, "文件名", "指定输出文件名（仅单模板模式）"},
      {OptionId::Execute, {"-e", "--execute"}, {}, "执行文档生成（必需参数）"},
  };
  return list;
}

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

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

std::string names_joined(const Option& option, std::string_view separator) {
  return join(std::vector<std::string>(option.names.begin(), option.names.end()), separator);
}

std::size_t width_of(std::string_view text) { return code_point_count(text); }

// "[-h]", "[--template 文件路径]".
std::string usage_part(const Option& option) {
  std::string part = "[" + std::string(option.names.front());
  if (!option.metavar.empty()) part += " " + std::string(option.metavar);
  return part + "]";
}

// "-h, --help", "--template 文件路径".
std::string invocation(const Option& option) {
  std::string out;
  for (std::size_t i = 0; i < option.names.size(); ++i) {
    if (i) out += ", ";
    out += option.names[i];
    if (!option.metavar.empty()) out += " " + std::string(option.metavar);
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
  const quernly::Option* option = nullptr;
  std::optional<std::string> explicit_value;  // the text after "=" in the joined form
  std::vector<std::string> candidates;        // for Ambiguous
};

const Option* exact_option(std::string_view name) {
  for (const auto& option : options()) {
    for (const auto n : option.names) {
      if (n == name) return &option;
    }
  }
  return nullptr;
}

Reading read_argument(std::string_view arg) {
  Reading r;
  if (arg.empty() || arg[0] != '-') return r;  // a value
  if (const Option* option = exact_option(arg)) {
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
    if (const Option* option = exact_option(name)) {
      r.kind = Reading::Option;
      r.option = option;
      r.explicit_value = joined;
      return r;
    }
  }

  // A long option may be shortened to any beginning that fits one option.
  if (name.size() > 2 && name.substr(0, 2) == "--") {
    std::vector<const Option*> fits;
    for (const auto& option : options()) {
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

// --- Mode choice ------------------------------------------------------------------

void set_process_arguments(int argc, const char* const* argv) {
  auto& args = process_args();
  args.clear();
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  program_name() = platform::executable_file_name(argc > 0 ? argv[0] : nullptr);
}

bool has_cli_args(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    const bool for_qt = std::any_of(qt_args.begin(), qt_args.end(),
                                    [&](std::string_view prefix) { return arg.starts_with(prefix); });
    if (!for_qt) return true;
  }
  return false;
}

bool has_cli_args() { return has_cli_args(process_args()); }

// --- Help and usage ------------------------------------------------------------------

std::string format_usage(std::string_view prog, std::size_t width) {
  const std::string prefix = "usage: ";
  std::vector<std::string> parts;
  for (const auto& option : options()) parts.push_back(usage_part(option));

  std::vector<std::string> lines;
  const std::size_t prog_width = width_of(prefix) + width_of(prog);
  if (prog_width + 1 + width_of(join(parts, " ")) <= width) {
    lines.push_back(std::string(prog) + " " + join(parts, " "));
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
  return prefix + join(lines, "\n") + "\n";
}

std::string format_help(std::string_view prog, std::size_t width) {
  const std::size_t indent = 2;
  std::size_t longest = 0;
  for (const auto& option : options()) longest = std::max(longest, width_of(invocation(option)) + indent);
  const std::size_t max_help_position = std::min<std::size_t>(24, std::max<std::size_t>(width > 20 ? width - 20 : 0, 4));
  const std::size_t help_position = std::min(longest + 2, max_help_position);
  const std::size_t help_width = std::max<std::size_t>(width > help_position ? width - help_position : 0, 11);
  const std::size_t action_width = help_position - indent - 2;

  std::string out = format_usage(prog, width);
  out += "\n";
  out += kDescription;
  out += "\n\noptions:\n";
  for (const auto& option : options()) {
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
      usage_error(prog, "ambiguous option: " + arg + " could match " + join(r.candidates, ", "));
    }

    const Option& option = *r.option;
    if (option.metavar.empty()) {
      if (r.explicit_value) {
        usage_error(prog, "argument " + names_joined(option, "/") + ": ignored explicit argument " +
                              quoted_text(*r.explicit_value));
      }
      ++i;
      switch (option.id) {
        case OptionId::Help:
          std::cout << format_help(prog);
          std::cout.flush();
          exit_program(0);
        case OptionId::Version:
          say("Quernly v" + std::string(VERSION));
          exit_program(0);
        default:
          result.execute = true;
      }
      continue;
    }

    std::string value;
    if (r.explicit_value) {
      value = *r.explicit_value;
      ++i;
    } else if (i + 1 < args.size() && read_argument(args[i + 1]).kind == Reading::Value) {
      value = args[i + 1];
      i += 2;
    } else {
      usage_error(prog, "argument " + names_joined(option, "/") + ": expected one argument");
    }

    switch (option.id) {
      case OptionId::ListFields: result.list_fields = value; break;
      case OptionId::Template: result.template_ = value; break;
      case OptionId::TemplateDir: result.template_dir = value; break;
      case OptionId::Field:
        if (!result.field) result.field.emplace();
        result.field->push_back(value);
        break;
      case OptionId::FieldFile: result.field_file = value; break;
      case OptionId::OutputDir: result.output_dir = value; break;
      case OptionId::OutputFile: result.output_file = value; break;
      default: break;
    }
  }

  if (!unrecognized.empty()) usage_error(prog, "unrecognized arguments: " + join(unrecognized, " "));
  return result;
}

CliArgs parse_args() { return parse_args(process_args(), program_name()); }

// --- Listing ---------------------------------------------------------------------------

void list_template_fields(const std::string& template_path) {
  if (!platform::exists(template_path)) {
    say_error("错误: 模板文件不存在: " + template_path);
    exit_program(1);
  }
  try {
    const MarkerCounts counts = get_marker_counts(template_path);
    // Byte order of UTF-8 text is code point order, and a name that begins a
    // longer one sorts first.
    std::vector<std::pair<std::string, int>> rows(counts.begin(), counts.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::string listing = "模板 '" + platform::file_name(template_path) + "' 中的字段：\n";
    if (rows.empty()) {
      listing += "  (未发现字段)\n";
    } else {
      for (const auto& [name, count] : rows) {
        listing += "  - " + name + " (出现 " + std::to_string(count) + " 次)\n";
      }
    }
    // A listing that does not reach its reader is a failed listing.
    write_checked(listing);
  } catch (const std::exception& e) {
    say_error(std::string("错误: 读取模板失败: ") + e.what());
    exit_program(1);
  }
}

// --- Field values ---------------------------------------------------------------------

FieldValues parse_field_args(const std::optional<std::vector<std::string>>& field_args) {
  FieldValues values;
  if (!field_args) return values;
  for (const auto& item : *field_args) {
    const auto eq = item.find('=');
    if (eq == std::string::npos) {
      say("警告: 忽略无效的字段格式 '" + item + "'，应为 '字段名=值'");
      continue;
    }
    const std::string_view whole(item);
    const std::string_view name = trim_unicode_space(whole.substr(0, eq));
    const std::string_view value = trim_unicode_space(whole.substr(eq + 1));
    if (name.empty()) continue;
    values.insert_or_assign(name, std::string(value));
  }
  return values;
}

namespace {

// Far beyond any field file; it ends the read of an endless source such as a
// device that never stops giving bytes.
constexpr std::size_t kMaxFieldFileSize = std::size_t{64} << 20;

}  // namespace

FieldValues load_fields_from_json(const std::string& file_path) {
  if (!platform::exists(file_path)) {
    throw EngineError(ErrorKind::NotFound, "字段文件不存在: " + file_path);
  }
  // Whatever the user names is read: a regular file, a pipe, a FIFO or a
  // device, up to a size that no real field file reaches.
  std::string document;
  try {
    document = platform::read_named_file(file_path, kMaxFieldFileSize);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::file_too_large) {
      throw EngineError(ErrorKind::Value, "字段文件过大（超过 " + std::to_string(kMaxFieldFileSize >> 20) +
                                              " MB）: " + file_path);
    }
    throw;
  }
  auto values = parse_field_json(document);
  if (!values) throw EngineError(ErrorKind::Value, "JSON 文件格式错误，应为键值对对象");
  return std::move(*values);
}

FieldValues fill_auto_fields(const FieldValues& field_values, const MarkerCounts& markers) {
  FieldValues filled = field_values;
  for (const auto& [marker, count] : markers) {
    (void)count;
    if (filled.contains(marker)) continue;
    std::string value = get_system_default_value(marker);
    if (!value.empty()) filled.insert_or_assign(marker, std::move(value));
  }
  return filled;
}

// --- Batch fill -------------------------------------------------------------------------

namespace {

// The output path of one template: `output_file` when the batch has a single
// template and one was given (an absolute path stands for itself), otherwise
// "<stem>_output<ext>" in the output folder.
std::string output_path_for(const std::string& template_path, const std::string& output_dir,
                            const std::optional<std::string>& output_file, std::size_t template_count) {
  if (template_count == 1 && present(output_file)) {
    if (std::filesystem::path(*output_file).is_absolute()) return *output_file;
    return platform::join_path(output_dir, *output_file);
  }
  const std::string name = platform::file_name(template_path);
  const std::string ext = platform::extension(name);
  const std::string stem = name.substr(0, name.size() - ext.size());
  return platform::join_path(output_dir, stem + "_output" + ext);
}

// Refuses an output path that is the template itself (also through a link):
// filling would overwrite the template with its own copy.
void refuse_template_as_output(const std::string& template_path, const std::string& output_path) {
  std::error_code ec;
  if (std::filesystem::equivalent(template_path, output_path, ec) && !ec) {
    throw EngineError(ErrorKind::Value, "输出文件就是模板文件本身，为保护模板未写入: " + output_path);
  }
}

}  // namespace

void process_templates(const CliArgs& args, const FieldValues& field_values) {
  if (!args.execute) {
    say_error("错误: 要执行文档生成，请添加 --execute 参数");
    exit_program(1);
  }

  std::vector<std::string> templates;
  if (present(args.template_)) {
    if (!platform::exists(*args.template_)) {
      say_error("错误: 模板文件不存在: " + *args.template_);
      exit_program(1);
    }
    templates.push_back(*args.template_);
  } else {
    const std::string directory = args.template_dir.value_or("");
    if (!platform::exists(directory)) {
      say_error("错误: 模板目录不存在: " + directory);
      exit_program(1);
    }
    templates = scan_template_dir(directory);  // its errors are not handled here
    if (templates.empty()) {
      say("警告: 在目录 '" + directory + "' 中未找到 .docx 文件");
      return;
    }
  }

  // An empty --output-dir= means the default folder, not the working folder.
  const std::string output_dir = args.output_dir.empty() ? std::string("output") : args.output_dir;
  if (!platform::exists(output_dir)) platform::create_directories(output_dir);

  platform::keep_freed_memory();  // each template reuses the memory of the one before
  platform::keep_local_time_zone();
  const std::size_t total = templates.size();
  say("开始处理，共 " + std::to_string(total) + " 个模板...");
  int success_count = 0;
  int fail_count = 0;
  for (std::size_t i = 0; i < total; ++i) {
    const std::string& path = templates[i];
    say("[" + std::to_string(i + 1) + "/" + std::to_string(total) + "] 处理: " + platform::file_name(path) + "...");
    try {
      // Read once: counted here, filled below.
      PreparedTemplate prepared(path);
      const MarkerCounts& counts = prepared.marker_counts();
      const FieldValues processed_values = fill_auto_fields(field_values, counts);
      std::vector<std::string> missing_fields;
      for (const auto& [marker, count] : counts) {
        (void)count;
        if (!processed_values.contains(marker)) missing_fields.push_back(marker);
      }
      if (!missing_fields.empty()) say("  警告: 以下字段未提供值: " + join(missing_fields, ", "));

      const std::string output_path = output_path_for(path, output_dir, args.output_file, total);
      refuse_template_as_output(path, output_path);
      const std::vector<std::string> left = prepared.fill(processed_values, output_path);
      if (!left.empty()) say("  警告: 以下字段跨越超链接的边界，未能替换: " + join(left, ", "));
      say("  成功: " + platform::file_name(output_path));
      ++success_count;
    } catch (const std::exception& e) {
      say(std::string("  失败: ") + e.what());
      ++fail_count;
    }
  }

  const std::string rule(50, '=');
  say("");
  say(rule);
  say("完成: 成功 " + std::to_string(success_count) + " 个, 失败 " + std::to_string(fail_count) + " 个");
  say(rule);
  if (fail_count > 0) exit_program(1);
}

// --- The run ---------------------------------------------------------------------------

namespace {

// The run after its options are parsed.
void run_steps(const CliArgs& args) {
  if (present(args.list_fields)) {
    list_template_fields(*args.list_fields);
    return;
  }

  FieldValues field_values;
  if (present(args.field_file)) {
    try {
      const FieldValues loaded = load_fields_from_json(*args.field_file);
      for (const auto& [name, value] : loaded) field_values.insert_or_assign(name, value);
      write_checked("从 '" + *args.field_file + "' 加载了 " + std::to_string(loaded.size()) + " 个字段\n");
    } catch (const std::exception& e) {
      say_error(std::string("错误: 加载字段文件失败: ") + e.what());
      exit_program(1);
    }
  }

  if (args.field && !args.field->empty()) {
    const FieldValues from_args = parse_field_args(args.field);
    for (const auto& [name, value] : from_args) field_values.insert_or_assign(name, value);
    say("从参数加载了 " + std::to_string(from_args.size()) + " 个字段");
  }

  if (present(args.template_) || present(args.template_dir)) {
    process_templates(args, field_values);
    return;
  }
  say("提示: 未指定操作，请使用 --help 查看使用方法");
}

}  // namespace

void run_cli(const std::vector<std::string>& argv, std::string_view prog) {
  // Help and version end the program inside the parser, with status 0.
  const CliArgs args = parse_args(argv, prog);

  // Messages that did not reach standard output fail the run, however it
  // ends, once its work is done: the copies of a batch are still written.
  output_state() = {};
  try {
    run_steps(args);
  } catch (const ExitRequest&) {
    if (report_lost_output()) exit_program(1);
    throw;
  } catch (...) {
    // An unhandled error ends the run with status 1 and its own line.
    report_lost_output();
    throw;
  }
  if (report_lost_output()) exit_program(1);
}

void run_cli() { run_cli(process_args(), program_name()); }

}  // namespace quernly
