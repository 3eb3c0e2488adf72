// The order in which a field file's entries are replaced: entry by entry in
// the file's order, each on the paragraph as the earlier ones left it, so a
// value that brings in another entry's marker is replaced by a later entry
// and never by an earlier one. The fill tries on a paragraph only the entries
// whose markers it holds; these tests pin the order in the cases where that
// shortcut could go wrong, and compare it over generated documents with the
// plain fill that tries every entry on every paragraph.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "docx_fixture.h"
#include "test_support.h"
#include "utils/document_processor.h"
#include "utils/docx/document.h"
#include "utils/docx/memory_estimate.h"
#include "utils/docx/package.h"
#include "utils/marker_fill.h"
#include "utils/text_utils.h"

namespace fx = quernly::fixture;
using quernly::FieldValues;
using quernly::MarkerReplacement;
using quernly::docx::Document;

namespace {

// The texts of the paragraphs of a template filled with `values`.
std::vector<std::string> filled_texts(const std::string& body, const FieldValues& values) {
  fx::TempDir dir;
  fx::write_docx(dir.file("t.docx"), body);
  quernly::replace_markers(dir.file("t.docx"), values, dir.file("o.docx"));
  Document doc(fx::read_entry(dir.file("o.docx"), "word/document.xml"));
  std::vector<std::string> texts;
  for (const auto& paragraph : doc.paragraphs()) texts.push_back(doc.paragraph_text(paragraph));
  return texts;
}

std::string repeated(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

}  // namespace

TEST(FillOrder, AValueIsSeenByLaterEntriesOnlyWhereverItMakesAMarker) {
  struct Case {
    const char* what;
    std::string body;
    FieldValues values;
    std::vector<std::string> expected;
  } cases[] = {
      {"a value holding a later entry's marker", fx::p(fx::r("{a}")), {{"a", "{b}"}, {"b", "x"}}, {"x"}},
      {"a value holding an earlier entry's marker", fx::p(fx::r("{a}")), {{"b", "x"}, {"a", "{b}"}}, {"{b}"}},
      {"a value holding its own marker", fx::p(fx::r("{a}{a}")), {{"a", "[{a}]"}}, {"[{a}][{a}]"}},
      {"a chain through three entries", fx::p(fx::r("{a}")), {{"a", "{b}"}, {"b", "{c}"}, {"c", "终"}}, {"终"}},
      {"a chain that turns back stops", fx::p(fx::r("{a}")), {{"a", "{b}"}, {"b", "{a}"}}, {"{a}"}},
      {"a value completing a marker that starts before it",
       fx::p(fx::r("{长长的名{x}")),
       {{"x", "字}"}, {"长长的名字", "值"}},
       {"值"}},
      {"a value closing the longest marker with its first character",
       fx::p(fx::r("前{长名{x}")),
       {{"x", "}"}, {"长名", "值"}},
       {"前值"}},
      {"a value completing a marker that ends after it",
       fx::p(fx::r("{x}名字}")),
       {{"x", "{"}, {"名字", "值"}},
       {"值"}},
      {"a value holding the middle of a marker", fx::p(fx::r("{甲{x}方}")), {{"x", "乙"}, {"甲乙方", "值"}}, {"值"}},
      {"an empty value joining the two halves of a marker",
       fx::p(fx::r("{甲{x}方}")),
       {{"x", ""}, {"甲方", "值"}},
       {"值"}},
      {"a key whose marker is not there", fx::p(fx::r("{甲{x}方}")), {{"x}", ""}, {"甲方", "值"}}, {"{甲{x}方}"}},
      {"an empty value joining the halves, its own marker whole",
       fx::p(fx::r("{甲") + fx::r("{x}") + fx::r("方}")),
       {{"x", ""}, {"甲方", "值"}},
       {"值"}},
      {"an empty value joining the halves, the later entry first",
       fx::p(fx::r("{甲{x}方}")),
       {{"甲方", "值"}, {"x", ""}},
       {"{甲方}"}},
      {"a marker taken by an earlier entry is not there for a later one",
       fx::p(fx::r("{x}{y}")),
       {{"x", "1"}, {"x}{y", "Q"}, {"y", "2"}},
       {"12"}},
      {"the longer marker first", fx::p(fx::r("{x}{y}")), {{"x}{y", "Q"}, {"x", "1"}, {"y", "2"}}, {"Q"}},
      {"keys holding closing braces", fx::p(fx::r("{a}b}{a}")), {{"a}b", "1"}, {"a", "2"}}, {"12"}},
      {"the shorter key first", fx::p(fx::r("{a}b}{a}")), {{"a", "2"}, {"a}b", "1"}}, {"2b}2"}},
      {"the empty key, brought in by a value", fx::p(fx::r("{x}{}")), {{"x", "{}"}, {"", "空"}}, {"空空"}},
      {"a value with markers of earlier, later and its own entries",
       fx::p(fx::r("{b}")),
       {{"a", "A"}, {"b", "{a}{c}{b}"}, {"c", "{a}"}},
       {"{a}{a}{b}"}},
      {"an entry whose turn has passed in one paragraph still counts in the next",
       fx::p(fx::r("{a}")) + fx::p(fx::r("{b}")),
       {{"a", "{b}"}, {"b", "{a}"}},
       {"{a}", "{a}"}},
      {"markers made across runs and a hyperlink boundary",
       fx::p(fx::r("{x}") + fx::kLinkOpen + fx::r("{y}") + fx::kLinkClose + fx::r("{z}")),
       {{"z", "z}"}, {"y", "{w"}, {"x", "{w}"}, {"w", "W"}},
       {"W{wz}"}},
      {"many markers made by one value",
       fx::p(fx::r("{v}")),
       {{"v", "{a}{b}{a}{c}{b}"}, {"c", "3"}, {"b", "2"}, {"a", "1"}},
       {"12132"}},
      {"a marker made inside a table cell", fx::tbl({{fx::p(fx::r("{a}"))}}), {{"a", "{b}"}, {"b", "格"}}, {"格"}},
  };
  for (const auto& c : cases) EXPECT_EQ(filled_texts(c.body, c.values), c.expected) << c.what;
}

namespace {

// The plain fill: every entry, in order, is tried on every paragraph whose
// text holds its marker when its turn comes. `after_each` is called after
// every replacement.
std::vector<std::size_t> fill_entry_by_entry(Document& document, const std::vector<pugi::xml_node>& paragraphs,
                                             std::vector<std::string>& texts,
                                             const std::vector<MarkerReplacement>& entries,
                                             const std::function<void()>& after_each = {}) {
  std::vector<std::size_t> left;
  std::vector<bool> is_left(entries.size(), false);
  std::vector<std::size_t> braces;
  auto find_braces = [&braces](const std::string& text) {
    braces.clear();
    for (std::size_t pos = text.find('{'); pos != std::string::npos; pos = text.find('{', pos + 1)) {
      braces.push_back(pos);
    }
  };
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    std::string& text = texts[i];
    find_braces(text);
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const std::string& search = entries[e].search;
      if (braces.empty()) break;
      const bool present = std::any_of(braces.begin(), braces.end(),
                                       [&](std::size_t pos) { return text.compare(pos, search.size(), search) == 0; });
      if (!present) continue;
      const auto done = document.replace_in_paragraph(paragraphs[i], search, entries[e].value, &text);
      if (done.across_links > 0 && !is_left[e]) {
        is_left[e] = true;
        left.push_back(e);
      }
      if (after_each && done.replaced > 0) after_each();
      find_braces(text);
    }
  }
  return left;
}

