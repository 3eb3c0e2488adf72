// Filling a template: replacement inside runs and across runs, what stays of
// every other element, value texts, the checks before writing and the package
// written around the new main part.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "docx_fixture.h"
#include "test_support.h"
#include "utils/document_processor.h"
#include "utils/docx/document.h"
#include "utils/marker_fill.h"

namespace fx = quernly::fixture;
using fx::capture;
using fx::TempDir;
using quernly::EngineError;
using quernly::ErrorKind;
using quernly::FieldValues;

namespace {

// The filled package holds the template's entries in their order, and every
// entry but the main part with the same compressed bytes, method and checksum.
void expect_copied_unchanged(const std::vector<fx::Entry>& before, const std::vector<fx::Entry>& after) {
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].name, before[i].name);
    if (before[i].name == "word/document.xml") continue;
    EXPECT_EQ(after[i].raw, before[i].raw) << before[i].name;
    EXPECT_EQ(after[i].method, before[i].method) << before[i].name;
    EXPECT_EQ(after[i].crc, before[i].crc) << before[i].name;
  }
}

std::string strip_w(std::string_view name) { return std::string(name.substr(0, 2) == "w:" ? name.substr(2) : name); }

// A compact picture of a run: "(props|content)", props being the names of
// its formatting elements, content its text with other elements as <name>.
std::string describe_run(pugi::xml_node run) {
  std::string props;
  std::string content;
  for (auto child : run.children()) {
    const std::string name = strip_w(child.name());
    if (name == "rPr") {
      for (auto prop : child.children()) {
        if (!props.empty()) props += ',';
        props += strip_w(prop.name());
      }
    } else if (name == "t") {
      content += child.text().get();
    } else if (name == "tab") {
      content += "\\t";
    } else if (name == "br" && child.attribute("w:type")) {
      content += std::string("<br ") + child.attribute("w:type").value() + ">";
    } else if (name == "br") {
      content += "\\n";
    } else {
      content += "<" + name + ">";
    }
  }
  return "(" + props + "|" + content + ")";
}

std::string describe_paragraph(pugi::xml_node p) {
  std::string out;
  for (auto child : p.children()) {
    const std::string name = strip_w(child.name());
    if (name == "pPr") continue;
    if (name == "r") {
      out += describe_run(child);
    } else if (name == "hyperlink") {
      out += "H<";
      for (auto run : child.children()) out += describe_run(run);
      out += ">";
    } else {
      out += "<" + name + ">";
    }
  }
  return out;
}

// Fills a one-paragraph template and describes the paragraph of the copy.
std::string fill_paragraph(const std::string& paragraph_xml, const FieldValues& values) {
  TempDir dir;
  fx::write_docx(dir.file("t.docx"), paragraph_xml);
  quernly::replace_markers(dir.file("t.docx"), values, dir.file("out.docx"));
  pugi::xml_document doc;
  const std::string xml = fx::read_entry(dir.file("out.docx"), "word/document.xml");
  EXPECT_TRUE(doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
  return describe_paragraph(doc.document_element().child("w:body").child("w:p"));
}

// A paragraph to fill, the values, and the paragraph described afterwards
// (see describe_paragraph).
struct ParagraphCase {
  const char* what;
  std::string paragraph;
  FieldValues values;
  std::string expected;
};

template <std::size_t N>
void expect_fills(const ParagraphCase (&cases)[N]) {
  for (const auto& c : cases) EXPECT_EQ(fill_paragraph(c.paragraph, c.values), c.expected) << c.what;
}

// The refusal of a fill whose copy reading back would refuse.
const std::string kTooLargeToReadBack =
    "处理文档失败: 填写后的主文档部件结构过于庞大（读取它需要超过 512 MB 内存），不写入副本";

// Whether the build runs under a sanitizer, whose allocator maps memory of its
// own: a test that limits the address space cannot run there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
#else
constexpr bool kUnderSanitizer = false;
#endif

// Limits the calling process's address space to what it uses now and `extra`
// bytes more (for a child that must fail rather than take more memory).
void limit_address_space(rlim_t extra) {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const auto in_use = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  const rlimit limit{in_use + extra, in_use + extra};
  ::setrlimit(RLIMIT_AS, &limit);
}

const std::string kPicture =
    "<w:drawing><wp:inline><wp:extent cx=\"10\" cy=\"10\"/><a:graphic/></wp:inline></w:drawing>";

}  // namespace

TEST(ReplaceInRuns, ReplacesInPlaceAndKeepsTheRunFormatting) {
  const ParagraphCase cases[] = {
      {"markers without a value stay",
       fx::p(fx::r("甲方：{甲方}，乙方：{乙方}")),
       {{"甲方", "东方贸易公司"}},
       "(|甲方：东方贸易公司，乙方：{乙方})"},
      {"both occurrences, formatting kept",
       fx::p(fx::r("{a}与{a}", "<w:b/><w:i/><w:rFonts w:eastAsia=\"SimHei\"/><w:color w:val=\"FF0000\"/>")),
       {{"a", "值"}},
       "(b,i,rFonts,color|值与值)"},
      {"a key the template lacks changes nothing", fx::p(fx::r("{甲方}")), {{"乙方", "x"}}, "(|{甲方})"},
      {"no values: an unchanged copy", fx::p(fx::r("{甲方}", "<w:u w:val=\"single\"/>")), {}, "(u|{甲方})"},
      {"the empty key replaces {}", fx::p(fx::r("a{}b{}")), {{"", "-"}}, "(|a-b-)"},
      {"line feed gives a break", fx::p(fx::r("{a}")), {{"a", "一\n二"}}, "(|一\\n二)"},
      {"CR LF gives two breaks", fx::p(fx::r("{a}")), {{"a", "一\r\n二"}}, "(|一\\n\\n二)"},
      {"tab gives a tab", fx::p(fx::r("{a}")), {{"a", "一\t二"}}, "(|一\\t二)"},
      {"a value holding its own marker text is replaced once",
       fx::p(fx::r("{a}", "<w:b/>") + fx::r("尾")),
       {{"a", "[{a}]"}},
       "(b|[{a}])(|尾)"},
      {"an earlier value is seen by later entries", fx::p(fx::r("{a}")), {{"a", "{b}"}, {"b", "x"}}, "(|x)"},
      {"a later value is not seen by earlier entries", fx::p(fx::r("{a}")), {{"b", "x"}, {"a", "{b}"}}, "(|{b})"},
      {"a picture in the same run survives",
       fx::p("<w:r><w:rPr><w:b/></w:rPr><w:t>前{a}后</w:t>" + kPicture + "<w:t>{a}</w:t></w:r>"),
       {{"a", "值"}},
       "(b|前值后<drawing>值)"},
      {"other content of the run stays as it is",
       fx::p("<w:r><w:t>{a}</w:t><w:noBreakHyphen/><w:br w:type=\"page\"/><w:t>x</w:t></w:r>"),
       {{"a", "1"}},
       "(|1<noBreakHyphen><br page>x)"},
  };
  expect_fills(cases);
}

TEST(ReplaceInRuns, ReplacesEveryOccurrenceOfAMarkerRepeatedThousandsOfTimes) {
  std::string text;
  std::string expected;
  std::string markers;
  std::string lines;
  for (int i = 0; i < 3000; ++i) {
    text += "{甲方}" + std::to_string(i) + "，";
    expected += "东方" + std::to_string(i) + "，";
    markers += "{a}";
    lines += "\\n东\\t方";
  }
  EXPECT_EQ(fill_paragraph(fx::p(fx::r(text, "<w:b/>") + fx::r("{甲") + fx::r("方}")), {{"甲方", "东方"}}),
            "(b|" + expected + ")(|东方)(|)");
  // A value with a line break and a tab: the element becomes a row of text,
  // break and tab elements.
  EXPECT_EQ(fill_paragraph(fx::p(fx::r(markers)), {{"a", "\n东\t方"}}), "(|" + lines + ")");
}

