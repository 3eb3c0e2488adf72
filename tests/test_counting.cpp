// Marker syntax, the text read from runs, the body visit order and the checks
// that run before a template is read.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "docx_fixture.h"
#include "test_support.h"
#include "utils/document_processor.h"
#include "utils/docx/document.h"
#include "utils/docx/memory_estimate.h"
#include "utils/docx/package.h"

namespace fx = quernly::fixture;
using fx::capture;
using fx::TempDir;
using quernly::ErrorKind;
using quernly::MarkerCounts;

namespace {

MarkerCounts counts_of(const std::string& body) {
  TempDir dir;
  const auto path = dir.file("t.docx");
  fx::write_docx(path, body);
  return quernly::get_marker_counts(path);
}

std::vector<std::pair<std::string, int>> as_list(const MarkerCounts& counts) { return {counts.begin(), counts.end()}; }

// Styles of about `size` bytes that deflate shrinks to about a sixth (parts
// worth keeping as checked), different for each seed.
std::string compressible_styles(unsigned seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string text = "<w:styles>";
  while (text.size() < size) text += random() % 2 == 0 ? "<a/>" : "<b/>";
  return text + "</w:styles>";
}

// The parts of a template holding {甲方}, with those styles as its styles.
std::vector<fx::Part> parts_with_styles(unsigned seed, std::size_t size) {
  auto parts = fx::package_parts(fx::document_xml(fx::p(fx::r("{甲方}"))));
  for (auto& part : parts) {
    if (part.name == "word/styles.xml") part.data = compressible_styles(seed, size);
  }
  return parts;
}

}  // namespace

