// Measures how long the store takes to read files of one object with many
// members, as a store constructed on a folder that holds them reads them:
//
//   bench_store [KEYS...]
//
// For each number of keys (20,000, 40,000, 80,000 and 320,000 when none is
// given), two shapes, each written into a fresh store folder and read by
// constructing a ConfigManager on it:
// - flat: preferences.json of KEYS members, each a short text;
// - nested: templates.json of one record whose field_data holds KEYS entries,
//   each an object of two members, as a template of that many markers keeps
//   them.
// Prints the file's size, the processor time of the construction in seconds
// and that time per 1,000 keys, which stays about the same from size to size
// when the read takes time in proportion to the file's size. Writing the
// files is not timed. To compare two builds, run each with one KEYS value in
// turns and compare their whole processes too.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
  if (sizes.empty()) sizes = {20000, 40000, 80000, 320000};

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
      std::printf("%-6s %7d keys %8.1f MB  cpu %7.3f s  %6.2f ms per 1,000 keys\n", shape.label, keys,
                  static_cast<double>(shape.text.size()) / 1e6, spent, spent * 1e6 / keys);
    }
  }
  fs::remove_all(base);
  return status;
}