// Random documents and field files made of few characters, so that markers,
// keys and values overlap, nest and make one another. With `rich_markup`,
// the paragraphs also hold markup of every kind a fill keeps or takes out:
// white space and comments between and inside runs, CDATA sections,
// formatting with attribute values written as entities, bookmarks, text
// boxes holding paragraphs of their own, processing instructions.
class Generator {
 public:
  explicit Generator(unsigned seed, bool rich_markup = false) : rng_(seed), rich_(rich_markup) {}

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < percent; }

  std::string character() {
    static const char* const common[] = {"a", "b", "{", "}", "{", "}", "中", "c"};
    static const char* const rare[] = {"\t", "\n", "-", " "};
    return chance(6) ? rare[below(4)] : common[below(8)];
  }
  std::string characters(int most) {
    std::string out;
    for (int n = below(most + 1); n > 0; --n) out += character();
    return out;
  }

  // Distinct keys, some extending others; now and then many, or long ones.
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    const int length = chance(10) ? 12 : 4;
    for (int n = 1 + below(chance(10) ? 60 : 10); n > 0; --n) {
      std::string key =
          !out.empty() && chance(25) ? out[below(static_cast<int>(out.size()))] + characters(2) : characters(length);
      if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
    }
    return out;
  }

  // A marker of one of the keys, a piece of one, or other characters.
  std::string piece(const std::vector<std::string>& keys) {
    const std::string& key = keys[below(static_cast<int>(keys.size()))];
    const std::string marker = "{" + key + "}";
    switch (below(6)) {
      case 0:
      case 1:
      case 2:
        return marker;
      case 3:
        return marker.substr(0, below(static_cast<int>(marker.size()) + 1));
      case 4:
        return marker.substr(below(static_cast<int>(marker.size()) + 1));
      default:
        return characters(3);
    }
  }

  std::string value(const std::vector<std::string>& keys) {
    if (chance(15)) return "";
    std::string out;
    for (int n = 1 + below(3); n > 0; --n) out += chance(10) ? "\r" : piece(keys);
    return out;
  }

  // A paragraph whose text is `text`: cut into text elements at random, the
  // elements grouped into runs and the runs into hyperlinks at random, with
  // elements that have no text (or no characters) here and there.
  std::string paragraph(const std::string& text) {
    std::vector<std::string> chars;
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t end = pos + 1;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      chars.push_back(text.substr(pos, end - pos));
      pos = end;
    }
    std::vector<std::string> elements;  // the content of runs
    std::string stretch;
    auto flush = [&] {
      if (!stretch.empty()) {
        // The generated texts hold no "]]>", so any stretch fits a CDATA section.
        const bool cdata = rich_ && chance(20);
        elements.push_back("<w:t xml:space=\"preserve\">" + (cdata ? "<![CDATA[" + stretch + "]]>" : stretch) +
                           "</w:t>");
      }
      stretch.clear();
    };
    for (const auto& c : chars) {
      if (chance(30)) flush();
      if (c == "\t") {
        flush();
        elements.push_back(chance(50) ? "<w:tab/>" : "<w:ptab/>");
      } else if (c == "\n") {
        flush();
        elements.push_back(chance(50) ? "<w:br/>" : "<w:cr/>");
      } else if (c == "-" && chance(50)) {
        flush();
        elements.push_back("<w:noBreakHyphen/>");
      } else {
        stretch += c;
      }
      if (chance(4)) {
        flush();
        static const char* const nothing[] = {"<w:t></w:t>", "<w:t/>", "<w:br w:type=\"page\"/>",
                                              "<w:drawing><wp:inline/></w:drawing>", "<w:fldChar/>"};
        elements.push_back(nothing[below(5)]);
      }
    }
    flush();
    std::string out;
    std::size_t at = 0;
    while (at < elements.size()) {
      const bool link = chance(20);
      if (link) out += fx::kLinkOpen;
      for (int runs = 1 + below(3); runs > 0 && at < elements.size(); --runs) {
        out += chance(30) ? "<w:r><w:rPr><w:b/></w:rPr>" : "<w:r>";
        if (rich_ && chance(20)) out += R"(<w:rPr><w:rFonts w:ascii="&amp;&#x41;&lt;" w:hAnsi="宋体"/></w:rPr>)";
        for (int n = 1 + below(3); n > 0 && at < elements.size(); --n) {
          out += elements[at++];
          out += rich_markup();
        }
        out += "</w:r>";
        out += rich_markup();
      }
      if (link) out += fx::kLinkClose;
      if (chance(5)) out += fx::kLinkOpen + (chance(50) ? "<w:r><w:t></w:t></w:r>" : "") + fx::kLinkClose;
      if (rich_ && chance(5)) out += R"(<w:bookmarkStart w:id="0" w:name="b"/><w:bookmarkEnd w:id="0"/>)";
    }
    if (rich_ && chance(10)) out = "<w:pPr><w:jc w:val=\"center\"/></w:pPr>" + out;
    return fx::p(out);
  }

  // With rich markup, now and then something that is no piece of text: white
  // space, a comment, a text box with a paragraph of its own.
  std::string rich_markup() {
    if (!rich_ || !chance(15)) return "";
    switch (below(4)) {
      case 0:
        return "\n  ";
      case 1:
        return "<!-- 注释 {a} -->";
      case 2:
        return "<w:drawing><w:txbxContent><w:p><w:r><w:t>{a}框</w:t></w:r></w:p></w:txbxContent></w:drawing>";
      default:
        return "<?quernly-test x?>";
    }
  }

  std::string paragraph_text(const std::vector<std::string>& keys, int pieces) {
    std::string text;
    for (int n = below(pieces + 1); n > 0; --n) text += piece(keys);
    return text;
  }

  // Body paragraphs, and now and then a table of a few cells.
  std::string body(const std::vector<std::string>& keys) {
    const int pieces = chance(10) ? 60 : 8;
    std::string out;
    for (int n = 1 + below(4); n > 0; --n) {
      if (chance(25)) {
        std::vector<std::vector<std::string>> rows(1 + below(2));
        for (auto& row : rows) {
          for (int cells = 1 + below(2); cells > 0; --cells) row.push_back(paragraph(paragraph_text(keys, pieces)));
        }
        out += fx::tbl(rows);
      } else {
        out += paragraph(paragraph_text(keys, pieces));
      }
    }
    return out;
  }

 private:
  std::mt19937 rng_;
  bool rich_ = false;
};

}  // namespace