TEST(MarkerSyntax, FindsMarkersLeftToRightWithoutOverlap) {
  struct Case {
    std::string text;
    std::vector<std::string> markers;
  } cases[] = {
      {"{客户名称}与{客户名称}于{日期}", {"客户名称", "客户名称", "日期"}},
      {"{ name }{name}{Name}", {" name ", "name", "Name"}},
      {"{}", {}},
      {"{a{b}c}", {"a{b"}},
      {"{{x}}", {"{x"}},
      {"{}{a}", {"a"}},
      {"{a", {}},
      {"a}", {}},
      {"{a\nb}", {"a\nb"}},
      {"{\t}", {"\t"}},
      {"plain text", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(quernly::find_markers(c.text), c.markers) << c.text;
}

TEST(RunText, ReadsEachRunContentElementByTheReadingRule) {
  struct Case {
    const char* run_content;
    const char* text;
  } cases[] = {
      {"<w:t>abc</w:t>", "abc"},
      {"<w:t xml:space=\"preserve\"> a b </w:t>", " a b "},
      {"<w:t>a</w:t><w:tab/><w:t>b</w:t>", "a\tb"},
      {"<w:ptab w:relativeTo=\"margin\" w:alignment=\"right\" w:leader=\"none\"/>", "\t"},
      {"<w:br/>", "\n"},
      {"<w:br w:type=\"textWrapping\"/>", "\n"},
      {"<w:br w:type=\"page\"/>", ""},
      {"<w:br w:type=\"column\"/>", ""},
      {"<w:cr/>", "\n"},
      {"<w:noBreakHyphen/>", "-"},
      {"<w:softHyphen/>", ""},
      {"<w:sym w:font=\"Wingdings\" w:char=\"F0FC\"/>", ""},
      {"<w:fldChar w:fldCharType=\"begin\"/><w:instrText>PAGE</w:instrText>", ""},
      {"<w:lastRenderedPageBreak/><w:t>x</w:t>", "x"},
      {"<w:drawing><wp:inline><a:graphic><w:t>hidden</w:t></a:graphic></wp:inline></w:drawing>", ""},
      {"<w:delText>gone</w:delText>", ""},
  };
  for (const auto& c : cases) {
    const std::string xml =
        fx::document_xml(std::string("<w:p><w:r><w:rPr><w:b/></w:rPr>") + c.run_content + "</w:r></w:p>");
    quernly::docx::Document doc(xml);
    const auto paragraphs = doc.paragraphs();
    ASSERT_EQ(paragraphs.size(), 1u);
    EXPECT_EQ(doc.paragraph_text(paragraphs[0]), c.text) << c.run_content;
  }
}

TEST(RunText, ParagraphTextJoinsRunsAndHyperlinksButNotOtherWrappers) {
  const std::string xml = fx::document_xml(
      "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>" + fx::r("a") + "<w:hyperlink r:id=\"rId9\">" + fx::r("b") +
      "</w:hyperlink>" + "<w:ins w:id=\"1\" w:author=\"x\" w:date=\"2024-01-01T00:00:00Z\">" + fx::r("INS") +
      "</w:ins>" + "<w:smartTag w:uri=\"u\" w:element=\"e\">" + fx::r("TAG") + "</w:smartTag>" +
      "<w:fldSimple w:instr=\"DATE\">" + fx::r("FLD") + "</w:fldSimple>" + "<w:sdt><w:sdtContent>" + fx::r("SDT") +
      "</w:sdtContent></w:sdt>" + "<w:bookmarkStart w:id=\"0\" w:name=\"b\"/>" + fx::r("c") +
      "<w:bookmarkEnd w:id=\"0\"/></w:p>");
  quernly::docx::Document doc(xml);
  EXPECT_EQ(doc.paragraph_text(doc.paragraphs().at(0)), "abc");
}

TEST(Counting, CountsInOrderOfFirstAppearance) {
  EXPECT_EQ(as_list(counts_of(fx::p(fx::r("{客户名称}与{日期}，{客户名称}")))),
            (std::vector<std::pair<std::string, int>>{{"客户名称", 2}, {"日期", 1}}));
  EXPECT_TRUE(counts_of(fx::p(fx::r("没有标记的模板"))).empty());
  EXPECT_EQ(quernly::get_markers([&] {
              static TempDir dir;
              fx::write_docx(dir.file("m.docx"), fx::p(fx::r("{b}{A}{a}{b}")));
              return dir.file("m.docx");
            }()),
            (std::vector<std::string>{"b", "A", "a"}));
}

TEST(Counting, MarkersAcrossRunsBreaksAndHyperlinks) {
  // Split over runs with different formatting: counted once, like one run.
  EXPECT_EQ(as_list(counts_of(fx::p(fx::r("{客户", "<w:b/>") + fx::r("名称}")))),
            (std::vector<std::pair<std::string, int>>{{"客户名称", 1}}));
  // A line break inside the braces is part of the name; a page break is not.
  EXPECT_EQ(as_list(counts_of(fx::p("<w:r><w:t>{a</w:t><w:br/><w:t>b}</w:t></w:r>"))),
            (std::vector<std::pair<std::string, int>>{{"a\nb", 1}}));
  EXPECT_EQ(as_list(counts_of(fx::p("<w:r><w:t>{a</w:t><w:br w:type=\"page\"/><w:t>b}</w:t></w:r>"))),
            (std::vector<std::pair<std::string, int>>{{"ab", 1}}));
  // Inside a hyperlink.
  EXPECT_EQ(as_list(counts_of(fx::p(fx::link(fx::r("{链接}"))))),
            (std::vector<std::pair<std::string, int>>{{"链接", 1}}));
}

TEST(Counting, SkipsContentOutsideTheBodyFlow) {
  const std::string body =
      // A text box inside a drawing.
      fx::p("<w:r><w:drawing><wp:anchor><a:graphic><w:txbxContent>" + fx::p(fx::r("{文本框}")) +
            "</w:txbxContent></a:graphic></wp:anchor></w:drawing></w:r>") +
      // A paragraph inside a block-level content control.
      "<w:sdt><w:sdtContent>" + fx::p(fx::r("{控件}")) + "</w:sdtContent></w:sdt>" +
      // A table nested in a cell.
      fx::tbl({{fx::p(fx::r("{外层}")) + fx::tbl({{fx::p(fx::r("{内层}"))}}) + fx::p("")}}) +
      // Runs of a tracked insertion.
      fx::p("<w:ins w:id=\"1\" w:author=\"x\" w:date=\"2024-01-01T00:00:00Z\">" + fx::r("{修订}") + "</w:ins>");
  EXPECT_EQ(as_list(counts_of(body)), (std::vector<std::pair<std::string, int>>{{"外层", 1}}));
}

TEST(Counting, VisitsBodyParagraphsBeforeTablesAndMergedCellsOnce) {
  const std::string body =
      fx::p(fx::r("{前}")) +
      fx::tbl({
          {"<w:tcPr><w:gridSpan w:val=\"3\"/></w:tcPr>" + fx::p(fx::r("{横向合并}"))},
          {"<w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr>" + fx::p(fx::r("{纵向合并}")), fx::p(fx::r("{甲}"))},
          {"<w:tcPr><w:vMerge/></w:tcPr>" + fx::p(""), fx::p(fx::r("{乙}"))},
      }) +
      fx::p(fx::r("{后}"));
  EXPECT_EQ(as_list(counts_of(body)),
            (std::vector<std::pair<std::string, int>>{
                {"前", 1}, {"后", 1}, {"横向合并", 1}, {"纵向合并", 1}, {"甲", 1}, {"乙", 1}}));
}

TEST(Counting, ChecksRunInOrderWithExactMessages) {
  TempDir dir;
  // Missing: the not-found message even for a .doc name.
  auto e = capture([&] { quernly::get_marker_counts(dir.file("x.doc")); });
  EXPECT_EQ(e.kind(), ErrorKind::NotFound);
  EXPECT_STREQ(e.what(), ("文件不存在: " + dir.file("x.doc")).c_str());

  // Existing, wrong extension: the extension in its own case.
  std::ofstream(dir.file("report.DOC")) << "x";
  e = capture([&] { quernly::get_marker_counts(dir.file("report.DOC")); });
  EXPECT_EQ(e.kind(), ErrorKind::Value);
  EXPECT_STREQ(e.what(), "仅支持 .docx 格式，不支持 .DOC");

  std::ofstream(dir.file("noext")) << "x";
  e = capture([&] { quernly::get_marker_counts(dir.file("noext")); });
  EXPECT_STREQ(e.what(), "仅支持 .docx 格式，不支持 ");

  // Upper-case .DOCX passes the format check.
  fx::write_docx(dir.file("UP.DOCX"), fx::p(fx::r("{x}")));
  EXPECT_EQ(quernly::get_marker_counts(dir.file("UP.DOCX")).size(), 1u);

  // A folder is named as a folder, with its path, whatever its name (also
  // through a link): it is no document, and no other program holds it.
  std::filesystem::create_directory(dir.file("x.docx"));
  std::filesystem::create_directory(dir.file("plain folder"));
  std::filesystem::create_directory_symlink(dir.file("x.docx"), dir.file("to-folder.docx"));
  for (const auto* name : {"x.docx", "plain folder", "to-folder.docx"}) {
    SCOPED_TRACE(name);
    e = capture([&] { quernly::get_marker_counts(dir.file(name)); });
    EXPECT_EQ(e.kind(), ErrorKind::Value);
    EXPECT_EQ(std::string(e.what()), "是文件夹，不是普通文件: " + dir.file(name));
  }

  // Links that form a loop, the template's own or a folder's on its way, are
  // named as a loop rather than as a missing file, nor of its kind.
  std::filesystem::create_symlink(dir.file("self.docx"), dir.file("self.docx"));
  std::filesystem::create_symlink(dir.file("ring2"), dir.file("ring1"));
  std::filesystem::create_symlink(dir.file("ring1"), dir.file("ring2"));
  for (const auto* name : {"self.docx", "ring1/t.docx"}) {
    SCOPED_TRACE(name);
    e = capture([&] { quernly::get_marker_counts(dir.file(name)); });
    EXPECT_EQ(e.kind(), ErrorKind::General);
    EXPECT_EQ(std::string(e.what()), "符号链接形成循环: " + dir.file(name));
  }
}

TEST(Counting, RefusesWhatIsNoWordDocument) {
  TempDir dir;
  std::ofstream(dir.file("text.docx")) << "this is not a zip";
  auto e = capture([&] { quernly::get_marker_counts(dir.file("text.docx")); });
  EXPECT_EQ(e.kind(), ErrorKind::General);
  EXPECT_EQ(std::string(e.what()).rfind("读取文档失败: ", 0), 0u) << e.what();

  struct Case {
    std::string name;
    std::vector<fx::Part> parts;
  };
  auto with_type = [](std::string_view type) { return fx::package_parts(fx::document_xml(fx::p(fx::r("{a}"))), type); };
  auto without = [](std::vector<fx::Part> parts, const std::string& name) {
    std::erase_if(parts, [&](const fx::Part& p) { return p.name == name; });
    return parts;
  };
  auto broken_main = fx::package_parts(
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/"
      "2006/main\"><w:body><w:p></w:body>");
  auto not_word = fx::package_parts("<html><body/></html>");
  const Case cases[] = {
      {"template.docx", with_type(fx::kTemplateContentType)},
      {"macro.docx", with_type("application/vnd.ms-word.document.macroEnabled.main+xml")},
      {"norels.docx", without(with_type(fx::kMainContentType), "_rels/.rels")},
      {"nomain.docx", without(with_type(fx::kMainContentType), "word/document.xml")},
      {"notypes.docx", without(with_type(fx::kMainContentType), "[Content_Types].xml")},
      {"badxml.docx", broken_main},
      {"notword.docx", not_word},
  };
  for (const auto& c : cases) {
    fx::write_package(dir.file(c.name), c.parts);
    e = capture([&] { quernly::get_marker_counts(dir.file(c.name)); });
    EXPECT_EQ(e.kind(), ErrorKind::General) << c.name;
    EXPECT_EQ(std::string(e.what()).rfind("读取文档失败: ", 0), 0u) << c.name << ": " << e.what();
  }
}

TEST(Counting, FindsTheMainPartThroughThePackageRelationships) {
  TempDir dir;
  auto parts = fx::package_parts(fx::document_xml(fx::p(fx::r("{别处}"))));
  for (auto& part : parts) {
    if (part.name == "word/document.xml") part.name = "content/main.xml";
    if (part.name == "_rels/.rels") {
      part.data.replace(part.data.find("word/document.xml"), 17, "/content/main.xml");
    }
    if (part.name == "[Content_Types].xml") {
      part.data.replace(part.data.find("/word/document.xml"), 18, "/content/main.xml");
    }
  }
  fx::write_package(dir.file("moved.docx"), parts);
  EXPECT_EQ(quernly::get_markers(dir.file("moved.docx")), std::vector<std::string>{"别处"});
}

TEST(Counting, AcceptsAnotherPrefixForTheWordNamespace) {
  TempDir dir;
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><x:document "
      "xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><x:body><x:p><x:r><x:t>{前缀}"
      "</x:t></x:r></x:p></x:body></x:document>";
  fx::write_package(dir.file("prefix.docx"), fx::package_parts(xml));
  EXPECT_EQ(quernly::get_markers(dir.file("prefix.docx")), std::vector<std::string>{"前缀"});
}

TEST(Counting, RefusesAMainPartThatWouldInflateBeyondTheCap) {
  TempDir dir;
  std::string huge = fx::document_xml("");
  huge.append(static_cast<std::size_t>(quernly::docx::kMaxMainPartSize) + 1 - huge.size() + 10, ' ');
  fx::write_package(dir.file("bomb.docx"), fx::package_parts(std::move(huge)));
  const auto e = capture([&] { quernly::get_marker_counts(dir.file("bomb.docx")); });
  EXPECT_EQ(std::string(e.what()).rfind("读取文档失败: ", 0), 0u) << e.what();
  EXPECT_NE(std::string(e.what()).find("过大"), std::string::npos) << e.what();
}

TEST(Counting, NeverWaitsOnAFifoNamedLikeATemplate) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("pipe.docx").c_str(), 0600), 0);
  // Opening a FIFO for reading would wait for a writer; the engine refuses
  // it at once instead, as no regular file, before it reads anything.
  const auto e = capture([&] { quernly::get_marker_counts(dir.file("pipe.docx")); });
  EXPECT_EQ(std::string(e.what()), "不是普通文件: " + dir.file("pipe.docx"));
  const auto e2 = capture([&] { quernly::replace_markers(dir.file("pipe.docx"), {}, dir.file("o.docx")); });
  EXPECT_EQ(std::string(e2.what()), "不是普通文件: " + dir.file("pipe.docx"));
}

