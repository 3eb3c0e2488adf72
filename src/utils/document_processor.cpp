#include "utils/document_processor.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "platform/file_lock.h"
#include "platform/paths.h"
#include "utils/docx/document.h"
#include "utils/docx/package.h"
#include "utils/marker_fill.h"
#include "utils/text_utils.h"

namespace quernly {

namespace {

constexpr std::string_view kCloseFirst = " 请关闭后再试，本软件绝不影响您正在使用的文档！";

ErrorKind kind_of(const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return ErrorKind::NotFound;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return ErrorKind::Permission;
  return ErrorKind::General;
}

// A platform failure passed on with the system's own text.
[[noreturn]] void rethrow_platform(const std::system_error& e) { throw EngineError(kind_of(e.code()), e.what()); }

// A path at which nothing was found, named for what kept it out of reach
// (FileError::unreachable): not found only when nothing is there.
[[noreturn]] void throw_unreachable(std::string_view missing, const std::string& path, platform::FileAction action) {
  rethrow_platform(platform::FileError::unreachable(missing, path, action));
}

// The checks that run before a template is read, in this order: it can be
// reached (it exists, its links form no loop, the user may search its
// folders), it is a regular file, it has a .docx name, no other program holds
// it. A folder, a device, a FIFO or a socket is named as such before its name
// is judged: it is no document whatever its name, and no program holds it.
void check_template(const std::string& path, std::string_view missing, std::string_view held) {
  if (!platform::exists(path)) throw_unreachable(missing, path, platform::FileAction::ReadFile);
  if (platform::is_directory(path)) throw EngineError(ErrorKind::Value, platform::FileError::folder(path).what());
  if (!platform::is_regular_file(path)) {
    throw EngineError(ErrorKind::Value, platform::FileError::not_regular_file(path).what());
  }
  if (!platform::ends_with_ignore_case(path, ".docx")) {
    throw EngineError(ErrorKind::Value, "仅支持 .docx 格式，不支持 " + platform::extension(path));
  }
  if (is_file_locked(path)) {
    throw EngineError(ErrorKind::Permission, std::string(held) + platform::file_name(path) + std::string(kCloseFirst));
  }
}

}  // namespace

std::string_view field_type_value(FieldType t) {
  switch (t) {
    case FieldType::SYSTEM_AUTO:
      return "SYSTEM_AUTO";
    case FieldType::REQUIRED:
      return "REQUIRED";
    case FieldType::OPTIONAL:
      return "OPTIONAL";
  }
  return "REQUIRED";
}

bool field_type_from_value(std::string_view text, FieldType& out) {
  for (FieldType t : {FieldType::SYSTEM_AUTO, FieldType::REQUIRED, FieldType::OPTIONAL}) {
    if (field_type_value(t) == text) {
      out = t;
      return true;
    }
  }
  return false;
}

namespace {

// Calls `found` with the name of each marker of `text`, left to right and
// without overlap, without gathering them first: a paragraph may hold
// millions of markers.
template <class F>
void for_each_marker(std::string_view text, F&& found) {
  std::size_t pos = text.find('{');
  while (pos != std::string_view::npos) {
    const std::size_t close = text.find('}', pos + 1);
    if (close == std::string_view::npos) break;  // no marker can start here or later
    if (close == pos + 1) {                      // "{}" names nothing
      pos = text.find('{', pos + 1);
      continue;
    }
    found(text.substr(pos + 1, close - pos - 1));
    pos = text.find('{', close + 1);
  }
}

}  // namespace

std::vector<std::string> find_markers(std::string_view text) {
  std::vector<std::string> names;
  for_each_marker(text, [&](std::string_view name) { names.emplace_back(name); });
  return names;
}

bool is_file_locked(const std::string& file_path) { return platform::is_file_held(file_path); }

// --- One template read once ---------------------------------------------------------

struct PreparedTemplate::State {
  explicit State(const std::string& path) : package(docx::Package::open(path)), document(package.take_main_part()) {
    paragraphs = document.paragraphs();
    texts.reserve(paragraphs.size());
    for (const auto& paragraph : paragraphs) texts.push_back(document.paragraph_text(paragraph));
  }