namespace {

// Fills `xml` with `entries` entry by entry and as the engine does: byte for
// byte the same copy, the same texts, and the same entries reported as left
// across a hyperlink boundary. `changed` tells whether the fill changed the
// document.
::testing::AssertionResult fills_as_entry_by_entry(const std::string& xml,
                                                   const std::vector<MarkerReplacement>& entries,
                                                   bool* changed = nullptr) {
  Document plain(xml);
  const auto plain_paragraphs = plain.paragraphs();
  std::vector<std::string> plain_texts;
  for (const auto& paragraph : plain_paragraphs) plain_texts.push_back(plain.paragraph_text(paragraph));
  const auto plain_left = fill_entry_by_entry(plain, plain_paragraphs, plain_texts, entries);

  Document indexed(xml);
  const auto paragraphs = indexed.paragraphs();
  std::vector<std::string> texts;
  for (const auto& paragraph : paragraphs) texts.push_back(indexed.paragraph_text(paragraph));
  const auto left = quernly::replace_markers_in_paragraphs(indexed, paragraphs, texts, entries);

  const std::string expected = plain.serialize();
  if (indexed.serialize() != expected) return ::testing::AssertionFailure() << "the copies differ";
  if (left != plain_left) return ::testing::AssertionFailure() << "the entries left across a hyperlink differ";
  if (texts != plain_texts) return ::testing::AssertionFailure() << "the texts differ";
  if (changed) *changed = expected != Document(xml).serialize();
  return ::testing::AssertionSuccess();
}

}  // namespace

// Byte for byte the same copy, and the same entries reported as left across
// a hyperlink boundary. QUERNLY_FILL_COMPARISONS sets how many documents.
TEST(FillOrder, FillsGeneratedDocumentsExactlyAsTheEntryByEntryFill) {
  const char* wanted = std::getenv("QUERNLY_FILL_COMPARISONS");
  const int documents = wanted ? std::atoi(wanted) : 10000;
  const unsigned first_seed = 1;
  int replaced_documents = 0;
  for (int n = 0; n < documents; ++n) {
    const unsigned seed = first_seed + static_cast<unsigned>(n);
    Generator gen(seed);
    const auto keys = gen.keys();
    std::vector<MarkerReplacement> entries;
    for (const auto& key : keys) entries.push_back({"{" + key + "}", quernly::sanitize_for_xml(gen.value(keys))});
    const std::string xml = fx::document_xml(gen.body(keys));
    bool changed = false;
    ASSERT_TRUE(fills_as_entry_by_entry(xml, entries, &changed)) << "seed " << seed;
    if (changed) ++replaced_documents;
  }
  // The documents are not all left as they were.
  EXPECT_GT(replaced_documents, documents / 2);
  std::printf("compared %d documents, %d of them changed by the fill\n", documents, replaced_documents);
}

// Long paragraphs of many markers, values that bring in many markers of
// later entries and tabs and breaks, and, in half of them, a chain of 200
// entries each bringing the next one's marker into the same place, after a
// marker that stays: the fill keeps the places of the markers in their order
// and reads again only what a replacement changed.
TEST(FillOrder, FillsLongParagraphsExactlyAsTheEntryByEntryFill) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    Generator gen(seed, /*rich_markup=*/seed % 2 == 0);
    const auto keys = gen.keys();
    std::vector<MarkerReplacement> entries;
    for (const auto& key : keys) {
      std::string value;
      for (int n = gen.chance(30) ? 1 + gen.below(20) : 1; n > 0; --n) value += gen.value(keys);
      entries.push_back({"{" + key + "}", quernly::sanitize_for_xml(value)});
    }
    const int chain = gen.chance(50) ? 200 : 0;
    for (int c = 0; c < chain; ++c) {
      entries.push_back(
          {"{链" + std::to_string(c) + "}", c + 1 < chain ? "{尾}{链" + std::to_string(c + 1) + "}" : "终"});
    }
    // The markers left behind stand side by side: pairs of them, taken from
    // the left, show that they were taken in their order.
    if (chain) entries.push_back({"{尾}{尾}", "双"});
    std::string body;
    for (int n = 1 + gen.below(3); n > 0; --n) {
      body += gen.paragraph(gen.paragraph_text(keys, 200) + (chain ? "{链0}" : "") + gen.paragraph_text(keys, 200));
    }
    ASSERT_TRUE(fills_as_entry_by_entry(fx::document_xml(body), entries)) << "seed " << seed;
  }
}

