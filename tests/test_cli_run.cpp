// The command line as its users see it: the real executable is run in a
// scratch folder, and its standard output, standard error and exit status are
// compared byte for byte; the documents it writes are read back.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "docx_fixture.h"
#include "test_cli_process.h"
#include "test_support.h"
#include "utils/document_processor.h"

namespace quernly {
namespace {

namespace fs = std::filesystem;
using clitest::paragraph_texts;
using clitest::Result;
using clitest::Streams;
using fixture::p;
using fixture::r;
using fixture::read_bytes;
using fixture::TempDir;
using fixture::write_bytes;

const std::string kRule(50, '=');

std::string summary(int success, int fail) {
  return "\n" + kRule + "\n完成: 成功 " + std::to_string(success) + " 个, 失败 " + std::to_string(fail) + " 个\n" +
         kRule + "\n";
}

// A template with one paragraph per text.
void write_template(const std::string& path, const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const auto& text : paragraphs) body += p(r(text));
  fixture::write_docx(path, body);
}

// Expects exactly this output on both streams and this status.
void expect_run(const Result& got, const std::string& out, const std::string& err, int status) {
  EXPECT_TRUE(got.exited) << "ended by signal " << got.signal;
  EXPECT_EQ(got.out, out);
  EXPECT_EQ(got.err, err);
  EXPECT_EQ(got.status, status);
}

// True when `text` has the form of `pattern`, in which each '#' stands for
// one ASCII digit and every other byte for itself: "####年##月##日".
bool has_form(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '#' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

constexpr std::string_view kDate = "####年##月##日";
constexpr std::string_view kTime = "##:##:##";

// --- Help, version, usage errors ----------------------------------------------------------

TEST(CliOptions, HelpIsWrittenToStandardOutputWithStatus0) {
  const std::string help = clitest::fixture_text("help.txt");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--help", "--templ"}, {"--bogus", "--help"}, {"--template", "t.docx", "-h"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    expect_run(clitest::run(args), help, "", 0);
  }
}

TEST(CliOptions, VersionIsOneLineWithStatus0) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-v"}, {"--version"}, {"--vers"}, {"-v", "--templ"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    expect_run(clitest::run(args), "Quernly v4.0.0\n", "", 0);
  }
}

TEST(CliOptions, UsageErrorsWriteTheUsageBlockAndOneLineToStandardErrorWithStatus2) {
  const std::string usage = clitest::fixture_text("usage.txt");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"template.docx"}, "unrecognized arguments: template.docx"},
      {{"-platform", "offscreen"}, "unrecognized arguments: -platform offscreen"},
      {{"--templ"}, "ambiguous option: --templ could match --template, --template-dir"},
      {{"--output", "out"}, "ambiguous option: --output could match --output-dir, --output-file"},
      {{"--template", "--help"}, "argument --template: expected one argument"},
      {{"--execute=yes"}, "argument -e/--execute: ignored explicit argument 'yes'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    expect_run(clitest::run(c.args), "", usage + "Quernly: error: " + c.message + "\n", 2);
  }
}

TEST(CliOptions, WithoutAnActionTheRunGivesTheHintAndStatus0) {
  const std::string hint = "提示: 未指定操作，请使用 --help 查看使用方法\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--execute"}, {"--list-fields="}, {"--template=", "-e"}, {"--output-dir", "x", "-e"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    expect_run(clitest::run(args), hint, "", 0);
  }
}

// --- Listing ----------------------------------------------------------------------------------

TEST(CliListing, ListsMarkersByCodePointWithTheirCounts) {
  TempDir dir;
  write_template(dir / "order.docx", {"{b}{A}{a}", "{10} {2} {2}", "{ba}{b}"});
  const std::string listing =
      "模板 'order.docx' 中的字段：\n"
      "  - 10 (出现 1 次)\n"
      "  - 2 (出现 2 次)\n"
      "  - A (出现 1 次)\n"
      "  - a (出现 1 次)\n"
      "  - b (出现 2 次)\n"
      "  - ba (出现 1 次)\n";
  // Only the listing happens, whatever else is given.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--list-fields", "order.docx"},
           {"--list", "order.docx"},
           {"--template", "missing.docx", "--list-fields=order.docx", "--execute", "--field-file", "no.json"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    expect_run(clitest::run(args, dir.path()), listing, "", 0);
  }
  EXPECT_EQ(fixture::entries_of(dir.path()), std::vector<std::string>{"order.docx"});

  // The header names the file without its folders.
  fs::create_directories(dir / "sub");
  write_template(dir / "sub/空白.docx", {"没有标记", "{}"});
  expect_run(clitest::run({"--list-fields", dir / "sub/空白.docx"}), "模板 '空白.docx' 中的字段：\n  (未发现字段)\n",
             "", 0);
}

TEST(CliListing, AMissingOrUnreadableTemplateGivesOneErrorLineAndStatus1) {
  TempDir dir;
  write_bytes(dir / "notes.txt", "plain text");
  write_bytes(dir / "broken.docx", "not a zip package");
  expect_run(clitest::run({"--list-fields", "nope.docx"}, dir.path()), "错误: 模板文件不存在: nope.docx\n", "", 1);
  expect_run(clitest::run({"--list-fields", "notes.txt"}, dir.path()),
             "错误: 读取模板失败: 仅支持 .docx 格式，不支持 .txt\n", "", 1);

  std::string engine_message;
  try {
    get_marker_counts(dir / "broken.docx");
  } catch (const EngineError& e) {
    engine_message = e.what();
  }
  ASSERT_EQ(engine_message.rfind("读取文档失败: ", 0), 0u) << engine_message;
  expect_run(clitest::run({"--list-fields", dir / "broken.docx"}), "错误: 读取模板失败: " + engine_message + "\n", "",
             1);
}

