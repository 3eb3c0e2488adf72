// Measures how fast templates are filled, against a plain pipeline on the
// same package as the yardstick: read the package, read the main part's zip
// entry, parse it, serialize it, deflate it at the engine's level and write
// the package (every other entry copied raw). Template sizes run from a
// ~30 KB to a ~1.7 MB main part, to show how the time grows with the document.
//
//   bench_fill [ITERATIONS [LABEL]]
//
// LABEL runs only the template or shape of that label (30KB, 16k, d10k,
// unused, para-pad, para-open-run-8k, ...), or `para` the paragraph shapes
// below, or `para-large` those at their larger sizes, which run only when
// named.
//
// Prints, for each template, the size of its main part and milliseconds per
// document for: the plain pipeline, counting (get_marker_counts), filling
// (replace_markers), and counting then filling one read of the template
// (PreparedTemplate, as the command line's batch does); then the ratio of
// filling to the pipeline, and each time per MB of main part. Then one text
// element holding a marker 16,000, 64,000 and 128,000 times, with the time
// per 1,000 occurrences, which stays about the same from row to row when the
// fill grows with the number of occurrences, not with its square.
//
// Then the field file's size: templates holding 10,000 to 100,000 distinct
// markers (four to a paragraph, every tenth paragraph in a table cell), each
// given a value, with the time per 1,000 markers, which stays about the same
// from row to row when filling grows with the markers and not with markers
// times paragraphs; and a ~30 MB contract-like template filled with its nine
// values alone and with the same nine among 2,000 entries it does not hold,
// which should take about the same time.
//
// Then one paragraph that holds much, each shape against a baseline filling
// the same text in a shape whose cost is linear in it, with the least CPU
// time of each (wall in brackets) and the ratio shape / baseline, which stays
// near 1 when a fill costs what its text costs and grows with the
// paragraph's length times its entries when each entry rebuilds the
// paragraph's text:
//   para-markers     one paragraph of 60,000 distinct markers, each given
//                    "v"; baseline: the same markers, 100 to a paragraph
//   para-cascade     {a} given those 60,000 markers, which later entries
//                    empty; baseline: {a0}..{a599}, each given 100 of them
//   para-long-value  {a} given 10 MB of text and {m0}..{m999}, which later
//                    entries empty; baseline: a given the 10 MB alone
//   para-pad         {pad}{m0}..{m199}, pad given 30 MB of text and each m
//                    "x", no value bringing in a marker; baseline: {pad}
// and with `-large` added to the label (or `para-large`): 100,000 markers,
// 100,000 markers, 30 MB and 1,000 markers, 30 MB and 1,000 markers.
// Then long names and values of many '{', each against its twin, which gives
// a name of one character in place of the long one (that entry's marker
// stands nowhere, so both make the same copy, which is checked):
//   para-open-run     "{" n times then {a} n times, a given "y", and an
//                     entry named by 8n letters; n = 2,000 (-4k, -8k)
//   para-open-value   {a}, a given "{" n times and a "}", and an entry named
//                     by n letters; n = 50,000 (-100k, -200k)
//   para-close-name   {z} 2,000 times then {a} n times, a emptied, and an
//                     entry named by 2,000 "}" (twin: one "}"); n = 20,000
//                     (-80k, -160k)
//   para-open-places  {a} 50 times, a given "{" n times, and an entry named
//                     by n letters; n = 2,000 (-4k, -8k)
//   para-open-million {a}, a given "{" a million times; baseline: a given
//                     "x" a million times
// The sizes in brackets run only when named by their label (the suffix after
// the shape's name) or by `para-large`. A shape that takes more than two
// seconds is filled once.

#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "docx_fixture.h"
#include "utils/document_processor.h"
#include "utils/docx/document.h"
#include "utils/text_utils.h"

namespace fx = quernly::fixture;