// A device, a FIFO or a socket is no document whatever its name: it is named
// for what it is before its name is judged, as a folder is, directly or at
// the end of links, and nothing is written.
TEST(Counting, ADeviceAFifoOrASocketIsNamedAsNoRegularFileWhateverItsName) {
  for (const fx::Node kind : {fx::Node::Fifo, fx::Node::Socket, fx::Node::Device}) {
    SCOPED_TRACE(fx::node_name(kind));
    if (!fx::can_make_node(kind)) continue;  // a device needs the superuser
    TempDir dir;
    ASSERT_TRUE(fx::make_node(dir.file("node"), kind));
    std::filesystem::create_symlink("node", dir.file("link.docx"));
    std::filesystem::create_symlink("node", dir.file("link.doc"));
    for (const auto* name : {"node", "link.docx", "link.doc"}) {
      SCOPED_TRACE(name);
      const std::string path = dir.file(name);
      const struct {
        const char* what;
        std::function<void()> call;
      } calls[] = {
          {"counting", [&] { quernly::get_marker_counts(path); }},
          {"filling", [&] { quernly::replace_markers(path, {}, dir.file("out/o.docx")); }},
          {"reading once", [&] { quernly::PreparedTemplate prepared(path); }},
      };
      for (const auto& call : calls) {
        SCOPED_TRACE(call.what);
        const auto e = capture(call.call);
        EXPECT_EQ(e.kind(), ErrorKind::Value);
        EXPECT_EQ(std::string(e.what()), "不是普通文件: " + path);
      }
    }
    EXPECT_TRUE(fx::is_node(dir.file("node"), kind));
    EXPECT_EQ(fx::entries_of(dir.path()), (std::vector<std::string>{"link.doc", "link.docx", "node"}));
  }
}

