// Measures the peak memory and time of counting and filling one template, in
// a child process each (this program run again), so that every peak is that
// operation's own, and prints beside it what the package reader estimates
// its main part to take (MemoryEstimate, the estimate that refuses what
// would pass 512 MB):
//
//   bench_memory [LABEL...]
//
// With labels, only the shapes of those labels are measured.
//
// Templates that must be read and filled, each of a size that costs a few
// hundred MB:
// - word-like: short runs with full character formatting and revision ids on
//   every paragraph, as Word writes a contract (40 MB of main part);
// - per-char: one run per character, as converters from other formats write
//   (24 MB); per-char-rpr: the same, each run with its own font;
// - empty-paragraphs: nothing but empty paragraphs (20 MB);
// - attributes: paragraphs carrying 24 attributes each (40 MB);
// - deep: one paragraph nested a million elements deep;
// - one-paragraph: 20 MB of runs of one character in a single paragraph,
//   which a fill replaces in;
// - markers: a million distinct markers, counted one by one;
// - repeated: one text element holding {a} 666,000 times, filled with a
//   value holding a tab and a line feed; the copy that fill makes would be
//   refused by the reader, so the fill refuses to write it;
// - repeated-89: the same filled with 89 characters, the longest value whose
//   copy the reader takes (60 MB of text in one paragraph);
// - repeated-1000: the same filled with 1,000 characters; the fill stops as
//   soon as it knows the text would pass the reader's bound, before it
//   builds 666 MB of it;
// - stored-media: a small main part beside 128 MB stored as it is, whose
//   fill writes the copy into its file as it is made.
// Fills whose copy reading back would refuse, from templates that hold much
// markup of their own: the fill stops once the markup the template keeps and
// what the values bring in pass the bound together, before it builds the
// copy:
// - per-char-tabs-44, -120, -200: 46 MB of one run per character, {甲方}
//   in every paragraph given 44, 120 and 200 tabs;
// - word-like-tabs-60, -120, -200: 80 MB as Word writes it, {甲方} in every
//   paragraph given 60, 120 and 200 tabs;
// - paragraphs-tabs-27, -40: 200,000 paragraphs holding {甲方} each, given
//   27 tabs (the copy is written) and 40;
// - run-per-char-markers-9, -20: 35 MB of {a} with each character in a run
//   of its own, every run rewritten by the fill, given 9 tabs (about the
//   largest copy of it that reads back) and 20.
// Values made of other fields' markers, which a later field takes out again
// (the copy stays small, the text on the way does not): the fill stops
// before it builds what passes its bounds, or is written within them:
// - cascade-one-paragraph: {a} 2,000 times in one paragraph, given {b}
//   200,000 times, {b} empty (1.2 GB of text on the way);
// - cascade-paragraphs: the same {a} in 2,000 paragraphs (400 million
//   occurrences of {b});
// - cascade-2-one-paragraph, cascade-2-paragraphs: two levels, {a} given {b}
//   300 times and {b} given {c} 300 times, {c} empty;
// - cascade-per-char: 44 MB of one run per character with {甲方} in every
//   paragraph, given {b} 5,000 times, {b} empty;
// - cascade-long-name: {a} in 1,000 paragraphs given one marker of 250,000
//   characters that the next field takes out (written);
// - cascade-small: {a} in 70,000 paragraphs given one marker of 7,000
//   characters that the next field takes out (written);
// - cascade-near-bound: {a} 2,000 times in one paragraph given 26 markers of
//   1,000 characters, 54 MB of text on the way, which the next field takes
//   out (written);
// - cascade-tab-name, -400k: {a} given {b} 200,000 (400,000) times, {b}
//   given 100 tabs between braces, the field whose name is those 100 tabs
//   empty (20 million tab elements on the way);
// - cascade-line-feed-name: the same with 100 line feeds, {b} 50,000 times;
// - cascade-tab-beside-name: {b} given 100 tabs, which stay, beside a field
//   whose name holds a tab;
// - cascade-braces: {a} given {b} 100,000 times, {b} given 100 '{' and a
//   '}', the field whose name is 99 '{' empty (10 million '{' on the way);
// - cascade-braces-kept: {a} given {b} 200,000 times, {b} given "{}" 50
//   times, which stay.
// A copy too large beside a field that could take text out:
// - open-braces-value: {a} given 60 MB of '{' and 99 characters, which close
//   no marker, beside a paragraph holding the marker of a name of 100
//   characters given nothing.
// Packages that must be refused quickly, with little memory:
// - crafted: a ~360 KB package whose main part inflates into 250 MB of empty
//   paragraphs;
// - crafted-parts: a ~50 KB package whose _rels/.rels and
//   [Content_Types].xml inflate into 16 MB of empty elements and text each.
//
// A last table puts each shape's estimate beside its measured peaks and gives
// the ratio of the estimate to the larger of the two. Each child's address
// space is limited to 4 GB.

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
#include "platform/paths.h"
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