namespace {

// A contract-like body of `paragraphs` paragraphs with markers, some of them
// split over runs, and a table every 20 paragraphs.
std::string make_body(int paragraphs) {
  std::string body;
  for (int i = 0; i < paragraphs; ++i) {
    const std::string n = std::to_string(i + 1);
    if (i % 20 == 19) {
      body += fx::tbl({{fx::p(fx::r("{货物名称}")), fx::p(fx::r("{数量}")), fx::p(fx::r("{单价}"))},
                       {fx::p(fx::r("合计")), fx::p(fx::r("{合同金额}", "<w:b/>")), fx::p(fx::r("{金额大写}"))}});
      continue;
    }
    body += fx::p(fx::r("第" + n + "条 ", "<w:b/>") + fx::r("甲方{甲方}与乙方") + fx::r("{乙", "<w:i/>") +
                  fx::r("方}就合同编号 {合同编号} 约定如下：货款合计人民币 {合同金额} 元，于 {签订日期} 前付清。") +
                  fx::r("本条未尽事宜，双方另行协商解决，协商不成的，提交甲方所在地人民法院诉讼解决。"));
  }
  return body;
}

// A style part of the size Word writes (~350 KB), copied raw by every save.
std::string make_styles() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
  for (int i = 0; i < 1500; ++i) {
    xml += "<w:style w:type=\"paragraph\" w:styleId=\"S" + std::to_string(i) + "\"><w:name w:val=\"Style " +
           std::to_string(i) + "\"/><w:basedOn w:val=\"Normal\"/><w:rPr><w:sz w:val=\"" + std::to_string(18 + i % 9) +
           "\"/></w:rPr></w:style>";
  }
  return xml + "</w:styles>";
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// The yardstick: the least work that any filling of the template must do.
void plain_pipeline(const std::string& in_path, const std::string& out_path) {
  const std::string bytes = read_all(in_path);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  check(src, "source");
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, 0, &err);
  check(za, "open");
  const zip_int64_t index = zip_name_locate(za, "word/document.xml", 0);
  check(index >= 0, "locate");
  zip_stat_t st;
  zip_stat_init(&st);
  check(zip_stat_index(za, index, 0, &st) == 0, "stat");
  std::string xml(st.size, '\0');
  zip_file_t* f = zip_fopen_index(za, index, 0);
  check(f && zip_fread(f, xml.data(), xml.size()) == static_cast<zip_int64_t>(xml.size()), "read");
  zip_fclose(f);

  pugi::xml_document doc;
  check(doc.load_buffer_inplace(xml.data(), xml.size(),
                                pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata |
                                    pugi::parse_comments | pugi::parse_pi),
        "parse");
  StringWriter writer;
  writer.out.reserve(xml.size() + xml.size() / 8);
  doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);

  zip_source_t* content = zip_source_buffer(za, writer.out.data(), writer.out.size(), 0);
  check(content && zip_file_replace(za, index, content, 0) == 0, "replace");
  check(zip_set_file_compression(za, index, ZIP_CM_DEFLATE, 1) == 0, "compression");
  check(zip_close(za) == 0, "close");

  check(zip_source_open(src) == 0, "reopen");
  std::string out;
  char buf[1 << 16];
  for (zip_int64_t n; (n = zip_source_read(src, buf, sizeof buf)) > 0;) out.append(buf, n);
  zip_source_close(src);
  zip_source_free(src);
  std::ofstream(out_path, std::ios::binary | std::ios::trunc).write(out.data(), out.size());
}

template <class F>
double ms_per_doc(int iterations, F&& f) {
  // The best of three rounds: the machine may be busy with other work.
  double best = 1e300;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, s * 1000.0 / iterations);
  }
  return best;
}

const char* g_only = nullptr;  // run only the template of this label

// The nine values of the contract-like templates.
quernly::FieldValues contract_values() {
  return {
      {"甲方", "东方贸易有限公司"},
      {"乙方", "青石机械制造有限公司"},
      {"合同编号", "GX-2026-0158"},
      {"合同金额", "372000.00"},
      {"签订日期", "2026年12月16日"},
      {"货物名称", "数控车床"},
      {"数量", "2"},
      {"单价", "186000.00"},
      {"金额大写", "叁拾柒万贰仟元整"},
  };
}