// A template the user may not reach (a folder on its way may not be
// searched) or may not read is named so, with the system's reason: it is
// neither missing nor held by another program. Permissions do not bind the
// superuser, so then the engine runs as the user nobody in a child process.
TEST(Counting, ATemplateTheUserMayNotReachOrReadIsNamedSoNotAsMissingOrHeld) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  std::filesystem::create_directory(dir.file("locked"));
  fx::write_docx(dir.file("locked/t.docx"), fx::p(fx::r("{a}")));
  ASSERT_EQ(::chmod(dir.file("locked").c_str(), 0600), 0);  // not even its owner may search it
  fx::write_docx(dir.file("unreadable.docx"), fx::p(fx::r("{a}")));
  ASSERT_EQ(::chmod(dir.file("unreadable.docx").c_str(), 0), 0);
  const std::string hidden = dir.file("locked/t.docx");
  const std::string unreadable = dir.file("unreadable.docx");
  const std::string out = dir.file("o.docx");
  const std::string reason = ": Permission denied";
  struct Case {
    const char* what;
    std::function<void()> call;
    ErrorKind kind;
    std::string expected;
  } cases[] = {
      {"count a hidden template", [&] { quernly::get_marker_counts(hidden); }, ErrorKind::Permission,
       "无法读取文件: " + hidden + reason},
      {"fill a hidden template", [&] { quernly::replace_markers(hidden, {}, out); }, ErrorKind::Permission,
       "无法读取文件: " + hidden + reason},
      {"count an unreadable template", [&] { quernly::get_marker_counts(unreadable); }, ErrorKind::General,
       "读取文档失败: 无法读取文件: " + unreadable + reason},
      {"fill an unreadable template", [&] { quernly::replace_markers(unreadable, {}, out); }, ErrorKind::General,
       "处理文档失败: 无法读取文件: " + unreadable + reason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 0: as expected; 1: no error; 2: another kind or text.
    EXPECT_EQ(fx::as_unprivileged_user([&] {
                try {
                  c.call();
                } catch (const quernly::EngineError& e) {
                  if (e.kind() == c.kind && e.what() == c.expected) return 0;
                  std::fprintf(stderr, "got: %s\n", e.what());
                  return 2;
                }
                return 1;
              }),
              0);
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  ASSERT_EQ(::chmod(dir.file("locked").c_str(), 0700), 0);
}

TEST(Counting, ReadsAMainPartInTheEncodingItsBytesAndDeclarationName) {
  const std::string latin = fx::document_xml(fx::p(fx::r("Café {café} Straße {Größe}")));
  const std::string chinese = fx::document_xml(fx::p(fx::r("{café}与{甲方}，{café}")));
  const std::vector<std::pair<std::string, int>> latin_markers{{"café", 1}, {"Größe", 1}};
  const std::vector<std::pair<std::string, int>> chinese_markers{{"café", 2}, {"甲方", 1}};
  struct Case {
    const char* what;
    std::string xml;
    const char* label;
    const char* encoding;
    std::string bom;
    std::vector<std::pair<std::string, int>> markers;
  } cases[] = {
      {"UTF-16 little-endian with BOM", chinese, "UTF-16", "UTF-16LE", "\xFF\xFE", chinese_markers},
      {"UTF-16 big-endian with BOM", chinese, "UTF-16", "UTF-16BE", "\xFE\xFF", chinese_markers},
      {"UTF-16 without BOM", chinese, "UTF-16", "UTF-16LE", "", chinese_markers},
      {"UTF-16 big-endian without BOM", chinese, "UTF-16", "UTF-16BE", "", chinese_markers},
      {"UTF-16 with no encoding declared", chinese, "", "UTF-16LE", "\xFF\xFE", chinese_markers},
      {"UTF-32 with BOM", chinese, "UTF-32", "UTF-32BE", std::string("\0\0\xFE\xFF", 4), chinese_markers},
      // Its BOM starts with the UTF-16 little-endian one.
      {"UTF-32 little-endian with BOM", chinese, "UTF-32", "UTF-32LE", std::string("\xFF\xFE\0\0", 4), chinese_markers},
      {"UTF-32 big-endian without BOM", chinese, "UTF-32", "UTF-32BE", "", chinese_markers},
      {"UTF-32 little-endian without BOM", chinese, "UTF-32", "UTF-32LE", "", chinese_markers},
      {"ISO-8859-1", latin, "ISO-8859-1", "ISO-8859-1", "", latin_markers},
      {"windows-1252",
       fx::document_xml(fx::p(fx::r("{€}„{Größe}“"))),
       "windows-1252",
       "WINDOWS-1252",
       "",
       {{"€", 1}, {"Größe", 1}}},
      {"GBK", chinese, "GBK", "GBK", "", chinese_markers},
      {"UTF-8 with BOM", chinese, "UTF-8", "UTF-8", "\xEF\xBB\xBF", chinese_markers},
  };
  TempDir dir;
  for (const auto& c : cases) {
    fx::write_package(dir.file("t.docx"), fx::package_parts(fx::encode_part(c.xml, c.label, c.encoding, c.bom)));
    EXPECT_EQ(as_list(quernly::get_marker_counts(dir.file("t.docx"))), c.markers) << c.what;
  }
}

TEST(Counting, ReadsBreakTypesByNamespaceWhateverThePrefixes) {
  const std::string ns = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  // A document whose elements sit in the default namespace.
  auto unprefixed = [&](const std::string& br) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><document xmlns=\"" + ns + "\" xmlns:w=\"" +
           ns + "\"><body><p><r><t>{分</t>" + br + "<t>页}</t></r></p></body></document>";
  };
  auto prefixed = [&](const std::string& br) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"" + ns + "\" xmlns:o=\"" + ns +
           "\"><w:body><w:p><w:r><w:t>{分</w:t>" + br + "<w:t>页}</w:t></w:r></w:p></w:body></w:document>";
  };
  using Counts = std::vector<std::pair<std::string, int>>;
  const Counts joined{{"分页", 1}};
  const Counts line{{"分\n页", 1}};
  struct Case {
    const char* what;
    std::string xml;
    Counts markers;
  } cases[] = {
      {"default namespace, page break", unprefixed("<br w:type=\"page\"/>"), joined},
      {"default namespace, column break", unprefixed("<br w:type=\"column\"/>"), joined},
      {"default namespace, text wrapping", unprefixed("<br w:type=\"textWrapping\"/>"), line},
      {"default namespace, a prefix bound on the break itself",
       unprefixed("<br xmlns:q=\"" + ns + "\" q:type=\"page\"/>"), joined},
      {"default namespace, an attribute without prefix is in no namespace", unprefixed("<br type=\"page\"/>"), line},
      {"default namespace, a prefix of another namespace", unprefixed("<br xmlns:x=\"urn:x\" x:type=\"page\"/>"), line},
      {"attribute prefix other than the element prefix", prefixed("<w:br o:type=\"page\"/>"), joined},
      {"prefixed, an attribute without prefix is in no namespace", prefixed("<w:br type=\"page\"/>"), line},
  };
  TempDir dir;
  for (const auto& c : cases) {
    fx::write_package(dir.file("t.docx"), fx::package_parts(c.xml));
    EXPECT_EQ(as_list(quernly::get_marker_counts(dir.file("t.docx"))), c.markers) << c.what;
  }
}

