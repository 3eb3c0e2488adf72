// Template folder scans: listing the templates of a folder, counting the
// markers of a whole folder, and listing the legacy .doc files.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "docx_fixture.h"
#include "test_support.h"
#include "utils/document_processor.h"

namespace quernly {
namespace {

namespace fs = std::filesystem;
using fixture::Lock;
using fixture::LockHolder;
using fixture::p;
using fixture::r;
using fixture::TempDir;
using fixture::write_bytes;

// A template whose body is one paragraph per text.
void write_template(const std::string& path, const std::vector<std::string>& paragraphs) {
  // Paragraphs follow the order of the list, so a marker in an earlier text is met before one in a
  // later text. The order of markers expected below rests on this.
  std::string body;
  for (const auto& text : paragraphs) body += p(r(text));
  fixture::write_docx(path, body);
}

// Marker info as plain values, so that a failure prints the whole of it.
using InfoRow = std::tuple<std::string, int, std::vector<std::string>>;
// Keeps the map's iteration order and does not sort, so comparing with a literal vector checks the
// order of the markers as well as their counts and files.
std::vector<InfoRow> rows(const MarkerInfo& info) {
  std::vector<InfoRow> out;
  for (const auto& [name, entry] : info) out.emplace_back(name, entry.count, entry.files);
  return out;
}

// The same idea for plain totals: the pairs stay in map order, so a wrong order fails the
// comparison just as a wrong count does.
std::vector<std::pair<std::string, int>> rows(const OrderedMap<int>& totals) { return {totals.begin(), totals.end()}; }

// Takes its argument by value, so the caller's list stays as it was. std::string compares bytes as
// unsigned values, which for UTF-8 gives the same order as comparing code points.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Runs the call and checks both the kind and the full message of the error. An exception of
// another type is not caught here; it leaves the helper and gtest reports it as a failure of the
// running test.
void expect_engine_error(const std::function<void()>& call, ErrorKind kind, const std::string& message) {
  try {
    call();
    // Reached when the call returns normally. The failure is not fatal, so a loop over several
    // cases still goes on to the next one.
    ADD_FAILURE() << "no error; expected: " << message;
  } catch (const EngineError& e) {
    // Since message is a std::string, this compares the text and not two pointers.
    EXPECT_EQ(e.what(), message);
    EXPECT_EQ(e.kind(), kind) << e.what();
  }
}

// --- scan_template_dir ----------------------------------------------------------

TEST(ScanTemplateDir, ListsDocxFilesInCodePointOrder) {
  TempDir tmp;
  const std::string dir = tmp / "t";
  fs::create_directory(dir);
  // The content is a single letter and not a package: listing goes by name and kind of entry, so
  // unreadable files are good enough here. The names are created out of order so that the result
  // has to be sorted.
  for (const char* name : {"b.docx", "A.DOCX", "a.docx", "10.docx", "2.docx", "notes.doc"}) {
    write_bytes(dir + "/" + name, "x");
  }
  // The name passes the extension check, so this entry can be left out only because it is a
  // folder.
  fs::create_directory(dir + "/sub.docx");

  // Upper case before lower case, 10 before 2, no .doc, no folder.
  EXPECT_EQ(scan_template_dir(dir), (std::vector<std::string>{dir + "/10.docx", dir + "/2.docx", dir + "/A.DOCX",
                                                              dir + "/a.docx", dir + "/b.docx"}));
}

TEST(ScanTemplateDir, KeepsEveryFileEndingInDocxInAnyCase) {
  TempDir tmp;
  // For the bare name ".docx", std::filesystem reports an empty extension. Keeping it therefore
  // means testing how the name ends, not asking for path::extension().
  const std::vector<std::string> kept = {".docx", ".hidden.docx", "Mixed.DocX", "x.Docx"};
  // Near misses: no dot before the letters, something after the extension (even one space), or a
  // related extension.
  const std::vector<std::string> dropped = {"docx", "x.docx.bak", "x.docm", "x.dotx", "x.doc", "xdocx", "x.docx "};
  for (const auto& name : kept) write_bytes(tmp / name, "x");
  for (const auto& name : dropped) write_bytes(tmp / name, "x");

  // Sorting the expected paths keeps the check independent of the order in which the names above
  // are written.
  std::vector<std::string> expected;
  for (const auto& name : kept) expected.push_back(tmp / name);
  EXPECT_EQ(scan_template_dir(tmp.path()), sorted(expected));
}

TEST(ScanTemplateDir, JoinsTheFolderTextExactlyAsGiven) {
  TempDir tmp;
  fs::create_directory(tmp / "t");
  write_bytes(tmp / "t/a.docx", "x");
  // A backslash is an ordinary character of a name here, not a separator.
  fs::create_directory(tmp / "w\\");
  // The folder name ends in a backslash and the slash after it is the separator, so the path has
  // two parts below the temporary folder.
  write_bytes(tmp / "w\\/a.docx", "x");

  // The folder text is the prefix of the result, character for character. "t" gains a slash, "t/"
  // gains none, and "t//" keeps both of its own. Results are compared as strings, so an equivalent
  // path spelled differently fails.
  const struct {
    std::string folder;
    std::string expected;
  } cases[] = {
      {tmp / "t", tmp / "t/a.docx"},
      {tmp / "t/", tmp / "t/a.docx"},     // one separator, not two
      {tmp / "t//", tmp / "t//a.docx"},   // separators already there are left alone
      {tmp / "./t", tmp / "./t/a.docx"},  // no normalising
      {tmp / "t/../t", tmp / "t/../t/a.docx"},
      {tmp / "w\\", tmp / "w\\/a.docx"},  // a trailing backslash still gets "/"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan_template_dir(c.folder), std::vector<std::string>{c.expected}) << c.folder;
  }
}

TEST(ScanTemplateDir, OrdersChineseAndOtherNamesByCodePoint) {
  TempDir tmp;
  // Pinyin collation would give 合同, 甲, 乙/一; UTF-16 order would put the
  // character outside the Basic Multilingual Plane (U+20000) before U+F900.
  const std::vector<std::string> names = {"𠀀.docx", "甲.docx", "豈.docx",    "合同.docx",
                                          "乙.docx", "一.docx", "~合同.docx", "Z.docx"};
  // Creation order differs from the expected order, with U+20000 written first and "Z" last.
  for (const auto& name : names) write_bytes(tmp / name, "x");

  // UTF-8 bytes agree with code points at the far end: U+F900 starts with byte EF and U+20000 with
  // F0, while in UTF-16 the latter starts with D840, below F900. The name with a lone "~" stays in
  // the list; it takes "~$" to be left out.
  EXPECT_EQ(scan_template_dir(tmp.path()),
            (std::vector<std::string>{tmp / "Z.docx",      // U+005A
                                      tmp / "~合同.docx",  // U+007E
                                      tmp / "一.docx",     // U+4E00
                                      tmp / "乙.docx",     // U+4E59
                                      tmp / "合同.docx",   // U+5408
                                      tmp / "甲.docx",     // U+7532
                                      tmp / "豈.docx",     // U+F900
                                      tmp / "𠀀.docx"}));  // U+20000
}

TEST(ScanTemplateDir, LeavesOutTheWordProcessorsOwnerFile) {
  TempDir tmp;
  write_template(tmp / "合同.docx", {"{甲方}"});
  // A complete, readable template, so it can be left out only on account of its name.
  write_template(tmp / "~$合同.docx", {"{不该出现}"});
  // The prefix rule has to hold with an upper-case extension too.
  write_bytes(tmp / "~$X.DOCX", "owner");

  EXPECT_EQ(scan_template_dir(tmp.path()), std::vector<std::string>{tmp / "合同.docx"});
}

TEST(ScanTemplateDir, DoesNotEnterSubFolders) {
  TempDir tmp;
  write_bytes(tmp / "top.docx", "x");
  fs::create_directories(tmp / "sub/deeper");
  write_bytes(tmp / "sub/inner.docx", "x");
  write_bytes(tmp / "sub/deeper/inner2.docx", "x");

  EXPECT_EQ(scan_template_dir(tmp.path()), std::vector<std::string>{tmp / "top.docx"});
}

TEST(ScanTemplateDir, FollowsLinksToWhatTheyPointAt) {
  TempDir tmp;
  write_bytes(tmp / "real.docx", "x");
  fs::create_directory(tmp / "folder");
  fs::create_symlink(tmp / "real.docx", tmp / "to-file.docx");
  fs::create_symlink(tmp / "folder", tmp / "to-folder.docx");
  // Creating a symbolic link does not require its target to exist, so this makes a link that leads
  // nowhere.
  fs::create_symlink(tmp / "gone.docx", tmp / "dangling.docx");

  // A link to a file is listed under its own path, not under that of its target. The link to a
  // folder and the dangling one both end in .docx and are still left out.
  EXPECT_EQ(scan_template_dir(tmp.path()), (std::vector<std::string>{tmp / "real.docx", tmp / "to-file.docx"}));
}

TEST(ScanTemplateDir, EmptyFolderOrNoTemplatesGivesAnEmptyList) {
  TempDir tmp;
  EXPECT_TRUE(scan_template_dir(tmp.path()).empty());
  write_bytes(tmp / "旧.doc", "x");
  write_bytes(tmp / "readme.txt", "x");
  EXPECT_TRUE(scan_template_dir(tmp.path()).empty());
}

TEST(ScanTemplateDir, MissingOrNonFolderPathFailsAsNotFound) {
  TempDir tmp;
  write_bytes(tmp / "a.docx", "x");
  // A link without a target: the name exists in the folder, yet the path must be reported as
  // missing.
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");

  // A missing path and a path that is not a folder share the kind NotFound and differ in the
  // message alone. The message ends with the path exactly as the caller gave it, so an empty path
  // leaves nothing after the colon.
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"", "目录不存在: "},
      {tmp / "没有这个目录", "目录不存在: " + (tmp / "没有这个目录")},
      {tmp / "没有/更深", "目录不存在: " + (tmp / "没有/更深")},
      {tmp / "dangling", "目录不存在: " + (tmp / "dangling")},
      {tmp / "a.docx", "不是目录: " + (tmp / "a.docx")},
      {tmp / "a.docx/", "目录不存在: " + (tmp / "a.docx/")},  // the system cannot examine it
  };
  for (const auto& c : cases) {
    // The checks fail inside the shared helper, so the trace is what tells which path was being
    // tried.
    SCOPED_TRACE(c.path);
    expect_engine_error([&] { scan_template_dir(c.path); }, ErrorKind::NotFound, c.message);
  }
}