TEST(ReplaceAcrossRuns, PutsTheValueInTheFirstRunAndLeavesEverythingElseInPlace) {
  const ParagraphCase cases[] = {
      {"bold start and plain end",
       fx::p(fx::r("{客户", "<w:b/>") + fx::r("名称}")),
       {{"客户名称", "东方公司"}},
       "(b|东方公司)(|)"},
      {"text around the marker stays in its runs",
       fx::p(fx::r("前文", "<w:i/>") + fx::r("甲方{客", "<w:b/>") + fx::r("户名称}后文") + "<w:r>" + kPicture +
             "</w:r>" + fx::r("结尾", "<w:u w:val=\"single\"/>")),
       {{"客户名称", "V"}},
       "(i|前文)(b|甲方V)(|后文)(|<drawing>)(u|结尾)"},
      {"runs wholly inside the marker are emptied, not removed",
       fx::p(fx::r("{a", "<w:b/>") + fx::r("b", "<w:i/>") + fx::r("c}d", "<w:u w:val=\"single\"/>")),
       {{"abc", "X"}},
       "(b|X)(i|)(u|d)"},
      {"a page break inside the marker stays",
       fx::p(fx::r("{a") + "<w:r><w:br w:type=\"page\"/></w:r>" + fx::r("b}")),
       {{"ab", "V"}},
       "(|V)(|<br page>)(|)"},
      {"a picture run in the paragraph survives a split marker",
       fx::p("<w:r>" + kPicture + "</w:r>" + fx::r("{甲") + fx::r("方}")),
       {{"甲方", "东方"}},
       "(|<drawing>)(|东方)(|)"},
      {"one occurrence in a run and one across runs", fx::p(fx::r("{a}{") + fx::r("a}")), {{"a", "1"}}, "(|11)(|)"},
      {"the value keeps line breaks across runs",
       fx::p(fx::r("{a", "<w:b/>") + fx::r("}")),
       {{"a", "x\ny"}},
       "(b|x\\ny)(|)"},
      {"occurrences within runs and across runs, side by side",
       fx::p(fx::r("{a}{", "<w:b/>") + fx::r("a}{a}y{") + fx::r("a}", "<w:i/>")),
       {{"a", "1"}},
       "(b|11)(|1y1)(i|)"},
      {"an occurrence over a tab between two text elements",
       fx::p("<w:r><w:t>x{a</w:t><w:tab/><w:t>}y{a}</w:t></w:r>"),
       {{"a\t", "1"}},
       "(|x1y{a})"},
  };
  expect_fills(cases);
}

// Entries replaced one after another in the same paragraph: each finds its
// occurrences where the earlier ones left the runs, whether those shortened,
// emptied, removed or split them.
TEST(ReplaceAcrossRuns, LaterEntriesSeeTheRunsAsEarlierEntriesLeftThem) {
  const ParagraphCase cases[] = {
      {"values of other lengths shift what follows",
       fx::p(fx::r("{a", "<w:b/>") + fx::r("}{b}") + fx::r("{c}{b}", "<w:i/>")),
       {{"a", "1"}, {"b", "22222"}, {"c", "3"}},
       "(b|1)(|22222)(i|322222)"},
      {"a tab in an earlier value splits the text element",
       fx::p(fx::r("{a}{b}") + fx::r("{c}", "<w:b/>")),
       {{"a", "x\ty"}, {"b", "z"}, {"c", "w"}},
       "(|x\\tyz)(b|w)"},
      {"a carriage return in an earlier value", fx::p(fx::r("{a}{b}")), {{"a", "1\r2"}, {"b", "3"}}, "(|1\\n23)"},
      {"an earlier occurrence removes a tab and a text element",
       fx::p("<w:r><w:t>{a</w:t><w:tab/><w:t>}</w:t></w:r>" + fx::r("{b}", "<w:b/>")),
       {{"a\t", "1"}, {"b", "2"}},
       "(|1)(b|2)"},
      {"an empty value removes the text element",
       fx::p(fx::r("{a}") + fx::r("x{b}")),
       {{"a", ""}, {"b", "v"}},
       "(|)(|xv)"},
      {"an earlier value completes a marker across runs",
       fx::p(fx::r("{a}") + fx::r("}", "<w:b/>")),
       {{"a", "{b"}, {"b", "X"}},
       "(|X)(b|)"},
      {"hyperlinks among shifted runs",
       fx::p(fx::r("{a}") + fx::kLinkOpen + fx::r("{b}") + fx::kLinkClose + fx::r("{c}")),
       {{"a", "12345"}, {"b", ""}, {"c", "y"}},
       "(|12345)H<(|)>(|y)"},
  };
  expect_fills(cases);
}

TEST(ReplaceHyperlinks, ReplacesInsideAHyperlinkButNeverAcrossItsBoundary) {
  const ParagraphCase cases[] = {
      {"marker inside the hyperlink",
       fx::p(fx::r("见") + fx::kLinkOpen + fx::r("{网址}", "<w:u w:val=\"single\"/>") + fx::kLinkClose),
       {{"网址", "example.com"}},
       "(|见)H<(u|example.com)>"},
      {"split inside the hyperlink",
       fx::p(fx::kLinkOpen + fx::r("{网") + fx::r("址}") + fx::kLinkClose),
       {{"网址", "v"}},
       "H<(|v)(|)>"},
      {"partly in a run, partly in the hyperlink",
       fx::p(fx::r("{客") + fx::kLinkOpen + fx::r("户}") + fx::kLinkClose),
       {{"客户", "v"}},
       "(|{客)H<(|户})>"},
      // The reader sees "{a链接}": the runs around the hyperlink hold no {a}.
      {"runs around a hyperlink are not joined",
       fx::p(fx::r("{a") + fx::kLinkOpen + fx::r("链接") + fx::kLinkClose + fx::r("}")),
       {{"a", "v"}},
       "(|{a)H<(|链接)>(|})"},
  };
  expect_fills(cases);
}

