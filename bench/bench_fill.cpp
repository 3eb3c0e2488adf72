// Measures how fast templates are filled: a ~30 KB and a ~1.7 MB main part,
// plus intermediate sizes to show how the time grows with the document; then
// one text element holding a marker 16,000, 64,000 and 128,000 times, to show
// that the time grows with the number of occurrences, not with its square.
//
//   bench_fill [ITERATIONS [LABEL]]
//
// Prints, for each template, the size of its main part, documents per second
// and milliseconds per document (counting and filling one copy); for the
// repeated marker also the time per 1,000 occurrences, which stays about the
// same from row to row when the fill is linear.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "docx_fixture.h"
#include "utils/document_processor.h"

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

const char* g_only = nullptr;  // run only the template of this label

void run(const char* label, int paragraphs, int iterations, const std::string& dir) {
  if (g_only && std::string(g_only) != label) return;
  const std::string tpl = dir + "/" + label + ".docx";
  const std::string xml = fx::document_xml(make_body(paragraphs));
  fx::write_package(tpl, fx::package_parts(xml));
  const quernly::FieldValues values{
      {"甲方", "东方贸易有限公司"}, {"乙方", "青石机械制造有限公司"}, {"合同编号", "GX-2026-0158"},
      {"合同金额", "372000.00"},     {"签订日期", "2026年12月16日"},   {"货物名称", "数控车床"},
      {"数量", "2"},                 {"单价", "186000.00"},           {"金额大写", "叁拾柒万贰仟元整"},
  };
  const std::string out = dir + "/out.docx";
  quernly::replace_markers(tpl, values, out);  // warm-up
  // Counting first: it reads without writing, so the heap it sees is not the
  // one that filling left behind.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) quernly::get_marker_counts(tpl);
  const double count = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) quernly::replace_markers(tpl, values, out);
  const double fill = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-6s main part %8zu bytes | fill: %7.1f docs/s %8.3f ms/doc | count: %8.3f ms/doc\n", label,
              xml.size(), iterations / fill, fill * 1000.0 / iterations, count * 1000.0 / iterations);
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
  std::printf("%-6s %7d occurrences in one w:t | fill: %9.1f ms (%6.3f ms per 1000) | count: %8.1f ms\n",
              label.c_str(), occurrences, fill * 1000.0, fill * 1e6 / occurrences, count * 1000.0);
  std::fflush(stdout);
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
  std::filesystem::remove_all(dir);
  return 0;
}