// --- get_markers_info_from_dir / get_markers_from_dir ------------------------------

TEST(MarkersInfoFromDir, SumsCountsAndRecordsFilesInTemplateListOrder) {
  // 日期 comes to 3 + 1 = 4 and 名称 to 2. 甲 is written first and has 名称 before 日期, yet 日期 leads the
  // result because 乙 is read first and begins with it.
  TempDir tmp;
  // 甲 holds {名称} twice (once in a table cell) and {日期} once.
  fixture::write_docx(tmp / "甲.docx", p(r("{名称}与{日期}")) + fixture::tbl({{p(r("{名称}"))}}));
  // 乙 holds {日期} three times and {地址} once.
  write_template(tmp / "乙.docx", {"{日期}{日期}", "{地址}", "{日期}"});

  // 乙 (U+4E59) is listed before 甲 (U+7532), so its markers come first.
  EXPECT_EQ(
      rows(get_markers_info_from_dir(tmp.path())),
      (std::vector<InfoRow>{{"日期", 4, {"乙.docx", "甲.docx"}}, {"地址", 1, {"乙.docx"}}, {"名称", 2, {"甲.docx"}}}));
  // The totals carry the same counts in the same order, without the file lists.
  EXPECT_EQ(rows(get_markers_from_dir(tmp.path())),
            (std::vector<std::pair<std::string, int>>{{"日期", 4}, {"地址", 1}, {"名称", 2}}));
}