// A hyperlink without characters adds nothing to the paragraph's text, so a
// marker around it reads as one marker of the runs on either side: it is
// replaced like any marker across runs, and the link stays as it was.
TEST(ReplaceHyperlinks, AHyperlinkWithoutCharactersInsideAMarkerDoesNotStopItsReplacement) {
  const ParagraphCase cases[] = {
      {"an empty text element",
       fx::p(fx::r("{客户") + fx::kLinkOpen + fx::r("") + fx::kLinkClose + fx::r("名称}")),
       {{"客户名称", "V"}},
       "(|V)H<(|)>(|)"},
      {"an empty space-preserving text element",
       fx::p(fx::r("{客户") + fx::kLinkOpen + "<w:r><w:t xml:space=\"preserve\"></w:t></w:r>" + fx::kLinkClose +
             fx::r("名称}")),
       {{"客户名称", "V"}},
       "(|V)H<(|)>(|)"},
      {"a self-closed text element",
       fx::p(fx::r("{客户") + fx::kLinkOpen + "<w:r><w:t/></w:r>" + fx::kLinkClose + fx::r("名称}")),
       {{"客户名称", "V"}},
       "(|V)H<(|)>(|)"},
      {"a text element holding only a comment",
       fx::p(fx::r("{客户") + fx::kLinkOpen + "<w:r><w:t><!--x--></w:t></w:r>" + fx::kLinkClose + fx::r("名称}")),
       {{"客户名称", "V"}},
       "(|V)H<(|)>(|)"},
      {"the empty link just before the closing brace",
       fx::p(fx::r("{客户名称", "<w:b/>") + fx::kLinkOpen + fx::r("") + fx::kLinkClose + fx::r("}后")),
       {{"客户名称", "V"}},
       "(b|V)H<(|)>(|后)"},
      {"the empty link just after the opening brace",
       fx::p(fx::r("前{") + fx::kLinkOpen + fx::r("") + fx::kLinkClose + fx::r("客户名称}")),
       {{"客户名称", "V"}},
       "(|前V)H<(|)>(|)"},
      {"two empty links and empty text elements of the paragraph's own runs",
       fx::p(fx::r("{客") + fx::kLinkOpen + fx::r("") + fx::r("") + fx::kLinkClose + fx::r("") + fx::r("户") +
             fx::kLinkOpen + "<w:r><w:t/></w:r>" + fx::kLinkClose + fx::r("名称}")),
       {{"客户名称", "V"}},
       "(|V)H<(|)(|)>(|)(|)H<(|)>(|)"},
      {"a link of runs without text",
       fx::p(fx::r("{客户") + fx::kLinkOpen + "<w:r/><w:r>" + kPicture + "</w:r>" + fx::kLinkClose + fx::r("名称}")),
       {{"客户名称", "V"}},
       "(|V)H<(|)(|<drawing>)>(|)"},
      {"a link holding only a page break",
       fx::p(fx::r("{客户") + fx::kLinkOpen + "<w:r><w:br w:type=\"page\"/></w:r>" + fx::kLinkClose + fx::r("名称}")),
       {{"客户名称", "V"}},
       "(|V)H<(|<br page>)>(|)"},
      {"an empty link inside a marker within another link",
       fx::p(fx::kLinkOpen + fx::r("{客户") + fx::kLinkClose + fx::kLinkOpen + fx::r("") + fx::kLinkClose +
             fx::kLinkOpen + fx::r("名称}") + fx::kLinkClose),
       {{"客户名称", "V"}},
       "H<(|{客户)>H<(|)>H<(|名称})>"},
      {"characters of the marker in a link are still left",
       fx::p(fx::r("{客") + fx::kLinkOpen + fx::r("") + fx::kLinkClose + fx::kLinkOpen + fx::r("户") + fx::kLinkClose +
             fx::r("名称}")),
       {{"客户名称", "V"}},
       "(|{客)H<(|)>H<(|户)>(|名称})"},
  };
  expect_fills(cases);
}

// The entries left because their occurrences cross the boundary of a
// hyperlink are named by the fill, so that the command line can say so; an
// entry whose value brings back its own marker text was replaced all the same.
TEST(ReplaceHyperlinks, AFillNamesTheEntriesItLeftAcrossAHyperlinkBoundary) {
  struct Case {
    const char* what;
    std::string body;
    FieldValues values;
    std::vector<std::string> left;
  } cases[] = {
      {"a marker partly in a run, partly in a link",
       fx::p(fx::r("{客户") + fx::kLinkOpen + fx::r("名称}") + fx::kLinkClose),
       {{"客户名称", "V"}},
       {"客户名称"}},
      {"a marker around an empty link is replaced, not left",
       fx::p(fx::r("{客户") + fx::kLinkOpen + fx::r("") + fx::kLinkClose + fx::r("名称}")),
       {{"客户名称", "V"}},
       {}},
      {"a marker over two links",
       fx::p(fx::kLinkOpen + fx::r("{a") + fx::kLinkClose + fx::kLinkOpen + fx::r("}") + fx::kLinkClose),
       {{"a", "V"}},
       {"a"}},
      {"one occurrence replaced and another left in the same paragraph",
       fx::p(fx::r("{a}{") + fx::kLinkOpen + fx::r("a}") + fx::kLinkClose),
       {{"a", "V"}},
       {"a"}},
      {"a value holding its own marker text is no marker left", fx::p(fx::r("{a}")), {{"a", "[{a}]"}}, {}},
      {"named by the paragraph where first left, each once",
       fx::p(fx::r("{b") + fx::kLinkOpen + fx::r("}") + fx::kLinkClose) +
           fx::p(fx::r("{a") + fx::kLinkOpen + fx::r("}") + fx::kLinkClose) +
           fx::p(fx::r("{b") + fx::kLinkOpen + fx::r("}") + fx::kLinkClose) +
           fx::tbl({{fx::p(fx::r("{c") + fx::kLinkOpen + fx::r("}") + fx::kLinkClose)}}),
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}},
       {"b", "a", "c"}},
      {"entries of one paragraph in their own order",
       fx::p(fx::r("{b") + fx::kLinkOpen + fx::r("}") + fx::kLinkClose + fx::r("{a") + fx::kLinkOpen + fx::r("}") +
             fx::kLinkClose),
       {{"a", "1"}, {"b", "2"}},
       {"a", "b"}},
      {"a marker that an earlier value brings next to a link",
       fx::p(fx::r("{x}") + fx::kLinkOpen + fx::r("}") + fx::kLinkClose),
       {{"x", "{y"}, {"y", "V"}},
       {"y"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fx::write_docx(dir.file("t.docx"), c.body);
    quernly::PreparedTemplate prepared(dir.file("t.docx"));
    EXPECT_EQ(prepared.fill(c.values, dir.file("o.docx")), c.left) << c.what;
  }
}

TEST(ReplaceValues, WritesSafeXmlWhateverTheValueHolds) {
  // Leading and trailing white space (ideographic spaces too) is kept.
  EXPECT_EQ(fill_paragraph(fx::p(fx::r("{a}")), {{"a", "\u3000\u3000"}}), "(|\u3000\u3000)");
  // Forbidden control characters: vertical tab and form feed break the
  // line, the others are dropped; the copy still parses.
  // clang-format off
  EXPECT_EQ(fill_paragraph(fx::p(fx::r("{a}")), {{"a", std::string("1\x0b" "2\x0c" "3\x01\x1f" "4")}}),
            "(|1\\n2\\n34)");
  // clang-format on
  // Markup in a value is text, not XML.
  EXPECT_EQ(fill_paragraph(fx::p(fx::r("{a}")), {{"a", "<w:b/>&amp;"}}), "(|<w:b/>&amp;)");

  TempDir dir;
  fx::write_docx(dir.file("t.docx"), fx::p(fx::r("{a}")));
  quernly::replace_markers(dir.file("t.docx"), {{"a", " 前后 "}}, dir.file("o.docx"));
  const std::string xml = fx::read_entry(dir.file("o.docx"), "word/document.xml");
  EXPECT_NE(xml.find("<w:t xml:space=\"preserve\"> 前后 </w:t>"), std::string::npos) << xml;
}

