// Measures the peak memory and time of counting and filling one template, in
// a child process each, so that every peak is that operation's own, and
// prints beside it what the package reader estimates the main part to take
// (the estimate that refuses a part above 512 MB):
//
//   bench_memory
//
// Templates that must be read and filled, each of a size that costs a few
// hundred MB:
// - word-like: short runs with full character formatting and revision ids on
//   every paragraph, as Word writes a contract;
// - per-char: one run per character, as converters from other formats write;
//   per-char-rpr: the same, each run with its own font;
// - empty-paragraphs: nothing but empty paragraphs;
// - attributes: paragraphs carrying 24 attributes each;
// - deep: one paragraph nested a million elements deep;
// - repeated: one text element holding {a} 666,000 times, filled with a
//   value holding a tab and a line feed; its filled copy is then counted
//   ("copy"), to show that what the fill writes reads back.
// Packages that must be refused quickly, with little memory:
// - crafted: a ~360 KB package whose main part inflates into 250 MB of empty
//   paragraphs;
// - crafted-types: a package whose [Content_Types].xml inflates into 16 MB
//   of empty elements and text.
//
// A last table puts each shape's estimate beside its larger measured peak.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "docx_fixture.h"
#include "utils/document_processor.h"
#include "utils/docx/memory_estimate.h"

namespace fx = quernly::fixture;