// The chain that ran the labels of the places out beside the paragraph's
// start: each value brings in the next link's marker first and markers that
// no entry takes after it, so every value goes in at the paragraph's first
// "{", and the room there shrinks with each link. 105 links with one marker
// left at each step pass the 104 that fit; seven links that leave a thousand
// markers each use the room up as quickly.
TEST(FillOrder, FillsAChainAtTheParagraphsFirstBraceThatOutlastsTheRoomThere) {
  struct Case {
    int links;
    int left_each;       // {z} markers each value leaves
    std::string before;  // the paragraph's text before the chain's marker, and after it
    std::string after;
  } cases[] = {
      {105, 1, "", ""},
      {105, 1, "Dear ", ","},
      {7, 1000, "Dear ", ","},
      {7, 1000, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.links) + " links, " + std::to_string(c.left_each) + " left each, \"" + c.before +
                 "{c0}" + c.after + "\"");
    FieldValues values;
    for (int k = 0; k + 1 < c.links; ++k) {
      values.insert_or_assign("c" + std::to_string(k),
                              "{c" + std::to_string(k + 1) + "}" + repeated("{z}", c.left_each));
    }
    values.insert_or_assign("c" + std::to_string(c.links - 1), "");
    const std::string expected = c.before + repeated("{z}", (c.links - 1) * c.left_each) + c.after;
    EXPECT_EQ(filled_texts(fx::p(fx::r(c.before + "{c0}" + c.after)), values), std::vector<std::string>{expected});
  }
}

namespace {

int comparisons_wanted(const char* variable, int otherwise) {
  const char* wanted = std::getenv(variable);
  return wanted ? std::atoi(wanted) : otherwise;
}

// Where each link of a chain puts the marker of the next link among the
// markers it leaves behind: first (the next value goes in where this one
// began), last (where this one ended), or between them.
enum class NextLink { First, Last, Between };

// The entries of a chain of `links` links named `stem`0, `stem`1, ..: each
// value brings in the next link's marker and `left` beside it as `where`
// says; the last link's value is `end`.
std::vector<MarkerReplacement> chain_entries(const std::string& stem, int links, const std::vector<std::string>& left,
                                             NextLink where, const std::string& end) {
  std::vector<MarkerReplacement> entries;
  const std::size_t at = where == NextLink::First ? 0 : where == NextLink::Last ? left.size() : (left.size() + 1) / 2;
  for (int k = 0; k < links; ++k) {
    const std::string marker = "{" + stem + std::to_string(k) + "}";
    if (k + 1 == links) {
      entries.push_back({marker, end});
      break;
    }
    const std::string next = "{" + stem + std::to_string(k + 1) + "}";
    std::string value;
    for (std::size_t i = 0; i <= left.size(); ++i) {
      if (i == at) value += next;
      if (i < left.size()) value += left[i];
    }
    entries.push_back({marker, quernly::sanitize_for_xml(value)});
  }
  return entries;
}

// Text without "{": what may stand before a chain that holds the paragraph's
// first "{", or after one that holds its last.
std::string plain_text(Generator& gen) {
  static const char* const texts[] = {"", "", "Dear ", ",", "甲方：", "\t", " x-y\n", "}}"};
  return texts[gen.below(8)];
}

}  // namespace

// Chains of hundreds of links (and short ones whose values leave thousands
// of markers) whose first marker is the paragraph's first "{" or its last,
// with and without text before or after it, or stands among the generated
// markers; each value puts the next link's marker first, last or between
// the markers it leaves, so that the room between the places of markers
// runs out beside the paragraph's start, beside its end and between two
// markers. The markers left are taken by no entry or by a later one; the
// generated entries come before and after the chain. Byte for byte the same
// copy as the entry-by-entry fill. QUERNLY_FILL_CHAIN_COMPARISONS sets how
// many documents.
TEST(FillOrder, FillsChainsAtTheEdgesOfParagraphsExactlyAsTheEntryByEntryFill) {
  const int documents = comparisons_wanted("QUERNLY_FILL_CHAIN_COMPARISONS", 400);
  for (int n = 0; n < documents; ++n) {
    const unsigned seed = 1 + static_cast<unsigned>(n);
    Generator gen(seed, /*rich_markup=*/seed % 2 == 0);
    const auto keys = gen.keys();
    std::vector<MarkerReplacement> before;
    std::vector<MarkerReplacement> after;
    for (const auto& key : keys) {
      (gen.chance(50) ? before : after).push_back({"{" + key + "}", quernly::sanitize_for_xml(gen.value(keys))});
    }
    // Hundreds of links leaving a few markers each, or a few links leaving
    // thousands: either runs the room out within the chain.
    const bool thousands = gen.chance(25);
    const int links = thousands ? 3 + gen.below(8) : 100 + gen.below(301);
    const int count = thousands ? 1000 + gen.below(2001) : 1 + gen.below(gen.chance(50) ? 2 : 6);
    std::vector<std::string> left(static_cast<std::size_t>(count), "{尾}");
    // Now and then a generated piece among them: a key's marker or a half of one.
    if (!thousands && gen.chance(30)) left[gen.below(count)] = gen.piece(keys);
    const auto where = static_cast<NextLink>(gen.below(3));
    static const char* const ends[] = {"", "终", "{尾}", "{"};
    auto chain = chain_entries("链", links, left, where, ends[gen.below(4)]);
    // The markers left: taken by no entry, emptied, given text or their own
    // marker again, or taken in pairs from the left.
    static const char* const takes[] = {"", "{尾}", "{尾}{尾}"};
    const int take = gen.below(5);
    if (take < 3) after.insert(after.begin() + gen.below(static_cast<int>(after.size()) + 1), {"{尾}", takes[take]});
    if (take == 3) after.push_back({"{尾}{尾}", "双"});

    std::vector<MarkerReplacement> entries = before;
    entries.insert(entries.end(), chain.begin(), chain.end());
    entries.insert(entries.end(), after.begin(), after.end());

    // The chain's marker at the paragraph's start, at its end, alone, or
    // among generated markers.
    std::string body;
    for (int p = 1 + gen.below(2); p > 0; --p) {
      std::string head = plain_text(gen);
      std::string tail = plain_text(gen);
      switch (gen.below(4)) {
        case 0:
          tail += gen.paragraph_text(keys, 8);
          break;
        case 1:
          head = gen.paragraph_text(keys, 8) + head;
          break;
        case 2:
          break;
        default:
          head = gen.paragraph_text(keys, 8) + head;
          tail += gen.paragraph_text(keys, 8);
      }
      body += gen.paragraph(head + "{链0}" + tail);
    }
    if (gen.chance(30)) body += gen.body(keys);
    ASSERT_TRUE(fills_as_entry_by_entry(fx::document_xml(body), entries))
        << "seed " << seed << ": " << links << " links leaving " << count << " markers each";
  }
}