TEST(ReplaceDocument, VisitsTablesMergedCellsOnceAndKeepsThePackage) {
  TempDir dir;
  const std::string body =
      fx::p(fx::r("{甲方}")) +
      fx::tbl({{"<w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr>" + fx::p(fx::r("{合并}"))},
               {"<w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr>" + fx::p(fx::r("{甲方}")), fx::p(fx::r("x"))},
               {"<w:tcPr><w:vMerge/></w:tcPr>" + fx::p(""), fx::p(fx::r("y"))}}) +
      fx::p(fx::r("尾"));
  auto parts = fx::package_parts(fx::document_xml(body));
  parts.push_back({"word/media/image1.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'p'), true});
  parts.push_back({"word/header1.xml",
                   "<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/"
                   "2006/main\"><w:p><w:r><w:t>{甲方}</w:t></w:r></w:p></w:hdr>"});
  fx::write_package(dir.file("t.docx"), parts);
  const auto before = fx::read_package(dir.file("t.docx"));

  quernly::replace_markers(dir.file("t.docx"), {{"甲方", "东方"}, {"合并", "值"}}, dir.file("o.docx"));

  const auto after = fx::read_package(dir.file("o.docx"));
  expect_copied_unchanged(before, after);
  EXPECT_EQ(quernly::get_marker_counts(dir.file("o.docx")).size(), 0u);
  const std::string xml = fx::read_entry(dir.file("o.docx"), "word/document.xml");
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", 0), 0u);
  quernly::docx::Document doc(xml);
  std::vector<std::string> texts;
  for (auto p : doc.paragraphs()) texts.push_back(doc.paragraph_text(p));
  EXPECT_EQ(texts, (std::vector<std::string>{"东方", "尾", "值", "东方", "x", "", "y"}));
  // The header is not the body: left as it was.
  EXPECT_NE(fx::read_entry(dir.file("o.docx"), "word/header1.xml").find("{甲方}"), std::string::npos);
  // The template itself is untouched.
  EXPECT_EQ(fx::read_package(dir.file("t.docx"))[2].data, before[2].data);
}

TEST(ReplaceChecks, RunInOrderWithExactMessages) {
  TempDir dir;
  fx::write_docx(dir.file("t.docx"), fx::p(fx::r("{a}")));

  auto e = capture([&] { quernly::replace_markers(dir.file("x.doc"), {}, dir.file("o.docx")); });
  EXPECT_EQ(e.kind(), ErrorKind::NotFound);
  EXPECT_STREQ(e.what(), ("模板文件不存在: " + dir.file("x.doc")).c_str());

  std::ofstream(dir.file("r.Doc")) << "x";
  e = capture([&] { quernly::replace_markers(dir.file("r.Doc"), {}, dir.file("o.docx")); });
  EXPECT_EQ(e.kind(), ErrorKind::Value);
  EXPECT_STREQ(e.what(), "仅支持 .docx 格式，不支持 .Doc");

  std::filesystem::create_symlink(dir.file("loop.docx"), dir.file("loop.docx"));
  e = capture([&] { quernly::replace_markers(dir.file("loop.docx"), {}, dir.file("o.docx")); });
  EXPECT_EQ(e.kind(), ErrorKind::General);
  EXPECT_EQ(std::string(e.what()), "符号链接形成循环: " + dir.file("loop.docx"));

  // A folder is named as such before its name is judged.
  std::filesystem::create_directory(dir.file("folder.doc"));
  e = capture([&] { quernly::replace_markers(dir.file("folder.doc"), {}, dir.file("o.docx")); });
  EXPECT_EQ(e.kind(), ErrorKind::Value);
  EXPECT_EQ(std::string(e.what()), "是文件夹，不是普通文件: " + dir.file("folder.doc"));

  {
    fx::write_docx(dir.file("held.docx"), fx::p(fx::r("{a}")));
    fx::LockHolder holder(dir.file("held.docx"), fx::Lock::FlockExclusive);
    ASSERT_TRUE(holder.held());
    e = capture([&] { quernly::replace_markers(dir.file("held.docx"), {}, dir.file("o.docx")); });
    EXPECT_EQ(e.kind(), ErrorKind::Permission);
    EXPECT_STREQ(e.what(), "模板文件被占用: held.docx 请关闭后再试，本软件绝不影响您正在使用的文档！");
  }

  // The output's checks: a folder there (also through a link), then a file
  // another program holds.
  std::filesystem::create_directory(dir.file("out.docx"));
  std::filesystem::create_directory_symlink(dir.file("out.docx"), dir.file("out-link.docx"));
  for (const auto* name : {"out.docx", "out-link.docx"}) {
    SCOPED_TRACE(name);
    e = capture([&] { quernly::replace_markers(dir.file("t.docx"), {}, dir.file(name)); });
    EXPECT_EQ(e.kind(), ErrorKind::Value);
    EXPECT_EQ(std::string(e.what()), "输出文件是文件夹，不是普通文件: " + dir.file(name));
  }
  {
    fx::write_docx(dir.file("held-out.docx"), fx::p(fx::r("old")));
    fx::LockHolder holder(dir.file("held-out.docx"), fx::Lock::FlockExclusive);
    ASSERT_TRUE(holder.held());
    e = capture([&] { quernly::replace_markers(dir.file("t.docx"), {}, dir.file("held-out.docx")); });
    EXPECT_EQ(e.kind(), ErrorKind::Permission);
    EXPECT_STREQ(e.what(), "输出文件已被占用: held-out.docx 请关闭后再试，本软件绝不影响您正在使用的文档！");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("out.docx")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("o.docx")));

  // The output folder cannot be made where a file stands: the system's text.
  std::ofstream(dir.file("plainfile")) << "x";
  e = capture([&] { quernly::replace_markers(dir.file("t.docx"), {}, dir.file("plainfile/sub/o.docx")); });
  EXPECT_NE(std::string(e.what()).find(dir.file("plainfile/sub")), std::string::npos) << e.what();
  EXPECT_EQ(std::string(e.what()).find("处理文档失败"), std::string::npos) << e.what();
}

// A copy is written only where nothing stands or a regular file does,
// directly or at the end of links. A device, a FIFO or a socket there is
// refused before anything is written, in the words used for a folder; the
// node stays as it was, and a FIFO is never opened, so the fill cannot wait
// on it.
TEST(ReplaceChecks, AnOutputThatIsNoRegularFileIsRefusedAndStays) {
  for (const fx::Node kind : {fx::Node::Fifo, fx::Node::Socket, fx::Node::Device}) {
    SCOPED_TRACE(fx::node_name(kind));
    if (!fx::can_make_node(kind)) continue;  // a device needs the superuser
    TempDir dir;
    fx::write_docx(dir.file("t.docx"), fx::p(fx::r("{a}")));
    ASSERT_TRUE(fx::make_node(dir.file("node"), kind));
    std::filesystem::create_symlink("node", dir.file("out.docx"));
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_symlink("../out.docx", dir.file("sub/o.docx"));
    for (const auto* name : {"node", "out.docx", "sub/o.docx"}) {
      SCOPED_TRACE(name);
      const std::string path = dir.file(name);
      auto e = capture([&] { quernly::replace_markers(dir.file("t.docx"), {{"a", "x"}}, path); });
      EXPECT_EQ(e.kind(), ErrorKind::Value);
      EXPECT_EQ(std::string(e.what()), "输出文件不是普通文件: " + path);
      // The command line's way, the template read once: refused alike, and
      // the document can still be saved elsewhere.
      quernly::PreparedTemplate prepared(dir.file("t.docx"));
      e = capture([&] { prepared.fill({{"a", "x"}}, path); });
      EXPECT_EQ(std::string(e.what()), "输出文件不是普通文件: " + path);
      prepared.fill({{"a", "x"}}, dir.file("elsewhere.docx"));
      EXPECT_TRUE(fx::is_node(dir.file("node"), kind));
      EXPECT_EQ(fx::entries_of(dir.path()),
                (std::vector<std::string>{"elsewhere.docx", "node", "out.docx", "sub", "t.docx"}));
      EXPECT_EQ(fx::entries_of(dir.file("sub")), std::vector<std::string>{"o.docx"});
      std::filesystem::remove(dir.file("elsewhere.docx"));
    }
  }
}
// An output the user may not write (read-only, or unreadable as well) is
// refused, with the system's reason, and stays as it was: the copy would
// take its place by a rename, which needs only the folder's right. Not as
// held by another program: none holds it. Permissions do not bind the
// superuser, so then the fill runs as the user nobody in a child process.
TEST(ReplaceChecks, AnOutputTheUserMayNotWriteIsRefusedAndStays) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  fx::write_docx(dir.file("t.docx"), fx::p(fx::r("{a}")));
  for (const mode_t mode : {mode_t{0444}, mode_t{0}}) {
    SCOPED_TRACE(mode);
    const std::string out = dir.file("o.docx");
    fx::write_bytes(out, "旧的副本");
    ASSERT_EQ(::chmod(out.c_str(), mode), 0);
    // 0: refused as expected; 1: written; 2: another kind or text.
    EXPECT_EQ(fx::as_unprivileged_user([&] {
                try {
                  quernly::replace_markers(dir.file("t.docx"), {{"a", "x"}}, out);
                } catch (const EngineError& e) {
                  if (e.kind() == ErrorKind::Permission && e.what() == "无法写入文件: " + out + ": Permission denied") {
                    return 0;
                  }
                  std::fprintf(stderr, "got: %s\n", e.what());
                  return 2;
                }
                return 1;
              }),
              0);
    ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
    EXPECT_EQ(fx::read_bytes(out), "旧的副本");
    std::filesystem::remove(out);
  }
}

