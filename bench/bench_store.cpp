// Measures how long the store takes to read files of one object with many
// members, as a store constructed on a folder that holds them reads them,
// and to save and restore a workspace of many markers:
//
//   bench_store [SHAPE...] [KEYS...]
//
// For each number of keys (20,000, 40,000, 80,000 and 320,000 when none is
// given), the shapes named (all three when none is), each in a fresh store
// folder:
// - flat: preferences.json of KEYS members, each a short text, read by
//   constructing a ConfigManager on the folder;
// - nested: templates.json of one record whose field_data holds KEYS entries,
//   each an object of two members, as a template of that many markers keeps
//   them, read the same way;
// - workspace: a workspace record of KEYS markers, each with a field value, a
//   category and a card's field data entry of four members, as the window
//   hands it over, saved with save_workspace_record (save), then read back
//   with get_workspace_state (read: the file alone) and with
//   get_workspace_record (restore: the file and the record).
// Prints the file's size, the processor time of each step in seconds and
// that time per 1,000 keys, which stays about the same from size to size
// when the step takes time in proportion to the file's size. Writing the
// files read and building the record are not timed. To compare two builds,
// run each with one SHAPE and one KEYS value in turns and compare their
// whole processes too.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "utils/config_manager.h"

namespace {

namespace fs = std::filesystem;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// An object of `count` members "<prefix>N": `value` in the order the file
// lists them, which is neither sorted nor that of any hash.
std::string members(int count, const std::string& prefix, const std::string& value) {
  std::string out = "{";
  for (int i = 0; i < count; ++i) {
    const long long n = (static_cast<long long>(i) * 7919) % count;
    out += i ? ",\r\n  \"" : "\r\n  \"";
    out += prefix + std::to_string(n) + "\": " + value;
  }
  out += "\r\n}";
  return out;
}

struct Shape {
  const char* label;
  const char* file;
  std::string text;
};

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void print_step(const char* label, int keys, double megabytes, double spent) {
  std::printf("%-17s %7d keys %8.1f MB  cpu %7.3f s  %6.2f ms per 1,000 keys\n", label, keys, megabytes, spent,
              spent * 1e6 / keys);
}

// A workspace of `keys` markers as the window hands it over: a value, a
// category and a card's field data entry for each, in the order of members().
quernly::WorkspaceRecord workspace_record(int keys) {
  constexpr quernly::FieldType kTypes[] = {quernly::FieldType::REQUIRED, quernly::FieldType::OPTIONAL,
                                           quernly::FieldType::SYSTEM_AUTO};
  quernly::WorkspaceRecord record;
  record.template_dir = "/模板";
  record.output_dir = "/输出";
  for (int i = 0; i < keys; ++i) {
    const std::string marker = "字段" + std::to_string(static_cast<long long>(i) * 7919 % keys);
    record.field_values.insert_or_assign(marker, "值" + std::to_string(i));
    record.marker_categories.insert_or_assign(marker, kTypes[i % 3]);
  }
  // The field data is read from its text, which takes time in proportion to
  // its size.
  record.field_data = quernly::store::parse_store_text(
      members(keys, "字段", R"({"value": "值", "auto_function": "none", "auto_params": {}, "placeholder_spaces": 0})"));
  record.field_orders = quernly::store::Json::object();
  record.current_template_id = "1718000000.5";
  return record;
}

// Saves and restores a workspace of `keys` markers in the store folder under
// `base`; false when the restore does not give back every marker.
bool bench_workspace(const std::string& base, int keys) {
  fs::remove_all(base + "/config");
  quernly::ConfigManager store(base);
  const quernly::WorkspaceRecord record = workspace_record(keys);

  double start = cpu_seconds();
  store.save_workspace_record(record);
  const double saved = cpu_seconds() - start;
  const double megabytes = static_cast<double>(fs::file_size(store.workspace_file())) / 1e6;
  print_step("workspace save", keys, megabytes, saved);

  start = cpu_seconds();
  const std::optional<quernly::WorkspaceState> state = store.get_workspace_state();
  const double read = cpu_seconds() - start;
  print_step("workspace read", keys, megabytes, read);

  start = cpu_seconds();
  const std::optional<quernly::WorkspaceRecord> restored = store.get_workspace_record();
  const double spent = cpu_seconds() - start;
  print_step("workspace restore", keys, megabytes, spent);

  const std::size_t values = restored ? restored->field_values.size() : 0;
  const std::size_t data = restored && restored->field_data ? restored->field_data->size() : 0;
  if (!state || values != static_cast<std::size_t>(keys) || data != static_cast<std::size_t>(keys)) {
    std::fprintf(stderr, "workspace %d: %zu values and %zu field data entries restored\n", keys, values, data);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  std::vector<std::string> named;
  for (int i = 1; i < argc; ++i) {
    if (std::strspn(argv[i], "0123456789") == std::strlen(argv[i])) {
      sizes.push_back(std::max(1, std::atoi(argv[i])));
    } else {
      named.emplace_back(argv[i]);
    }
  }
  if (sizes.empty()) sizes = {20000, 40000, 80000, 320000};
  const auto wanted = [&](const std::string& shape) {
    return named.empty() || std::find(named.begin(), named.end(), shape) != named.end();
  };

  char folder[] = "/tmp/quernly-bench-store-XXXXXX";
  if (!mkdtemp(folder)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string base = folder;
  int status = 0;
  for (const int keys : sizes) {
    const Shape shapes[] = {
        {"flat", "preferences.json", members(keys, "pref_", "\"value\"")},
        {"nested", "templates.json",
         "{\"templates\": [{\"id\": \"1718000000.0\", \"name\": \"合同\", \"field_data\": " +
             members(keys, "字段", R"({"value": "值", "auto_function": "none"})") + "}]}"},
    };
    for (const Shape& shape : shapes) {
      if (!wanted(shape.label)) continue;
      fs::remove_all(base + "/config");
      fs::create_directories(base + "/config");
      write_text(base + "/config/" + shape.file, shape.text);
      const double start = cpu_seconds();
      const quernly::ConfigManager store(base);
      const double spent = cpu_seconds() - start;
      // What was read, so that a read that gave up shows.
      const std::size_t read =
          shape.file == std::string("preferences.json")
              ? store.get_all_preferences().size()
              : (store.get_templates().empty() ? 0 : (*store.get_templates()[0])["field_data"].size());
      if (read != static_cast<std::size_t>(keys)) {
        std::fprintf(stderr, "%s %d: %zu members read\n", shape.label, keys, read);
        status = 1;
      }
      print_step(shape.label, keys, static_cast<double>(shape.text.size()) / 1e6, spent);
    }
    if (wanted("workspace") && !bench_workspace(base, keys)) status = 1;
  }
  fs::remove_all(base);
  return status;
}