namespace {

// One paragraph of about `bytes` bytes of runs of one character each: the
// paragraphs of per_char_body joined, so the marker {甲方} stands in it
// about every 20 paragraphs' worth of text.
std::string one_paragraph_body(std::size_t bytes) {
  const std::string body = fx::per_char_body(bytes);
  std::string joined = "<w:p>";
  joined.reserve(body.size());
  for (std::size_t at = body.find("<w:r>"); at != std::string::npos;) {
    const std::size_t end = body.find("</w:p>", at);
    joined.append(body, at, end - at);
    at = body.find("<w:r>", end);
  }
  return joined + "</w:p>";
}

// `count` distinct markers, 1,000 to a paragraph.
std::string distinct_markers_body(std::size_t count) {
  std::string body;
  for (std::size_t i = 0; i < count; i += 1000) {
    std::string text;
    for (std::size_t m = i; m < i + 1000 && m < count; ++m) text += "{m" + std::to_string(m) + "}";
    body += fx::p(fx::r(text));
  }
  return body;
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Paragraphs with 24 attributes each (values of eight hexadecimal digits,
// as revision ids) and one short run.
std::string attributes_body(std::size_t bytes) {
  unsigned seed = 12345;
  std::string body;
  body.reserve(bytes + 4096);
  for (int i = 0; body.size() < bytes; ++i) {
    body += "<w:p";
    for (int a = 0; a < 24; ++a) {
      char value[16];
      seed = seed * 1103515245u + 12345u;
      std::snprintf(value, sizeof value, "%08X", seed);
      body += " w:a" + std::to_string(a) + "=\"" + value + "\"";
    }
    body += i % 40 == 0 ? "><w:r><w:t>{甲方}</w:t></w:r></w:p>" : "><w:r><w:t>合同条款</w:t></w:r></w:p>";
  }
  return body;
}

// One paragraph whose run lies `depth` elements deep.
std::string deep_body(std::size_t depth) {
  return "<w:p><w:r><w:t>{甲方}</w:t></w:r>" + repeated("<w:smartTag>", depth) + "<w:r><w:t>深</w:t></w:r>" +
         repeated("</w:smartTag>", depth) + "</w:p>";
}

// A child process: runs one operation on a fresh process image, so that its
// peak is the operation's own and none of the parent's memory.
//   --count PATH            count the markers of PATH
//   --fill PATH OUT NAME VALUE   fill PATH into OUT, NAME given VALUE
int child(int argc, char** argv) {
  const std::string op = argv[1];
  std::string outcome = "ok";
  try {
    if (op == "--count" && argc == 3) {
      quernly::get_marker_counts(argv[2]);
    } else if (op == "--fill" && argc == 6) {
      quernly::replace_markers(argv[2], {{argv[4], argv[5]}}, argv[3]);
    } else if (op != "--nothing") {
      return 2;
    }
  } catch (const quernly::EngineError& e) {
    outcome = std::string("refused (") + e.what() + ")";
  }
  std::fputs(outcome.c_str(), stdout);
  return 0;
}

// Runs this program with `args` and prints the child's outcome, its peak
// memory and the time; returns the peak in MB.
double measure(const std::string& label, const char* what, std::vector<std::string> args) {
  std::printf("%-17s %-6s ", label.c_str(), what);
  std::fflush(stdout);
  args.insert(args.begin(), "bench_memory");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::printf("  peak %7.1f MB  %6.2f s\n", mb, seconds);
  return mb;
}

// The estimate of the main part of the package at `path`, and its size.
std::pair<double, double> main_part_estimate(const std::string& path) {
  for (const auto& entry : fx::read_package(path)) {
    if (entry.name != "word/document.xml") continue;
    const auto estimate = quernly::docx::MemoryEstimate::of(entry.data, entry.raw.size());
    return {static_cast<double>(estimate) / 1048576.0, entry.data.size() / 1048576.0};
  }
  return {0, 0};
}

struct Shape {
  std::string label;
  std::string path;
  std::pair<std::string, std::string> value;
  bool read_copy = false;  // also count the filled copy
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return child(argc, argv);
  const std::string dir = fx::make_temp_dir();
  const std::pair<std::string, std::string> party{"甲方", "东方贸易有限公司"};
  std::vector<Shape> shapes;
  auto add = [&](const std::string& label, const std::string& body,
                 std::pair<std::string, std::string> value = {}, bool copy = false) {
    Shape shape{label, dir + "/" + label + ".docx", value.first.empty() ? party : value, copy};
    fx::write_package(shape.path, fx::package_parts(fx::document_xml(body)));
    shapes.push_back(std::move(shape));
  };
  add("word-like", fx::word_like_body(40u << 20));
  add("per-char", fx::per_char_body(24u << 20));
  add("per-char-rpr", fx::per_char_body(24u << 20, "<w:rFonts w:hint=\"eastAsia\"/>"));
  add("empty-paragraphs", repeated("<w:p/>", (20u << 20) / 6));
  add("attributes", attributes_body(40u << 20));
  add("deep", deep_body(1'000'000));
  add("one-paragraph", one_paragraph_body(20u << 20));
  add("markers", distinct_markers_body(1'000'000));
  add("repeated", fx::p(fx::r(repeated("{a}", 666'000))), {"a", "甲\t乙\n丙"}, true);

  const std::string crafted = dir + "/crafted.docx";
  fx::write_repeating_package(crafted, "<w:p/>", 250'000'000 / 6);
  const std::string crafted_types = dir + "/crafted-types.docx";
  {
    auto parts = fx::package_parts(fx::document_xml(fx::p(fx::r("{甲方}"))));
    std::string& types = parts.front().data;
    types.insert(types.rfind("</Types>"), repeated("<a/>x", ((16u << 20) - types.size()) / 5));
    fx::write_raw_package(crafted_types, parts);
  }
  std::printf("crafted           package %7.1f KB, main part 250 MB of empty paragraphs\n",
              std::filesystem::file_size(crafted) / 1024.0);
  std::printf("crafted-types     package %7.1f KB, [Content_Types].xml 16 MB of empty elements and text\n",
              std::filesystem::file_size(crafted_types) / 1024.0);
  const double floor = measure("(nothing)", "-", {"--nothing"});

  struct Row {
    std::string label;
    double size, estimate, count, fill;
  };
  std::vector<Row> rows;
  const std::string out = dir + "/out.docx";
  for (const auto& shape : shapes) {
    const auto [estimate, size] = main_part_estimate(shape.path);
    std::printf("\n%-17s main part %5.1f MB, estimate %6.1f MB\n", shape.label.c_str(), size, estimate);
    Row row{shape.label, size, estimate, 0, 0};
    row.count = measure(shape.label, "count", {"--count", shape.path});
    row.fill = measure(shape.label, "fill", {"--fill", shape.path, out, shape.value.first, shape.value.second});
    rows.push_back(row);
    if (shape.read_copy && std::filesystem::exists(out)) {
      const auto [copy_estimate, copy_size] = main_part_estimate(out);
      Row copy{shape.label + " copy", copy_size, copy_estimate, 0, 0};
      std::printf("%-17s main part %5.1f MB, estimate %6.1f MB\n", copy.label.c_str(), copy_size, copy_estimate);
      copy.count = measure(copy.label, "count", {"--count", out});
      rows.push_back(copy);
    }
    std::filesystem::remove(out);
  }
  std::printf("\n");
  for (const auto& [label, path] : {std::pair{"crafted", crafted}, std::pair{"crafted-types", crafted_types}}) {
    measure(label, "count", {"--count", path});
    measure(label, "fill", {"--fill", path, out, party.first, party.second});
  }

  std::printf("\nestimate beside the larger peak (a child that does nothing peaks at %.1f MB)\n", floor);
  std::printf("%-17s %8s %9s %9s %9s %7s\n", "shape", "MB", "estimate", "count", "fill", "ratio");
  for (const auto& row : rows) {
    const double peak = std::max(row.count, row.fill);
    std::printf("%-17s %8.1f %9.1f %9.1f %9.1f %7.2f\n", row.label.c_str(), row.size, row.estimate, row.count,
                row.fill, row.estimate / peak);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