// --- Filling ----------------------------------------------------------------------------------

TEST(CliFill, FillsOneTemplateWarnsOfMissingValuesAndAddsDateAndTimeDefaults) {
  TempDir dir;
  write_template(dir / "合同.docx", {"甲方：{甲方}", "乙方：{乙方}", "签订日期：{签订日期}", "时间：{当前时间}",
                                     "备注：{备注}", "编号：{合同编号}"});
  write_bytes(dir / "fields.json", R"({"乙方": "青石机械", "甲方": "文件里的甲方"})");
  const auto got =
      clitest::run({"--field", "甲方=东方贸易", "--template", "合同.docx", "--field-file", "fields.json", "--execute"},
                   dir.path());
  expect_run(got,
             "从 'fields.json' 加载了 2 个字段\n"
             "从参数加载了 1 个字段\n"
             "开始处理，共 1 个模板...\n"
             "[1/1] 处理: 合同.docx...\n"
             "  警告: 以下字段未提供值: 备注, 合同编号\n"
             "  成功: 合同_output.docx\n" +
                 summary(1, 0),
             "", 0);

  const auto texts = paragraph_texts(dir / "output/合同_output.docx");
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0], "甲方：东方贸易");  // --field wins over the file
  EXPECT_EQ(texts[1], "乙方：青石机械");
  EXPECT_TRUE(has_form(texts[2].substr(std::string("签订日期：").size()), kDate)) << texts[2];
  EXPECT_TRUE(has_form(texts[3].substr(std::string("时间：").size()), kTime)) << texts[3];
  EXPECT_EQ(texts[4], "备注：{备注}");
  EXPECT_EQ(texts[5], "编号：{合同编号}");
}

// A marker around a hyperlink without characters is listed and replaced; one
// whose characters lie partly inside a hyperlink is listed but left, and the
// run says so after the missing-value warning, still succeeding.
TEST(CliFill, SaysWhichGivenMarkersItLeftAcrossAHyperlinkBoundary) {
  TempDir dir;
  const std::string link = "<w:hyperlink w:anchor=\"x\">";
  fixture::write_docx(dir / "链接.docx", p(r("{客户") + link +
                                           "<w:r><w:t xml:space=\"preserve\"></w:t></w:r></w:hyperlink>" + r("名称}")) +
                                             p(r("{地") + link + r("址}") + "</w:hyperlink>") +
                                             p(r("{甲方}") + link + r("{乙") + "</w:hyperlink>" + r("方}")) +
                                             p(r("{备注}")));
  expect_run(clitest::run({"--list-fields", "链接.docx"}, dir.path()),
             "模板 '链接.docx' 中的字段：\n  - 乙方 (出现 1 次)\n  - 地址 (出现 1 次)\n  - 备注 (出现 1 次)\n"
             "  - 客户名称 (出现 1 次)\n  - 甲方 (出现 1 次)\n",
             "", 0);
  const auto got = clitest::run({"--template", "链接.docx", "--field", "客户名称=东方", "--field", "甲方=甲", "--field",
                                 "地址=北京", "--field", "乙方=乙", "--execute"},
                                dir.path());
  expect_run(got,
             "从参数加载了 4 个字段\n"
             "开始处理，共 1 个模板...\n"
             "[1/1] 处理: 链接.docx...\n"
             "  警告: 以下字段未提供值: 备注\n"
             "  警告: 以下字段跨越超链接的边界，未能替换: 地址, 乙方\n"
             "  成功: 链接_output.docx\n" +
                 summary(1, 0),
             "", 0);
  EXPECT_EQ(paragraph_texts(dir / "output/链接_output.docx"),
            (std::vector<std::string>{"东方", "{地址}", "甲{乙方}", "{备注}"}));
}

TEST(CliFill, ABatchGoesOnPastABrokenTemplateAndEndsWithStatus1) {
  TempDir dir;
  fs::create_directories(dir / "tpl");
  write_template(dir / "tpl/a.docx", {"{名称}"});
  write_bytes(dir / "tpl/b.docx", "not a zip package");
  write_template(dir / "tpl/c.docx", {"{名称}{名称}"});
  write_bytes(dir / "tpl/notes.doc", "legacy");

  std::string engine_message;
  try {
    get_marker_counts(dir / "tpl/b.docx");
  } catch (const EngineError& e) {
    engine_message = e.what();
  }
  const auto got =
      clitest::run({"--template-dir", "tpl", "--field", "名称=值", "--output-dir", "out/nested", "-e"}, dir.path());
  expect_run(got,
             "从参数加载了 1 个字段\n"
             "开始处理，共 3 个模板...\n"
             "[1/3] 处理: a.docx...\n"
             "  成功: a_output.docx\n"
             "[2/3] 处理: b.docx...\n"
             "  失败: " +
                 engine_message +
                 "\n"
                 "[3/3] 处理: c.docx...\n"
                 "  成功: c_output.docx\n" +
                 summary(2, 1),
             "", 1);
  EXPECT_EQ(fixture::entries_of(dir / "out/nested"), (std::vector<std::string>{"a_output.docx", "c_output.docx"}));
  EXPECT_EQ(paragraph_texts(dir / "out/nested/c_output.docx"), std::vector<std::string>{"值值"});
}

TEST(CliFill, WhenEveryTemplateFailsTheOutputFolderStaysAndTheStatusIs1) {
  TempDir dir;
  fs::create_directories(dir / "t.docx");  // a folder: passes the existence check, fails in the loop
  const auto got = clitest::run({"--template", "t.docx", "--execute"}, dir.path());
  expect_run(got,
             "开始处理，共 1 个模板...\n"
             "[1/1] 处理: t.docx...\n"
             "  失败: 是文件夹，不是普通文件: t.docx\n" +
                 summary(0, 1),
             "", 1);
  EXPECT_TRUE(fs::is_directory(dir / "output"));
  EXPECT_TRUE(fs::is_empty(dir / "output"));
}