// Field values as the child reads them: each name and each value followed by
// a zero byte. A value may be longer than one argument of a command may be.
void write_values(const std::string& path, const quernly::FieldValues& values) {
  std::string data;
  for (const auto& [name, value] : values) {
    data.append(name).push_back('\0');
    data.append(value).push_back('\0');
  }
  quernly::platform::write_file_atomic(path, data);
}

quernly::FieldValues read_values(const std::string& path) {
  const std::string data = quernly::platform::read_file(path);
  quernly::FieldValues values;
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t name_end = data.find('\0', at);
    const std::size_t value_end = data.find('\0', name_end + 1);
    values.insert_or_assign(data.substr(at, name_end - at), data.substr(name_end + 1, value_end - name_end - 1));
    at = value_end + 1;
  }
  return values;
}

// A child process: runs one operation on a fresh process image, so that its
// peak is the operation's own and none of the parent's memory.
//   --count PATH              count the markers of PATH
//   --fill PATH OUT VALUES    fill PATH into OUT with the field values in the
//                             file VALUES (write_values)
int child(int argc, char** argv) {
  const std::string op = argv[1];
  // A fill that runs away ends at 4 GB (std::bad_alloc) rather than taking
  // the machine with it.
  const rlimit most{static_cast<rlim_t>(4) << 30, static_cast<rlim_t>(4) << 30};
  setrlimit(RLIMIT_AS, &most);
  try {
    if (op == "--count" && argc == 3) {
      quernly::get_marker_counts(argv[2]);
    } else if (op == "--fill" && argc == 5) {
      quernly::replace_markers(argv[2], read_values(argv[4]), argv[3]);
    } else if (op != "--nothing") {
      return 2;
    }
  } catch (const quernly::EngineError& e) {
    std::fputs((std::string("refused (") + e.what() + ")").c_str(), stdout);
    return 3;
  } catch (const std::exception& e) {
    std::fputs((std::string("failed (") + e.what() + ")").c_str(), stdout);
    return 4;
  }
  std::fputs("ok", stdout);
  return 0;
}

struct Peak {
  double mb = 0;
  bool refused = false;
};