void run(const char* label, int paragraphs, int iterations, const std::string& dir) {
  if (g_only && std::string(g_only) != label) return;
  const std::string tpl = dir + "/" + label + ".docx";
  const std::string xml = fx::document_xml(make_body(paragraphs));
  auto parts = fx::package_parts(xml);
  parts.push_back({"word/styles.xml", make_styles()});
  fx::write_package(tpl, parts);
  const quernly::FieldValues values = contract_values();
  const std::string out = dir + "/out.docx";
  const std::string plain_out = dir + "/plain.docx";
  // Every run writes a new file, as a batch into a fresh folder does (a file
  // that replaces another is synced to disk first, which measures the disk).
  quernly::replace_markers(tpl, values, out);  // warm-up
  plain_pipeline(tpl, plain_out);
  const double plain = ms_per_doc(iterations, [&] {
    std::filesystem::remove(plain_out);
    plain_pipeline(tpl, plain_out);
  });
  const double count = ms_per_doc(iterations, [&] { quernly::get_marker_counts(tpl); });
  const double fill = ms_per_doc(iterations, [&] {
    std::filesystem::remove(out);
    quernly::replace_markers(tpl, values, out);
  });
  const double both = ms_per_doc(iterations, [&] {
    std::filesystem::remove(out);
    quernly::PreparedTemplate prepared(tpl);
    prepared.fill(values, out);
  });
  const double mb = xml.size() / 1048576.0;
  std::printf(
      "%-6s main part %8zu bytes | plain %8.3f | count %8.3f | fill %8.3f | count+fill %8.3f ms/doc"
      " | fill/plain %5.2f | per MB: plain %6.1f fill %6.1f count+fill %6.1f ms\n",
      label, xml.size(), plain, count, fill, both, fill / plain, plain / mb, fill / mb, both / mb);
  std::fflush(stdout);
}

// One paragraph, one run, one w:t holding "{甲方}，" `occurrences` times.
void run_repeated(int occurrences, const std::string& dir) {
  const std::string label = std::to_string(occurrences / 1000) + "k";
  if (g_only && std::string(g_only) != label) return;
  std::string text;
  text.reserve(occurrences * 12);
  for (int i = 0; i < occurrences; ++i) text += "{甲方}，";
  const std::string tpl = dir + "/" + label + ".docx";
  const std::string xml = fx::document_xml(fx::p(fx::r(text)));
  fx::write_package(tpl, fx::package_parts(xml));
  const std::string out = dir + "/out.docx";
  const quernly::FieldValues values{{"甲方", "东方贸易有限公司"}};
  // The best of three runs after a warm-up, so that a busy machine blurs the
  // rows as little as possible.
  quernly::MarkerCounts counts = quernly::get_marker_counts(tpl);
  quernly::replace_markers(tpl, values, out);
  double count = 1e9;
  double fill = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    counts = quernly::get_marker_counts(tpl);
    count = std::min(count, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    start = std::chrono::steady_clock::now();
    quernly::replace_markers(tpl, values, out);
    fill = std::min(fill, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (counts.size() != 1 || counts.begin()->second != occurrences) {
    std::fprintf(stderr, "%s: counted %d occurrences, expected %d\n", label.c_str(),
                 counts.empty() ? 0 : counts.begin()->second, occurrences);
    std::exit(1);
  }
  std::printf("%-6s %7d occurrences in one w:t | fill: %9.1f ms (%6.3f ms per 1000) | count: %8.1f ms\n", label.c_str(),
              occurrences, fill * 1000.0, fill * 1e6 / occurrences, count * 1000.0);
  std::fflush(stdout);
}

// The best time of up to three fills, in seconds; a fill that takes more
// than two seconds is not repeated.
double best_fill(const std::string& tpl, const quernly::FieldValues& values, const std::string& out) {
  double best = 1e300;
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove(out);
    const auto start = std::chrono::steady_clock::now();
    quernly::replace_markers(tpl, values, out);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, s);
    if (s > 2.0) break;
  }
  return best;
}