TEST(CliFill, FieldFileValuesReachTheDocumentAsTheirTexts) {
  TempDir dir;
  write_template(dir / "v.docx", {"{真}", "{空}", "{一}", "{千}", "{长}", "{小}", "{列表}", "{对象}", "{ 键}"});
  write_bytes(dir / "v.json",
              R"({"真": true, "空": null, "一": 1.0, "千": 1e3, "长": 123456789012345678901234567890,)"
              R"( "小": 0.00001, "列表": ["甲", 1, true, null], "对象": {"a": {"b": 1.5}}, " 键": "带空格的键"})");
  const auto got = clitest::run({"--template", "v.docx", "--field-file", "v.json", "-e"}, dir.path());
  EXPECT_EQ(got.status, 0) << got.out << got.err;
  EXPECT_EQ(got.out.substr(0, got.out.find('\n') + 1), "从 'v.json' 加载了 9 个字段\n");
  EXPECT_EQ(paragraph_texts(dir / "output/v_output.docx"),
            (std::vector<std::string>{"True", "None", "1.0", "1000.0", "123456789012345678901234567890", "1e-05",
                                      "['甲', 1, True, None]", "{'a': {'b': 1.5}}", "带空格的键"}));
}

TEST(CliFill, FieldItemsAreParsedWithAWarningForItemsWithoutAnEqualsSign) {
  TempDir dir;
  expect_run(clitest::run({"--field", "金额", "--field", "=值", "--field", " 合同编号 = HT 001 ", "--field",
                           "合同编号=HT 002"},
                          dir.path()),
             "警告: 忽略无效的字段格式 '金额'，应为 '字段名=值'\n"
             "从参数加载了 1 个字段\n"
             "提示: 未指定操作，请使用 --help 查看使用方法\n",
             "", 0);

  // An empty value is a value: no default, not missing, the marker is emptied.
  write_template(dir / "d.docx", {"[{日期}]", "[{备注}]"});
  expect_run(clitest::run({"--template", "d.docx", "--field", "日期=", "--field", "备注=a=b", "-e"}, dir.path()),
             "从参数加载了 2 个字段\n"
             "开始处理，共 1 个模板...\n"
             "[1/1] 处理: d.docx...\n"
             "  成功: d_output.docx\n" +
                 summary(1, 0),
             "", 0);
  EXPECT_EQ(paragraph_texts(dir / "output/d_output.docx"), (std::vector<std::string>{"[]", "[a=b]"}));
}