// Values that bring in thousands of markers of the entries after them, and
// of their own and earlier entries, into generated documents: the value's
// places are made in one go, beside those of the markers around it, and the
// later entries take them out again one by one. The entries after such a
// value are few, so that what their values bring in stays small.
// QUERNLY_FILL_CHAIN_COMPARISONS sets how many documents.
TEST(FillOrder, FillsValuesThatBringInThousandsOfMarkersExactlyAsTheEntryByEntryFill) {
  const int documents = comparisons_wanted("QUERNLY_FILL_CHAIN_COMPARISONS", 400);
  for (int n = 0; n < documents; ++n) {
    const unsigned seed = 1 + static_cast<unsigned>(n);
    Generator gen(seed, /*rich_markup=*/seed % 2 == 1);
    const auto keys = gen.keys();
    std::vector<MarkerReplacement> entries;
    for (const auto& key : keys) entries.push_back({"{" + key + "}", quernly::sanitize_for_xml(gen.value(keys))});
    // One of the last four entries brings in thousands of pieces: markers
    // of any key, halves of them, '{' alone.
    const std::string piece = gen.chance(20) ? std::string("{") : gen.piece(keys) + gen.piece(keys);
    const int at = std::max(0, static_cast<int>(entries.size()) - 1 - gen.below(4));
    entries[at].value = quernly::sanitize_for_xml(repeated(piece, 1000 + gen.below(2001)));
    const std::string xml = fx::document_xml(gen.body(keys));
    ASSERT_TRUE(fills_as_entry_by_entry(xml, entries)) << "seed " << seed;
  }
}

namespace {

// A marker text of thousands of characters: letters, '}' or '{' (its name
// alone, or with a key before or after it), and the pieces of text that
// make it: the whole marker text, its first part, the rest, or the run of
// characters alone.
struct LongName {
  std::string name;
  std::string marker() const { return "{" + name + "}"; }
};

LongName long_name(Generator& gen, const std::vector<std::string>& keys) {
  static const char* const characters[] = {"x", "}", "{"};
  const std::string run = repeated(characters[gen.below(3)], 1000 + gen.below(2001));
  const std::string& key = keys[gen.below(static_cast<int>(keys.size()))];
  switch (gen.below(4)) {
    case 0:
      return {key + run};
    case 1:
      return {run + key};
    default:
      return {run};
  }
}

std::string long_piece(Generator& gen, const LongName& name) {
  const std::string marker = name.marker();
  const int cut = 1 + gen.below(static_cast<int>(marker.size()) - 1);
  switch (gen.below(5)) {
    case 0:
      return marker.substr(0, cut);
    case 1:
      return marker.substr(cut);
    case 2:
      return marker.substr(1, marker.size() - 2);
    default:
      return marker;
  }
}

}  // namespace

// Entries whose marker texts are thousands of letters, '}' or '{' long,
// mixed with the generated entries: marker texts that stand in the template,
// that values build from a first part and the rest (two entries' values side
// by side, or a value beside the template's text), that values bring in
// whole or in part, and that never stand anywhere. A fill reads a marker
// text's length from each place a replacement may have changed: byte for
// byte the same copy as the entry-by-entry fill.
// QUERNLY_FILL_LONG_NAME_COMPARISONS sets how many documents.
TEST(FillOrder, FillsLongMarkerTextsExactlyAsTheEntryByEntryFill) {
  const int documents = comparisons_wanted("QUERNLY_FILL_LONG_NAME_COMPARISONS", 100);
  for (int n = 0; n < documents; ++n) {
    const unsigned seed = 1 + static_cast<unsigned>(n);
    Generator gen(seed, /*rich_markup=*/seed % 2 == 0);
    const auto keys = gen.keys();
    std::vector<MarkerReplacement> entries;
    for (const auto& key : keys) entries.push_back({"{" + key + "}", quernly::sanitize_for_xml(gen.value(keys))});
    std::vector<LongName> names;
    for (int k = 1 + gen.below(3); k > 0; --k) names.push_back(long_name(gen, keys));

    std::vector<std::string> extra;  // text put into the paragraphs
    int made = 0;
    for (const LongName& name : names) {
      const std::string marker = name.marker();
      const int cut = 1 + gen.below(static_cast<int>(marker.size()) - 1);
      std::vector<MarkerReplacement> builders;
      switch (gen.below(5)) {
        case 0:  // in the template
          extra.push_back(marker);
          break;
        case 1: {  // built by two values side by side
          const std::string a = "{造" + std::to_string(made++) + "}";
          const std::string b = "{造" + std::to_string(made++) + "}";
          extra.push_back(a + b);
          builders = {{a, marker.substr(0, cut)}, {b, marker.substr(cut)}};
          break;
        }
        case 2: {  // the first part in the template, the rest brought in
          const std::string b = "{造" + std::to_string(made++) + "}";
          extra.push_back(marker.substr(0, cut) + b);
          builders = {{b, marker.substr(cut)}};
          break;
        }
        case 3: {  // brought in whole
          const std::string a = "{造" + std::to_string(made++) + "}";
          extra.push_back(a);
          builders = {{a, marker}};
          break;
        }
        default:  // nowhere
          break;
      }
      // The builders before the long entry, the long entry anywhere after them.
      const int at = gen.below(static_cast<int>(entries.size()) + 1);
      entries.insert(entries.begin() + at, builders.begin(), builders.end());
      const int after = at + static_cast<int>(builders.size());
      const std::string value = gen.chance(30) ? long_piece(gen, names[gen.below(static_cast<int>(names.size()))])
                                               : quernly::sanitize_for_xml(gen.value(keys));
      entries.insert(entries.begin() + after + gen.below(static_cast<int>(entries.size()) - after + 1),
                     {marker, value});
    }
    // Now and then a generated entry's value brings in a piece of a long one.
    for (auto& entry : entries) {
      if (entry.search.size() < 100 && gen.chance(5)) {
        entry.value += long_piece(gen, names[gen.below(static_cast<int>(names.size()))]);
      }
    }
    std::string body;
    for (int p = 1 + gen.below(3); p > 0; --p) {
      std::string text = gen.paragraph_text(keys, 8);
      for (const std::string& piece : extra) {
        if (gen.chance(50)) text += piece + gen.paragraph_text(keys, 4);
      }
      if (gen.chance(20)) text += long_piece(gen, names[gen.below(static_cast<int>(names.size()))]);
      body += gen.paragraph(text);
    }
    ASSERT_TRUE(fills_as_entry_by_entry(fx::document_xml(body), entries)) << "seed " << seed;
  }
}