TEST(ReplaceOutput, CreatesFoldersReplacesFilesAndNeverLeavesADamagedCopy) {
  TempDir dir;
  fx::write_docx(dir.file("t.docx"), fx::p(fx::r("{a}")));

  // Missing folders are created; any output extension is fine.
  quernly::replace_markers(dir.file("t.docx"), {{"a", "1"}}, dir.file("x/y/z/out.bin"));
  EXPECT_EQ(quernly::get_marker_counts(dir.file("t.docx")).size(), 1u);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("x/y/z/out.bin")));

  // An output path without folders goes to the working folder.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  quernly::replace_markers("t.docx", {{"a", "2"}}, "plain.docx");
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("plain.docx")));

  // An existing output is replaced and keeps its permission bits.
  std::ofstream(dir.file("o.docx")) << "old";
  ::chmod(dir.file("o.docx").c_str(), 0640);
  quernly::replace_markers(dir.file("t.docx"), {{"a", "3"}}, dir.file("o.docx"));
  struct stat st {};
  ::stat(dir.file("o.docx").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  quernly::docx::Document doc(fx::read_entry(dir.file("o.docx"), "word/document.xml"));
  EXPECT_EQ(doc.paragraph_text(doc.paragraphs().at(0)), "3");

  // A template that is no package fails after the folder was made, and the
  // good copy already at the output path stays as it was.
  std::ofstream(dir.file("bad.docx")) << "not a zip";
  const auto good = fx::read_package(dir.file("o.docx"));
  const auto e = capture([&] { quernly::replace_markers(dir.file("bad.docx"), {}, dir.file("o.docx")); });
  EXPECT_EQ(e.kind(), ErrorKind::General);
  EXPECT_EQ(std::string(e.what()).rfind("处理文档失败: ", 0), 0u) << e.what();
  EXPECT_EQ(fx::read_package(dir.file("o.docx"))[2].data, good[2].data);
  const auto e2 = capture([&] { quernly::replace_markers(dir.file("bad.docx"), {}, dir.file("new/o.docx")); });
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("new")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("new/o.docx")));

  // No temporary file is left behind, after success or failure.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// What a fill writes reads back: a copy whose main part the reader would
// refuse as too large to parse is not written, and the fill says why. Here
// the value brings 2.2 million '{' into the copy, each of which the reader
// counts as a possible marker; with a tenth of them the copy is written and
// reads back.
TEST(ReplaceOutput, WritesNoCopyThatCouldNotBeReadBack) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 2200; ++i) text += "{a}";
  fx::write_docx(dir.file("t.docx"), fx::p(fx::r(text)));
  struct Case {
    std::size_t braces;
    bool written;
  } cases[] = {{100, true}, {1000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.braces);
    const FieldValues values{{"a", std::string(c.braces, '{')}};
    const std::string out = dir.file("out.docx");
    if (c.written) {
      quernly::replace_markers(dir.file("t.docx"), values, out);
      EXPECT_TRUE(quernly::get_marker_counts(out).empty());
      std::filesystem::remove(out);
      continue;
    }
    const auto e = capture([&] { quernly::replace_markers(dir.file("t.docx"), values, out); });
    EXPECT_EQ(e.kind(), ErrorKind::General);
    EXPECT_EQ(std::string(e.what()), kTooLargeToReadBack);
    EXPECT_EQ(fx::entries_of(dir.path()), std::vector<std::string>{"t.docx"});
    quernly::PreparedTemplate prepared(dir.file("t.docx"));
    EXPECT_EQ(std::string(capture([&] { prepared.fill(values, out); }).what()), e.what());
    EXPECT_EQ(fx::entries_of(dir.path()), std::vector<std::string>{"t.docx"});
  }
}

// A fill whose values make the main part too large to read back stops as soon
// as its text shows it, before it builds that text: here {a} 200,000 times in
// one run, given a value of 5,000 characters, would make a gigabyte of text.
// The fill runs with the address space limited to 160 MB more than the
// process takes before it, in a child; skipped under sanitizers, whose
// allocators map memory of their own.
TEST(ReplaceOutput, AFillStopsBeforeItBuildsATextTooLargeToReadBack) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's allocator maps memory of its own";
  TempDir dir;
  std::string text;
  for (int i = 0; i < 200'000; ++i) text += "{a}";
  fx::write_docx(dir.file("t.docx"), fx::p(fx::r(text)));
  text = {};
  const FieldValues values{{"a", std::string(5000, 'x')}};
  const std::string out = dir.file("out.docx");
  const auto status = fx::run_in_child(
      [&] {
        limit_address_space(160 << 20);
        try {
          quernly::replace_markers(dir.file("t.docx"), values, out);
        } catch (const EngineError& e) {
          if (std::string(e.what()) != kTooLargeToReadBack) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
          }
          quernly::PreparedTemplate prepared(dir.file("t.docx"));
          const auto again = capture([&] { prepared.fill(values, out); });
          return std::string(again.what()) == kTooLargeToReadBack ? 0 : 3;
        }
        return 1;
      },
      std::chrono::seconds(60));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fx::entries_of(dir.path()), std::vector<std::string>{"t.docx"});
}

namespace {

// Fills `body` with `values` in a child whose address space is limited to
// 160 MB more than the process takes before it: the fill is refused with
// `refusal` and writes nothing.
void expect_refused_in_little_memory(const std::string& body, const FieldValues& values, const std::string& refusal) {
  TempDir dir;
  fx::write_docx(dir.file("t.docx"), body);
  const auto status = fx::run_in_child(
      [&] {
        limit_address_space(160 << 20);
        const auto refused = capture([&] { quernly::replace_markers(dir.file("t.docx"), values, dir.file("o.docx")); });
        if (std::string(refused.what()) == refusal) return 0;
        std::fprintf(stderr, "%s\n", refused.what());
        return 1;
      },
      std::chrono::seconds(60));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fx::entries_of(dir.path()), std::vector<std::string>{"t.docx"});
}

}  // namespace