TEST(CliFill, FieldFileErrorsEndTheRunWithStatus1BeforeAnythingIsFilled) {
  TempDir dir;
  write_template(dir / "t.docx", {"{a}"});
  write_bytes(dir / "list.json", "[1, 2]");
  write_bytes(dir / "bom.json", "\xEF\xBB\xBF{\"a\": \"x\"}");
  write_bytes(dir / "empty.json", "{}");
  struct Case {
    std::string file;
    std::string out;
  };
  const Case cases[] = {
      {"nope.json", "错误: 加载字段文件失败: 字段文件不存在: nope.json\n"},
      {"list.json", "错误: 加载字段文件失败: JSON 文件格式错误，应为键值对对象\n"},
      {"bom.json",
       "错误: 加载字段文件失败: JSON 语法错误: 文件以 UTF-8 字节顺序标记 (BOM) 开头，请保存为不带 BOM 的 UTF-8\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    expect_run(clitest::run({"--field-file", c.file, "--template", "t.docx", "-e"}, dir.path()), c.out, "", 1);
  }
  EXPECT_FALSE(fs::exists(dir / "output"));
  expect_run(clitest::run({"--field-file", "empty.json"}, dir.path()),
             "从 'empty.json' 加载了 0 个字段\n提示: 未指定操作，请使用 --help 查看使用方法\n", "", 0);
}

TEST(CliFill, ChecksBeforeTheBatchEndWithStatus1AndCreateNothing) {
  TempDir dir;
  write_template(dir / "t.docx", {"{a}"});
  fs::create_directories(dir / "empty");
  write_bytes(dir / "empty/old.doc", "legacy");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {{"--template", "t.docx"}, "错误: 要执行文档生成，请添加 --execute 参数\n", 1},
      {{"--template", "nope.docx", "-e"}, "错误: 模板文件不存在: nope.docx\n", 1},
      {{"--template-dir", "nodir", "-e"}, "错误: 模板目录不存在: nodir\n", 1},
      {{"--template-dir", "empty", "-e"}, "警告: 在目录 'empty' 中未找到 .docx 文件\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    expect_run(clitest::run(c.args, dir.path()), c.out, "", c.status);
  }
  EXPECT_FALSE(fs::exists(dir / "output"));
}

TEST(CliFill, ErrorsOutsideTheHandledStepsAreDescribedOnStandardErrorWithStatus1) {
  TempDir dir;
  write_bytes(dir / "notes.txt", "x");
  write_template(dir / "t.docx", {"{a}"});
  expect_run(clitest::run({"--template-dir", "notes.txt", "-e"}, dir.path()), "",
             "NotFoundError: 不是目录: notes.txt\n", 1);

  // The output folder cannot be created below a file.
  const auto got = clitest::run({"--template", "t.docx", "--output-dir", "notes.txt/out", "-e"}, dir.path());
  EXPECT_EQ(got.out, "");
  // What failed, the path and the system's reason, once.
  EXPECT_EQ(got.err, "SystemError: 无法创建目录: notes.txt/out: Not a directory\n");
  EXPECT_EQ(got.status, 1);
}

TEST(CliFill, AFifoADeviceAFolderALoopOfLinksAndADanglingOutputFolderAreNamedForWhatTheyAre) {
  TempDir dir;
  write_template(dir / "t.docx", {"{x}"});
  fs::create_directories(dir / "fifo");
  ASSERT_EQ(::mkfifo((dir / "fifo/a.docx").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir / "dev.docx");
  fs::create_symlink("/dev/null", dir / "dev");
  fs::create_directories(dir / "out");
  fs::create_symlink("loop.docx", dir / "out/loop.docx");
  fs::create_symlink("missing", dir / "dang");
  // Folders where a template, a copy or a field file should be.
  fs::create_directories(dir / "dir.docx");
  fs::create_symlink("dir.docx", dir / "dirlink.docx");
  fs::create_directories(dir / "folders/t_output.docx");
  fs::create_directories(dir / "fields.json");
  // Links that lead round in a loop, one as a folder on the way.
  fs::create_symlink("cycle.docx", dir / "cycle.docx");
  fs::create_symlink("ring2", dir / "ring1");
  fs::create_symlink("ring1", dir / "ring2");
  const std::string one = "开始处理，共 1 个模板...\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      // Neither waits for a writer of the FIFO. A device or a FIFO is named
      // for what it is, like a folder, before its name is judged.
      {{"--template", "fifo/a.docx", "-e"},
       one + "[1/1] 处理: a.docx...\n  失败: 不是普通文件: fifo/a.docx\n" + summary(0, 1),
       ""},
      {{"--list-fields", "fifo/a.docx"}, "错误: 读取模板失败: 不是普通文件: fifo/a.docx\n", ""},
      {{"--list-fields", "dev.docx"}, "错误: 读取模板失败: 不是普通文件: dev.docx\n", ""},
      {{"--list-fields", "dev"}, "错误: 读取模板失败: 不是普通文件: dev\n", ""},
      {{"--template", "dev", "-e"}, one + "[1/1] 处理: dev...\n  失败: 不是普通文件: dev\n" + summary(0, 1), ""},
      {{"--template", "t.docx", "--field", "x=1", "--output-dir", "out", "--output-file", "loop.docx", "-e"},
       "从参数加载了 1 个字段\n" + one +
           "[1/1] 处理: t.docx...\n  失败: 处理文档失败: 无法写入文件: out/loop.docx: Too many levels of symbolic "
           "links\n" +
           summary(0, 1),
       ""},
      {{"--template", "t.docx", "--output-dir", "dang", "-e"},
       "",
       "SystemError: 无法创建目录: dang: 符号链接的目标不存在: dang -> missing\n"},
      {{"--template", "t.docx", "--output-dir", "ring1", "-e"}, "", "SystemError: 符号链接形成循环: ring1\n"},
      {{"--template", "t.docx", "--output-dir", "ring1/out", "-e"}, "", "SystemError: 符号链接形成循环: ring1/out\n"},
      // A folder is no document, whatever its name, and no program holds it.
      {{"--template", "dir.docx", "-e"},
       one + "[1/1] 处理: dir.docx...\n  失败: 是文件夹，不是普通文件: dir.docx\n" + summary(0, 1),
       ""},
      {{"--list-fields", "dir.docx"}, "错误: 读取模板失败: 是文件夹，不是普通文件: dir.docx\n", ""},
      {{"--list-fields", "dirlink.docx"}, "错误: 读取模板失败: 是文件夹，不是普通文件: dirlink.docx\n", ""},
      {{"--list-fields", "fifo"}, "错误: 读取模板失败: 是文件夹，不是普通文件: fifo\n", ""},
      // The copy's path as it was made, so that the folder can be found.
      {{"--template", "t.docx", "--field", "x=1", "--output-dir", "folders", "-e"},
       "从参数加载了 1 个字段\n" + one +
           "[1/1] 处理: t.docx...\n  失败: 输出文件是文件夹，不是普通文件: folders/t_output.docx\n" + summary(0, 1),
       ""},
      {{"--field-file", "fields.json", "--template", "t.docx", "-e"},
       "错误: 加载字段文件失败: 是文件夹，不是普通文件: fields.json\n",
       ""},
      // A loop of links is named as one, not as a missing file; nothing is made.
      {{"--template", "cycle.docx", "-e"}, "错误: 符号链接形成循环: cycle.docx\n", ""},
      // The listing names it as a template that cannot be read, as a folder.
      {{"--list-fields", "cycle.docx"}, "错误: 读取模板失败: 符号链接形成循环: cycle.docx\n", ""},
      {{"--list-fields", "ring1/t.docx"}, "错误: 读取模板失败: 符号链接形成循环: ring1/t.docx\n", ""},
      {{"--template-dir", "ring1", "-e"}, "错误: 符号链接形成循环: ring1\n", ""},
      {{"--field-file", "ring2", "--template", "t.docx", "-e"},
       "错误: 加载字段文件失败: 符号链接形成循环: ring2\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    expect_run(clitest::run(c.args, dir.path()), c.out, c.err, 1);
  }
  // The links and folders stay as they were; only the batches that reached
  // their templates made their output folder.
  EXPECT_EQ(fixture::entries_of(dir.path()),
            (std::vector<std::string>{"cycle.docx", "dang", "dev", "dev.docx", "dir.docx", "dirlink.docx",
                                      "fields.json", "fifo", "folders", "out", "output", "ring1", "ring2", "t.docx"}));
  EXPECT_EQ(fixture::entries_of(dir / "out"), std::vector<std::string>{"loop.docx"});
  EXPECT_EQ(fixture::entries_of(dir / "output"), std::vector<std::string>{});
  EXPECT_EQ(fixture::entries_of(dir / "folders"), std::vector<std::string>{"t_output.docx"});
  EXPECT_TRUE(fs::is_empty(dir / "folders/t_output.docx"));
  EXPECT_TRUE(fs::is_empty(dir / "dir.docx"));
}

// A copy is written only where nothing stands or a regular file does,
// directly or at the end of links: a device, a FIFO or a socket at its name
// fails that template, the node stays as it was, and the run does not wait
// on a FIFO.
TEST(CliFill, ACopyIsNeverWrittenOverADeviceAFifoOrASocket) {
  for (const fixture::Node kind : {fixture::Node::Fifo, fixture::Node::Socket, fixture::Node::Device}) {
    SCOPED_TRACE(fixture::node_name(kind));
    if (!fixture::can_make_node(kind)) continue;  // a device needs the superuser
    TempDir dir;
    write_template(dir / "t.docx", {"{x}"});
    ASSERT_TRUE(fixture::make_node(dir / "mynode", kind));
    fs::create_directories(dir / "output");
    fs::create_symlink("../mynode", dir / "output/t_output.docx");
    const std::string start = "从参数加载了 1 个字段\n开始处理，共 1 个模板...\n[1/1] 处理: t.docx...\n  失败: ";
    const struct {
      std::vector<std::string> args;
      std::string copy;  // the copy's path as the run made it
    } cases[] = {
        {{"--template", "t.docx", "--field", "x=1", "--output-dir", ".", "--output-file", "mynode", "-e"}, "./mynode"},
        {{"--template", "t.docx", "--field", "x=1", "-e"}, "output/t_output.docx"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.copy);
      expect_run(clitest::run(c.args, dir.path()), start + "输出文件不是普通文件: " + c.copy + "\n" + summary(0, 1), "",
                 1);
      EXPECT_TRUE(fixture::is_node(dir / "mynode", kind));
      EXPECT_EQ(fixture::entries_of(dir.path()), (std::vector<std::string>{"mynode", "output", "t.docx"}));
      EXPECT_EQ(fixture::entries_of(dir / "output"), std::vector<std::string>{"t_output.docx"});
      EXPECT_TRUE(fs::is_symlink(dir / "output/t_output.docx"));
    }
  }
}

// A template or field file that the user may not reach (a folder on its way
// may not be searched) or may not read is named so, with the system's
// reason: neither as missing nor as held by another program. Permissions do
// not bind the superuser, so then the run is the user nobody's, from a copy
// of the program that user may reach wherever the build folder lies.
TEST(CliFill, APathTheUserMayNotReachOrReadIsNamedSoNotAsMissingOrHeld) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // the run makes its output folder here
  const clitest::UnprivilegedProgram program;
  if (const std::string why_not = program.cannot_run_in(dir.path()); !why_not.empty()) {
    GTEST_SKIP() << "The runs cannot be made as a user whom permissions bind: " << why_not;
  }
  fs::create_directories(dir / "locked/templates");
  write_template(dir / "locked/t.docx", {"{x}"});
  write_bytes(dir / "locked/f.json", "{}");
  write_template(dir / "t.docx", {"{x}"});
  write_template(dir / "m000.docx", {"{x}"});
  ASSERT_EQ(::chmod((dir / "m000.docx").c_str(), 0), 0);
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0600), 0);  // not even its owner may search it
  const std::string denied = ": Permission denied\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--list-fields", "locked/t.docx"}, "错误: 读取模板失败: 无法读取文件: locked/t.docx" + denied},
      {{"--template", "locked/t.docx", "-e"}, "错误: 无法读取文件: locked/t.docx" + denied},
      {{"--template-dir", "locked/templates", "-e"}, "错误: 无法读取目录: locked/templates" + denied},
      {{"--field-file", "locked/f.json", "--template", "t.docx", "-e"},
       "错误: 加载字段文件失败: 无法读取文件: locked/f.json" + denied},
      {{"--list-fields", "m000.docx"}, "错误: 读取模板失败: 读取文档失败: 无法读取文件: m000.docx" + denied},
      {{"--template", "m000.docx", "-e"},
       "开始处理，共 1 个模板...\n[1/1] 处理: m000.docx...\n  失败: 读取文档失败: 无法读取文件: m000.docx" + denied +
           summary(0, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    expect_run(program.run(c.args, dir.path()), c.out, "", 1);
  }
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0700), 0);
  EXPECT_EQ(fixture::entries_of(dir.path()), (std::vector<std::string>{"locked", "m000.docx", "output", "t.docx"}));
  EXPECT_EQ(fixture::entries_of(dir / "output"), std::vector<std::string>{});
}