namespace {

// A fill of `xml` with `entries`, its main part stopped at `limit`
// (replace_markers_in_paragraphs' early stop): the part it makes, or
// nothing when it stopped. `stopped_with` receives the refusal's message,
// `left` the part as the fill left it, stopped or not.
std::optional<std::string> fill_within(const std::string& xml, const std::vector<MarkerReplacement>& entries,
                                       std::uint64_t limit, std::string* stopped_with = nullptr,
                                       std::string* left = nullptr) {
  Document document(xml);
  const auto paragraphs = document.paragraphs();
  std::vector<std::string> texts;
  for (const auto& paragraph : paragraphs) texts.push_back(document.paragraph_text(paragraph));
  try {
    quernly::replace_markers_in_paragraphs(document, paragraphs, texts, entries, limit);
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message == quernly::docx::filled_main_part_too_large().what() ||
                message == quernly::fill_grows_too_large().what())
        << message;
    if (stopped_with) *stopped_with = message;
    if (left) *left = document.serialize();
    return std::nullopt;
  }
  if (left) *left = document.serialize();
  return document.serialize();
}

std::uint64_t estimate_of(const std::string& xml) { return quernly::docx::MemoryEstimate::of(xml, 0); }

// The largest of the reader's estimates of the part as the fill of `xml`
// with `entries` leaves it after each replacement, the template's own
// included: the part the fill ends with and every one on the way.
std::uint64_t largest_estimate_on_the_way(const std::string& xml, const std::vector<MarkerReplacement>& entries) {
  Document document(xml);
  const auto paragraphs = document.paragraphs();
  std::vector<std::string> texts;
  for (const auto& paragraph : paragraphs) texts.push_back(document.paragraph_text(paragraph));
  std::uint64_t largest = estimate_of(document.serialize());
  fill_entry_by_entry(document, paragraphs, texts, entries,
                      [&] { largest = std::max(largest, estimate_of(document.serialize())); });
  return largest;
}

}  // namespace