// `markers` distinct markers {字段N}, four to a paragraph, every tenth
// paragraph in a one-cell table; each is given a value.
void run_distinct(int markers, const std::string& dir) {
  const std::string label = quernly::concat({"d", std::to_string(markers / 1000), "k"});
  if (g_only && std::string(g_only) != label) return;
  std::string body;
  quernly::FieldValues values;
  for (int i = 0, paragraph = 0; i < markers; ++paragraph) {
    std::string runs;
    for (int k = 0; k < 4 && i < markers; ++k, ++i) {
      const std::string name = "字段" + std::to_string(i);
      runs += fx::r("第" + std::to_string(i) + "项：{" + name + "}；");
      values.insert_or_assign(name, "值" + std::to_string(i));
    }
    body += paragraph % 10 == 9 ? fx::tbl({{fx::p(runs)}}) : fx::p(runs);
  }
  const std::string tpl = dir + "/" + label + ".docx";
  const std::string xml = fx::document_xml(body);
  fx::write_package(tpl, fx::package_parts(xml));
  const std::string out = dir + "/out.docx";
  const std::string plain_out = dir + "/plain.docx";
  std::filesystem::remove(plain_out);
  const auto start = std::chrono::steady_clock::now();
  plain_pipeline(tpl, plain_out);
  const double plain = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double fill = best_fill(tpl, values, out);
  if (!quernly::get_marker_counts(out).empty()) {
    std::fprintf(stderr, "%s: markers left in the copy\n", label.c_str());
    std::exit(1);
  }
  std::printf(
      "%-6s %7d distinct markers with values, main part %9zu bytes | fill: %9.1f ms (%6.3f ms per 1000)"
      " | plain %7.1f ms\n",
      label.c_str(), markers, xml.size(), fill * 1000.0, fill * 1e6 / markers, plain * 1000.0);
  std::fflush(stdout);
}

// A ~30 MB contract-like template filled with its nine values, and with the
// same nine among 2,000 entries that it does not hold.
void run_unused(const std::string& dir) {
  const std::string label = "unused";
  if (g_only && std::string(g_only) != label) return;
  const std::string tpl = dir + "/" + label + ".docx";
  const std::string xml = fx::document_xml(make_body(55000));
  fx::write_package(tpl, fx::package_parts(xml));
  const quernly::FieldValues nine = contract_values();
  quernly::FieldValues many;
  for (int i = 0; i < 1000; ++i) many.insert_or_assign("未用字段" + std::to_string(i), "x");
  for (const auto& [name, value] : nine) many.insert_or_assign(name, value);
  for (int i = 1000; i < 2000; ++i) many.insert_or_assign("未用字段" + std::to_string(i), "x");
  const std::string out = dir + "/out.docx";
  quernly::replace_markers(tpl, nine, out);  // warm-up
  const double alone = best_fill(tpl, nine, out);
  const double among = best_fill(tpl, many, out);
  std::printf("%-6s main part %9zu bytes | 9 entries: %8.1f ms | 9 among 2,009 entries: %8.1f ms | ratio %5.2f\n",
              label.c_str(), xml.size(), alone * 1000.0, among * 1000.0, among / alone);
  std::fflush(stdout);
}

// --- One paragraph that holds much -------------------------------------------
//
// Each shape puts a great deal of text or many markers into one paragraph and
// is filled beside a baseline that fills the same text in a shape whose cost
// is already linear in it. A fill that costs the paragraph's length for each
// entry it holds takes many times its baseline; one that costs what its text
// costs, about the same.

// The text elements, one paragraph of one run each, and the entries of one
// fill; and the paragraphs' texts its copy must hold (when none are given, it
// must hold no marker).
struct Fill {
  std::vector<std::string> paragraphs;
  quernly::FieldValues values;
  std::vector<std::string> expected;
};

// `size` bytes of plain text without braces.
std::string filler(std::size_t size) {
  const std::string sentence = "The quick brown fox jumps over the lazy dog, and the dog sleeps on. ";
  std::string text;
  text.reserve(size + sentence.size());
  while (text.size() < size) text += sentence;
  text.resize(size);
  return text;
}

// {m`first`}, {m`first + 1`}, .. : `count` markers back to back.
std::string markers_text(int first, int count) {
  std::string text;
  for (int i = first; i < first + count; ++i) text += quernly::concat({"{m", std::to_string(i), "}"});
  return text;
}

// {m0}.. in paragraphs of `per_paragraph` markers, each given "v".
Fill many_markers(int count, int per_paragraph) {
  Fill fill;
  for (int i = 0; i < count; i += per_paragraph) {
    fill.paragraphs.push_back(markers_text(i, std::min(per_paragraph, count - i)));
  }
  for (int i = 0; i < count; ++i) fill.values.insert_or_assign(quernly::concat({"m", std::to_string(i)}), "v");
  return fill;
}