// --- Output names -----------------------------------------------------------------------------

TEST(CliOutputNames, EachTemplateIsWrittenAsStemOutputExtension) {
  TempDir dir;
  fs::create_directories(dir / "tpl");
  for (const auto* name : {"合同.第二版.docx", "A.DOCX", ".hidden.docx"})
    write_template(dir / ("tpl/" + std::string(name)), {"{x}"});
  const auto got =
      clitest::run({"--template-dir", "tpl", "--field", "x=1", "-e", "--output-file", "ignored.docx"}, dir.path());
  EXPECT_EQ(got.status, 0) << got.out << got.err;
  EXPECT_EQ(fixture::entries_of(dir / "output"),
            (std::vector<std::string>{".hidden_output.docx", "A_output.DOCX", "合同.第二版_output.docx"}));
}

TEST(CliOutputNames, OutputFileNamesTheDocumentOfASingleTemplate) {
  TempDir dir;
  fs::create_directories(dir / "one");
  write_template(dir / "one/only.docx", {"{x}"});
  write_template(dir / "t.docx", {"{x}"});

  // A folder holding one template counts as a single template; no extension is added.
  auto got = clitest::run({"--template-dir", "one", "--output-file", "x", "--output-dir=", "-e"}, dir.path());
  EXPECT_EQ(got.out, "开始处理，共 1 个模板...\n[1/1] 处理: only.docx...\n  警告: 以下字段未提供值: x\n  成功: x\n" +
                         summary(1, 0));
  EXPECT_EQ(fixture::entries_of(dir / "output"), std::vector<std::string>{"x"});  // empty --output-dir= is "output"

  // An absolute output file is written there; the output folder is still created.
  TempDir elsewhere;
  got = clitest::run({"--template", "t.docx", "--output-file", elsewhere / "abs.docx", "--output-dir", "made", "-e",
                      "--field", "x=绝对"},
                     dir.path());
  EXPECT_EQ(got.status, 0) << got.out << got.err;
  EXPECT_NE(got.out.find("  成功: abs.docx\n"), std::string::npos) << got.out;
  EXPECT_EQ(paragraph_texts(elsewhere / "abs.docx"), std::vector<std::string>{"绝对"});
  EXPECT_TRUE(fs::is_directory(dir / "made"));
  EXPECT_TRUE(fs::is_empty(dir / "made"));

  // An existing output file is replaced; --template wins over --template-dir.
  got = clitest::run({"--template", "t.docx", "--template-dir", "one", "--field", "x=新", "-e"}, dir.path());
  EXPECT_EQ(got.status, 0) << got.out << got.err;
  got = clitest::run({"--template-dir", "one", "--template", "t.docx", "--field", "x=更新", "-e"}, dir.path());
  EXPECT_EQ(got.status, 0) << got.out << got.err;
  EXPECT_EQ(fixture::entries_of(dir / "output"), (std::vector<std::string>{"t_output.docx", "x"}));
  EXPECT_EQ(paragraph_texts(dir / "output/t_output.docx"), std::vector<std::string>{"更新"});
}