TEST(MarkersInfoFromDir, OrderFollowsSortedNamesNotCreationOrder) {
  TempDir tmp;
  // Files are read as A.DOCX, a.docx, b.docx. The first gives 共同 and A, the second a, the third B,
  // and 共同 keeps the place of its first appearance while its count rises to 2. Markers A and a
  // stay apart, so marker names are case-sensitive.
  write_template(tmp / "b.docx", {"{B} {共同}"});
  write_template(tmp / "A.DOCX", {"{共同} {A}"});
  write_template(tmp / "a.docx", {"{a}"});

  // File names keep their own case and extension.
  EXPECT_EQ(rows(get_markers_info_from_dir(tmp.path())),
            (std::vector<InfoRow>{
                {"共同", 2, {"A.DOCX", "b.docx"}}, {"A", 1, {"A.DOCX"}}, {"a", 1, {"a.docx"}}, {"B", 1, {"b.docx"}}}));
}

TEST(MarkersInfoFromDir, SkipsTemplatesThatCannotBeCountedWithoutFailing) {
  TempDir tmp;
  write_template(tmp / "1-好.docx", {"{甲方}"});
  write_bytes(tmp / "2-坏.docx", "this is not a zip package");
  write_bytes(tmp / "3-空.docx", "");
  // A macro-enabled template under a .docx name: a package, but no document.
  fixture::write_package(tmp / "4-模板.docx", fixture::package_parts(fixture::document_xml(p(r("{模板标记}"))),
                                                                     fixture::kTemplateContentType));
  write_template(tmp / "5-好.docx", {"{甲方}{乙方}"});

  // Listing does not open the templates as packages, so it gives all five. Counting then drops
  // files 2, 3 and 4 and still reaches file 5, which brings 甲方 to 1 + 1 = 2.
  EXPECT_EQ(scan_template_dir(tmp.path()).size(), 5u);
  EXPECT_EQ(rows(get_markers_info_from_dir(tmp.path())),
            (std::vector<InfoRow>{{"甲方", 2, {"1-好.docx", "5-好.docx"}}, {"乙方", 1, {"5-好.docx"}}}));
}