// {a} given the markers {m0}.. (in paragraphs of `per_paragraph`: {a0}, {a1},
// .., each given its share of them), and after it an empty value for each
// marker: the values bring in the markers that the later entries take out.
Fill cascading_markers(int count, int per_paragraph) {
  Fill fill;
  const bool one = per_paragraph >= count;
  for (int i = 0, k = 0; i < count; i += per_paragraph, ++k) {
    const std::string name = one ? std::string("a") : quernly::concat({"a", std::to_string(k)});
    fill.paragraphs.push_back(quernly::concat({"{", name, "}"}));
    fill.values.insert_or_assign(name, markers_text(i, std::min(per_paragraph, count - i)));
  }
  for (int i = 0; i < count; ++i) fill.values.insert_or_assign(quernly::concat({"m", std::to_string(i)}), "");
  return fill;
}

// {a} given `size` bytes of text followed by `count` markers, each emptied by
// a later entry (no markers when `count` is 0).
Fill long_value(std::size_t size, int count) {
  Fill fill;
  fill.paragraphs.push_back("{a}");
  fill.values.insert_or_assign("a", filler(size) + markers_text(0, count));
  for (int i = 0; i < count; ++i) fill.values.insert_or_assign(quernly::concat({"m", std::to_string(i)}), "");
  return fill;
}

// {pad}{m0}.. in one paragraph: pad given `size` bytes of text, each of the
// `count` markers "x"; no value brings in a marker.
Fill padded_markers(std::size_t size, int count) {
  Fill fill;
  fill.paragraphs.push_back(quernly::concat({"{pad}", markers_text(0, count)}));
  fill.values.insert_or_assign("pad", filler(size));
  for (int i = 0; i < count; ++i) fill.values.insert_or_assign(quernly::concat({"m", std::to_string(i)}), "x");
  return fill;
}

// --- Long names and values of many '{' ---------------------------------------
//
// Each shape beside its twin, which differs only in one entry's name: one
// character in place of thousands. That entry's marker never stands in the
// paragraph, so both make the same copy; a fill that reads the text again
// from the places before each replacement, as far as the longest marker text
// reaches, pays for the long name at every replacement.

