#include "utils/cli_handler.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "platform/process.h"
#include "utils/cli_output.h"
#include "utils/field_file.h"
#include "utils/program_exit.h"
#include "utils/text_utils.h"

namespace quernly {

namespace {

bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

using platform::FileError;

}  // namespace

// --- Listing ---------------------------------------------------------------------------

void list_template_fields(const std::string& template_path) {
  if (!platform::exists(template_path)) {
    // Only a path at which nothing is names a missing template. A loop of
    // links or a folder the user may not search is the engine's to name, as a
    // template that cannot be read, like a folder given as the template.
    const FileError unreachable = FileError::unreachable("模板文件不存在: ", template_path);
    if (unreachable.code() == std::errc::no_such_file_or_directory) {
      say_error(std::string("错误: ") + unreachable.what());
      exit_program(1);
    }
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
    // A listing that does not reach its reader fails the run like any lost
    // message: it ends with 1 and says so, blaming no template.
    write_text(listing);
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
    throw EngineError(ErrorKind::NotFound, FileError::unreachable_text("字段文件不存在: ", file_path));
  }
  // Whatever the user names is read: a regular file, a pipe, a FIFO or a
  // device, up to a size that no real field file reaches.
  std::string document;
  try {
    document = platform::read_named_file(file_path, kMaxFieldFileSize);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::file_too_large) {
      throw EngineError(ErrorKind::Value,
                        "字段文件过大（超过 " + std::to_string(kMaxFieldFileSize >> 20) + " MB）: " + file_path);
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
      say_error("错误: " + FileError::unreachable_text("模板文件不存在: ", *args.template_));
      exit_program(1);
    }
    templates.push_back(*args.template_);
  } else {
    const std::string directory = args.template_dir.value_or("");
    if (!platform::exists(directory)) {
      say_error("错误: " +
                FileError::unreachable_text("模板目录不存在: ", directory, platform::FileAction::ListFolder));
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
    say(concat({"[", std::to_string(i + 1), "/", std::to_string(total), "] 处理: ", platform::file_name(path), "..."}));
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
      if (!missing_fields.empty()) say("  警告: 以下字段未提供值: " + join_texts(missing_fields, ", "));

      const std::string output_path = output_path_for(path, output_dir, args.output_file, total);
      refuse_template_as_output(path, output_path);
      const std::vector<std::string> left = prepared.fill(processed_values, output_path);
      if (!left.empty()) say("  警告: 以下字段跨越超链接的边界，未能替换: " + join_texts(left, ", "));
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
    FieldValues loaded;
    try {
      loaded = load_fields_from_json(*args.field_file);
    } catch (const std::exception& e) {
      say_error(std::string("错误: 加载字段文件失败: ") + e.what());
      exit_program(1);
    }
    for (const auto& [name, value] : loaded) field_values.insert_or_assign(name, value);
    // A message like any other: when standard output cannot take it, the
    // batch still runs and the loss is reported at the end of the run.
    say("从 '" + *args.field_file + "' 加载了 " + std::to_string(loaded.size()) + " 个字段");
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
  forget_lost_output();
  // Help and version end the program inside the parser: with status 0, or 1
  // when their text did not reach standard output.
  const CliArgs args = parse_args(argv, prog);

  // Messages that did not reach standard output fail the run, however it
  // ends, once its work is done: the copies of a batch are still written.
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

void run_cli() { run_cli(process_arguments(), process_program_name()); }

}  // namespace quernly