TEST(CliOutputNames, AnOutputThatIsTheTemplateItselfFailsThatTemplateAndLeavesItAlone) {
  TempDir dir;
  write_template(dir / "t.docx", {"{x}"});
  fs::create_symlink("t.docx", dir / "link.docx");
  const std::string before = read_bytes(dir / "t.docx");
  struct Case {
    std::vector<std::string> args;
    std::string output_path;
  };
  const Case cases[] = {
      {{"--template", "t.docx", "--output-dir", ".", "--output-file", "t.docx"}, "./t.docx"},
      {{"--template", "t.docx", "--output-file", dir / "link.docx"}, dir / "link.docx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto args = c.args;
    args.insert(args.end(), {"--field", "x=覆盖", "-e"});
    expect_run(clitest::run(args, dir.path()),
               "从参数加载了 1 个字段\n开始处理，共 1 个模板...\n[1/1] 处理: t.docx...\n"
               "  失败: 输出文件就是模板文件本身，为保护模板未写入: " +
                   c.output_path + "\n" + summary(0, 1),
               "", 1);
    EXPECT_EQ(read_bytes(dir / "t.docx"), before);
    EXPECT_TRUE(fs::is_symlink(dir / "link.docx"));
  }
}

// Every copy name the file system takes is written: a template named with 80
// Chinese characters gives a copy name of 252 bytes, and --output-file may
// name one of 255. A name of 256 bytes fails its template with the system's
// reason, and the output folder keeps what it held.
TEST(CliOutputNames, ACopyWhoseNameFitsTheFileSystemIsWrittenAndALongerOneFailsWithTheSystemsReason) {
  TempDir dir;
  std::string stem;
  for (int i = 0; i < 80; ++i) stem += "合";
  const std::string template_name = stem + ".docx";
  write_template(dir / template_name, {"{x}"});
  write_template(dir / "t.docx", {"{x}"});
  const std::string copy = stem + "_output.docx";
  ASSERT_EQ(copy.size(), 252u);
  expect_run(clitest::run({"--template", template_name, "--field", "x=长名", "-e"}, dir.path()),
             "从参数加载了 1 个字段\n开始处理，共 1 个模板...\n[1/1] 处理: " + template_name + "...\n  成功: " + copy +
                 "\n" + summary(1, 0),
             "", 0);
  EXPECT_EQ(paragraph_texts(dir / ("output/" + copy)), std::vector<std::string>{"长名"});

  const std::string longest = std::string(250, 'a') + ".docx";
  const std::string too_long = std::string(251, 'a') + ".docx";
  expect_run(clitest::run({"--template", "t.docx", "--output-file", longest, "--field", "x=最长", "-e"}, dir.path()),
             "从参数加载了 1 个字段\n开始处理，共 1 个模板...\n[1/1] 处理: t.docx...\n  成功: " + longest + "\n" +
                 summary(1, 0),
             "", 0);
  EXPECT_EQ(paragraph_texts(dir / ("output/" + longest)), std::vector<std::string>{"最长"});
  expect_run(clitest::run({"--template", "t.docx", "--output-file", too_long, "--field", "x=过长", "-e"}, dir.path()),
             "从参数加载了 1 个字段\n开始处理，共 1 个模板...\n[1/1] 处理: t.docx...\n"
             "  失败: 处理文档失败: 无法写入文件: output/" +
                 too_long + ": File name too long\n" + summary(0, 1),
             "", 1);
  EXPECT_EQ(fixture::entries_of(dir / "output"), (std::vector<std::string>{longest, copy}));
  EXPECT_EQ(paragraph_texts(dir / ("output/" + copy)), std::vector<std::string>{"长名"});
}

// --- Process start ------------------------------------------------------------------------------

TEST(CliProcess, RunsWithoutAnyStandardStreamAndWritesNoMessageIntoADocument) {
  TempDir dir;
  write_template(dir / "t.docx", {"{x}"});
  const auto got = clitest::run({"--template", "t.docx", "--field", "x=值", "-e"}, dir.path(), Streams::Closed);
  EXPECT_TRUE(got.exited);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(paragraph_texts(dir / "output/t_output.docx"), std::vector<std::string>{"值"});
  EXPECT_EQ(fixture::entries_of(dir.path()), (std::vector<std::string>{"output", "t.docx"}));

  // A usage error and an unhandled error keep their statuses too.
  EXPECT_EQ(clitest::run({"--bogus"}, dir.path(), Streams::Closed).status, 2);
  EXPECT_EQ(clitest::run({"--template-dir", "t.docx", "-e"}, dir.path(), Streams::Closed).status, 1);
}

TEST(CliProcess, AClosedPipeOnStandardOutputDoesNotKillTheRun) {
  TempDir dir;
  write_template(dir / "t.docx", {"{x}"});
  // Help is not killed either: its lost text ends it with status 1.
  auto got = clitest::run({"--help"}, dir.path(), Streams::BrokenStdout);
  EXPECT_TRUE(got.exited) << "ended by signal " << got.signal;
  EXPECT_EQ(got.status, 1);

  // The batch goes on to its end, and its lost lines are reported.
  got = clitest::run({"--template", "t.docx", "--field", "x=值", "-e"}, dir.path(), Streams::BrokenStdout);
  EXPECT_TRUE(got.exited) << "ended by signal " << got.signal;
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "错误: 写入标准输出失败: " + std::generic_category().message(EPIPE) + "\n");
  EXPECT_EQ(paragraph_texts(dir / "output/t_output.docx"), std::vector<std::string>{"值"});
}

