// Measures the peak memory and time of counting and filling one template, in
// a child process each, so that every peak is that operation's own:
//
//   bench_memory
//
// Templates: a Word-like document with a ~30 MB main part (short runs with
// full character formatting, revision ids on every paragraph), and a crafted
// 350 KB package whose main part inflates into 250 MB of empty paragraphs.
// The first must be read and filled; the second must be refused quickly,
// with little memory.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "docx_fixture.h"
#include "utils/document_processor.h"

namespace fx = quernly::fixture;

namespace {

// A body of about `bytes` bytes written the way Word writes a contract.
std::string word_like_body(std::size_t bytes) {
  static const char* const kWords[] = {"甲方", "乙方", "合同", "货物", "数量", "单价", "交付", "验收",
                                       "付款", "违约", "责任", "争议", "解决", "协商", "双方", "签字"};
  std::string body;
  body.reserve(bytes + 4096);
  unsigned seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  auto rsid = [&] {
    char buf[16];
    std::snprintf(buf, sizeof buf, "00%06X", next() & 0xffffff);
    return std::string(buf);
  };
  for (int i = 0; body.size() < bytes; ++i) {
    body += "<w:p w:rsidR=\"" + rsid() + "\" w:rsidRDefault=\"" + rsid() + "\" w:rsidP=\"" + rsid() +
            "\"><w:pPr><w:spacing w:line=\"360\" w:lineRule=\"auto\"/><w:ind w:firstLineChars=\"200\" "
            "w:firstLine=\"480\"/><w:rPr><w:rFonts w:ascii=\"宋体\" w:hAnsi=\"宋体\"/><w:sz w:val=\"24\"/>"
            "</w:rPr></w:pPr>";
    const int runs = 3 + static_cast<int>(next() % 10);
    for (int r = 0; r < runs; ++r) {
      std::string text;
      for (int w = 0, n = 1 + static_cast<int>(next() % 4); w < n; ++w) text += kWords[next() % 16];
      if (i % 40 == 0 && r == 0) text += "{甲方}";
      body += "<w:r w:rsidRPr=\"" + rsid() +
              "\"><w:rPr><w:rFonts w:ascii=\"宋体\" w:eastAsia=\"宋体\" w:hAnsi=\"宋体\" w:hint=\"eastAsia\"/>"
              "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:lang w:eastAsia=\"zh-CN\"/></w:rPr><w:t>" +
              text + "</w:t></w:r>";
    }
    body += "</w:p>";
  }
  return body;
}

// Runs `op` in a child process and prints its outcome, peak memory and time.
void measure(const char* label, const char* what, const std::function<void()>& op) {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      op();
      std::printf("%-10s %-6s ok      ", label, what);
    } catch (const quernly::EngineError& e) {
      const std::string msg = e.what();
      std::printf("%-10s %-6s refused ", label, what);
      std::fputs(("(" + msg + ") ").c_str(), stdout);
    }
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("peak %7.1f MB  %6.2f s\n", usage.ru_maxrss / 1024.0, seconds);
}

}  // namespace

int main() {
  const std::string dir = fx::make_temp_dir();

  const std::string word_like = dir + "/word-like.docx";
  {
    const std::string xml = fx::document_xml(word_like_body(30u << 20));
    std::printf("word-like: main part %zu bytes\n", xml.size());
    fx::write_package(word_like, fx::package_parts(xml));
  }
  const std::string crafted = dir + "/crafted.docx";
  fx::write_repeating_package(crafted, "<w:p/>", 250'000'000 / 6);
  std::printf("crafted: package %ju bytes, main part about 250 MB\n",
              static_cast<std::uintmax_t>(std::filesystem::file_size(crafted)));

  for (const auto& [label, path] : {std::pair{"word-like", word_like}, std::pair{"crafted", crafted}}) {
    measure(label, "count", [&] { quernly::get_marker_counts(path); });
    measure(label, "fill", [&] { quernly::replace_markers(path, {{"甲方", "东方贸易有限公司"}}, dir + "/out.docx"); });
  }
  std::filesystem::remove_all(dir);
  return 0;
}