// Runs this program with `args` and prints the child's outcome, its peak
// memory and the time.
Peak measure(const std::string& label, const char* what, std::vector<std::string> args) {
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
  return {mb, WIFEXITED(status) && WEXITSTATUS(status) == 3};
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
  // The file of its field values (write_values), written as the shape is
  // made: a child's peak counts what the parent holds when it forks, so the
  // parent keeps no large value.
  std::string values;
  bool read_copy = false;  // also count the filled copy
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]).starts_with("--")) return child(argc, argv);
  const std::vector<std::string> wanted(argv + 1, argv + argc);
  const auto measured = [&](const std::string& label) {
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), label) != wanted.end();
  };
  const std::string dir = fx::make_temp_dir();
  const quernly::FieldValues party{{"甲方", "东方贸易有限公司"}};
  std::vector<Shape> shapes;
  auto add = [&](const std::string& label, const std::string& body, const quernly::FieldValues& values = {},
                 bool copy = false) {
    if (!measured(label)) return;
    Shape shape{label, dir + "/" + label + ".docx", dir + "/" + label + ".values", copy};
    fx::write_package(shape.path, fx::package_parts(fx::document_xml(body)));
    write_values(shape.values, values.empty() ? party : values);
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
  add("repeated", fx::p(fx::r(repeated("{a}", 666'000))), {{"a", "甲\t乙\n丙"}}, true);
  add("repeated-89", fx::p(fx::r(repeated("{a}", 666'000))), {{"a", std::string(89, 'x')}}, true);
  add("repeated-1000", fx::p(fx::r(repeated("{a}", 666'000))), {{"a", std::string(1000, 'x')}});
  for (const int tabs : {44, 120, 200}) {
    add("per-char-tabs-" + std::to_string(tabs), fx::per_char_body(46u << 20, {}, 1),
        {{"甲方", std::string(static_cast<std::size_t>(tabs), '\t')}});
  }
  for (const int tabs : {60, 120, 200}) {
    add("word-like-tabs-" + std::to_string(tabs), fx::word_like_body(80u << 20, 1),
        {{"甲方", std::string(static_cast<std::size_t>(tabs), '\t')}});
  }
  {
    std::string paragraph = "<w:p>";
    for (int i = 0; i < 20; ++i) paragraph += "<w:r><w:t>{</w:t></w:r><w:r><w:t>a</w:t></w:r><w:r><w:t>}</w:t></w:r>";
    paragraph += "</w:p>";
    const std::string body = repeated(paragraph, (35u << 20) / paragraph.size());
    for (const int tabs : {9, 20}) {
      add("run-per-char-markers-" + std::to_string(tabs), body,
          {{"a", std::string(static_cast<std::size_t>(tabs), '\t')}});
    }
  }
  add("paragraphs-tabs-27", repeated(fx::p(fx::r("{甲方}")), 200'000), {{"甲方", std::string(27, '\t')}});
  add("paragraphs-tabs-40", repeated(fx::p(fx::r("{甲方}")), 200'000), {{"甲方", std::string(40, '\t')}});
  // Values made of other fields' markers, which a later field takes out
  // again: {a} given {b} 200,000 times, {b} empty; two levels, {b} and {c}
  // 300 times each.
  const quernly::FieldValues one_level{{"a", repeated("{b}", 200'000)}, {"b", ""}};
  const quernly::FieldValues two_levels{{"a", repeated("{b}", 300)}, {"b", repeated("{c}", 300)}, {"c", ""}};
  add("cascade-one-paragraph", fx::p(fx::r(repeated("{a}", 2'000))), one_level);
  add("cascade-paragraphs", repeated(fx::p(fx::r("{a}")), 2'000), one_level);
  add("cascade-2-one-paragraph", fx::p(fx::r(repeated("{a}", 2'000))), two_levels);
  add("cascade-2-paragraphs", repeated(fx::p(fx::r("{a}")), 2'000), two_levels);
  add("cascade-per-char", fx::per_char_body(44u << 20, {}, 1), {{"甲方", repeated("{b}", 5'000)}, {"b", ""}});
  {
    const std::string long_name(250'000, 'b');
    add("cascade-long-name", repeated(fx::p(fx::r("{a}")), 1'000), {{"a", "{" + long_name + "}"}, {long_name, ""}});
    const std::string name(7'000, 'b');
    add("cascade-small", repeated(fx::p(fx::r("{a}")), 70'000), {{"a", "{" + name + "}"}, {name, ""}});
    const std::string marker = "{" + std::string(1'000, 'b') + "}";
    add("cascade-near-bound", fx::p(fx::r(repeated("{a}", 2'000))),
        {{"a", repeated(marker, 26)}, {std::string(1'000, 'b'), ""}});
  }
  {
    // Tabs, line feeds and '{' that values bring in, and field names made of
    // them.
    const std::string tabs(100, '\t');
    const std::string feeds(100, '\n');
    const std::string braces(100, '{');
    add("cascade-tab-name", fx::p(fx::r("{a}")),
        {{"a", repeated("{b}", 200'000)}, {"b", "{" + tabs + "}"}, {tabs, ""}});
    add("cascade-tab-name-400k", fx::p(fx::r("{a}")),
        {{"a", repeated("{b}", 400'000)}, {"b", "{" + tabs + "}"}, {tabs, ""}});
    add("cascade-line-feed-name", fx::p(fx::r("{a}")),
        {{"a", repeated("{b}", 50'000)}, {"b", "{" + feeds + "}"}, {feeds, ""}});
    add("cascade-tab-beside-name", fx::p(fx::r("{a}")), {{"a", repeated("{b}", 200'000)}, {"b", tabs}, {"zz\tzz", ""}});
    add("cascade-braces", fx::p(fx::r("{a}")),
        {{"a", repeated("{b}", 100'000)}, {"b", braces + "}"}, {braces.substr(1), ""}});
    add("cascade-braces-kept", fx::p(fx::r("{a}")), {{"a", repeated("{b}", 200'000)}, {"b", repeated("{}", 50)}});
    const std::string name(100, 'L');
    add("open-braces-value", fx::p(fx::r("{a}")) + fx::p(fx::r("{" + name + "}")),
        {{"a", repeated("{" + std::string(99, 'y'), 600'000)}, {name, ""}});
  }
  if (measured("stored-media")) {
    auto parts = fx::package_parts(fx::document_xml(fx::p(fx::r("{甲方}"))));
    std::string media(std::size_t{128} << 20, '\0');
    unsigned seed = 7;
    for (char& c : media) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    parts.push_back({"word/media/video.bin", std::move(media), true});
    shapes.push_back({"stored-media", dir + "/stored-media.docx", dir + "/stored-media.values", false});
    fx::write_package(shapes.back().path, parts);
    write_values(shapes.back().values, party);
  }

  const std::string crafted = dir + "/crafted.docx";
  fx::write_repeating_package(crafted, "<w:p/>", 250'000'000 / 6);
  const std::string crafted_parts = dir + "/crafted-parts.docx";
  {
    auto parts = fx::package_parts(fx::document_xml(fx::p(fx::r("{甲方}"))));
    for (auto& part : parts) {
      if (part.name != "_rels/.rels" && part.name != "[Content_Types].xml") continue;
      const std::string_view closing = part.name == "_rels/.rels" ? "</Relationships>" : "</Types>";
      part.data.insert(part.data.rfind(closing), repeated("<a/>x", ((16u << 20) - part.data.size()) / 5));
    }
    fx::write_raw_package(crafted_parts, parts);
  }
  std::printf("crafted           package %7.1f KB, main part 250 MB of empty paragraphs\n",
              std::filesystem::file_size(crafted) / 1024.0);
  std::printf("crafted-parts     package %7.1f KB, _rels/.rels and [Content_Types].xml 16 MB each\n",
              std::filesystem::file_size(crafted_parts) / 1024.0);
  const double floor = measure("(nothing)", "-", {"--nothing"}).mb;

  struct Row {
    std::string label;
    double size, estimate;
    Peak count, fill;
    bool filled = true;  // a fill was measured
  };
  std::vector<Row> rows;
  const std::string out = dir + "/out.docx";
  const std::string values_file = dir + "/values";
  for (const auto& shape : shapes) {
    const auto [estimate, size] = main_part_estimate(shape.path);
    std::printf("\n%-17s main part %5.1f MB, estimate %6.1f MB\n", shape.label.c_str(), size, estimate);
    Row row{shape.label, size, estimate, {}, {}};
    row.count = measure(shape.label, "count", {"--count", shape.path});
    row.fill = measure(shape.label, "fill", {"--fill", shape.path, out, shape.values});
    rows.push_back(row);
    if (shape.read_copy && std::filesystem::exists(out)) {
      const auto [copy_estimate, copy_size] = main_part_estimate(out);
      Row copy{shape.label + " copy", copy_size, copy_estimate, {}, {}, false};
      std::printf("%-17s main part %5.1f MB, estimate %6.1f MB\n", copy.label.c_str(), copy_size, copy_estimate);
      copy.count = measure(copy.label, "count", {"--count", out});
      rows.push_back(copy);
    }
    std::filesystem::remove(out);
  }
  std::printf("\n");
  for (const auto& [label, path] : {std::pair{"crafted", crafted}, std::pair{"crafted-parts", crafted_parts}}) {
    if (!measured(label)) continue;
    measure(label, "count", {"--count", path});
    write_values(values_file, party);
    measure(label, "fill", {"--fill", path, out, values_file});
  }

  // The ratio of the estimate to the larger peak; to the count's peak where
  // the fill was refused (its peak is that of the values it brought in), and
  // none for a main part too small to matter.
  std::printf("\nestimate beside the peaks, in MB (a child that does nothing peaks at %.1f MB)\n", floor);
  std::printf("%-17s %8s %9s %9s %9s %7s\n", "shape", "part", "estimate", "count", "fill", "ratio");
  for (const auto& row : rows) {
    char fill[16] = "-";
    if (row.filled) std::snprintf(fill, sizeof fill, row.fill.refused ? "(%.1f)" : "%.1f", row.fill.mb);
    char ratio[16] = "-";
    const double peak = row.filled && !row.fill.refused ? std::max(row.count.mb, row.fill.mb) : row.count.mb;
    if (row.estimate >= 1) std::snprintf(ratio, sizeof ratio, "%.2f", row.estimate / peak);
    std::printf("%-17s %8.1f %9.1f %9.1f %9s %7s\n", row.label.c_str(), row.size, row.estimate, row.count.mb, fill,
                ratio);
  }
  std::printf("(a fill in brackets was refused)\n");
  std::filesystem::remove_all(dir);
  return 0;
}