TEST(MarkersInfoFromDir, SkipsATemplateThatAnotherProcessHolds) {
  TempDir tmp;
  write_template(tmp / "a.docx", {"{共同}{仅A}"});
  write_template(tmp / "b.docx", {"{共同}{仅B}"});

  {
    // The inner block sets how long the lock lasts: the holder goes out of scope at its end,
    // before the final count.
    LockHolder holder(tmp / "a.docx", Lock::FlockExclusive);
    // Fatal on purpose: without the lock, the expectations below would be checking an ordinary
    // folder.
    ASSERT_TRUE(holder.held());
    // Still listed, but not counted; the call itself succeeds.
    EXPECT_EQ(scan_template_dir(tmp.path()), (std::vector<std::string>{tmp / "a.docx", tmp / "b.docx"}));
    // 仅A is absent altogether, not present with a count of zero, and a.docx is missing from the
    // files of 共同.
    EXPECT_EQ(rows(get_markers_info_from_dir(tmp.path())),
              (std::vector<InfoRow>{{"共同", 1, {"b.docx"}}, {"仅B", 1, {"b.docx"}}}));
    EXPECT_EQ(rows(get_markers_from_dir(tmp.path())),
              (std::vector<std::pair<std::string, int>>{{"共同", 1}, {"仅B", 1}}));
  }
  // Once let go, the template counts again.
  EXPECT_EQ(rows(get_markers_info_from_dir(tmp.path())),
            (std::vector<InfoRow>{{"共同", 2, {"a.docx", "b.docx"}}, {"仅A", 1, {"a.docx"}}, {"仅B", 1, {"b.docx"}}}));
}

TEST(MarkersInfoFromDir, OwnerFilesAndSubFolderTemplatesAddNothing) {
  TempDir tmp;
  // 甲方 is written in three files, but the expected count is 1, from this file alone. The other two
  // are left out by name and by place.
  write_template(tmp / "合同.docx", {"{甲方}"});
  // A readable package under an owner-file name must still not be counted.
  write_template(tmp / "~$合同.docx", {"{甲方}{所有者}"});
  fs::create_directory(tmp / "子目录");
  write_template(tmp / "子目录/内层.docx", {"{甲方}{内层}"});
  // A template without markers is listed and adds nothing.
  write_template(tmp / "空白.docx", {"没有标记", "{}"});

  // The braces with nothing between them in 空白.docx are not a marker, so no entry with an empty
  // name appears.
  EXPECT_EQ(rows(get_markers_info_from_dir(tmp.path())), (std::vector<InfoRow>{{"甲方", 1, {"合同.docx"}}}));
  EXPECT_EQ(rows(get_markers_from_dir(tmp.path())), (std::vector<std::pair<std::string, int>>{{"甲方", 1}}));
}