// A fill stops early only where the part, as it ends or on the way, is
// surely past the limit: with the limit at the largest of the reader's
// estimates of the part after each replacement, it is made whole. Where
// later entries take out again the text that earlier ones brought in, the
// part on the way is larger than the last, and a limit at the estimate of
// the last stops the fill before it builds the larger one
// (fill_grows_too_large). Where the text stays, the stop comes within 5% of
// the estimate of the part the fill ends with.
TEST(FillFloor, StopsOnlyWhereThePartAsItEndsOrOnTheWayIsPastTheLimit) {
  using Entries = std::vector<MarkerReplacement>;
  struct Case {
    const char* what;
    std::string body;
    Entries entries;
    bool grows_on_the_way;  // stopped with the limit at the estimate of the part it ends with
  } cases[] = {
      {"a value that stays", fx::p(fx::r(repeated("{a}", 1000))), {{"{a}", std::string(1000, 'x')}}, false},
      {"values that a later entry takes out again",
       fx::p(fx::r(repeated("{a}", 1000))),
       {{"{a}", repeated("{b}", 300)}, {"{b}", ""}},
       true},
      {"a paragraph still to come whose text later entries take out, through the '{' a value brings in",
       fx::p(fx::r("{a}")) + fx::p(fx::r(repeated("{b}xxxx}", 10000))),
       {{"{a}", "zzz"}, {"{b}", "{cxxxx}{c"}, {"{cxxxx}", ""}},
       true},
      {"tabs a value brings in, taken out by a marker text holding a tab",
       fx::p(fx::r(repeated("{a}", 1000))),
       {{"{a}", repeated("{\t}", 20)}, {"{\t}", ""}},
       true},
      {"text between tabs that a later entry takes out, the tabs staying",
       fx::p(fx::r(repeated("{a}", 1000))),
       {{"{a}", repeated("\t{b}", 20) + "\t"}, {"{b}", ""}},
       true},
      {"tabs and the text between them, which stay",
       fx::p(fx::r(repeated("{a}", 1000))),
       {{"{a}", repeated("\tx", 20) + "\t"}},
       false},
      // The markup of the template is most of the part: one run per
      // character, each with its formatting. The fill counts it too.
      {"tabs brought into a template of one formatted run per character",
       repeated(fx::p(repeated(R"(<w:r><w:rPr><w:rFonts w:ascii="宋体" w:hAnsi="宋体"/><w:sz w:val="24"/></w:rPr>)"
                               "<w:t>{</w:t></w:r><w:r><w:t>a</w:t></w:r><w:r><w:t>}</w:t></w:r>",
                               10)),
                100),
       {{"{a}", std::string(4, '\t')}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string xml = fx::document_xml(c.body);
    const auto whole = fill_within(xml, c.entries, std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(whole);
    const std::uint64_t largest = largest_estimate_on_the_way(xml, c.entries);
    EXPECT_EQ(fill_within(xml, c.entries, largest), whole);
    const std::uint64_t last = estimate_of(*whole);
    EXPECT_FALSE(fill_within(xml, c.entries, last / 100 * 95));
    std::string stopped_with;
    EXPECT_EQ(!fill_within(xml, c.entries, last, &stopped_with), c.grows_on_the_way);
    if (c.grows_on_the_way) {
      EXPECT_EQ(stopped_with, quernly::fill_grows_too_large().what());
    }
  }
}

// The floors of the markup a fill keeps and of the pieces it leaves, summed
// over a part as a fill leaves it, with its unchanged paragraphs' texts as
// the fill's own floor counts them, never pass the reader's estimate of that
// part, and come close to it: two hundred paragraphs of each kind of markup,
// filled where they hold a marker.
TEST(MarkupFloor, StaysWithinAndCloseToTheEstimateOfThePartAFillLeaves) {
  struct Case {
    const char* what;
    std::string paragraph;
    std::string value;  // of {a}
  } cases[] = {
      {"white space around pieces that go", "<w:p><w:r>\n  <w:t>{a}</w:t>\n  <w:t>x</w:t>\n</w:r></w:p>", ""},
      {"runs left with nothing", "<w:p><w:r><w:t>{</w:t></w:r><w:r><w:t>a</w:t></w:r><w:r><w:t>}</w:t></w:r></w:p>",
       ""},
      {"formatted runs given tabs",
       R"(<w:p><w:r><w:rPr><w:b/><w:rFonts w:ascii="&amp;&#x41;"/></w:rPr><w:t>{a}</w:t></w:r></w:p>)", "\t\tx\t"},
      {"a text box, a picture and a page break beside the marker",
       "<w:p><w:r><w:drawing><w:txbxContent><w:p><w:r><w:t>框</w:t></w:r></w:p></w:txbxContent></w:drawing>"
       "<w:t>{a}</w:t><w:br w:type=\"page\"/></w:r></w:p>",
       "值"},
      {"comments, instructions and CDATA", "<w:p><!-- c --><w:r><w:t><![CDATA[{a}]]></w:t><?pi x?></w:r></w:p>", "v"},
      {"bookmarks and paragraph properties in a paragraph without markers",
       R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:bookmarkStart w:id="0" w:name="b"/><w:r><w:t>没有</w:t>)"
       R"(<w:tab/><w:t xml:space="preserve"> x </w:t></w:r><w:bookmarkEnd w:id="0"/></w:p>)",
       ""},
      {"a hyperlink holding the marker", "<w:p>" + fx::link("<w:r><w:t>{a}</w:t></w:r>") + "</w:p>", "链接"},
  };
  using quernly::docx::MemoryEstimate;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Document document(fx::document_xml(repeated(c.paragraph, 200)));
    const auto paragraphs = document.paragraphs();
    std::vector<std::string> texts;
    std::vector<bool> changing;
    for (const auto& paragraph : paragraphs) {
      texts.push_back(document.paragraph_text(paragraph));
      changing.push_back(texts.back().find('{') != std::string::npos);
    }
    // Before the fill the floors count the template as it is.
    std::uint64_t floor = document.kept_markup_floor(paragraphs, texts, std::vector<bool>(paragraphs.size(), false));
    for (const auto& text : texts) floor += MemoryEstimate::kTextFloorPerByte * text.size();
    // What it leaves out is mostly the markers' own entries in the counts.
    std::uint64_t estimate = estimate_of(document.serialize());
    EXPECT_LE(floor, estimate);
    EXPECT_GE(floor, estimate / 100 * 60);

    quernly::replace_markers_in_paragraphs(document, paragraphs, texts, {{"{a}", quernly::sanitize_for_xml(c.value)}});
    floor = document.kept_markup_floor(paragraphs, texts, changing);
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
      floor += changing[i] ? document.pieces_floor(paragraphs[i]) : MemoryEstimate::kTextFloorPerByte * texts[i].size();
    }
    estimate = estimate_of(document.serialize());
    EXPECT_LE(floor, estimate);
    EXPECT_GE(floor, estimate / 100 * 90);
  }
}

// Over generated documents, with markup of every kind, a fill whose limit is
// the largest of the reader's estimates of the part it makes, at its end and
// on the way, is never stopped.
TEST(FillFloor, NeverStopsAGeneratedFillAtTheLargestEstimateOfItsPart) {
  for (unsigned seed = 1; seed <= 2000; ++seed) {
    Generator gen(seed, /*rich_markup=*/seed % 2 == 0);
    const auto keys = gen.keys();
    std::vector<MarkerReplacement> entries;
    for (const auto& key : keys) entries.push_back({"{" + key + "}", quernly::sanitize_for_xml(gen.value(keys))});
    const std::string xml = fx::document_xml(gen.body(keys));
    const auto whole = fill_within(xml, entries, std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(whole) << "seed " << seed;
    ASSERT_EQ(fill_within(xml, entries, largest_estimate_on_the_way(xml, entries)), whole) << "seed " << seed;
  }
}

// What only the counts of pieces and '{' show: tabs or line feeds that
// values bring in through another entry's marker and a later marker text of
// tabs or line feeds takes out again; tabs that stay beside an unrelated
// marker text holding a tab; '{' that a later entry takes out again, or that
// stay; a value of '{' that close no marker, too large for the copy, beside
// a later entry that could take text out. Limited to nine tenths of the
// largest of the reader's estimates of its part (at the end and on the way),
// each fill stops before it builds a part past the limit, and names the
// cause: the copy itself where it passes the limit, else the part on the way.
TEST(FillFloor, CountsPiecesAndBracesWhateverTheMarkerTextsHold) {
  using Entries = std::vector<MarkerReplacement>;
  const std::string tabs(100, '\t');
  const std::string feeds(100, '\n');
  const std::string braces = std::string(100, '{') + "}";
  const std::string names(100, 'L');
  const std::string grows = quernly::fill_grows_too_large().what();
  const std::string too_large = quernly::docx::filled_main_part_too_large().what();
  struct Case {
    const char* what;
    std::string body;
    Entries entries;
    const std::string& refusal;
  } cases[] = {
      {"tabs brought in through another marker, taken out by a marker text of tabs",
       fx::p(fx::r("{a}")),
       {{"{a}", repeated("{b}", 200)}, {"{b}", "{" + tabs + "}"}, {"{" + tabs + "}", ""}},
       grows},
      {"line feeds brought in through another marker, taken out by a marker text of line feeds",
       fx::p(fx::r("{a}")),
       {{"{a}", repeated("{b}", 200)}, {"{b}", "{" + feeds + "}"}, {"{" + feeds + "}", ""}},
       grows},
      {"tabs that stay, beside an unrelated marker text holding a tab",
       fx::p(fx::r("{a}")),
       {{"{a}", repeated("{b}", 200)}, {"{b}", tabs}, {"{zz\tzz}", ""}},
       too_large},
      {"'{' brought in through another marker, taken out again",
       fx::p(fx::r("{a}")),
       {{"{a}", repeated("{b}", 1000)}, {"{b}", braces}, {braces, ""}},
       grows},
      {"'{' that stay", fx::p(fx::r("{a}")), {{"{a}", repeated("{b}", 1000)}, {"{b}", repeated("{}", 50)}}, too_large},
      {"a value of '{' that close no marker, beside a later entry that takes text out",
       fx::p(fx::r("{a}")) + fx::p(fx::r("{" + names + "}")),
       {{"{a}", repeated("{" + std::string(99, 'y'), 2000)}, {"{" + names + "}", ""}},
       too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string xml = fx::document_xml(c.body);
    const auto whole = fill_within(xml, c.entries, std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(whole);
    const std::uint64_t largest = largest_estimate_on_the_way(xml, c.entries);
    EXPECT_EQ(fill_within(xml, c.entries, largest), whole);
    const std::uint64_t limit = largest / 10 * 9;
    EXPECT_EQ(estimate_of(*whole) > limit, c.refusal == too_large);
    std::string stopped_with;
    std::string left;
    EXPECT_FALSE(fill_within(xml, c.entries, limit, &stopped_with, &left));
    EXPECT_EQ(stopped_with, c.refusal);
    EXPECT_LE(estimate_of(left), limit);
  }
}

// Over generated documents, with markup of every kind and marker texts
// holding tabs and line feeds, a fill whose limit is the reader's estimate of
// the part it ends with never names that part too large: where it stops, it
// is for the part on the way.
TEST(FillFloor, NeverNamesTheCopyOfAGeneratedFillTooLargeAtItsEstimate) {
  int stopped = 0;
  for (unsigned seed = 1; seed <= 2000; ++seed) {
    Generator gen(seed, /*rich_markup=*/seed % 2 == 0);
    const auto keys = gen.keys();
    std::vector<MarkerReplacement> entries;
    for (const auto& key : keys) entries.push_back({"{" + key + "}", quernly::sanitize_for_xml(gen.value(keys))});
    const std::string xml = fx::document_xml(gen.body(keys));
    const auto whole = fill_within(xml, entries, std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(whole) << "seed " << seed;
    std::string stopped_with;
    if (fill_within(xml, entries, estimate_of(*whole), &stopped_with)) continue;
    ++stopped;
    ASSERT_EQ(stopped_with, quernly::fill_grows_too_large().what()) << "seed " << seed;
  }
  // Many stop: the floors are put to the test.
  EXPECT_GT(stopped, 50);
  std::printf("%d generated fills stopped for the part on the way\n", stopped);
}

// The work a fill may do besides what its memory allows: it stops before the
// replacement that would pass the occurrences or the bytes of values left to
// it, and never before. {a} ten times, each given three {b}, which are then
// taken out: 40 occurrences, 90 bytes brought in.
TEST(FillWork, StopsBeforeTheReplacementThatPassesItsBound) {
  constexpr auto kAny = std::numeric_limits<std::uint64_t>::max();
  const std::string xml = fx::document_xml(fx::p(fx::r(repeated("{a}", 10))));
  const std::vector<MarkerReplacement> entries{{"{a}", "{b}{b}{b}"}, {"{b}", ""}};
  struct Case {
    const char* what;
    quernly::FillWork work;
    std::string refusal;  // none: filled
    std::string text;     // the paragraph's text as the fill leaves it
  } cases[] = {
      {"all the occurrences", {40, kAny}, "", ""},
      {"one occurrence less", {39, kAny}, quernly::fill_replaces_too_often(39).what(), repeated("{b}", 30)},
      {"fewer occurrences than the first entry finds",
       {5, kAny},
       quernly::fill_replaces_too_often(5).what(),
       repeated("{a}", 10)},
      {"all the bytes", {kAny, 90}, "", ""},
      {"one byte less", {kAny, 89}, quernly::fill_brings_in_too_much(89).what(), repeated("{a}", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Document document(xml);
    const auto paragraphs = document.paragraphs();
    std::vector<std::string> texts{document.paragraph_text(paragraphs[0])};
    std::string refusal;
    try {
      quernly::replace_markers_in_paragraphs(document, paragraphs, texts, entries, kAny, std::nullopt, c.work);
    } catch (const quernly::FillRefused& e) {
      refusal = e.what();
    }
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_EQ(texts[0], c.text);
    EXPECT_EQ(document.paragraph_text(paragraphs[0]), c.text);
  }
}
