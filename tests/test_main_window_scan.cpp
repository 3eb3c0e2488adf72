// The main window's folder scans, its answers to the template library panel,
// the Tab order through the cards, the workspace state with the start-up
// restore, and the guards that keep the stored data consistent (held
// workspace saves, field data only for its own folder, generation only for
// the scanned folder, failures reported).

#include <QDialog>
#include <QDrag>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#include "test_field_support.h"
#include "test_main_window_support.h"

namespace quernly::main_window_test {
namespace {

using MainWindowScanTest = MainWindowTest;

// Follows one folder from the chooser to the stored preference. The two documents hold four marker
// occurrences but three distinct markers, so a count, a list or a toast that mixed up the two
// numbers would show here.
TEST_F(MainWindowScanTest, ScanBuildsCardsAndReportsWithASuccessToast) {
  const std::string dir = make_folder("合同", {{"a.docx", {"甲方", "签订日期"}}, {"b.docx", {"乙方", "甲方"}}});
  MainWindow& w = started_window();
  // The queued folder is the answer the stubbed chooser gives when _select_template_dir asks. It
  // has to be queued before the call, because an empty queue counts as a cancelled dialog.
  dialogs.directories.push_back(q(dir));
  w._select_template_dir();

  EXPECT_EQ(w.template_dir, dir);
  EXPECT_EQ(s(w.template_dir_input->text()), dir);
  // The file list holds full paths, while the marker_info entry checked below names its files
  // without the folder. Code that passes one where the other is expected would not find the file.
  EXPECT_EQ(w.template_files, (std::vector<std::string>{dir + "/a.docx", dir + "/b.docx"}));
  // Markers keep the order of first appearance: a.docx brings 甲方 and 签订日期, then b.docx adds 乙方.
  // Its second 甲方 raises that count to 2 without adding a key.
  EXPECT_EQ(w.marker_counts.keys(), (std::vector<std::string>{"甲方", "签订日期", "乙方"}));
  EXPECT_EQ(*w.marker_counts.find("甲方"), 2);
  EXPECT_EQ(w.marker_info.find("甲方")->files, (std::vector<std::string>{"a.docx", "b.docx"}));
  EXPECT_EQ(w.current_template_name, "合同");
  EXPECT_EQ(basic_zone(w), (std::vector<std::string>{"甲方", "乙方"}));
  EXPECT_EQ(mapped_zone(w), (std::vector<std::string>{"签订日期"}));
  EXPECT_EQ(s(card(w, "甲方")->get_template_name()), "合同");
  // A new automatic field gets its default; others stay empty.
  EXPECT_EQ(value_of(w, "签订日期"), "2026年04月18日");
  EXPECT_EQ(*w.current_values.find("签订日期"), "2026年04月18日");
  EXPECT_EQ(value_of(w, "甲方"), "");
  EXPECT_EQ(toast_texts(w, "success"), (std::vector<std::string>{"找到 2 个模板文件，共 3 个标记"}));
  EXPECT_EQ(read_store_file("preferences.json").value("last_template_dir", ""), dir);
  // scanned_template_dir is kept apart from template_dir, since the latter changes as soon as a
  // folder is chosen. After a successful scan the two agree, and that is what a generation request
  // depends on.
  EXPECT_EQ(w.scanned_template_dir, dir);
}

// A folder with usable templates plus legacy ones still scans, but the success toast is replaced
// by one warning toast that carries both the result and the list of skipped names.
TEST_F(MainWindowScanTest, LegacyDocumentsAreListedInAWarningToast) {
  const std::string dir = make_folder("混合", {{"a.docx", {"甲方"}}});
  // The ending decides, whatever its letter case: 旧合同.DOC, b.Doc and d.docx.doc end in .doc and
  // are listed, while c.docx.bak is not. The three matches and the directory made next give the 4
  // in the toast.
  for (const char* name : {"旧合同.DOC", "b.Doc", "c.docx.bak", "d.docx.doc"}) write_text(dir + "/" + name, "x");
  // A directory whose name ends in .doc is listed as well, since the expected names include it.
  // The check therefore goes by the name and not by the kind of entry.
  QDir().mkpath(q(dir + "/归档.doc"));
  MainWindow& w = started_window();
  choose_template_dir(w, dir);

  EXPECT_TRUE(toast_texts(w, "success").empty());
  const auto warnings = toast_texts(w, "warning");
  ASSERT_EQ(warnings.size(), 1u);
  const QStringList lines_of_toast = q(warnings[0]).split('\n');
  // Eight lines are the result, an empty line, the heading, four names and the closing advice. The
  // count is asserted first because the lines are then read by index.
  ASSERT_EQ(lines_of_toast.size(), 8);
  EXPECT_EQ(s(lines_of_toast[0]), "找到 1 个模板文件，共 1 个标记");
  EXPECT_EQ(s(lines_of_toast[1]), "");
  EXPECT_EQ(s(lines_of_toast[2]), "注意：该目录下还有 4 个 .doc 格式文件未被处理：");
  QStringList names = lines_of_toast.mid(3, 4);
  names.sort();
  EXPECT_EQ(list(names), (std::vector<std::string>{"b.Doc", "d.docx.doc", "归档.doc", "旧合同.DOC"}));
  EXPECT_EQ(s(lines_of_toast[7]), "请将它们转换为 .docx 格式后再使用。");
  EXPECT_EQ(basic_zone(w), (std::vector<std::string>{"甲方"}));
}

// A readable folder without a .docx is neither a success nor a failure: the chosen path and the
// empty file list are taken over, while the cards, the counts and the scanned folder stay with the
// previous scan.
TEST_F(MainWindowScanTest, FoldersWithoutTemplatesAreRefusedAndTheCardsStay) {
  const std::string good = make_folder("合同", {{"a.docx", {"甲方"}}});
  // A legacy file in the folder turns the warning into advice to convert it. A folder with nothing
  // but other files and an empty folder get the same plain message.
  struct Case {
    std::vector<std::string> files;
    const char* warning;
  } cases[] = {
      {{"旧.doc", "说明.txt"}, "提示|该目录下只找到 .doc 格式文件，请先将它们转换为 .docx 格式后再使用。"},
      {{"说明.txt"}, "提示|该目录下没有找到支持的文件（.docx）"},
      {{}, "提示|该目录下没有找到支持的文件（.docx）"},
  };
  int n = 0;
  for (const auto& c : cases) {
    MainWindow& w = started_window();
    choose_template_dir(w, good);
    type_into(w, "甲方", "张三");
    // The counter gives each pass a folder of its own, because docs_ lives for the whole test and
    // files of an earlier case would otherwise change the outcome of the next one.
    const std::string dir = docs_.path() + "/empty" + std::to_string(n++);
    QDir().mkpath(q(dir));
    for (const auto& f : c.files) write_text(dir + "/" + f, "x");
    // Drops whatever dialogs came up so far, so that the exact comparison below sees just the
    // warning for the refused folder.
    dialogs.calls.clear();
    choose_template_dir(w, dir);
    EXPECT_EQ(calls_of("warning"), (std::vector<std::string>{c.warning}));
    // The list is emptied although the cards stay. This differs from a scan that fails, which
    // keeps the previous list.
    EXPECT_TRUE(w.template_files.empty());
    EXPECT_EQ(w.template_dir, dir);
    EXPECT_EQ(basic_zone(w), (std::vector<std::string>{"甲方"}));
    EXPECT_EQ(value_of(w, "甲方"), "张三");
    EXPECT_EQ(w.marker_counts.keys(), (std::vector<std::string>{"甲方"}));
    // Still the good folder, although template_dir has moved on. The difference between the two
    // tells that the cards on screen do not belong to the chosen path.
    EXPECT_EQ(w.scanned_template_dir, good);
    close_windows();
  }
}

// A path that cannot be scanned gives one error toast and leaves files, cards and values as the
// last good scan left them. Just the chosen path itself moves on, on screen and in the
// preferences.
TEST_F(MainWindowScanTest, ScanFailuresAreReportedAndChangeNothingScanned) {
  const std::string good = make_folder("合同", {{"a.docx", {"甲方"}}});
  // The name holds bold tags, so a label that interpreted rich text would swallow them. The slash
  // in the closing tag is also a path separator, so the file lies in a folder of its own below
  // docs_.
  const std::string a_file = docs_.path() + "/<b>说明</b>.txt";
  write_text(a_file, "x");
  // Links that lead round in a loop, named as the command line names them.
  const std::string loop = docs_.path() + "/环";
  // A relative link target is resolved from the folder that holds the link, so this link points at
  // itself. Following it can never end, and the system reports a loop instead of a missing folder.
  ASSERT_EQ(::symlink("环", loop.c_str()), 0);
  // The same file appears twice. Without a trailing slash the path exists and is reported as not
  // being a folder; with the slash it does not resolve and is reported as not found. The loop is
  // tried both as the last part of the path and in its middle.
  struct Case {
    std::string path;
    std::string toast;  // the error toast
  } cases[] = {
      {docs_.path() + "/不存在", "找不到指定的目录，请检查路径是否正确。"},
      // The engine's own message for a path that is no folder.
      {a_file, "无法读取模板目录：不是目录: " + a_file},
      {a_file + "/", "找不到指定的目录，请检查路径是否正确。"},
      {loop, "无法读取模板目录：符号链接形成循环: " + loop},
      {loop + "/模板", "无法读取模板目录：符号链接形成循环: " + loop + "/模板"},
  };
  for (const auto& c : cases) {
    MainWindow& w = started_window();
    choose_template_dir(w, good);
    type_into(w, "甲方", "张三");
    // A copy, taken before the failing scan, because the member itself is what the scan could
    // change.
    const auto files = w.template_files;
    choose_template_dir(w, c.path);
    const auto errors = toast_texts(w, "error");
    // The window is new in each pass, so one toast here means the failing scan reported itself
    // once. The assertion also protects the index on the next line.
    ASSERT_EQ(errors.size(), 1u) << c.path;
    EXPECT_EQ(errors[0], c.toast);
    EXPECT_EQ(w.template_files, files);
    EXPECT_EQ(basic_zone(w), (std::vector<std::string>{"甲方"}));
    EXPECT_EQ(*w.current_values.find("甲方"), "张三");
    // The chosen path is shown and remembered although its scan failed.
    EXPECT_EQ(w.template_dir, c.path);
    EXPECT_EQ(s(w.template_dir_input->text()), c.path);
    EXPECT_EQ(read_store_file("preferences.json").value("last_template_dir", ""), c.path);
    // Outside text is shown as it is written.
    for (auto* t : toasts(w)) EXPECT_EQ(t->message_label->textFormat(), Qt::PlainText);
    close_windows();
  }
}

// A folder the user may not list is named so, under a title that says why:
// no other program holds a folder that way. As the superuser, whom
// permissions do not bind, the scan runs as the user nobody.
TEST_F(MainWindowScanTest, AFolderThatCannotBeListedGivesAWarningBox) {
  // The folder does hold a template, so the warning box can come from nothing but the missing
  // permission.
  const std::string dir = make_folder("锁定", {{"a.docx", {"甲方"}}});
  ASSERT_EQ(chmod(docs_.path().c_str(), 0755), 0);  // the folder above it is open to the user
  // Mode 0 takes away reading and searching for everyone, so listing the folder fails with EACCES,
  // whose system text is the "Permission denied" expected at the end.
  ASSERT_EQ(chmod(dir.c_str(), 0), 0);
  MainWindow& w = started_window();
  {
    // The changed identity lasts just for this block. The window was opened before it, and the
    // chmod that follows needs the original user again.
    fixture::ActingAsNobody nobody;
    choose_template_dir(w, dir);
  }
  // The mode is restored before the first assertion that could leave the test, so the folder can
  // be removed during clean-up even when the test fails.
  chmod(dir.c_str(), 0755);
  const auto warnings = dialogs.of_kind("warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(s(warnings[0].title), "权限不足");
  EXPECT_EQ(s(warnings[0].text), "无法读取目录: " + dir + ": Permission denied");
}

// Two ways of giving no folder: scanning with none chosen gives a warning, while cancelling a
// chooser is silent and leaves members and preferences alone.
TEST_F(MainWindowScanTest, ScanWithoutAFolderAndACancelledChooserChangeNothing) {
  MainWindow& w = started_window();
  w.scan_btn->click();
  EXPECT_EQ(calls_of("warning"), (std::vector<std::string>{"提示|请先选择模板目录"}));

  // Written before the second window starts, so that the template chooser has a remembered folder
  // to open in. No output folder is stored, so the other chooser gets an empty start path.
  write_store_file("preferences.json", Json{{"last_template_dir", "/start/here"}});
  MainWindow& w2 = started_window();
  w2.select_template_btn->click();  // no folder queued: cancelled
  w2.select_output_btn->click();
  const auto choosers = dialogs.of_kind("directory");
  ASSERT_EQ(choosers.size(), 2u);
  EXPECT_EQ(s(choosers[0].title), "选择模板目录");
  EXPECT_EQ(s(choosers[0].text), "/start/here");
  EXPECT_EQ(s(choosers[1].title), "选择输出目录");
  EXPECT_EQ(s(choosers[1].text), "");
  EXPECT_TRUE(w2.template_dir.empty());
  EXPECT_TRUE(w2.output_dir.empty());
  // Comparing the whole text also shows that the cancelled output chooser added no last_output_dir
  // key, not even an empty one.
  EXPECT_EQ(read_store_file("preferences.json").dump(), R"({"last_template_dir":"/start/here"})");
}

// The output folder goes to the preferences at once. The workspace file is not created by this
// choice alone, so a window without cards does not leave an empty state behind for the next start.
TEST_F(MainWindowScanTest, ChoosingTheOutputFolderStoresItButNoWorkspace) {
  MainWindow& w = started_window();
  choose_output_dir(w, docs_.path() + "/输出");
  EXPECT_EQ(w.output_dir, docs_.path() + "/输出");
  EXPECT_EQ(s(w.output_dir_input->text()), docs_.path() + "/输出");
  EXPECT_EQ(read_store_file("preferences.json").value("last_output_dir", ""), docs_.path() + "/输出");
  EXPECT_FALSE(QFileInfo::exists(q(config_path("workspace.json"))));
}

// Two rescans of the same folder with changed contents. The first shows what survives when a
// marker goes and another comes, the second shows when the leftovers of a removed marker are
// finally dropped.
TEST_F(MainWindowScanTest, RescanKeepsValuesDataAndTheMappingsThatStillApply) {
  const std::string dir = make_folder("合同", {{"a.docx", {"甲方", "乙方", "签订日期", "丙方"}}});
  MainWindow& w = started_window();
  choose_template_dir(w, dir);
  (*w.field_mappings)["甲方"] = Json{{"target", "乙方"}};
  (*w.field_mappings)["丙方"] = Json{{"target", "甲方"}};
  w.field_area->set_field_mappings(w.field_mappings);
  // 丙方 is typed first: 甲方 has no value yet, so the mapping 丙方 → 甲方
  // pushes nothing into it.
  type_into(w, "丙方", "旧值");
  type_into(w, "甲方", "张三");
  // Emptying the automatic field gives the rescan something to get wrong: if it treated the card
  // as new, the default date would return.
  type_into(w, "签订日期", "");
  card(w, "签订日期")->set_auto_function("date_upper");

  // The document is replaced in place: 丙方 is gone and 生成日期 is new, while 甲方, 乙方 and 签订日期 remain.
  // One rescan then covers a removed, an added and a kept marker.
  fixture::write_docx(dir + "/a.docx", body_of({"甲方", "乙方", "签订日期", "生成日期"}));
  w.scan_btn->click();

  EXPECT_EQ(value_of(w, "甲方"), "张三");
  EXPECT_EQ(value_of(w, "签订日期"), "");                // had a card: keeps its empty value
  EXPECT_EQ(value_of(w, "生成日期"), "2026年04月18日");  // new: gets its default
  EXPECT_EQ(s(card(w, "签订日期")->get_auto_function()), "date_upper");
  // A mapping needs both its ends. 丙方 → 甲方 loses its source and is dropped, while 甲方 → 乙方 still
  // has source and target and stays.
  EXPECT_EQ(w.field_mappings->dump(), R"({"甲方":{"target":"乙方"}})");
  EXPECT_EQ(w.field_area->get_field_mappings(), w.field_mappings);
  EXPECT_EQ(card(w, "丙方"), nullptr);
  EXPECT_EQ(*w.current_values.find("丙方"), "旧值");  // stays until the next scan
  EXPECT_EQ(basic_zone(w), (std::vector<std::string>{"甲方", "乙方"}));

  // With 甲方 as the one marker left, 甲方 → 乙方 loses its target and the mappings become empty. The
  // value of 丙方, which outlived one scan without a card, goes as well.
  fixture::write_docx(dir + "/a.docx", body_of({"甲方"}));
  w.scan_btn->click();
  EXPECT_FALSE(w.current_values.contains("丙方"));
  EXPECT_EQ(w.field_mappings->dump(), "{}");
}

// ---- Template library -------------------------------------------------------------

class MainWindowLibraryTest : public MainWindowTest {
 protected:
  // Gives a started window with both folders chosen and the template folder scanned, which is the
  // state the save and generation actions require. It also fills dir and out, so tests must call
  // it before they read those members.
  MainWindow& scanned(const std::vector<std::string>& markers = {"甲方", "签订日期"}) {
    dir = make_folder("合同", {{"a.docx", markers}});
    out = docs_.path() + "/out";
    MainWindow& w = started_window();
    choose_template_dir(w, dir);
    choose_output_dir(w, out);
    return w;
  }
  std::string dir, out;
};

// Walks through the checks of the panel's save request in their order: template folder, output
// folder, then the name. The record it adds holds the folders and the name but nothing of the
// cards.
TEST_F(MainWindowLibraryTest, SaveAsTemplateChecksTheFoldersAndAddsAnEmptyRecord) {
  MainWindow& w = started_window();
  // The signal is emitted directly in place of a click in the panel, so the window's reaction is
  // tested without the panel's own widgets.
  emit w.template_space->save_as_template();
  choose_template_dir(w, make_folder("合同", {{"a.docx", {"甲方"}}}));
  emit w.template_space->save_as_template();
  EXPECT_EQ(calls_of("warning"), (std::vector<std::string>{"提示|请先选择模板目录！", "提示|请先选择输出目录！"}));

  choose_output_dir(w, docs_.path() + "/out");
  // A missing value stands for the cancelled dialog and an empty string for an empty name that was
  // confirmed. The two must end alike: the dialog was shown, and no record was added.
  dialogs.texts = {std::nullopt, QString()};  // cancelled, then empty
  emit w.template_space->save_as_template();
  emit w.template_space->save_as_template();
  EXPECT_TRUE(store().get_templates().empty());
  EXPECT_EQ(calls_of("get_text"),
            (std::vector<std::string>{"保存为模板|请输入模板名称:", "保存为模板|请输入模板名称:"}));

  // A value is typed so that the empty field_data below means something: this way of saving leaves
  // the card contents out even when there are some.
  type_into(w, "甲方", "张三");
  dialogs.texts = {QString("  ")};  // taken as typed
  emit w.template_space->save_as_template();
  const auto records = store().get_templates();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ((*records[0])["name"], "  ");
  EXPECT_EQ((*records[0])["directory"], w.template_dir);
  EXPECT_EQ((*records[0])["output_directory"], w.output_dir);
  EXPECT_EQ((*records[0])["marker_categories"].dump(), "{}");
  EXPECT_EQ((*records[0])["field_data"].dump(), "{}");
  EXPECT_EQ(calls_of("information"), (std::vector<std::string>{"成功|模板已保存"}));
  // Saving from the panel does not open the new record, so later edits are not written back into
  // it. _new_template differs here, as the next test shows.
  EXPECT_FALSE(w.current_template_id);
  EXPECT_EQ(w.template_space->templates.size(), 1u);
}

TEST_F(MainWindowLibraryTest, NewTemplateStoresTheWholeStateAndOpensIt) {
  MainWindow& w = scanned();
  type_into(w, "甲方", "张三");
  // A selection that belongs to some other record. Creating a template makes the new one current
  // but must not move the panel's selection, which is checked below.
  w.template_space->selected_template_id = QString("earlier");
  dialogs.texts = {QString("合同模板")};
  w._new_template();
  const auto records = store().get_templates();
  ASSERT_EQ(records.size(), 1u);
  const Json& r = *records[0];
  EXPECT_EQ(r["name"], "合同模板");
  // Unlike the panel's save, this one records how the cards are sorted. 签订日期 is in the
  // mapped-fields zone and so is stored as SYSTEM_AUTO.
  EXPECT_EQ(r["marker_categories"].dump(), R"({"甲方":"REQUIRED","签订日期":"SYSTEM_AUTO"})");
  EXPECT_EQ(r["field_data"]["甲方"]["value"], "张三");
  EXPECT_EQ(r["field_data"]["签订日期"]["value"], "2026年04月18日");
  EXPECT_EQ(w.current_template_id, r["id"].get<std::string>());
  EXPECT_EQ(w.template_space->selected_template_id, QString("earlier"));
  EXPECT_EQ(calls_of("get_text"), (std::vector<std::string>{"新建模板|请输入模板名称:"}));
  EXPECT_EQ(calls_of("information"), (std::vector<std::string>{"成功|模板已创建"}));
  ASSERT_EQ(w.template_space->templates.size(), 1u);
}

TEST_F(MainWindowLibraryTest, DeleteAsksFirstAndReportsOnlyARealDeletion) {
  make_current_scheme();
  MainWindow& w = scanned();
  // The names are used up in order: 甲 goes to the save and 乙 to the new template, so the record
  // opened and later deleted is 乙.
  dialogs.texts = {QString("甲"), QString("乙")};
  w._save_current_as_template();
  w._new_template();  // opened: the current template
  const std::string open_id = *w.current_template_id;
  // The record is now named in three places: as the current template, as the stored selection and
  // as the panel's selection. A deletion that missed one of them would leave an id that points at
  // nothing.
  w.config_manager->set_selected_template_id(open_id);
  w.template_space->selected_template_id = q(open_id);
  dialogs.calls.clear();

  emit w.template_space->template_deleted(q(open_id));  // answered No
  EXPECT_EQ(store().get_templates().size(), 2u);
  EXPECT_EQ(w.current_template_id, open_id);
  EXPECT_EQ(calls_of("question"), (std::vector<std::string>{"确认删除|确定要删除这个模板吗？"}));

  dialogs.answers = {QMessageBox::Yes};
  emit w.template_space->template_deleted(q(open_id));
  EXPECT_EQ(store().get_templates().size(), 1u);
  EXPECT_FALSE(w.current_template_id);
  EXPECT_FALSE(w.config_manager->get_selected_template_id());
  EXPECT_FALSE(w.template_space->selected_template_id);
  EXPECT_EQ(w.template_space->templates.size(), 1u);
  EXPECT_EQ(calls_of("information"), (std::vector<std::string>{"成功|模板已删除"}));
  EXPECT_EQ(w.template_dir, dir);  // the folders and cards stay
  EXPECT_EQ(basic_zone(w), (std::vector<std::string>{"甲方"}));

  // An id the store does not hold: nothing was deleted, so no success.
  dialogs.calls.clear();
  dialogs.answers = {QMessageBox::Yes};
  emit w.template_space->template_deleted("no-such-id");
  EXPECT_TRUE(calls_of("information").empty());
  EXPECT_EQ(store().get_templates().size(), 1u);
}

// The panel must follow the store's order after a rename and not just replace the text on a card.
// The clock is set by hand so that the order is certain.
TEST_F(MainWindowLibraryTest, RenameStoresTheNameAndReloadsInStoreOrder) {
  const std::string folder = make_folder("合同", {{"a.docx", {"甲方"}}});
  std::string first_id;
  {
    set_clock([] { return TimePoint(std::chrono::seconds(1700000000)); });
    ConfigManager st = store();
    first_id = (*st.add_template(folder, std::nullopt, std::string("一")))["id"];
    // The second record is 100 seconds newer than the first, so 二 is listed first when the window
    // starts. The rename happens another 100 seconds later, which puts the renamed record in front
    // of it.
    set_clock([] { return TimePoint(std::chrono::seconds(1700000100)); });
    st.add_template(folder, std::nullopt, std::string("二"));
  }
  set_clock([] { return TimePoint(std::chrono::seconds(1700000200)); });
  MainWindow& w = started_window();
  EXPECT_EQ((*w.template_space->templates[0])["name"], "二");
  emit w.template_space->template_renamed(q(first_id), "新名字");
  EXPECT_EQ((*store().get_templates()[0])["name"], "新名字");
  ASSERT_EQ(w.template_space->templates.size(), 2u);
  EXPECT_EQ((*w.template_space->templates[0])["id"], first_id);
  EXPECT_TRUE(dialogs.calls.empty());
}

// The record's categories override what a scan would choose, and its field data fills the cards
// that the opening builds.
TEST_F(MainWindowLibraryTest, OpeningARecordAppliesItsCategoriesAndData) {
  make_current_scheme();
  const std::string folder = make_folder("合同", {{"a.docx", {"甲方", "乙方", "签订日期"}}});
  std::string id;
  {
    ConfigManager st = store();
    Json data = Json::object();
    data["乙方"] = Json{{"value", "李四"},         {"template_name", "合同"},
                        {"auto_function", "none"}, {"auto_params", Json::object()},
                        {"placeholder_spaces", 0}, {"mapped_from", nullptr},
                        {"mapping_rule", nullptr}};
    // SYSTEM_AUTO sends 甲方 to the mapped zone although a scan puts it among the basic fields. The
    // unknown word for 乙方 counts as basic, and so does 签订日期, which the record does not mention.
    id = (*st.add_template(folder, std::string(""), std::string("我的合同"),
                           Json{{"甲方", "SYSTEM_AUTO"}, {"乙方", "bogus"}}, data))["id"];
  }
  MainWindow& w = started_window();
  choose_output_dir(w, docs_.path() + "/keep");
  ASSERT_EQ(w.template_space->templates.size(), 1u);
  emit w.template_space->template_selected(w.template_space->templates[0]);

  EXPECT_EQ(w.current_template_id, id);
  EXPECT_EQ(w.template_dir, folder);
  EXPECT_EQ(s(w.template_dir_input->text()), folder);
  EXPECT_EQ(w.output_dir, docs_.path() + "/keep");  // the record's "" leaves it
  EXPECT_EQ(w.current_template_name, "合同");       // the rescan names it after the folder
  EXPECT_EQ(mapped_zone(w), (std::vector<std::string>{"甲方"}));
  EXPECT_EQ(basic_zone(w), (std::vector<std::string>{"乙方", "签订日期"}));
  EXPECT_EQ(value_of(w, "乙方"), "李四");
  EXPECT_TRUE(card(w, "乙方")->marker_files.isEmpty());  // built from the counts
  // Opening stores the id twice, as the last template and as the selected one. At a later start
  // the two are consulted at different points of the restore.
  EXPECT_EQ(w.config_manager->get_last_template_id(), id);
  EXPECT_EQ(w.config_manager->get_selected_template_id(), id);
  EXPECT_EQ(w.template_space->selected_template_id, q(id));
}

// Switching from one record to another first writes the current cards back into the record being
// left, and then loads the new one.
TEST_F(MainWindowLibraryTest, LeavingARecordWritesItsOwnFieldsBack) {
  const std::string folder_a = make_folder("甲", {{"a.docx", {"甲方"}}});
  const std::string folder_b = make_folder("乙", {{"b.docx", {"乙方"}}});
  {
    ConfigManager st = store();
    st.add_template(folder_a, std::string("/out-a"), std::string("A"));
    st.add_template(folder_b, std::string("/out-b"), std::string("B"));
  }
  MainWindow& w = started_window();
  const auto records = w.config_manager->get_templates();
  // The records are found by name, because both were added right after each other and their order
  // in the list is not what this test is about.
  const TemplateInfo a = (*records[0])["name"] == "A" ? records[0] : records[1];
  const TemplateInfo b = a == records[0] ? records[1] : records[0];
  w._on_template_selected(a);
  type_into(w, "甲方", "张三");
  w._on_template_selected(b);
  // These checks read through the handle taken before the switch, so the window must update the
  // record it shares with the store's list and not a separate copy.
  EXPECT_EQ((*a)["output_directory"], "/out-a");
  EXPECT_EQ((*a)["marker_categories"].dump(), R"({"甲方":"REQUIRED"})");
  EXPECT_EQ((*a)["field_data"]["甲方"]["value"], "张三");
  EXPECT_EQ(w.output_dir, "/out-b");
  EXPECT_EQ(basic_zone(w), (std::vector<std::string>{"乙方"}));
  // Written to the file, too.
  for (const auto& r : store().get_templates()) {
    if ((*r)["name"] == "A") {
      EXPECT_EQ((*r)["field_data"]["甲方"]["value"], "张三");
    }
  }
}

// A record can be current while the cards belong to another folder. In that state nothing may flow
// either way, from the record to the cards or from the cards to the record.
TEST_F(MainWindowLibraryTest, ARecordWhoseFolderFailsGetsNeitherOtherCardsNorPutsItsDataOnThem) {
  const std::string folder_p = make_folder("当前", {{"p.docx", {"甲方", "乙方"}}});
  const std::string missing = docs_.path() + "/已删除";
  const std::string folder_c = make_folder("丙", {{"c.docx", {"丙方"}}});
  const Json stored_data = Json{{"甲方", Json{{"value", "记录里的值"}}}};
  {
    ConfigManager st = store();
    // The record uses 甲方, a marker that is on screen too. If it were applied despite the failed
    // scan, the card would change its zone and its value, so both kinds of leak become visible.
    st.add_template(missing, std::string(""), std::string("A"), Json{{"甲方", "SYSTEM_AUTO"}}, stored_data);
    st.add_template(folder_c, std::string(""), std::string("C"));
  }
  MainWindow& w = started_window();
  choose_template_dir(w, folder_p);
  type_into(w, "甲方", "屏幕上的值");
  const auto records = w.config_manager->get_templates();
  const TemplateInfo a = (*records[0])["name"] == "A" ? records[0] : records[1];
  const TemplateInfo c = a == records[0] ? records[1] : records[0];

  w._on_template_selected(a);
  EXPECT_EQ(toast_texts(w, "error").size(), 1u);
  // The cards still show the previous folder, untouched by A's categories and data.
  EXPECT_EQ(basic_zone(w), (std::vector<std::string>{"甲方", "乙方"}));
  EXPECT_EQ(value_of(w, "甲方"), "屏幕上的值");
  // The record becomes the current one although its folder is missing. This is what makes the next
  // step risky: leaving it would normally write the cards back.
  EXPECT_EQ(w.current_template_id, (*a)["id"].get<std::string>());

  // Leaving A does not write the other folder's cards into it.
  w._on_template_selected(c);
  // Without the check on the scanned folder, the stored value would have been replaced by the one
  // typed for folder_p, and 乙方 would have been added.
  EXPECT_EQ((*a)["field_data"], stored_data);
  EXPECT_EQ((*a)["marker_categories"].dump(), R"({"甲方":"SYSTEM_AUTO"})");
  EXPECT_EQ(basic_zone(w), (std::vector<std::string>{"丙方"}));
}

TEST_F(MainWindowLibraryTest, OpenTemplatePicksByNameAndSaveCurrentFallsBackToSaveAs) {
  MainWindow& w = scanned({"甲方"});
  w._open_template();
  EXPECT_EQ(calls_of("information"), (std::vector<std::string>{"提示|没有可用的模板"}));

  dialogs.texts = {QString("另存")};
  // The fallback saves the state and opens the new record, so current_template_id is set
  // afterwards. The second save below therefore finds an open record and updates it without asking
  // for a name.
  w._save_current_template();  // nothing open: "另存为模板"
  EXPECT_EQ(calls_of("get_text").back(), "另存为模板|请输入模板名称:");
  ASSERT_TRUE(w.current_template_id);
  const std::string id = *w.current_template_id;
  EXPECT_EQ(calls_of("information").back(), "成功|模板已保存");

  type_into(w, "甲方", "新值");
  w._save_current_template();
  EXPECT_EQ((*store().get_templates()[0])["field_data"]["甲方"]["value"], "新值");

  // Forgetting the id closes the record as far as the window knows, so that the id found at the
  // end can come from nothing but _open_template.
  w.current_template_id.reset();
  // The same queue answers the list dialog. The chosen text is a template name, which
  // _open_template has to turn back into the id of its record.
  dialogs.texts = {QString("另存")};
  w._open_template();
  EXPECT_EQ(calls_of("get_item").back(), "打开模板|请选择模板:");
  EXPECT_EQ(w.current_template_id, id);
}

// Both ways of changing the store, adding and deleting, must show an error toast and no success
// box when the file cannot be written.
TEST_F(MainWindowLibraryTest, AFailedStoreWriteIsShownAndNotReportedAsSuccess) {
  MainWindow& w = scanned({"甲方"});
  dialogs.texts = {QString("第一")};
  w._save_current_as_template();
  // The first save has created the file, so there is something to make read-only.
  ASSERT_EQ(chmod(config_path("templates.json").c_str(), 0444), 0);

  dialogs.calls.clear();
  dialogs.texts = {QString("第二")};
  w._save_current_as_template();
  EXPECT_TRUE(calls_of("information").empty());
  auto errors = toast_texts(w, "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "保存失败：无法写入文件: " + config_path("templates.json") + ": Permission denied");

  dialogs.answers = {QMessageBox::Yes};
  // The id is taken from the first card in the panel. The conditional keeps the index valid if the
  // panel had no cards, in which case an empty id is sent and the assertions below decide.
  emit w.template_space->template_deleted(
      w.template_space->template_cards.keys().empty() ? QString() : q(w.template_space->template_cards.keys()[0]));
  EXPECT_TRUE(calls_of("information").empty());
  // The toast of the failed save is still counted, so two means that the deletion added one of its
  // own.
  EXPECT_EQ(toast_texts(w, "error").size(), 2u);
  chmod(config_path("templates.json").c_str(), 0644);
}

// ---- Generation request checks ----------------------------------------------------

TEST_F(MainWindowLibraryTest, GenerationStartsOnlyForTheFolderLastScanned) {
  MainWindow& w = started_window();
  w.generate_btn->click();
  const std::string good = make_folder("合同", {{"a.docx", {"甲方"}}});
  // The member is set directly, since choosing the folder through the dialog would also scan it.
  w.template_dir = docs_.path();  // chosen but never scanned
  w.generate_btn->click();
  choose_template_dir(w, good);
  w.generate_btn->click();
  choose_output_dir(w, docs_.path() + "/out");
  dialogs.calls.clear();
  w.generate_btn->click();
  EXPECT_TRUE(calls_of("warning").empty());
  // That batch runs; a new request is refused until it has ended.
  ASSERT_TRUE(w.generator_thread);
  // Waiting blocks this thread, so signals the worker queued for the window are not delivered
  // meanwhile. The processEvents call after it hands them over, and without it the next click
  // could still find the batch running.
  w.generator_thread->wait();
  QCoreApplication::processEvents();

  // A failed scan of another folder leaves the previous folder's templates.
  choose_template_dir(w, docs_.path() + "/不存在");
  w.generate_btn->click();
  EXPECT_EQ(calls_of("warning"), (std::vector<std::string>{"提示|请先扫描模板目录"}));
  // The one template of the earlier folder is still listed, so the refusal comes from comparing
  // the folders and not from an empty list.
  EXPECT_EQ(w.template_files.size(), 1u);

  // Back to a folder that scans: allowed again.
  dialogs.calls.clear();
  // The same folder written with a trailing slash. Its scan succeeds, so the chosen and the
  // scanned folder must agree again in this spelling too.
  choose_template_dir(w, good + "/");
  w.generate_btn->click();
  EXPECT_TRUE(calls_of("warning").empty());
}

// Each click gets one check further than the one before: no folder, a folder without a scan, and a
// scan without an output folder. The order matters because the user is told just the first thing
// that is missing.
TEST_F(MainWindowLibraryTest, GenerationRequestWarningsComeInOrder) {
  MainWindow& w = started_window();
  w.generate_btn->click();
  w.template_dir = docs_.path();
  w.generate_btn->click();
  choose_template_dir(w, make_folder("合同", {{"a.docx", {"甲方"}}}));
  w.generate_btn->click();
  EXPECT_EQ(calls_of("warning"), (std::vector<std::string>{"提示|请先选择模板目录", "提示|请先扫描模板目录",
                                                           "提示|请先选择文档的输出目录。"}));
}

// ---- Tab order ----------------------------------------------------------------------

class MainWindowTabTest : public MainWindowTest {
 protected:
  // The markers of the cards as shown: the basic-fields zone top to bottom,
  // then the mapped-fields zone.
  static std::vector<std::string> shown(MainWindow& w) {
    // Putting the two zones one after the other gives the order that Tab is compared with in the
    // test below. A focus chain that followed the order of creation would differ from it after a
    // drag.
    std::vector<std::string> out = basic_zone(w);
    for (const auto& marker : mapped_zone(w)) out.push_back(marker);
    return out;
  }
  // The cards whose inputs Tab reaches, starting in the first card shown and
  // going once round the window.
  static std::vector<std::string> tab_order(MainWindow& w) {
    // The walk starts at the first card shown, so at least one card must exist when this is
    // called.
    return field_test::inputs_of(field_test::tab_walk(card(w, shown(w).front())->value_input));
  }
  // The user drags a card with the mouse onto the top of `zone`.
  static void drag_to_top(MainWindow& w, const std::string& marker, FieldZone* zone) {
    // The script has to be in place before the mouse moves, because the drag starts inside
    // press_and_move and its callback does the drop from there.
    field_test::DragScript script;
    script.on_drag = [zone](QDrag& drag) {
      // Two pixels below the zone's upper edge is above the middle of the first card, so the
      // dragged card is put in front of it.
      const auto r = field_test::enter_and_drop(zone, field_test::zone_point(zone, QPoint(30, 2)), drag.mimeData(),
                                                Qt::MoveAction);
      EXPECT_TRUE(r.dropped);
    };
    // The move of 20 pixels is longer than Qt's default start distance of 10, so the press becomes
    // a drag and not a click.
    field_test::press_and_move(card(w, marker), QPoint(20, 20), QPoint(20, 40));
    EXPECT_EQ(script.seen.size(), 1u);
    // Runs deletions that are still pending, so that the walk that follows does not meet widgets
    // on their way out.
    field_test::flush_deletions();
  }
  // Qt passes over hidden widgets when it moves the focus, so a Tab walk needs a window that is
  // really shown.
  static void show(MainWindow& w) {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  }
};

TEST_F(MainWindowTabTest, TabGoesDownTheCardsAsShownThroughEveryChangeOfTheirOrder) {
  const std::string dir = make_folder("函件", {{"a.docx", {"事由", "收件人", "会议日期", "会议地点", "联系人"}}});
  MainWindow& w = started_window();
  show(w);
  choose_template_dir(w, dir);
  using Names = std::vector<std::string>;
  // Not 事由 → 收件人 → 会议日期 → 会议地点: the zones do not interleave.
  ASSERT_EQ(shown(w), (Names{"事由", "收件人", "会议地点", "联系人", "会议日期"}));
  EXPECT_EQ(tab_order(w), shown(w));

  drag_to_top(w, "联系人", w.field_area->auto_zone);
  ASSERT_EQ(shown(w), (Names{"事由", "收件人", "会议地点", "联系人", "会议日期"}));
  // The joined order is the same as before the drag, because the last basic card became the first
  // mapped one. Only the look at the zone itself proves that the card moved.
  ASSERT_EQ(mapped_zone(w), (Names{"联系人", "会议日期"}));
  EXPECT_EQ(tab_order(w), shown(w));

  drag_to_top(w, "会议地点", w.field_area->required_zone);
  ASSERT_EQ(shown(w), (Names{"会议地点", "事由", "收件人", "联系人", "会议日期"}));
  EXPECT_EQ(tab_order(w), shown(w));

  // The mapping moves its target to the top of the mapped-fields zone.
  // Accepted: the exit confirmation further down.
  dialogs.run_dialog = map_onto(QStringLiteral("收件人"), QDialog::Accepted);
  QTest::mouseClick(card(w, "事由")->map_button, Qt::LeftButton);
  field_test::flush_deletions();
  ASSERT_EQ(shown(w), (Names{"会议地点", "事由", "收件人", "联系人", "会议日期"}));
  // Again the joined list does not change: 收件人 was the last basic card and is now the first mapped
  // one. The zones have to be compared separately to see the mapping take effect.
  ASSERT_EQ(mapped_zone(w), (Names{"收件人", "联系人", "会议日期"}));
  EXPECT_EQ(tab_order(w), shown(w));

  dialogs.answers.push_back(QMessageBox::Yes);  // the unmapping confirmed
  QTest::mouseClick(card(w, "收件人")->unmap_button, Qt::LeftButton);
  field_test::flush_deletions();
  // The released target returns to the end of the basic zone, behind 会议地点 and 事由, which happens to
  // be the place it had before it was mapped.
  ASSERT_EQ(basic_zone(w), (Names{"会议地点", "事由", "收件人"}));
  EXPECT_EQ(tab_order(w), shown(w));

  w._clear_all_fields();
  EXPECT_EQ(tab_order(w), shown(w));

  // The next start shows the cards as they were left, Tab included.
  const Names left = shown(w);
  ASSERT_TRUE(w.close());
  close_windows();
  MainWindow& again = started_window();
  show(again);
  // The second window has to get the dragged order from the stored workspace, since the order from
  // the file alone would begin with 事由.
  ASSERT_EQ(shown(again), left);
  EXPECT_EQ(tab_order(again), left);

  // A plain scan puts the cards back where the classification puts them.
  again.scan_btn->click();
  field_test::flush_deletions();
  // The rescan drops the order made by hand: 会议地点 returns to its place after 收件人, and 联系人, which
  // had been dragged to the mapped zone, is a basic field again.
  ASSERT_EQ(shown(again), (Names{"事由", "收件人", "会议地点", "联系人", "会议日期"}));
  EXPECT_EQ(tab_order(again), shown(again));
}

// ---- Workspace state ----------------------------------------------------------------

TEST_F(MainWindowScanTest, TheWorkspaceHoldsTheWholeStateInItsOrder) {
  const std::string dir = make_folder("合同", {{"a.docx", {"甲方", "乙方", "签订日期"}}});
  MainWindow& w = started_window();
  choose_template_dir(w, dir);
  choose_output_dir(w, docs_.path() + "/out");
  type_into(w, "甲方", "张三");
  (*w.field_mappings)["甲方"] = Json{{"target", "乙方"}};
  // The mapping was put straight into the shared data, so no signal has told the window about it.
  // The order signal makes it save, and the file is then expected to hold the whole state and not
  // just the order.
  emit w.field_area->field_order_changed();

  const Json ws = read_store_file("workspace.json");
  std::vector<std::string> keys;
  // The keys are gathered in the order they have in the file, so the comparison fixes the layout
  // of the file as well as its contents.
  for (const auto& [k, v] : ws.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"template_dir", "output_dir", "field_values", "field_mappings",
                                            "marker_categories", "field_orders", "current_template_id",
                                            "current_preset_id", "field_data", "saved_at"}));
  EXPECT_EQ(ws["template_dir"], dir);
  EXPECT_EQ(ws["output_dir"], docs_.path() + "/out");
  EXPECT_EQ(ws["field_values"].dump(), R"({"甲方":"张三","乙方":"","签订日期":"2026年04月18日"})");
  EXPECT_EQ(ws["field_mappings"].dump(), R"({"甲方":{"target":"乙方"}})");
  EXPECT_EQ(ws["marker_categories"].dump(), R"({"甲方":"REQUIRED","乙方":"REQUIRED","签订日期":"SYSTEM_AUTO"})");
  EXPECT_EQ(ws["field_orders"].dump(), R"({"requiredGroup":["甲方","乙方"],"autoGroup":["签订日期"]})");
  EXPECT_TRUE(ws["current_template_id"].is_null());
  EXPECT_TRUE(ws["current_preset_id"].is_null());
  // Of each card's field data, what decides how it behaves.
  const std::string plain = R"({"auto_function":"none","auto_params":{},"placeholder_spaces":0})";
  EXPECT_EQ(ws["field_data"].dump(), R"({"甲方":)" + plain + R"(,"乙方":)" + plain + R"(,"签订日期":)" + plain + "}");
}

TEST_F(MainWindowScanTest, AScanWritesTheWorkspaceOnceWithItsCompleteState) {
  const std::string dir = make_folder("合同", {{"a.docx", {"甲方", "乙方", "签订日期"}}});
  MainWindow& w = started_window();
  choose_template_dir(w, dir);
  // Complete: the default of the automatic field is in the file.
  EXPECT_EQ(read_store_file("workspace.json")["field_values"]["签订日期"], "2026年04月18日");

  // Every write attempt of a read-only workspace file shows one error: a
  // rescan that removes and creates three cards tries once.
  ASSERT_EQ(chmod(config_path("workspace.json").c_str(), 0444), 0);
  // Saves that the single cards would cause are held back while the scan rebuilds them. If they
  // were not, there would be more than one toast, and a writable file would receive half-built
  // states in between.
  w.scan_btn->click();
  EXPECT_EQ(toast_texts(w, "error").size(), 1u);
  chmod(config_path("workspace.json").c_str(), 0644);
}

// Building the scheme's cards during construction must not save. If it did, the stored values
// would be overwritten by empty ones before the restore has read them.
TEST_F(MainWindowScanTest, StartUpReadsTheWorkspaceBeforeAnythingWritesIt) {
  const std::string dir = make_folder("合同", {{"a.docx", {"甲方", "签订日期"}}});
  // A current scheme with a folder: construction builds cards from it.
  make_current_scheme(dir, docs_.path() + "/scheme-out");
  write_store_file("workspace.json", Json{{"template_dir", dir},
                                          {"output_dir", "/saved/out"},
                                          {"field_values", {{"甲方", "保存的值"}}},
                                          {"field_mappings", Json::object()},
                                          {"marker_categories", Json::object()},
                                          {"field_orders", Json::object()},
                                          {"current_template_id", nullptr},
                                          {"current_preset_id", nullptr},
                                          {"saved_at", "2026-04-01T10:00:00"}});
  // The comparison is made on bytes because even a save with the same contents would change
  // saved_at and so show up.
  const std::string before = fixture::read_bytes(config_path("workspace.json"));
  // open_window just constructs the window, without the restore that started_window includes. That
  // leaves a point between the two steps at which the file can be checked.
  MainWindow& w = open_window();
  EXPECT_EQ(basic_zone(w), (std::vector<std::string>{"甲方"}));  // the scheme's folder was loaded
  EXPECT_EQ(fixture::read_bytes(config_path("workspace.json")), before);

  w._restore_workspace_state();
  EXPECT_EQ(value_of(w, "甲方"), "保存的值");
  EXPECT_EQ(w.output_dir, "/saved/out");
  const Json after = read_store_file("workspace.json");
  EXPECT_EQ(after["field_values"]["甲方"], "保存的值");
  EXPECT_EQ(after["output_dir"], "/saved/out");
}

TEST_F(MainWindowScanTest, RestoresAPreparedWorkspace) {
  const std::string dir = make_folder("合同", {{"a.docx", {"甲方", "乙方", "丙方", "签订日期"}}});
  {
    ConfigManager st = store();
    st.add_template(dir, std::string("/rec-out"), std::string("记录"));
  }
  const std::string record_id = (*store().get_templates()[0])["id"];
  // The stored parts disagree on purpose: 乙方 has the category REQUIRED but is the target of a
  // mapping and listed in autoGroup, 丙方 has an unknown category, and 旧字段 has a value but no marker
  // in the document.
  write_store_file(
      "workspace.json",
      Json{{"template_dir", dir},
           {"output_dir", "/saved/out"},
           {"field_values", {{"甲方", "张三"}, {"乙方", "张三"}, {"旧字段", "x"}, {"数", 5}}},
           {"field_mappings", {{"甲方", {{"target", "乙方"}}}}},
           {"marker_categories",
            {{"甲方", "REQUIRED"}, {"乙方", "REQUIRED"}, {"丙方", "WHATEVER"}, {"签订日期", "SYSTEM_AUTO"}}},
           {"field_orders", {{"requiredGroup", {"丙方", "甲方"}}, {"autoGroup", {"签订日期", "乙方"}}}},
           {"current_template_id", record_id},
           {"current_preset_id", nullptr},
           {"saved_at", "2026-04-01T10:00:00"}});
  MainWindow& w = started_window();

  EXPECT_EQ(w.template_dir, dir);
  EXPECT_EQ(w.output_dir, "/saved/out");
  EXPECT_EQ(s(w.output_dir_input->text()), "/saved/out");
  // The stored order wins over the document's, which would give 甲方 first.
  EXPECT_EQ(basic_zone(w), (std::vector<std::string>{"丙方", "甲方"}));
  EXPECT_EQ(mapped_zone(w), (std::vector<std::string>{"签订日期", "乙方"}));  // the target is mapped
  EXPECT_EQ(value_of(w, "甲方"), "张三");
  EXPECT_EQ(value_of(w, "乙方"), "张三");
  // A value without a card is kept when the workspace is restored, just as a rescan keeps it for
  // one round.
  EXPECT_EQ(*w.current_values.find("旧字段"), "x");
  EXPECT_EQ(w.field_mappings->dump(), R"({"甲方":{"target":"乙方"}})");
  EXPECT_EQ(w.field_area->get_field_mappings(), w.field_mappings);
  EXPECT_FALSE(w.current_template_id);  // the folder wins over the stored id
  EXPECT_EQ(toast_texts(w, "success"), (std::vector<std::string>{"找到 1 个模板文件，共 4 个标记"}));
  // The categories come back as stored, the unknown one as REQUIRED.
  const Json ws = read_store_file("workspace.json");
  EXPECT_EQ(ws["marker_categories"]["丙方"], "REQUIRED");
  // The file is written again after the restore with the outcome and not the input: 乙方 went to the
  // mapped zone as a target, so its category is now SYSTEM_AUTO.
  EXPECT_EQ(ws["marker_categories"]["乙方"], "SYSTEM_AUTO");
  EXPECT_EQ(ws["field_values"]["乙方"], "张三");
}

// The cards' functions come back from the workspace member by member; a
// workspace written before they were kept loads as it always did.
TEST_F(MainWindowScanTest, RestoredFieldDataTakesOnlyWhatHasItsShape) {
  const std::string dir = make_folder("合同", {{"a.docx", {"金额", "大写", "签订日期", "备注"}}});
  struct Case {
    const char* name;
    std::optional<Json> field_data;  // none: the key is absent
    const char* upper_function;      // of 大写
    const char* date_function;       // of 签订日期
    Json date_params;
    const char* pushed;  // 大写 after typing 10 into 金额
  };
  // Field data that is missing or is not a map leaves the cards at their defaults. In the last
  // case the bad members are skipped singly: 大写 keeps its function without its params, and 签订日期
  // keeps its params without its function.
  const std::vector<Case> cases{
      {"a file written before the key", std::nullopt, "none", "none", Json::object(), "10"},
      {"a key that is no map", Json("amount_to_upper"), "none", "none", Json::object(), "10"},
      {"a key that is a list", Json::array({"amount_to_upper"}), "none", "none", Json::object(), "10"},
      {"each member of its kind",
       Json{{"大写", {{"auto_function", "amount_to_upper"}, {"auto_params", {{"k", 1}}}, {"placeholder_spaces", 0}}},
            {"签订日期", {{"auto_function", "date_upper"}}}},
       "amount_to_upper", "date_upper", Json::object(), "壹拾元整"},
      {"members of the wrong kind are left out one by one",
       Json{{"大写", {{"auto_function", "amount_to_upper"}, {"auto_params", "x"}, {"placeholder_spaces", "y"}}},
            {"签订日期", {{"auto_function", 5}, {"auto_params", {{"k", 1}}}, {"value", "不取"}}},
            {"备注", "time"},
            {"金额", {{"auto_function", "no_such_function"}}},
            {"不存在", {{"auto_function", "time"}}}},
       "amount_to_upper", "none", Json{{"k", 1}}, "壹拾元整"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json state{{"template_dir", dir},
               {"output_dir", "/saved/out"},
               {"field_values", {{"金额", "1234.5"}, {"大写", "保存的大写"}, {"签订日期", "保存的日期"}, {"备注", ""}}},
               {"field_mappings", {{"金额", {{"target", "大写"}}}}},
               {"marker_categories",
                {{"金额", "REQUIRED"}, {"大写", "SYSTEM_AUTO"}, {"签订日期", "SYSTEM_AUTO"}, {"备注", "REQUIRED"}}},
               {"field_orders", {{"requiredGroup", {"金额", "备注"}}, {"autoGroup", {"大写", "签订日期"}}}},
               {"current_template_id", nullptr},
               {"current_preset_id", nullptr}};
    // The key is added here and saved_at after it, which keeps the order the window itself writes.
    // For the first case the key is absent altogether, not null.
    if (c.field_data) state["field_data"] = *c.field_data;
    state["saved_at"] = "2026-04-01T10:00:00";
    write_store_file("workspace.json", state);

    MainWindow& w = open_window();
    // The spy must be connected between construction and restore. Setting a function while
    // restoring must stay silent, because a reported change would look like the user's own and
    // could recompute the stored value.
    QSignalSpy function_changes(w.field_area, &FieldArea::auto_function_changed);
    w._restore_workspace_state();
    EXPECT_EQ(function_changes.count(), 0);
    EXPECT_EQ(basic_zone(w), (std::vector<std::string>{"金额", "备注"}));
    EXPECT_EQ(mapped_zone(w), (std::vector<std::string>{"大写", "签订日期"}));
    EXPECT_EQ(s(card(w, "大写")->get_auto_function()), c.upper_function);
    EXPECT_EQ(s(card(w, "签订日期")->get_auto_function()), c.date_function);
    EXPECT_EQ(card(w, "签订日期")->get_field_data()["auto_params"], c.date_params);
    EXPECT_EQ(s(card(w, "金额")->get_auto_function()), "none");
    EXPECT_EQ(s(card(w, "备注")->get_auto_function()), "none");
    // The stored values and mapping come back over the functions.
    EXPECT_EQ(value_of(w, "大写"), "保存的大写");
    // The stored date comes from field_values. The "value" member in the last case's field data is
    // not taken, so 不取 must not appear here.
    EXPECT_EQ(value_of(w, "签订日期"), "保存的日期");
    EXPECT_EQ(value_of(w, "金额"), "1234.5");
    // Typing shows that the restored mapping and function work together: 10 reaches 大写 through the
    // mapping and becomes 壹拾元整 where amount_to_upper was restored, and stays 10 where it was not.
    type_into(w, "金额", "10");
    EXPECT_EQ(value_of(w, "大写"), c.pushed);
    close_windows();
  }
}

TEST_F(MainWindowScanTest, RestoresATemplateIdWhenNoFolderIsStored) {
  const std::string dir = make_folder("合同", {{"a.docx", {"甲方"}}});
  {
    ConfigManager st = store();
    st.add_template(dir, std::string("/rec-out"), std::string("记录"));
  }
  const std::string id = (*store().get_templates()[0])["id"];
  // With an empty folder the restore turns to the id. When both are stored, the folder decides and
  // the id is dropped, as the prepared workspace above shows.
  write_store_file("workspace.json", Json{{"template_dir", ""}, {"current_template_id", id}});
  MainWindow& w = started_window();
  EXPECT_EQ(w.current_template_id, id);
  // The name is the record's own and not the folder's 合同, which is what a plain scan would have
  // given. The card carries the same name.
  EXPECT_EQ(w.current_template_name, "记录");
  EXPECT_EQ(w.template_dir, dir);
  EXPECT_TRUE(w.output_dir.empty());  // the record's output folder is not taken
  EXPECT_EQ(s(card(w, "甲方")->get_template_name()), "记录");
}

// An absent workspace, an empty one, broken text and JSON that is no object all count as nothing
// to restore. The last opened template is then used if one is stored.
TEST_F(MainWindowScanTest, RestoreFallsBackToTheLastTemplateOrToNothing) {
  const std::string dir = make_folder("合同", {{"a.docx", {"甲方"}}});
  struct Case {
    const char* workspace;  // file text, nullptr for none
    bool scheme;
    bool opened;
  } cases[] = {
      // clang-format off
      {nullptr, true, true},
      {"{}", true, true},
      {"not json", true, true},
      {"[1, 2]", true, true},
      {nullptr, false, false},
      // clang-format on
  };
  for (const auto& c : cases) {
    // The whole configuration is removed before each pass, so that records, schemes and the
    // workspace saved by the previous window cannot decide the next case.
    QDir(q(base_.path() + "/config")).removeRecursively();
    std::string id;
    {
      ConfigManager st = store();
      id = (*st.add_template(dir, std::string(""), std::string("上次")))["id"];
    }
    // The last template id is set together with the scheme. In the case without one the store
    // still holds the record, yet the window must open nothing.
    if (c.scheme) {
      make_current_scheme();
      store().set_last_template_id(id);
    }
    if (c.workspace) write_text(config_path("workspace.json"), c.workspace);
    MainWindow& w = started_window();
    if (c.opened) {
      EXPECT_EQ(w.current_template_id, id) << (c.workspace ? c.workspace : "none");
      EXPECT_EQ(w.template_dir, dir);
    } else {
      EXPECT_FALSE(w.current_template_id);
      EXPECT_TRUE(w.template_dir.empty());
      EXPECT_TRUE(w.field_area->field_cards.empty());
    }
    close_windows();
  }
}

// The selected template comes before the workspace. The workspace names another folder, so using
// it by mistake would show in template_dir.
TEST_F(MainWindowScanTest, RestoreOpensTheSelectedTemplateFirst) {
  const std::string dir = make_folder("合同", {{"a.docx", {"甲方"}}});
  make_current_scheme();
  std::string id;
  {
    ConfigManager st = store();
    id = (*st.add_template(dir, std::string("/rec-out"), std::string("选中")))["id"];
    st.set_selected_template_id(id);
  }
  write_store_file("workspace.json", Json{{"template_dir", "/elsewhere"}});
  MainWindow& w = started_window();
  EXPECT_EQ(w.current_template_id, id);
  EXPECT_EQ(w.template_dir, dir);
  // Opened as a selection, the record also supplies its output folder. Restoring by the id from
  // the workspace, tested above, leaves that folder empty.
  EXPECT_EQ(w.output_dir, "/rec-out");
  EXPECT_EQ(w.template_space->selected_template_id, q(id));
  ASSERT_EQ(w.template_space->template_cards.size(), 1u);
  EXPECT_TRUE((*w.template_space->template_cards.find(id))->_is_selected);
}

TEST_F(MainWindowScanTest, ASchemeFolderThatFailsToScanWarnsAndKeepsTheFolders) {
  // The scheme is loaded during construction, so open_window is enough to bring up the warning and
  // no restore takes part in it.
  make_current_scheme(docs_.path() + "/不存在", "/scheme/out");
  MainWindow& w = open_window();
  const auto warnings = calls_of("warning");
  ASSERT_EQ(warnings.size(), 1u);
  // Finding the text at position 0 is a test of how the message begins. The rest is the reason the
  // scan gave, which is not fixed here but printed if the check fails.
  EXPECT_EQ(warnings[0].rfind("警告|加载配置时扫描模板目录失败: ", 0), 0u) << warnings[0];
  // The folder stays set although it could not be scanned, so the user can see which path the
  // scheme names.
  EXPECT_EQ(w.template_dir, docs_.path() + "/不存在");
  EXPECT_EQ(w.output_dir, "/scheme/out");
  EXPECT_TRUE(w.field_area->field_cards.empty());
}

}  // namespace
}  // namespace quernly::main_window_test
