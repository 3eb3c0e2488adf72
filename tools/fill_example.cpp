// Fills every template of a folder with the values of a JSON file and writes
// the copies into an output folder, as <name>_output.docx.
//
//   quernly-fill TEMPLATE_DIR FIELDS_JSON [OUTPUT_DIR]
//
// Markers without a value get the system default (today's date for date
// markers, the current time for time markers) or stay as they are.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>

#include "platform/paths.h"
#include "utils/document_processor.h"

using quernly::EngineError;

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cout << "用法: quernly-fill 模板目录 字段文件.json [输出目录]\n";
    return 2;
  }
  const std::string template_dir = argv[1];
  const std::string fields_file = argv[2];
  const std::string output_dir = argc == 4 ? argv[3] : "output";

  quernly::FieldValues values;
  try {
    const auto json = nlohmann::ordered_json::parse(quernly::platform::read_file(fields_file));
    if (!json.is_object()) throw std::runtime_error("字段文件必须是 JSON 对象");
    for (const auto& [key, value] : json.items()) {
      values[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
  } catch (const std::exception& e) {
    std::cout << "错误: 无法读取字段文件: " << e.what() << "\n";
    return 1;
  }

  int failures = 0;
  try {
    const auto templates = quernly::scan_template_dir(template_dir);
    for (const auto& path : templates) {
      try {
        auto filled = values;
        for (const auto& [marker, count] : quernly::get_marker_counts(path)) {
          (void)count;
          if (filled.contains(marker)) continue;
          const std::string def = quernly::get_system_default_value(marker);
          if (!def.empty()) filled[marker] = def;
        }
        std::string name = quernly::platform::file_name(path);
        const std::string ext = quernly::platform::extension(name);
        const std::string out =
            quernly::platform::join_path(output_dir, name.substr(0, name.size() - ext.size()) + "_output" + ext);
        quernly::replace_markers(path, filled, out);
        std::cout << "已生成: " << out << "\n";
      } catch (const EngineError& e) {
        std::cout << "  失败: " << e.what() << "\n";
        ++failures;
      }
    }
  } catch (const EngineError& e) {
    std::cout << "错误: " << e.what() << "\n";
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