TEST(CliProcess, OutputThatCannotBeWrittenEndsWithStatus1AndOneLineOnStandardErrorSaysWhy) {
  TempDir dir;
  write_template(dir / "t.docx", {"{x}"});
  fs::create_directories(dir / "tpl");
  write_template(dir / "tpl/a.docx", {"{x}"});
  write_bytes(dir / "tpl/b.docx", "not a zip package");
  write_template(dir / "tpl/c.docx", {"{x}"});
  fs::create_directories(dir / "empty");
  write_bytes(dir / "f.json", R"({"x": "值"})");
  struct Stream {
    Streams streams;
    std::string reason;
  };
  const Stream streams[] = {{Streams::FullStdout, std::generic_category().message(ENOSPC)},
                            {Streams::BrokenStdout, std::generic_category().message(EPIPE)}};
  const std::string lost = "错误: 写入标准输出失败: ";
  const std::string usage = clitest::fixture_text("usage.txt");
  struct Case {
    std::vector<std::string> args;
    std::string err;  // before the reason
    int status;
    std::vector<std::string> written;  // the output folder's entries; none: no folder
  };
  const Case cases[] = {
      // A listing that is lost blames no template.
      {{"--list-fields", "t.docx"}, lost, 1, {}},
      // The field file's loading line is a message like any other: losing it
      // blames no field file, and the batch still writes its copies.
      {{"--field-file", "f.json"}, lost, 1, {}},
      {{"--field-file", "f.json", "--template", "t.docx", "-e"}, lost, 1, {"t_output.docx"}},
      {{"--template-dir", "tpl", "--field-file", "f.json", "-e"}, lost, 1, {"a_output.docx", "c_output.docx"}},
      // Error lines that end the run reach standard error when standard output fails.
      {{"--list-fields", "nope.docx"}, "错误: 模板文件不存在: nope.docx", 1, {}},
      {{"--template", "t.docx"}, "错误: 要执行文档生成，请添加 --execute 参数", 1, {}},
      // Help and version whose text is lost fail like every other run.
      {{"--help"}, lost, 1, {}},
      {{"-h"}, lost, 1, {}},
      {{"--version"}, lost, 1, {}},
      {{"-v"}, lost, 1, {}},
      {{"--template", "t.docx", "--vers"}, lost, 1, {}},
      // A usage error writes to standard error alone: status 2 as ever.
      {{"--bogus"}, usage + "Quernly: error: unrecognized arguments: --bogus", 2, {}},
      // A batch writes every copy it can, then names the lost output once.
      {{"--template", "t.docx", "-e"}, lost, 1, {"t_output.docx"}},
      {{"--template-dir", "tpl", "--field", "x=值", "-e"}, lost, 1, {"a_output.docx", "c_output.docx"}},
      // So does every other run that loses a message.
      {{"--template-dir", "empty", "-e"}, lost, 1, {}},
      {{"--execute"}, lost, 1, {}},
  };
  for (const auto& stream : streams) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.args) + " " + stream.reason);
      fs::remove_all(dir / "output");
      const auto got = clitest::run(c.args, dir.path(), stream.streams);
      EXPECT_TRUE(got.exited) << "ended by signal " << got.signal;
      EXPECT_EQ(got.status, c.status);
      const bool names_the_stream = c.err.find("写入标准输出失败") != std::string::npos;
      EXPECT_EQ(got.err, c.err.empty() ? "" : c.err + (names_the_stream ? stream.reason : "") + "\n");
      if (c.written.empty()) {
        EXPECT_FALSE(fs::exists(dir / "output"));
      } else {
        EXPECT_EQ(fixture::entries_of(dir / "output"), c.written);
      }
    }
  }
}