  docx::Package package;
  docx::Document document;
  // The paragraphs in visit order and their texts, read once for counting
  // and reused by the filling.
  std::vector<pugi::xml_node> paragraphs;
  std::vector<std::string> texts;
  bool filled = false;
};

namespace {

// The checks of the output path that run before anything is written, in this
// order: nothing or a regular file stands there (also at the end of links:
// no folder, device, FIFO or socket, which the copy would replace), the
// output is not held, the user may write it, its folder exists (created when
// missing). The copy takes the output's place by a rename, which needs only
// the right to write the folder; a file the user may not write (read-only,
// or another user's) is refused as a write into it would be.
void prepare_output(const std::string& output_path) {
  if (platform::is_directory(output_path)) {
    throw EngineError(ErrorKind::Value, std::string("输出文件") + platform::FileError::folder(output_path).what());
  }
  if (platform::exists(output_path) && !platform::is_regular_file(output_path)) {
    throw EngineError(ErrorKind::Value,
                      std::string("输出文件") + platform::FileError::not_regular_file(output_path).what());
  }
  if (platform::exists(output_path) && is_file_locked(output_path)) {
    throw EngineError(ErrorKind::Permission,
                      "输出文件已被占用: " + platform::file_name(output_path) + std::string(kCloseFirst));
  }
  if (platform::exists(output_path)) {
    try {
      platform::check_may_write(output_path);
    } catch (const std::system_error& e) {
      rethrow_platform(e);
    }
  }
  const std::string folder = platform::parent_path(output_path);
  if (!folder.empty() && !platform::exists(folder)) {
    try {
      platform::create_directories(folder);
    } catch (const std::system_error& e) {
      rethrow_platform(e);
    }
  }
}

// Replaces the markers of every paragraph and saves the package. `texts`
// holds each paragraph's current text; it is used up. Returns the names of
// the entries that had occurrences left because they cross the boundary of a
// hyperlink, ordered by the paragraph where each was first left (entries of
// one paragraph in their own order).
std::vector<std::string> fill_and_save(PreparedTemplate::State& state, const FieldValues& marker_values,
                                       const std::string& output_path) {
  // Each entry's marker text, and its value made safe for XML.
  std::vector<MarkerReplacement> replacements;
  replacements.reserve(marker_values.size());
  for (const auto& [name, value] : marker_values) {
    replacements.push_back({"{" + name + "}", sanitize_for_xml(value)});
  }
  std::vector<std::string> left_names;
  // The fill stops as soon as its text shows that the copy could not be
  // read back, before it builds that text. The bound found when the part
  // was read holds for its text as parsed unless that was decoded from
  // another encoding.
  const std::optional<std::uint64_t> part_bound =
      state.document.decoded() ? std::nullopt : std::optional(state.package.main_part_bound());
  for (const std::size_t e :
       replace_markers_in_paragraphs(state.document, state.paragraphs, state.texts, replacements,
                                     state.package.main_part_budget(), part_bound, kFillWorkLimit)) {
    left_names.push_back((marker_values.begin() + static_cast<std::ptrdiff_t>(e))->first);
  }
  const std::string main_xml = state.document.serialize();
  // The package goes into the output's temporary file as it is made.
  platform::write_file_atomic(output_path,
                              [&](platform::OutputFile& file) { state.package.write_with_main_part(main_xml, file); });
  return left_names;
}

}  // namespace

PreparedTemplate::PreparedTemplate(const std::string& template_path) {
  check_template(template_path, "文件不存在: ", "文件被占用: ");
  try {
    state_ = std::make_unique<State>(template_path);
    for (const auto& text : state_->texts) {
      if (text.find('{') == std::string::npos) continue;
      for_each_marker(text, [&](std::string_view name) { ++counts_[name]; });
    }
  } catch (const std::exception& e) {
    throw EngineError(ErrorKind::General, std::string("读取文档失败: ") + e.what());
  }
}

PreparedTemplate::~PreparedTemplate() = default;
PreparedTemplate::PreparedTemplate(PreparedTemplate&&) noexcept = default;
PreparedTemplate& PreparedTemplate::operator=(PreparedTemplate&&) noexcept = default;

std::vector<std::string> PreparedTemplate::fill(const FieldValues& marker_values, const std::string& output_path) {
  if (!state_ || state_->filled) throw std::logic_error("PreparedTemplate::fill called twice");
  prepare_output(output_path);
  state_->filled = true;
  try {
    return fill_and_save(*state_, marker_values, output_path);
  } catch (const std::exception& e) {
    throw EngineError(ErrorKind::General, std::string("处理文档失败: ") + e.what());
  }
}

MarkerCounts get_marker_counts(const std::string& template_path) {
  return PreparedTemplate(template_path).marker_counts();
}

std::vector<std::string> get_markers(const std::string& template_path) {
  return get_marker_counts(template_path).keys();
}

std::vector<std::string> replace_markers(const std::string& template_path, const FieldValues& marker_values,
                                         const std::string& output_path) {
  check_template(template_path, "模板文件不存在: ", "模板文件被占用: ");
  prepare_output(output_path);
  try {
    PreparedTemplate::State state(template_path);
    return fill_and_save(state, marker_values, output_path);
  } catch (const std::exception& e) {
    throw EngineError(ErrorKind::General, std::string("处理文档失败: ") + e.what());
  }
}

std::vector<std::string> scan_template_dir(const std::string& directory) {
  if (!platform::exists(directory)) throw_unreachable("目录不存在: ", directory, platform::FileAction::ListFolder);
  if (!platform::is_directory(directory)) throw EngineError(ErrorKind::NotFound, "不是目录: " + directory);
  std::vector<std::string> names;
  try {
    names = platform::list_directory(directory);
  } catch (const std::system_error& e) {
    rethrow_platform(e);
  }
  std::vector<std::string> templates;
  for (const auto& name : names) {
    if (!platform::ends_with_ignore_case(name, ".docx")) continue;
    // A word processor's owner file ("~$name.docx") is a lock file, no template.
    if (name.rfind("~$", 0) == 0) continue;
    std::string path = platform::join_path(directory, name);
    if (platform::is_regular_file(path)) templates.push_back(std::move(path));
  }
  // Byte order of UTF-8 text is code point order.
  std::sort(templates.begin(), templates.end());
  return templates;
}

MarkerInfo get_markers_info_from_dir(const std::string& directory) {
  const auto templates = scan_template_dir(directory);
  MarkerInfo info;
  for (const auto& path : templates) {
    MarkerCounts counts;
    try {
      counts = get_marker_counts(path);
    } catch (const EngineError&) {
      continue;  // unreadable or held templates add nothing
    }
    const std::string name = platform::file_name(path);
    for (const auto& [marker, count] : counts) {
      MarkerInfoEntry& entry = info[marker];
      entry.count += count;
      if (std::find(entry.files.begin(), entry.files.end(), name) == entry.files.end()) {
        entry.files.push_back(name);
      }
    }
  }
  return info;
}

OrderedMap<int> get_markers_from_dir(const std::string& directory) {
  OrderedMap<int> totals;
  for (const auto& [marker, entry] : get_markers_info_from_dir(directory)) totals[marker] = entry.count;
  return totals;
}

std::vector<std::string> get_doc_files_in_dir(const std::string& directory) {
  std::vector<std::string> names;
  try {
    names = platform::list_directory(directory);
  } catch (const std::system_error& e) {
    rethrow_platform(e);
  }
  std::vector<std::string> docs;
  for (auto& name : names) {
    if (platform::ends_with_ignore_case(name, ".doc")) docs.push_back(std::move(name));
  }
  return docs;
}

}  // namespace quernly