TEST(MarkersInfoFromDir, EmptyFolderGivesEmptyResults) {
  TempDir tmp;
  EXPECT_TRUE(get_markers_info_from_dir(tmp.path()).empty());
  EXPECT_TRUE(get_markers_from_dir(tmp.path()).empty());
  // The folder is no longer empty but still has no template, and the results must be the same as
  // before.
  write_bytes(tmp / "旧.doc", "x");
  EXPECT_TRUE(get_markers_info_from_dir(tmp.path()).empty());
  EXPECT_TRUE(get_markers_from_dir(tmp.path()).empty());
}

TEST(MarkersInfoFromDir, PassesOnTheFolderErrorsUnchanged) {
  TempDir tmp;
  write_template(tmp / "a.docx", {"{x}"});
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"", "目录不存在: "},
      {tmp / "missing", "目录不存在: " + (tmp / "missing")},
      {tmp / "a.docx", "不是目录: " + (tmp / "a.docx")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Both functions are expected to give the message that scan_template_dir gives for the same
    // path, with no text added around it.
    expect_engine_error([&] { get_markers_info_from_dir(c.path); }, ErrorKind::NotFound, c.message);
    expect_engine_error([&] { get_markers_from_dir(c.path); }, ErrorKind::NotFound, c.message);
  }
}

TEST(MarkersInfoFromDir, EveryCallBuildsFreshRecords) {
  TempDir tmp;
  write_template(tmp / "a.docx", {"{x}"});
  MarkerInfo first = get_markers_info_from_dir(tmp.path());
  // Changes the returned records. If later calls shared them, the count of 99 or the name
  // changed.docx would show in the second result, which instead must be 1 + 1 = 2 from two files.
  first["x"].count = 99;
  first["x"].files.push_back("changed.docx");
  write_template(tmp / "b.docx", {"{x}"});  // the folder is read again
  EXPECT_EQ(rows(get_markers_info_from_dir(tmp.path())), (std::vector<InfoRow>{{"x", 2, {"a.docx", "b.docx"}}}));
}

// --- get_doc_files_in_dir ------------------------------------------------------------

TEST(DocFilesInDir, ListsNamesEndingInDocFilesAndFoldersAlike) {
  TempDir tmp;
  write_bytes(tmp / "旧.DOC", "x");
  write_bytes(tmp / "b.Doc", "x");
  write_bytes(tmp / ".doc", "x");
  // Unlike the template listing, this one keeps a folder whose name fits.
  fs::create_directory(tmp / "a.doc");
  write_bytes(tmp / "a.doc/inner.doc", "x");  // not entered
  // None of these ends in .doc. "x.DOCX" contains it but goes on with one more letter, and "doc"
  // lacks the dot.
  for (const char* name : {"new.docx", "x.DOCX", "doc", "x.doc.bak", "x.dot", "readme.txt"}) {
    write_bytes(tmp / name, "x");
  }

  // Listing order is the system's; compare as sets.
  EXPECT_EQ(sorted(get_doc_files_in_dir(tmp.path())), sorted({".doc", "a.doc", "b.Doc", "旧.DOC"}));
}

TEST(DocFilesInDir, EmptyFolderGivesNothing) {
  TempDir tmp;
  EXPECT_TRUE(get_doc_files_in_dir(tmp.path()).empty());
}

TEST(DocFilesInDir, UnlistableFolderFails) {
  TempDir tmp;
  write_bytes(tmp / "a.doc", "x");
  // A missing path, a file in place of a folder, and an empty path. Here the type of the error is
  // checked, not its kind or message.
  for (const std::string& path : {tmp / "missing", tmp / "a.doc", std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(get_doc_files_in_dir(path), EngineError);
  }
}

}  // namespace
}  // namespace quernly