TEST(CliFill, AFieldFileIsReadFromAPipeAFifoOrADeviceWithinItsSizeLimit) {
  TempDir dir;
  write_template(dir / "t.docx", {"{x}"});
  const std::string fill_lines =
      "开始处理，共 1 个模板...\n[1/1] 处理: t.docx...\n  成功: t_output.docx\n" + summary(1, 0);

  // Standard input, as the shell's process substitution gives it: a pipe.
  expect_run(clitest::run_with_input({"--field-file", "/dev/stdin", "--template", "t.docx", "-e"}, dir.path(),
                                     R"({"x": "管道"})"),
             "从 '/dev/stdin' 加载了 1 个字段\n" + fill_lines, "", 0);
  EXPECT_EQ(paragraph_texts(dir / "output/t_output.docx"), std::vector<std::string>{"管道"});

  // A FIFO: the run waits for its writer and reads until the writer closes it.
  ASSERT_EQ(::mkfifo((dir / "fields.fifo").c_str(), 0600), 0);
  std::atomic<bool> run_over = false;
  std::thread writer([&] {
    const std::string json = R"({"x": "命名管道"})";
    while (!run_over) {
      const int fd = ::open((dir / "fields.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {  // no reader yet
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      EXPECT_EQ(::write(fd, json.data(), json.size()), static_cast<ssize_t>(json.size()));
      ::close(fd);
      return;
    }
  });
  const auto got = clitest::run({"--field-file", "fields.fifo", "--template", "t.docx", "-e"}, dir.path());
  run_over = true;
  writer.join();
  expect_run(got, "从 'fields.fifo' 加载了 1 个字段\n" + fill_lines, "", 0);
  EXPECT_EQ(paragraph_texts(dir / "output/t_output.docx"), std::vector<std::string>{"命名管道"});

  // An endless device and an oversized file end with the size limit.
  {
    std::ofstream(dir / "huge.json").close();
    fs::resize_file(dir / "huge.json", (std::uintmax_t{64} << 20) + 1);
  }
  for (const std::string& path : {std::string("/dev/zero"), std::string("huge.json")}) {
    expect_run(clitest::run({"--field-file", path, "--template", "t.docx", "-e"}, dir.path()),
               "错误: 加载字段文件失败: 字段文件过大（超过 64 MB）: " + path + "\n", "", 1);
  }
}

TEST(CliProcess, AnInterruptedBatchLeavesNoTemporaryFileAndEndsWith128PlusTheSignal) {
  TempDir dir;
  constexpr int kTemplates = 200;
  fs::create_directories(dir / "tpl");
  std::vector<std::string> paragraphs(200, "甲方 {x} 与乙方 {y} 订立本合同，双方同意以下条款。");
  write_template(dir / "tpl/t000.docx", paragraphs);
  for (int i = 1; i < kTemplates; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "tpl/t%03d.docx", i);
    fs::copy_file(dir / "tpl/t000.docx", dir / name);
  }
  for (const int sig : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fs::remove_all(dir / "output");
    auto child = clitest::start({"--template-dir", "tpl", "--field", "x=甲", "-e"}, dir.path());
    // Once the first document is written the signal goes out. The child can
    // get at most the pipe's page and the reader's first read ahead of this
    // reader, about 140 of the 200 templates: the signal always finds it
    // mid-batch.
    const bool one_written =
        child.read_until([](const std::string& out) { return out.find("  成功: ") != std::string::npos; });
    ASSERT_TRUE(one_written) << child.out();
    ASSERT_EQ(::kill(child.pid(), sig), 0);
    const Result got = child.finish();
    EXPECT_TRUE(got.exited) << "ended by signal " << got.signal;
    EXPECT_EQ(got.status, 128 + sig);
    EXPECT_EQ(got.err, "");
    const auto written = fixture::entries_of(dir / "output");
    for (const auto& name : written) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    EXPECT_GE(written.size(), 1u);
    EXPECT_LT(written.size(), std::size_t{kTemplates});
    EXPECT_EQ(got.out.find("完成: "), std::string::npos);
  }
}

// --- The shipped examples -------------------------------------------------------------------------

// The README's example, also with standard output lost: every copy is filled
// from the field file all the same, and only the lost output fails the run.
TEST(CliExamples, FillsTheShippedExamplesWithTheirFieldFile) {
  const std::string examples = QUERNLY_EXAMPLES;
  struct Stream {
    Streams streams;
    std::string err;
    int status;
  };
  const std::string lost = "错误: 写入标准输出失败: ";
  const Stream streams[] = {
      {Streams::Captured, "", 0},
      {Streams::FullStdout, lost + std::generic_category().message(ENOSPC) + "\n", 1},
      {Streams::BrokenStdout, lost + std::generic_category().message(EPIPE) + "\n", 1},
  };
  for (const auto& stream : streams) {
    SCOPED_TRACE(stream.err);
    TempDir dir;
    const auto got = clitest::run({"--template-dir", examples, "--field-file", examples + "/fields.json",
                                   "--output-dir", "out", "--execute"},
                                  dir.path(), stream.streams);
    EXPECT_TRUE(got.exited) << "ended by signal " << got.signal;
    EXPECT_EQ(got.status, stream.status) << got.out << got.err;
    EXPECT_EQ(got.err, stream.err);
    EXPECT_EQ(fixture::entries_of(dir / "out"),
              (std::vector<std::string>{"商务函件_output.docx", "授权委托书_output.docx", "购销合同_output.docx"}));
    for (const auto& name : fixture::entries_of(dir / "out")) {
      for (const auto& text : paragraph_texts(dir / ("out/" + name))) {
        EXPECT_EQ(text.find('{'), std::string::npos) << name << ": " << text;
      }
    }
  }
}

}  // namespace
}  // namespace quernly