std::string times(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// {×n then {a}×n, a given y, and an entry named by `name_size` letters.
Fill open_run(std::size_t n, std::size_t name_size) {
  Fill fill;
  fill.paragraphs.push_back(quernly::concat({times("{", n), times("{a}", n)}));
  fill.values.insert_or_assign("a", "y");
  fill.values.insert_or_assign(times("q", name_size), "");
  fill.expected.push_back(quernly::concat({times("{", n), times("y", n)}));
  return fill;
}

// {a}, a given {×n and a }, and an entry named by `name_size` letters.
Fill open_value(std::size_t n, std::size_t name_size) {
  Fill fill;
  fill.paragraphs.push_back("{a}");
  fill.values.insert_or_assign("a", quernly::concat({times("{", n), "}"}));
  fill.values.insert_or_assign(times("q", name_size), "");
  fill.expected.push_back(quernly::concat({times("{", n), "}"}));
  return fill;
}

// {z}×2,000 then {a}×n, a emptied, z given nothing, and an entry named by
// `name_size` '}'.
Fill close_name(std::size_t n, std::size_t name_size) {
  Fill fill;
  fill.paragraphs.push_back(quernly::concat({times("{z}", 2000), times("{a}", n)}));
  fill.values.insert_or_assign("a", "");
  fill.values.insert_or_assign(times("}", name_size), "");
  fill.expected.push_back(times("{z}", 2000));
  return fill;
}

// {a}×50, a given {×n, and an entry named by `name_size` letters.
Fill open_places(std::size_t n, std::size_t name_size) {
  Fill fill;
  fill.paragraphs.push_back(times("{a}", 50));
  fill.values.insert_or_assign("a", times("{", n));
  fill.values.insert_or_assign(times("q", name_size), "");
  fill.expected.push_back(times("{", 50 * n));
  return fill;
}

// {a}, a given `n` times `c`.
Fill one_value(std::size_t n, std::string_view c) {
  Fill fill;
  fill.paragraphs.push_back("{a}");
  fill.values.insert_or_assign("a", times(c, n));
  fill.expected.push_back(times(c, n));
  return fill;
}

void write_fill(const Fill& fill, const std::string& path) {
  std::string body;
  for (const std::string& text : fill.paragraphs) body += fx::p(fx::r(text));
  fx::write_package(path, fx::package_parts(fx::document_xml(body)));
}

// The least CPU and wall seconds of the fills measured.
struct Best {
  double cpu = 1e300;
  double wall = 1e300;
  int runs = 0;
};

void measure_fill(const std::string& tpl, const quernly::FieldValues& values, const std::string& out, Best& best) {
  std::filesystem::remove(out);
  const std::clock_t cpu_start = std::clock();
  const auto start = std::chrono::steady_clock::now();
  quernly::replace_markers(tpl, values, out);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  best.cpu = std::min(best.cpu, cpu);
  best.wall = std::min(best.wall, wall);
  ++best.runs;
}

// Whether the copy `out` of `fill` holds the texts the fill should leave, or
// no marker where it names none.
bool holds_what_it_should(const std::string& out, const Fill& fill) {
  if (fill.expected.empty()) return quernly::get_marker_counts(out).empty();
  quernly::docx::Document document(fx::read_entry(out, "word/document.xml"));
  std::vector<std::string> texts;
  for (const auto& paragraph : document.paragraphs()) texts.push_back(document.paragraph_text(paragraph));
  return texts == fill.expected;
}

// Labels of the paragraph shapes: `para` runs the four at their usual sizes,
// `para-large` the four at their larger sizes, and a shape's own label that
// shape alone. The larger sizes run only when named.
bool paragraph_shape_wanted(const std::string& label, bool large) {
  if (!g_only) return !large;
  const std::string only = g_only;
  return only == label || only == (large ? "para-large" : "para");
}

// Fills the shape and its baseline by turns, up to three times each, the
// shape again only while it took under two seconds; prints the least CPU
// time of each (wall in brackets, the number of the shape's runs after it)
// and the ratio of the CPU times. Both copies are checked to hold no marker.
void run_paragraph_shape(const std::string& label, const std::string& what, const Fill& shape,
                         const std::string& baseline_what, const Fill& baseline, const std::string& dir) {
  const std::string tpl = dir + "/" + label + ".docx";
  const std::string base_tpl = dir + "/" + label + "-base.docx";
  write_fill(shape, tpl);
  write_fill(baseline, base_tpl);
  const std::string out = dir + "/out.docx";
  const std::string base_out = dir + "/base-out.docx";
  Best best;
  Best base_best;
  quernly::replace_markers(base_tpl, baseline.values, base_out);  // warm-up
  for (int round = 0; round < 3; ++round) {
    if (round == 0 || best.wall < 2.0) measure_fill(tpl, shape.values, out, best);
    measure_fill(base_tpl, baseline.values, base_out, base_best);
  }
  if (!holds_what_it_should(out, shape) || !holds_what_it_should(base_out, baseline)) {
    std::fprintf(stderr, "%s: a copy holds other texts than it should\n", label.c_str());
    std::exit(1);
  }
  std::printf(
      "%-22s %8.3f s CPU [%8.3f wall, %d run%s] | baseline %7.3f s CPU [%7.3f wall] | ratio %6.1f | %s; "
      "baseline: %s\n",
      label.c_str(), best.cpu, best.wall, best.runs, best.runs == 1 ? "" : "s", base_best.cpu, base_best.wall,
      best.cpu / base_best.cpu, what.c_str(), baseline_what.c_str());
  std::fflush(stdout);
}

void run_paragraph_shapes(bool large, const std::string& dir) {
  const std::string suffix = large ? "-large" : "";
  const int markers = large ? 100000 : 60000;
  const std::string many = large ? "100,000" : "60,000";
  const std::size_t long_size = (large ? std::size_t{30} : std::size_t{10}) << 20;
  const std::string long_mb = large ? "30" : "10";
  const int padded = large ? 1000 : 200;
  const std::string padded_text = large ? "{m999}" : "{m199}";
  // The makers run only for the shapes wanted: the large ones take a while.
  auto shape = [&](const char* name, auto&& make, auto&& make_base, const std::string& what,
                   const std::string& base_what) {
    const std::string label = quernly::concat({name, suffix});
    if (!paragraph_shape_wanted(label, large)) return;
    run_paragraph_shape(label, what, make(), base_what, make_base(), dir);
  };
  shape(
      "para-markers", [&] { return many_markers(markers, markers); }, [&] { return many_markers(markers, 100); },
      "one paragraph of " + many + " markers, each given v", "100 to a paragraph");
  shape(
      "para-cascade", [&] { return cascading_markers(markers, markers); },
      [&] { return cascading_markers(markers, 100); }, "{a} = " + many + " markers, each emptied",
      "{a0}.. of 100 markers each");
  shape(
      "para-long-value", [&] { return long_value(long_size, 1000); }, [&] { return long_value(long_size, 0); },
      "{a} = " + long_mb + " MB + 1,000 markers, each emptied", "a = the text alone");
  shape(
      "para-pad", [&] { return padded_markers(30 << 20, padded); }, [&] { return padded_markers(30 << 20, 0); },
      "{pad}{m0}.." + padded_text + ", pad = 30 MB, each m = x", "{pad} alone");

  // The long names at their first size, or at the two larger ones (a label
  // each, the size after the shape's name).
  struct Sizes {
    std::size_t n;
    const char* suffix;
    const char* shown;
  };
  auto sized = [&](const char* name, std::initializer_list<Sizes> sizes, auto&& make, const char* what,
                   const char* base_what) {
    int k = 0;
    for (const Sizes& size : sizes) {
      if ((k++ > 0) != large) continue;
      const std::string label = quernly::concat({name, size.suffix});
      if (!paragraph_shape_wanted(label, large)) continue;
      run_paragraph_shape(label, quernly::concat({size.shown, ": ", what}), make(size.n, false), base_what,
                          make(size.n, true), dir);
    }
  };
  sized(
      "para-open-run", {{2000, "", "n = 2,000"}, {4000, "-4k", "n = 4,000"}, {8000, "-8k", "n = 8,000"}},
      [](std::size_t n, bool twin) { return open_run(n, twin ? 1 : 8 * n); },
      "{ n times, {a} n times, a = y, a name of 8n letters", "a name of one letter");
  sized(
      "para-open-value",
      {{50000, "", "n = 50,000"}, {100000, "-100k", "n = 100,000"}, {200000, "-200k", "n = 200,000"}},
      [](std::size_t n, bool twin) { return open_value(n, twin ? 1 : n); },
      "{a}, a = { n times and }, a name of n letters", "a name of one letter");
  sized(
      "para-close-name", {{20000, "", "n = 20,000"}, {80000, "-80k", "n = 80,000"}, {160000, "-160k", "n = 160,000"}},
      [](std::size_t n, bool twin) { return close_name(n, twin ? 1 : 2000); },
      "{z} 2,000 times, {a} n times, a empty, a name of 2,000 }", "a name of one }");
  sized(
      "para-open-places", {{2000, "", "n = 2,000"}, {4000, "-4k", "n = 4,000"}, {8000, "-8k", "n = 8,000"}},
      [](std::size_t n, bool twin) { return open_places(n, twin ? 1 : n); },
      "{a} 50 times, a = { n times, a name of n letters", "a name of one letter");
  if (!large && paragraph_shape_wanted("para-open-million", false)) {
    run_paragraph_shape("para-open-million", "{a}, a = { a million times", one_value(1000000, "{"),
                        "a = x a million times", one_value(1000000, "x"), dir);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 50;
  if (argc > 2) g_only = argv[2];

  const std::string dir = fx::make_temp_dir();
  run("30KB", 55, iterations * 10, dir);
  run("425KB", 780, iterations, dir);
  run("850KB", 1560, iterations, dir);
  run("1.7MB", 3100, iterations, dir);
  for (int occurrences : {16000, 64000, 128000}) run_repeated(occurrences, dir);
  for (int markers : {10000, 25000, 50000, 100000}) run_distinct(markers, dir);
  run_unused(dir);
  run_paragraph_shapes(false, dir);
  run_paragraph_shapes(true, dir);
  std::filesystem::remove_all(dir);
  return 0;
}