// Each part the engine reads is read to its end, so that its checksum is
// checked, every other part's data is checked the same way, and a part name
// must not stand twice in a package. Both counting
// and filling refuse such a package, and filling writes nothing.
TEST(PackageIntegrity, RefusesDamagedPartsAndRepeatedNames) {
  const std::string xml = fx::document_xml(fx::p(fx::r("{甲方}")));
  const auto deflated = fx::package_parts(xml);
  auto stored = deflated;
  for (auto& part : stored) part.stored = true;
  auto twice = deflated;
  twice.push_back({"word/document.xml", fx::document_xml(fx::p(fx::r("{乙方}")))});
  auto twice_in_other_case = deflated;
  twice_in_other_case.push_back({"Word/Document.XML", fx::document_xml(fx::p(fx::r("{乙方}")))});
  auto twice_before = deflated;
  twice_before.insert(twice_before.begin(), {"word/document.xml", fx::document_xml(fx::p(fx::r("{乙方}")))});

  struct Case {
    std::string name;
    std::vector<fx::Part> parts;
    std::string damaged;
    fx::Damage how;
    const char* reason;  // what the message says of the part; "" when not refused
  };
  using D = fx::Damage;
  const Case cases[] = {
      {"intact-deflated.docx", deflated, "", D::Content, ""},
      {"intact-stored.docx", stored, "", D::Content, ""},
      {"damaged-stored.docx", stored, "word/document.xml", D::Content,
       "无法读取文档包中的 word/document.xml: 内容与校验和不符，文档包已损坏"},
      {"damaged-deflated.docx", deflated, "word/document.xml", D::Content,
       "无法读取文档包中的 word/document.xml: 内容与校验和不符，文档包已损坏"},
      {"damaged-deflate-data.docx", deflated, "word/document.xml", D::Compressed,
       "无法读取文档包中的 word/document.xml: 内容比声明的长度长"},
      {"declared-shorter.docx", deflated, "word/document.xml", D::DeclaredShorter,
       "无法读取文档包中的 word/document.xml: 内容比声明的长度长"},
      {"declared-longer.docx", deflated, "word/document.xml", D::DeclaredLonger, "文档包中的 word/document.xml 不完整"},
      {"stored-declared-shorter.docx", stored, "word/document.xml", D::DeclaredShorter,
       "无法读取文档包中的 word/document.xml: 内容比声明的长度长"},
      {"damaged-relationships.docx", deflated, "_rels/.rels", D::Content,
       "无法读取文档包中的 _rels/.rels: 内容与校验和不符，文档包已损坏"},
      {"damaged-content-types.docx", deflated, "[Content_Types].xml", D::Compressed,
       "无法读取文档包中的 [Content_Types].xml: 压缩数据已损坏"},
      // A part the engine does not read is copied into the copy as stored:
      // its data is checked as well, so that no damaged copy is written.
      {"damaged-copied-stored.docx", stored, "word/_rels/document.xml.rels", D::Content,
       "无法读取文档包中的 word/_rels/document.xml.rels: 内容与校验和不符，文档包已损坏"},
      {"damaged-copied-deflated.docx", deflated, "word/_rels/document.xml.rels", D::Content,
       "无法读取文档包中的 word/_rels/document.xml.rels: 内容与校验和不符，文档包已损坏"},
      {"damaged-copied-deflate-data.docx", deflated, "word/_rels/document.xml.rels", D::Compressed,
       "无法读取文档包中的 word/_rels/document.xml.rels: 压缩数据已损坏"},
      {"copied-declared-shorter.docx", deflated, "word/_rels/document.xml.rels", D::DeclaredShorter,
       "无法读取文档包中的 word/_rels/document.xml.rels: 内容比声明的长度长"},
      {"copied-declared-longer.docx", deflated, "word/_rels/document.xml.rels", D::DeclaredLonger,
       "文档包中的 word/_rels/document.xml.rels 不完整"},
      {"copied-stored-declared-longer.docx", stored, "word/_rels/document.xml.rels", D::DeclaredLonger,
       "文档包中的 word/_rels/document.xml.rels 不完整"},
      {"twice.docx", twice, "", D::Content, "不是有效的 Word 文档包（部件 word/document.xml 出现了不止一次）"},
      {"twice-before.docx", twice_before, "", D::Content,
       "不是有效的 Word 文档包（部件 word/document.xml 出现了不止一次）"},
      {"twice-in-other-case.docx", twice_in_other_case, "", D::Content,
       "不是有效的 Word 文档包（部件 Word/Document.XML 出现了不止一次）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fx::write_raw_package(dir.file(c.name), c.parts, c.damaged, c.how);
    if (std::string_view(c.reason).empty()) {
      EXPECT_EQ(quernly::get_markers(dir.file(c.name)), std::vector<std::string>{"甲方"});
      quernly::replace_markers(dir.file(c.name), {{"甲方", "东方"}}, dir.file("out.docx"));
      EXPECT_TRUE(quernly::get_markers(dir.file("out.docx")).empty());
      continue;
    }
    auto e = capture([&] { quernly::get_marker_counts(dir.file(c.name)); });
    EXPECT_EQ(e.kind(), ErrorKind::General);
    EXPECT_EQ(std::string(e.what()), std::string("读取文档失败: ") + c.reason);
    e = capture([&] { quernly::replace_markers(dir.file(c.name), {{"甲方", "东方"}}, dir.file("out.docx")); });
    EXPECT_EQ(e.kind(), ErrorKind::General);
    EXPECT_EQ(std::string(e.what()), std::string("处理文档失败: ") + c.reason);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.docx")));
  }
}

// A part is not inflated again when its stored bytes, its size and its
// checksum equal those of a part checked before in the process: the
// templates of a folder share many of their parts, and the window checks
// each template twice. The shortcut never lets damage pass: after the intact
// template was counted and filled, the same part damaged, or its intact bytes
// under another declared checksum or size, is refused as before. Parts enough
// to fill what is kept many times over are checked on the way, and the first
// template is taken again afterwards.
TEST(PackageIntegrity, APartCheckedBeforeLetsNoDamagePassUnderItsBytes) {
  const auto intact = parts_with_styles(1, 600'000);
  TempDir dir;
  auto takes = [&](const std::string& name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(quernly::get_markers(dir.file(name)), std::vector<std::string>{"甲方"});
    quernly::replace_markers(dir.file(name), {{"甲方", "东方"}}, dir.file("out.docx"));
    EXPECT_TRUE(fx::read_entry(dir.file("out.docx"), "word/styles.xml") == compressible_styles(1, 600'000));
  };
  fx::write_raw_package(dir.file("intact.docx"), intact);
  takes("intact.docx");

  using D = fx::Damage;
  const struct {
    D how;
    const char* reason;
  } cases[] = {
      {D::Content, "无法读取文档包中的 word/styles.xml: 内容与校验和不符，文档包已损坏"},
      // Eight bytes of its deflated data inverted end the stream early here.
      {D::Compressed, "文档包中的 word/styles.xml 不完整"},
      {D::Checksum, "无法读取文档包中的 word/styles.xml: 内容与校验和不符，文档包已损坏"},
      {D::DeclaredShorter, "无法读取文档包中的 word/styles.xml: 内容比声明的长度长"},
      {D::DeclaredLonger, "文档包中的 word/styles.xml 不完整"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    fx::write_raw_package(dir.file("damaged.docx"), intact, "word/styles.xml", c.how);
    for (int round = 0; round < 2; ++round) {
      auto e = capture([&] { quernly::get_marker_counts(dir.file("damaged.docx")); });
      EXPECT_EQ(std::string(e.what()), std::string("读取文档失败: ") + c.reason);
      e = capture([&] { quernly::replace_markers(dir.file("damaged.docx"), {{"甲方", "东方"}}, dir.file("x.docx")); });
      EXPECT_EQ(std::string(e.what()), std::string("处理文档失败: ") + c.reason);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.docx")));
  }

  // 40 other parts of about 100 KB stored each, 4 MB in all.
  for (unsigned seed = 2; seed < 42; ++seed) {
    fx::write_raw_package(dir.file("other.docx"), parts_with_styles(seed, 600'000));
    EXPECT_EQ(quernly::get_markers(dir.file("other.docx")), std::vector<std::string>{"甲方"}) << seed;
  }
  takes("intact.docx");
  fx::write_raw_package(dir.file("damaged.docx"), intact, "word/styles.xml", D::Checksum);
  EXPECT_EQ(std::string(capture([&] { quernly::get_marker_counts(dir.file("damaged.docx")); }).what()),
            std::string("读取文档失败: ") + cases[2].reason);
}

// The window scans on its own thread while a batch fills on another: checks
// of the same and of different templates at once, intact and damaged, each
// give the verdict a single check gives.
TEST(PackageIntegrity, ChecksOnSeveralThreadsAtOnceGiveEachItsOwnVerdict) {
  TempDir dir;
  // Intact templates t0.docx to t3.docx, damaged ones d0.docx to d3.docx.
  auto file = [&](char kind, unsigned i) {
    std::string name(1, kind);
    name += std::to_string(i % 4);
    name += ".docx";
    return dir.file(name);
  };
  for (unsigned i = 0; i < 4; ++i) {
    fx::write_raw_package(file('t', i), parts_with_styles(100 + i % 2, 200'000));
    fx::write_raw_package(file('d', i), parts_with_styles(100 + i % 2, 200'000), "word/styles.xml",
                          i < 2 ? fx::Damage::Checksum : fx::Damage::Content);
  }
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (unsigned t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (unsigned round = 0; round < 25; ++round) {
        try {
          if (quernly::get_markers(file('t', t + round)) != std::vector<std::string>{"甲方"}) ++wrong;
        } catch (...) {
          ++wrong;
        }
        try {
          quernly::get_markers(file('d', t + round));
          ++wrong;
        } catch (const std::exception& e) {
          if (std::string_view(e.what()).find("word/styles.xml") == std::string_view::npos) ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A small package can inflate into a main part whose parsed form would take
// gigabytes: millions of empty elements, attributes or text nodes. Such a
// part is refused before it is parsed, by counting and filling alike; each
// case below would take well over 1 GB once parsed.
TEST(PackageIntegrity, RefusesAMainPartTooLargeToParse) {
  struct Case {
    std::string name;
    std::string piece;
    std::size_t count;
  };
  const Case cases[] = {
      {"paragraphs.docx", "<w:p/>", 14'000'000},
      {"text-nodes.docx", "<w:p/>\n", 10'000'000},
      {"attributes.docx", "<w:p a=\"\" a=\"\" a=\"\" a=\"\" a=\"\" a=\"\" a=\"\" a=\"\"/>", 3'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fx::write_repeating_package(dir.file(c.name), c.piece, c.count);
    ASSERT_LT(std::filesystem::file_size(dir.file(c.name)), 1u << 20);
    auto e = capture([&] { quernly::get_marker_counts(dir.file(c.name)); });
    EXPECT_EQ(e.kind(), ErrorKind::General);
    EXPECT_EQ(std::string(e.what()).rfind("读取文档失败: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("结构过于庞大"), std::string::npos) << e.what();
    e = capture([&] { quernly::replace_markers(dir.file(c.name), {}, dir.file("out.docx")); });
    EXPECT_EQ(std::string(e.what()).rfind("处理文档失败: ", 0), 0u) << e.what();
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.docx")));
  }
}

// Each entry of a zip archive has data of its own. A crafted package can list
// thousands of entries at the same deflated data (a copy would hold it once
// per entry: a few hundred KB become gigabytes), declare an entry's data to
// run over the entries after it or into the central directory, or place an
// entry inside the data of another. Such a
// package is refused as damaged, by counting and filling alike, and filling
// writes nothing.
TEST(PackageIntegrity, RefusesEntriesWhoseDataOverlap) {
  auto parts = fx::package_parts(fx::document_xml(fx::p(fx::r("{甲方}"))));
  parts.push_back({"word/media/zeros.bin", std::string(std::size_t{1} << 20, '\0')});
  using D = fx::Damage;
  struct Case {
    std::string name;
    std::function<void(const std::string&)> write;
    std::string reason;  // "" when not refused
  };
  const Case cases[] = {
      {"intact.docx", [&](const std::string& path) { fx::write_raw_package(path, parts); }, ""},
      {"shared.docx",
       [&](const std::string& path) { fx::write_package_with_aliases(path, parts, "word/media/zeros.bin", 2000); },
       "不是有效的 Word 文档包（部件 word/media/zeros.bin 与 copy/1.bin 的数据重叠）"},
      {"over-the-next.docx",
       [&](const std::string& path) {
         fx::write_raw_package(path, parts, "word/_rels/document.xml.rels", D::ReachesDirectory);
       },
       "不是有效的 Word 文档包（部件 word/_rels/document.xml.rels 与 word/styles.xml 的数据重叠）"},
      {"into-the-directory.docx",
       [&](const std::string& path) {
         fx::write_raw_package(path, parts, "word/media/zeros.bin", D::ReachesIntoDirectory);
       },
       "不是有效的 Word 文档包（部件 word/media/zeros.bin 的数据超出了文件的范围）"},
      // The directory places the last entry's header inside the data of the
      // one before it: the two entries share those bytes.
      {"inside-another.docx",
       [&](const std::string& path) {
         fx::write_raw_package(path, parts, "word/media/zeros.bin", D::HeaderInsidePrevious);
       },
       "不是有效的 Word 文档包（部件 " + parts[parts.size() - 2].name + " 与 word/media/zeros.bin 的数据重叠）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file(c.name);
    c.write(path);
    ASSERT_LT(std::filesystem::file_size(path), 200u << 10);
    if (c.reason.empty()) {
      EXPECT_EQ(quernly::get_markers(path), std::vector<std::string>{"甲方"});
      quernly::replace_markers(path, {{"甲方", "东方"}}, dir.file("out.docx"));
      EXPECT_TRUE(quernly::get_markers(dir.file("out.docx")).empty());
      continue;
    }
    auto e = capture([&] { quernly::get_marker_counts(path); });
    EXPECT_EQ(e.kind(), ErrorKind::General);
    EXPECT_EQ(std::string(e.what()), "读取文档失败: " + c.reason);
    e = capture([&] { quernly::replace_markers(path, {{"甲方", "东方"}}, dir.file("out.docx")); });
    EXPECT_EQ(e.kind(), ErrorKind::General);
    EXPECT_EQ(std::string(e.what()), "处理文档失败: " + c.reason);
    EXPECT_EQ(fx::entries_of(dir.path()), std::vector<std::string>{c.name});
  }
}

// The package relationships and the content types are parsed as well, one
// after the other and before the main part, and the three share the bound.
// A part inflating into millions of elements is read while the three fit
// together; two such parts together would pass the bound, and are refused
// while the second is inflated.
TEST(PackageIntegrity, RelationshipsAndContentTypesShareTheMemoryBound) {
  const auto parts = fx::package_parts(fx::document_xml(fx::p(fx::r("{甲方}"))));
  // About 265 MB once parsed: two nodes and five bytes for every five bytes.
  std::string junk;
  for (std::size_t i = 0; i < (std::size_t{19} << 20) / 10; ++i) junk += "<a/>x";
  auto stuffed = [&](std::vector<fx::Part> parts, std::string_view name, std::string_view closing) {
    for (auto& part : parts) {
      if (part.name == name) part.data.insert(part.data.rfind(closing), junk);
    }
    return parts;
  };
  const auto relationships = stuffed(parts, "_rels/.rels", "</Relationships>");
  const auto both = stuffed(relationships, "[Content_Types].xml", "</Types>");
  struct Case {
    std::string name;
    std::vector<fx::Part> parts;
    bool refused;
  } cases[] = {
      {"relationships.docx", relationships, false},
      {"both.docx", both, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file(c.name);
    fx::write_package(path, c.parts);
    ASSERT_LT(std::filesystem::file_size(path), 200u << 10);
    if (!c.refused) {
      EXPECT_EQ(quernly::get_markers(path), std::vector<std::string>{"甲方"});
      continue;
    }
    const std::string reason = "文档包中的 [Content_Types].xml 结构过于庞大（读取它需要超过 512 MB 内存），拒绝读取";
    EXPECT_EQ(std::string(capture([&] { quernly::get_marker_counts(path); }).what()), "读取文档失败: " + reason);
    EXPECT_EQ(std::string(capture([&] { quernly::replace_markers(path, {}, dir.file("out.docx")); }).what()),
              "处理文档失败: " + reason);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.docx")));
  }
}

// The bound refuses only what would really pass it. A 25 MB main part of one
// run per character (the shape converters write) takes about 260 MB to read
// and fill, and is read, filled, and its copy read back.
TEST(MemoryBound, ReadsAndFillsATemplateOfOneRunPerCharacter) {
  TempDir dir;
  const std::string path = dir.file("converted.docx");
  const std::string body = fx::per_char_body(std::size_t{25} << 20);
  std::size_t paragraphs = 0;
  for (std::size_t at = body.find("<w:p>"); at != std::string::npos; at = body.find("<w:p>", at + 1)) ++paragraphs;
  fx::write_package(path, fx::package_parts(fx::document_xml(body)));

  const auto counts = quernly::get_marker_counts(path);
  EXPECT_EQ(as_list(counts),
            (std::vector<std::pair<std::string, int>>{{"甲方", static_cast<int>((paragraphs + 19) / 20)}}));
  quernly::replace_markers(path, {{"甲方", "东方"}}, dir.file("out.docx"));
  EXPECT_TRUE(quernly::get_marker_counts(dir.file("out.docx")).empty());
}

// The estimate follows what the parser makes of the bytes: text inside
// comments, CDATA sections, processing instructions and quoted attribute
// values makes no elements, and a part in UTF-16 is read through its markup.
TEST(MemoryBound, TheEstimateCountsWhatTheParserMakes) {
  using E = quernly::docx::MemoryEstimate;
  const std::string para = "<w:p><w:r><w:t>{a}</w:t></w:r></w:p>";
  // Elements p, r, t and one text node; one paragraph of one piece of three
  // text bytes, one of them a '{'.
  const std::uint64_t para_cost = 4 * E::kNodeCost + E::kParagraphCost + 3 * E::kTextByteCost + E::kMarkerCost +
                                  E::kPieceCost + 3 * E::kPieceTextByteCost;
  auto bytes = [](const std::string& xml) { return xml.size() * E::kByteCost; };
  auto utf16 = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  struct Case {
    std::string what;
    std::string xml;
    std::uint64_t compressed;
    std::uint64_t expected;
  } cases[] = {
      {"empty paragraph", "<w:p/>", 0, E::kNodeCost + E::kParagraphCost + bytes("<w:p/>")},
      {"a paragraph of one run", para, 0, para_cost + bytes(para)},
      {"compressed bytes count twice", para, 1000, para_cost + bytes(para) + 1000 * E::kCompressedByteCost},
      {"attributes, one holding '>' and '/'", "<w:p w:a=\">\" w:b='/'/>", 0,
       E::kNodeCost + 2 * E::kAttributeCost + E::kParagraphCost + bytes("<w:p w:a=\">\" w:b='/'/>")},
      {"a comment", "<!-- " + para + " -> --->", 0, E::kNodeCost + bytes("<!-- " + para + " -> --->")},
      {"a processing instruction", "<?pi " + para + " ?>", 0, E::kNodeCost + bytes("<?pi " + para + " ?>")},
      {"a CDATA section is text", "<![CDATA[" + para + "]]>", 0,
       E::kNodeCost + (8 + para.size()) * E::kTextByteCost + E::kMarkerCost + bytes("<![CDATA[" + para + "]]>")},
      {"nested paragraphs count with the outer one",
       "<w:p><w:r><w:t>a</w:t></w:r><w:p/><w:p><w:r><w:tab/></w:r></w:p><w:r><w:br/></w:r></w:p>", 0,
       10 * E::kNodeCost + 3 * E::kParagraphCost + E::kTextByteCost + 3 * E::kPieceCost + E::kPieceTextByteCost +
           bytes("<w:p><w:r><w:t>a</w:t></w:r><w:p/><w:p><w:r><w:tab/></w:r></w:p><w:r><w:br/></w:r></w:p>")},
      {"UTF-16", utf16(para), 0, para_cost + 2 * bytes(para)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(E::of(c.xml, c.compressed), c.expected) << c.what;
    // The fast bound that spares most parts the full estimate stays above it.
    EXPECT_GE(E::bound(c.xml, c.compressed), c.expected) << c.what;
  }
}