// Values made of other fields' markers, which a later field takes out again,
// build far more text on the way than the copy holds. Such a fill stops
// before it builds what passes its bounds, with its own message, and writes
// nothing: {a} 2,000 times, given {b} 200,000 times and {b} empty, in one
// paragraph (60 MB of text for each {a}: memory) and in 2,000 paragraphs
// (400 million occurrences of {b}: work); and two levels of 300. Each runs
// in a child with the address space limited to 160 MB more than the process
// takes before it; skipped under sanitizers, whose allocators map memory of
// their own.
TEST(ReplaceOutput, AFillWhoseValuesExpandIntoLaterMarkersStopsBeforeItBuildsThem) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's allocator maps memory of its own";
  const auto markers = [](const std::string& marker, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += marker;
    return text;
  };
  const FieldValues one_level{{"a", markers("{b}", 200'000)}, {"b", ""}};
  const FieldValues two_levels{{"a", markers("{b}", 300)}, {"b", markers("{c}", 300)}, {"c", ""}};
  const std::string one_paragraph = fx::p(fx::r(markers("{a}", 2'000)));
  std::string paragraphs;
  for (int i = 0; i < 2'000; ++i) paragraphs += fx::p(fx::r("{a}"));
  const std::string grows = std::string("处理文档失败: ") + quernly::fill_grows_too_large().what();
  const std::string too_often =
      std::string("处理文档失败: ") + quernly::fill_replaces_too_often(quernly::kFillWorkLimit.occurrences).what();
  struct Case {
    const char* what;
    const std::string& body;
    const FieldValues& values;
    const std::string& refusal;
  } cases[] = {
      {"one level in one paragraph", one_paragraph, one_level, grows},
      {"one level in 2,000 paragraphs", paragraphs, one_level, too_often},
      {"two levels in one paragraph", one_paragraph, two_levels, grows},
      {"two levels in 2,000 paragraphs", paragraphs, two_levels, too_often},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused_in_little_memory(c.body, c.values, c.refusal);
  }
}

// Tabs, line feeds and '{' that values bring in count whatever the field
// names hold: {a} given {b} 200,000 times, {b} given 100 tabs between braces
// and the field of those 100 tabs empty (20 million tab elements on the way);
// the same with 100 line feeds, {b} 50,000 times; {b} given 100 tabs that
// stay, beside an unrelated field whose name holds a tab; {b} 100,000 times
// given 100 '{' and a '}', taken out by the field whose name is 99 '{' (10
// million '{' on the way); {b} given "{}" 50 times, which stay. And a value
// of 60 MB whose '{' close no marker, beside a field that takes text out of
// another paragraph: the copy itself is too large. Each is refused before it
// builds what passes the bound, naming the part on the way or the copy, in a
// child with the address space limited to 160 MB more than the process takes
// before it; skipped under sanitizers, whose allocators map memory of their
// own.
TEST(ReplaceOutput, TabsLineFeedsAndBracesCountWhateverTheFieldNamesHold) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's allocator maps memory of its own";
  const auto repeated = [](const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
  };
  const std::string tabs(100, '\t');
  const std::string feeds(100, '\n');
  const std::string names(100, 'L');
  const std::string grows = std::string("处理文档失败: ") + quernly::fill_grows_too_large().what();
  const std::string one = fx::p(fx::r("{a}"));
  struct Case {
    const char* what;
    std::string body;
    FieldValues values;
    const std::string& refusal;
  } cases[] = {
      {"tabs taken out by the field of those tabs",
       one,
       {{"a", repeated("{b}", 200'000)}, {"b", "{" + tabs + "}"}, {tabs, ""}},
       grows},
      {"line feeds taken out by the field of those line feeds",
       one,
       {{"a", repeated("{b}", 50'000)}, {"b", "{" + feeds + "}"}, {feeds, ""}},
       grows},
      {"tabs that stay, beside a field whose name holds a tab",
       one,
       {{"a", repeated("{b}", 200'000)}, {"b", tabs}, {"zz\tzz", ""}},
       kTooLargeToReadBack},
      {"'{' taken out again",
       one,
       {{"a", repeated("{b}", 100'000)}, {"b", std::string(100, '{') + "}"}, {std::string(99, '{'), ""}},
       grows},
      {"'{' that stay", one, {{"a", repeated("{b}", 200'000)}, {"b", repeated("{}", 50)}}, kTooLargeToReadBack},
      {"a value whose '{' close no marker, beside a field that takes text out",
       one + fx::p(fx::r("{" + names + "}")),
       {{"a", repeated("{" + std::string(99, 'y'), 600'000)}, {names, ""}},
       kTooLargeToReadBack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused_in_little_memory(c.body, c.values, c.refusal);
  }
}

// A paragraph's text that a value made large on the way gives its room back
// once the paragraph is filled: {a} in 400 paragraphs, each given one marker
// of 250,000 characters that the next field takes out again, is written in a
// child whose address space allows 64 MB more than the process takes before
// it (the texts kept at their largest would take 100 MB). Skipped under
// sanitizers, whose allocators map memory of their own.
TEST(ReplaceOutput, TextsMadeLargeOnTheWayGiveTheirRoomBack) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's allocator maps memory of its own";
  TempDir dir;
  std::string body;
  for (int i = 0; i < 400; ++i) body += fx::p(fx::r("{a}"));
  fx::write_docx(dir.file("t.docx"), body);
  const std::string name(250'000, 'b');
  const FieldValues values{{"a", "{" + name + "}"}, {name, "值"}};
  const auto status = fx::run_in_child(
      [&] {
        limit_address_space(64 << 20);
        quernly::replace_markers(dir.file("t.docx"), values, dir.file("o.docx"));
        return 0;
      },
      std::chrono::seconds(60));
  ASSERT_EQ(status, 0);
  quernly::docx::Document doc(fx::read_entry(dir.file("o.docx"), "word/document.xml"));
  for (const auto& paragraph : doc.paragraphs()) EXPECT_EQ(doc.paragraph_text(paragraph), "值");
}

// The order holds however many markers there are: a value that makes a
// later field's marker is filled by that field, in every paragraph.
TEST(ReplaceOutput, AValueMakingALaterMarkerIsFilledByItEverywhere) {
  TempDir dir;
  std::string one_paragraph;
  std::string paragraphs;
  for (int i = 0; i < 2'000; ++i) {
    one_paragraph += "{a}";
    paragraphs += fx::p(fx::r("{a}"));
  }
  for (const auto& [what, body, expected] :
       {std::tuple{"one paragraph", fx::p(fx::r(one_paragraph)), std::vector<std::string>{std::string(2'000, 'x')}},
        std::tuple{"2,000 paragraphs", paragraphs, std::vector<std::string>(2'000, "x")}}) {
    SCOPED_TRACE(what);
    fx::write_docx(dir.file("t.docx"), body);
    quernly::replace_markers(dir.file("t.docx"), {{"a", "{b}"}, {"b", "x"}}, dir.file("o.docx"));
    quernly::docx::Document doc(fx::read_entry(dir.file("o.docx"), "word/document.xml"));
    std::vector<std::string> texts;
    for (const auto& paragraph : doc.paragraphs()) texts.push_back(doc.paragraph_text(paragraph));
    EXPECT_EQ(texts, expected);
  }
}

// The early stop refuses only copies that reading back would refuse: a text
// of one paragraph just under the reader's bound is written and reads back,
// one just over it is refused.
TEST(ReplaceOutput, AFillJustUnderTheReadersBoundIsWritten) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 6660; ++i) text += "{a}";
  fx::write_docx(dir.file("t.docx"), fx::p(fx::r(text)));
  struct Case {
    std::size_t length;  // of the value
    bool written;
  } cases[] = {{8900, true}, {9000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const FieldValues values{{"a", std::string(c.length, 'x')}};
    const std::string out = dir.file("out.docx");
    if (!c.written) {
      EXPECT_EQ(std::string(capture([&] { quernly::replace_markers(dir.file("t.docx"), values, out); }).what()),
                kTooLargeToReadBack);
      EXPECT_EQ(fx::entries_of(dir.path()), std::vector<std::string>{"t.docx"});
      continue;
    }
    quernly::replace_markers(dir.file("t.docx"), values, out);
    EXPECT_TRUE(quernly::get_marker_counts(out).empty());
    EXPECT_GT(std::filesystem::file_size(out), 0u);
    std::filesystem::remove(out);
  }
}

// A copy that cannot be written whole (here a file size limit stops it) fails
// with the system's reason, and neither the copy nor its temporary file is
// left; the copy is written as it is made, so the limit stops it half-way.
TEST(ReplaceOutput, ACopyThatCannotBeWrittenFailsWithTheSystemsReason) {
  TempDir dir;
  auto parts = fx::package_parts(fx::document_xml(fx::p(fx::r("{a}"))));
  std::string noise(std::size_t{4} << 20, '\0');
  unsigned seed = 1;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  parts.push_back({"word/media/noise.bin", noise, true});
  fx::write_package(dir.file("t.docx"), parts);
  const std::string out = dir.file("out.docx");
  const auto status = fx::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      quernly::replace_markers(dir.file("t.docx"), {{"a", "1"}}, out);
    } catch (const EngineError& e) {
      return std::string(e.what()) == "处理文档失败: 无法写入文件: " + out + ": File too large" ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fx::entries_of(dir.path()), std::vector<std::string>{"t.docx"});
}

// The window fills through replace_markers: a template named with 80 Chinese
// characters is filled into its copy of 252 bytes, over an earlier copy too,
// and a copy name of 256 bytes fails with the system's reason, leaving the
// output folder as it was.
TEST(ReplaceOutput, ACopyWhoseNameFitsTheFileSystemIsWrittenAndALongerOneFailsWithTheSystemsReason) {
  TempDir dir;
  std::string stem;
  for (int i = 0; i < 80; ++i) stem += "合";
  const std::string template_path = dir.file(stem + ".docx");
  fx::write_package(template_path, fx::package_parts(fx::document_xml(fx::p(fx::r("{a}")))));
  std::filesystem::create_directory(dir.file("output"));
  const std::string copy = dir.file("output/" + stem + "_output.docx");
  for (const char* value : {"1", "2"}) {
    quernly::replace_markers(template_path, {{"a", value}}, copy);
    quernly::docx::Document doc(fx::read_entry(copy, "word/document.xml"));
    EXPECT_EQ(doc.paragraph_text(doc.paragraphs().at(0)), value);
  }
  const std::string too_long_name = stem + "1234_output.docx";
  ASSERT_EQ(too_long_name.size(), 256u);
  const std::string too_long = dir.file("output/" + too_long_name);
  const auto e = capture([&] { quernly::replace_markers(template_path, {{"a", "3"}}, too_long); });
  EXPECT_EQ(e.kind(), ErrorKind::General);
  EXPECT_EQ(std::string(e.what()), "处理文档失败: 无法写入文件: " + too_long + ": File name too long");
  EXPECT_EQ(fx::entries_of(dir.file("output")), std::vector<std::string>{stem + "_output.docx"});
}

// The copy goes into its temporary file as it is made: a fill needs memory for
// the template and its main part, not for a second copy of the package. A
// template of 64 MB (a video stored in it) is filled with the address space
// limited to 40 MB more than the process and the template take; holding the
// copy would need 64 MB more. Run in a child; skipped under sanitizers, whose
// allocators map memory of their own.
TEST(ReplaceOutput, TheCopyIsWrittenAsItIsMadeNotHeldInMemory) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's allocator maps memory of its own";
  TempDir dir;
  constexpr std::size_t kVideo = std::size_t{64} << 20;
  auto parts = fx::package_parts(fx::document_xml(fx::p(fx::r("{a}"))));
  std::string video(kVideo, '\0');
  unsigned seed = 7;
  for (char& c : video) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  parts.push_back({"word/media/video.bin", video, true});
  fx::write_package(dir.file("t.docx"), parts);
  video = {};
  parts.clear();
  const std::string out = dir.file("out.docx");
  const auto status = fx::run_in_child(
      [&] {
        limit_address_space(kVideo + (40 << 20));
        try {
          quernly::replace_markers(dir.file("t.docx"), {{"a", "1"}}, out);
        } catch (const EngineError&) {
          return 1;
        }
        return 0;
      },
      std::chrono::seconds(30));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fx::read_entry(out, "word/media/video.bin").size(), kVideo);
}

// A template read once, counted and then filled (the command line's batch):
// the same counts, the same copy and the same messages as get_marker_counts
// followed by replace_markers.
TEST(PreparedTemplate, CountsAndFillsLikeTheTwoCallsWithTheirMessages) {
  TempDir dir;
  const std::string body = fx::p(fx::r("{甲方}与{乙", "<w:b/>") + fx::r("方}，再次{甲方}")) +
                           fx::tbl({{fx::p(fx::r("{金额}")), fx::p(fx::r("{a}{a}"))}}) + fx::p(fx::r("{未给}"));
  fx::write_docx(dir.file("t.docx"), body);
  const FieldValues values{{"甲方", "东方"}, {"乙方", "{a}"}, {"a", "x\ty"}, {"金额", " 1 "}};

  quernly::PreparedTemplate prepared(dir.file("t.docx"));
  EXPECT_EQ(prepared.marker_counts(), quernly::get_marker_counts(dir.file("t.docx")));
  EXPECT_EQ(prepared.marker_counts().keys(), (std::vector<std::string>{"甲方", "乙方", "未给", "金额", "a"}));
  prepared.fill(values, dir.file("once/o.docx"));
  quernly::replace_markers(dir.file("t.docx"), values, dir.file("twice.docx"));
  EXPECT_EQ(fx::read_entry(dir.file("once/o.docx"), "word/document.xml"),
            fx::read_entry(dir.file("twice.docx"), "word/document.xml"));
  // A document is filled once: its parsed form has been changed.
  EXPECT_THROW(prepared.fill(values, dir.file("again.docx")), std::logic_error);
  EXPECT_FALSE(std::filesystem::exists(dir.file("again.docx")));

  // Reading fails with the counting messages.
  auto e = capture([&] { quernly::PreparedTemplate p(dir.file("x.doc")); });
  EXPECT_STREQ(e.what(), ("文件不存在: " + dir.file("x.doc")).c_str());
  std::filesystem::create_directory(dir.file("folder.docx"));
  e = capture([&] { quernly::PreparedTemplate p(dir.file("folder.docx")); });
  EXPECT_EQ(std::string(e.what()), "是文件夹，不是普通文件: " + dir.file("folder.docx"));
  std::ofstream(dir.file("bad.docx")) << "not a zip";
  e = capture([&] { quernly::PreparedTemplate p(dir.file("bad.docx")); });
  EXPECT_EQ(std::string(e.what()).rfind("读取文档失败: ", 0), 0u) << e.what();

  // Filling fails with the filling messages, before anything is written.
  std::filesystem::create_directory(dir.file("out.docx"));
  quernly::PreparedTemplate second(dir.file("t.docx"));
  e = capture([&] { second.fill(values, dir.file("out.docx")); });
  EXPECT_EQ(e.kind(), ErrorKind::Value);
  EXPECT_EQ(std::string(e.what()), "输出文件是文件夹，不是普通文件: " + dir.file("out.docx"));
  // A refused output leaves the document unfilled: it can still be saved.
  second.fill(values, dir.file("later.docx"));
  EXPECT_EQ(fx::read_entry(dir.file("later.docx"), "word/document.xml"),
            fx::read_entry(dir.file("twice.docx"), "word/document.xml"));
}

TEST(ReplaceEncodings, WritesUtf8UnderADeclarationThatSaysSo) {
  struct Case {
    const char* what;
    std::string text;  // the run's text in the template
    const char* label;
    const char* encoding;
    std::string bom;
    FieldValues values;
    std::string expected;
  } cases[] = {
      {"UTF-16 little-endian with BOM",
       "{甲方}：café",
       "UTF-16",
       "UTF-16LE",
       "\xFF\xFE",
       {{"甲方", "东方贸易"}},
       "东方贸易：café"},
      {"UTF-16 big-endian without BOM",
       "{甲方}：café",
       "UTF-16",
       "UTF-16BE",
       "",
       {{"甲方", "东方贸易"}},
       "东方贸易：café"},
      {"UTF-16 with no encoding declared",
       "{甲方}：café",
       "",
       "UTF-16LE",
       "\xFF\xFE",
       {{"甲方", "东方"}},
       "东方：café"},
      {"ISO-8859-1: accents stay, a value beyond Latin-1 fits",
       "Café {nom} à Zürich",
       "ISO-8859-1",
       "ISO-8859-1",
       "",
       {{"nom", "东方 Müller"}},
       "Café 东方 Müller à Zürich"},
      {"windows-1252",
       "„{nom}“ kostet 5 €",
       "windows-1252",
       "WINDOWS-1252",
       "",
       {{"nom", "Größe"}},
       "„Größe“ kostet 5 €"},
      {"GBK", "甲方：{甲方}", "GBK", "GBK", "", {{"甲方", "東方 café"}}, "甲方：東方 café"},
      {"UTF-8 with BOM", "{甲方}：café", "UTF-8", "UTF-8", "\xEF\xBB\xBF", {{"甲方", "东方"}}, "东方：café"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string xml = fx::document_xml(fx::p(fx::r(c.text)));
    fx::write_package(dir.file("t.docx"), fx::package_parts(fx::encode_part(xml, c.label, c.encoding, c.bom)));
    quernly::replace_markers(dir.file("t.docx"), c.values, dir.file("o.docx"));
    const std::string out = fx::read_entry(dir.file("o.docx"), "word/document.xml");
    const std::string declaration =
        std::string("<?xml version=\"1.0\"") + (*c.label ? " encoding=\"UTF-8\"" : "") + " standalone=\"yes\"?>";
    EXPECT_EQ(out.rfind(declaration, 0), 0u) << c.what << ": " << out.substr(0, 80);
    quernly::docx::Document doc(out);
    EXPECT_EQ(doc.paragraph_text(doc.paragraphs().at(0)), c.expected) << c.what;
    // Apart from the declaration and the value, the template's part as it
    // reads in UTF-8.
    std::string expected = declaration + xml.substr(xml.find("<w:document"));
    expected.replace(expected.find(c.text), c.text.size(), c.expected);
    EXPECT_EQ(out, expected) << c.what;
  }
}

TEST(ReplaceEncodings, RefusesATemplateWhoseTextItCannotDecodeAndWritesNothing) {
  const std::string xml = fx::document_xml(fx::p(fx::r("{甲方}：东方")));
  auto with_bytes = [](std::string bytes, std::string_view before, std::string_view inserted) {
    return bytes.insert(bytes.find(before), inserted);
  };
  struct Case {
    const char* what;
    std::string part;
    const char* mentions;
  } cases[] = {
      {"UTF-16 declared over 8-bit bytes", fx::encode_part(xml, "UTF-16", "UTF-8"), "UTF-16"},
      {"UTF-32 declared over 8-bit bytes", fx::encode_part(xml, "UTF-32", "UTF-8"), "UTF-32"},
      {"an encoding without a converter", fx::encode_part(xml, "x-no-such-charset", "UTF-8"), "x-no-such-charset"},
      {"ASCII declared over bytes above 127", fx::encode_part(xml, "US-ASCII", "UTF-8"), "US-ASCII"},
      {"GBK with a lead byte that has no valid trail byte",
       with_bytes(fx::encode_part(xml, "GBK", "GBK"), "</w:t>", "\x81 "), "GBK"},
      {"a declared name carrying converter options",
       with_bytes(fx::encode_part(xml, "GBK//IGNORE", "GBK"), "</w:t>", "\x81 "), "GBK//IGNORE"},
      {"UTF-16 cut inside a character", fx::encode_part(xml, "UTF-16", "UTF-16LE", "\xFF\xFE") + "<", "UTF-16"},
      {"UTF-16 with a lone surrogate",
       with_bytes(fx::encode_part(xml, "UTF-16", "UTF-16LE", "\xFF\xFE"), std::string("<\0/\0w\0:\0t\0", 10),
                  std::string("\0\xD8", 2)),
       "UTF-16"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    fx::write_package(dir.file("t.docx"), fx::package_parts(c.part));
    auto e = capture([&] { quernly::get_marker_counts(dir.file("t.docx")); });
    EXPECT_EQ(std::string(e.what()).rfind("读取文档失败: ", 0), 0u) << c.what << ": " << e.what();
    EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << c.what << ": " << e.what();
    e = capture([&] { quernly::replace_markers(dir.file("t.docx"), {{"甲方", "值"}}, dir.file("o.docx")); });
    EXPECT_EQ(e.kind(), ErrorKind::General) << c.what;
    EXPECT_EQ(std::string(e.what()).rfind("处理文档失败: ", 0), 0u) << c.what << ": " << e.what();
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.docx"))) << c.what;
  }
}

TEST(ReplaceDocument, FillsAMainPartWhoseElementsSitInTheDefaultNamespace) {
  const std::string ns = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><document xmlns=\"" + ns +
                          "\" xmlns:w=\"" + ns +
                          "\"><body><p><r><rPr><b/></rPr><t>{分</t><br w:type=\"page\"/><t>页}</t></r></p>"
                          "<p><r><t>{a}</t></r></p></body></document>";
  TempDir dir;
  fx::write_package(dir.file("t.docx"), fx::package_parts(xml));
  EXPECT_EQ(quernly::get_markers(dir.file("t.docx")), (std::vector<std::string>{"分页", "a"}));
  quernly::replace_markers(dir.file("t.docx"), {{"分页", "V"}, {"a", "x\ty"}}, dir.file("o.docx"));
  const std::string out = fx::read_entry(dir.file("o.docx"), "word/document.xml");
  // The page break stays; new elements take the document's own (empty) prefix.
  EXPECT_NE(out.find("<r><rPr><b/></rPr><t>V</t><br w:type=\"page\"/></r>"), std::string::npos) << out;
  EXPECT_NE(out.find("<r><t>x</t><tab/><t>y</t></r>"), std::string::npos) << out;
}

namespace {

// The parts of the package at `path`, each stored or deflated as it was.
std::vector<fx::Part> parts_of(const std::string& path) {
  std::vector<fx::Part> parts;
  for (auto& entry : fx::read_package(path)) {
    parts.push_back({entry.name, std::move(entry.data), entry.method == 0});
  }
  return parts;
}

}  // namespace

// Where the main part stands must not matter: many generators and re-zipping
// tools write it after every other part. Unchanged parts are copied as they
// are, in their order, whatever comes before or after the main part.
TEST(ReplacePackage, FillsWhereverTheMainPartStands) {
  const std::string xml = fx::document_xml(fx::p(fx::r("{甲方}")) + fx::p(fx::r("尾")));
  auto with_picture = fx::package_parts(xml);
  // A large part that is not the main part: the bytes on one side of the main
  // part far outweigh those on the other.
  std::string picture = std::string("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; picture.size() < 200000; ++i) picture += std::to_string(i * 7919 % 10007);
  with_picture.push_back({"word/media/image1.png", picture, true});
  const auto example = parts_of(QUERNLY_EXAMPLES "/购销合同.docx");
  // A letter written by another word processor (its main part in the middle,
  // [Content_Types].xml last, document properties and settings beside).
  const auto letter = parts_of(QUERNLY_TEST_DATA "/libreoffice-letter.docx");

  struct Case {
    std::string name;
    std::vector<fx::Part> parts;
  };
  std::vector<Case> cases;
  for (std::size_t at : {0, 1, 2}) {
    cases.push_back(
        {"three parts, main part at " + std::to_string(at), fx::with_main_part_at(fx::minimal_parts(xml), at)});
  }
  for (std::size_t at : {0, 3, 99}) {
    cases.push_back({"picture package, main part at " + std::to_string(at), fx::with_main_part_at(with_picture, at)});
  }
  cases.push_back({"example re-zipped with its main part last", fx::with_main_part_at(example, 99)});
  cases.push_back({"letter as written", letter});
  cases.push_back({"letter re-zipped with its main part last", fx::with_main_part_at(letter, 99)});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fx::write_package(dir.file("t.docx"), c.parts);
    const std::string template_bytes = fx::read_bytes(dir.file("t.docx"));
    const auto before = fx::read_package(dir.file("t.docx"));
    quernly::FieldValues values;
    for (const auto& name : quernly::get_markers(dir.file("t.docx"))) values.insert_or_assign(name, "值" + name);
    ASSERT_FALSE(values.empty());

    quernly::replace_markers(dir.file("t.docx"), values, dir.file("o.docx"));

    const auto after = fx::read_package(dir.file("o.docx"));
    expect_copied_unchanged(before, after);
    EXPECT_TRUE(quernly::get_marker_counts(dir.file("o.docx")).empty());
    const std::string filled = fx::read_entry(dir.file("o.docx"), "word/document.xml");
    EXPECT_NE(filled.find("值"), std::string::npos);
    EXPECT_EQ(fx::read_bytes(dir.file("t.docx")), template_bytes);
  }
}
