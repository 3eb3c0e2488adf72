// The main window's batch fill (refusals, in-use warning, progress dialog,
// result messages, cancel, opening the result folder), its field value
// notices and mapping pushes, the mapping dialog outcomes, unmapping, a new
// user's first session on the shipped examples and the next start, and the
// automatic run when a library template is opened.

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "test_main_window_support.h"
#include "utils/document_processor.h"
#include "utils/docx/document.h"
#include "utils/docx/package.h"
#include "views/mapping_dialog.h"

namespace quernly::main_window_test {
namespace {

using GenerateTest = MainWindowTest;

// The batch sub-folder of the fixture's fixed clock (2026-04-18 14:25:30 UTC).
constexpr const char* kBatchFolder = "20260418_142530_000";

// Waits, with a generous limit, until `done` holds, running the event loop.
template <class F>
bool wait_until(F done) {
  return QTest::qWaitFor(done, 60000);
}

using fixture::entries_of;

// A window with `files` scanned from a template folder and an output folder
// chosen.
struct Batch {
  MainWindow* w;
  std::string dir;
  std::string out;
};

class GenerateFixture : public GenerateTest {
 protected:
  Batch ready(const std::vector<std::pair<std::string, std::vector<std::string>>>& files) {
    const std::string dir = make_folder("模板", files);
    const std::string out = docs_.path() + "/输出";
    QDir().mkpath(q(out));
    MainWindow& w = started_window();
    choose_template_dir(w, dir);
    choose_output_dir(w, out);
    return {&w, dir, out};
  }

  // Starts a batch and waits until its result message has been shown.
  void run_batch(MainWindow& w) {
    const std::size_t before = dialogs.of_kind("information").size() + dialogs.of_kind("critical").size();
    w._batch_generate_documents();
    ASSERT_TRUE(w.generator_thread);
    EXPECT_TRUE(wait_until(
        [&] { return dialogs.of_kind("information").size() + dialogs.of_kind("critical").size() > before; }));
    w.generator_thread->wait();
  }
};

// ---- Refusals and the in-use warning ------------------------------------------------------

TEST_F(GenerateFixture, EachMissingStepIsRefusedWithItsWarningAndNothingIsCreated) {
  const std::string dir = make_folder("模板", {{"a.docx", {"甲方"}}});
  const std::string out = docs_.path() + "/输出";
  QDir().mkpath(q(out));
  struct Case {
    const char* name;
    bool set_dir, scan, set_out;
    const char* text;
  };
  const Case cases[] = {
      {"no template folder", false, false, true, "请先选择模板目录"},
      {"folder not scanned", true, false, true, "请先扫描模板目录"},
      {"no output folder", true, true, false, "请先选择文档的输出目录。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.calls.clear();
    MainWindow& w = started_window();
    if (c.scan) {
      choose_template_dir(w, dir);
    } else if (c.set_dir) {
      w.template_dir = dir;
    }
    if (c.set_out) w.output_dir = out;
    dialogs.calls.clear();
    w._batch_generate_documents();
    EXPECT_EQ(calls_of("warning"), (std::vector<std::string>{std::string("提示|") + c.text}));
    EXPECT_EQ(dialogs.calls.size(), 1u);
    EXPECT_FALSE(w.generator_thread);
    EXPECT_TRUE(w.findChildren<QProgressDialog*>().isEmpty());
    EXPECT_TRUE(entries_of(out).empty());
  }
}

TEST_F(GenerateFixture, TemplatesInUseAreListedInOneWarningAndNoFolderIsCreated) {
  Batch b = ready({{"a.docx", {"甲方"}}, {"b.docx", {"乙方"}}, {"c.docx", {"丙方"}}});
  fixture::LockHolder lock_a(b.dir + "/a.docx", fixture::Lock::FlockExclusive);
  fixture::LockHolder lock_c(b.dir + "/c.docx", fixture::Lock::FlockExclusive);
  ASSERT_TRUE(lock_a.held());
  ASSERT_TRUE(lock_c.held());
  std::atomic<int> engine_calls{0};
  b.w->replace_markers_function = [&](const std::string&, const FieldValues&, const std::string&) {
    ++engine_calls;
    return std::vector<std::string>();
  };
  dialogs.calls.clear();

  b.w->_batch_generate_documents();

  EXPECT_EQ(calls_of("warning"),
            (std::vector<std::string>{"文件被占用|以下模板文件正在被使用，请关闭后再继续：\na.docx\nc.docx\n\n"
                                      "本软件不会强制处理被占用的文件。"}));
  EXPECT_FALSE(b.w->generator_thread);
  EXPECT_TRUE(b.w->findChildren<QProgressDialog*>().isEmpty());
  EXPECT_TRUE(entries_of(b.out).empty());
  EXPECT_EQ(engine_calls.load(), 0);
}

// A template the user may not read is no template that another program
// holds: the batch starts, and that template fails alone, with the system's
// reason, while the others are written.
TEST_F(GenerateFixture, ATemplateTheUserMayNotReadFailsAloneAndIsNotListedAsHeld) {
  Batch b = ready({{"a.docx", {"甲方"}}, {"b.docx", {"乙方"}}});
  // The folders are open to the user nobody, the output folder to write.
  ASSERT_EQ(::chmod(docs_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(b.out.c_str(), 0777), 0);
  ASSERT_EQ(::chmod((b.dir + "/a.docx").c_str(), 0), 0);
  dialogs.calls.clear();
  {
    fixture::ActingAsNobody nobody;
    run_batch(*b.w);
  }

  const std::string sub = b.out + "/" + kBatchFolder;
  EXPECT_TRUE(calls_of("warning").empty());
  EXPECT_EQ(calls_of("information"),
            (std::vector<std::string>{"成功|成功生成 1 个文档！\n保存路径：\n" + sub +
                                      "\n\n有 1 个文件生成失败：\n  - a.docx: 处理文档失败: 无法读取文件: " + b.dir +
                                      "/a.docx: Permission denied\n"}));
  ASSERT_TRUE(QFileInfo(q(sub)).isDir());
  EXPECT_EQ(entries_of(sub), std::vector<std::string>{"b.docx"});
}

// ---- Batches that run to their end --------------------------------------------------------

TEST_F(GenerateFixture, RealTemplatesAreFilledIntoATimeNamedFolderAndTheFolderIsOpened) {
  Batch b = ready({{"a.docx", {"甲方", "备注"}}, {"b.docx", {"乙方"}}});
  type_into(*b.w, "甲方", "张三");
  type_into(*b.w, "乙方", "李四");
  dialogs.calls.clear();

  b.w->_batch_generate_documents();
  QProgressDialog* progress = b.w->findChild<QProgressDialog*>();
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(s(progress->labelText()), "正在生成文档...");
  EXPECT_EQ(progress->maximum(), 2);
  EXPECT_EQ(progress->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(wait_until([&] { return !dialogs.of_kind("information").empty(); }));
  b.w->generator_thread->wait();

  const std::string sub = b.out + "/" + kBatchFolder;
  EXPECT_EQ(calls_of("information"), (std::vector<std::string>{"成功|成功生成 2 个文档！\n保存路径：\n" + sub}));
  EXPECT_TRUE(calls_of("critical").empty());
  EXPECT_EQ(entries_of(b.out), (std::vector<std::string>{kBatchFolder}));
  EXPECT_EQ(entries_of(sub), (std::vector<std::string>{"a.docx", "b.docx"}));
  const std::string a_xml = fixture::read_entry(sub + "/a.docx", "word/document.xml");
  EXPECT_NE(a_xml.find("张三"), std::string::npos);
  EXPECT_EQ(a_xml.find("{备注}"), std::string::npos);
  EXPECT_NE(fixture::read_entry(sub + "/b.docx", "word/document.xml").find("李四"), std::string::npos);
  // output_auto_open defaults to on: the folder is opened after the message.
  ASSERT_EQ(dialogs.opened_urls.size(), 1u);
  EXPECT_EQ(dialogs.opened_urls[0], QUrl::fromLocalFile(q(sub)));
  EXPECT_EQ(s(dialogs.calls.back().kind), "open_url");
  // The dialog is closed and gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(b.w->findChildren<QProgressDialog*>().isEmpty());
}

TEST_F(GenerateFixture, ABrokenTemplateJoinsTheFailureListAndTheRestAreWritten) {
  Batch b = ready({{"a.docx", {"甲方"}}, {"b.docx", {"乙方"}}, {"c.docx", {"丙方"}}});
  // The second template disappears after the scan: the engine fails on it.
  ASSERT_TRUE(QFile::remove(q(b.dir + "/b.docx")));
  std::string engine_message;
  try {
    replace_markers(b.dir + "/b.docx", FieldValues(), docs_.path() + "/x.docx");
  } catch (const std::exception& e) {
    engine_message = e.what();
  }
  ASSERT_FALSE(engine_message.empty());
  dialogs.calls.clear();

  run_batch(*b.w);

  const std::string sub = b.out + "/" + kBatchFolder;
  EXPECT_EQ(calls_of("information"),
            (std::vector<std::string>{"成功|成功生成 2 个文档！\n保存路径：\n" + sub +
                                      "\n\n有 1 个文件生成失败：\n  - b.docx: " + engine_message + "\n"}));
  EXPECT_EQ(entries_of(sub), (std::vector<std::string>{"a.docx", "c.docx"}));
}

// A template whose markers cross the boundary of a hyperlink is written with
// them left as they were; the result message names them after the failures,
// in a section of its own, for each template.
TEST_F(GenerateFixture, TheResultNamesTheMarkersLeftAcrossAHyperlinkBoundary) {
  const std::string left_section = "以下模板中有字段跨越超链接的边界，未能替换：\n  - a.docx: 客户名称, 乙方\n";
  for (const bool with_failure : {false, true}) {
    SCOPED_TRACE(with_failure);
    dialogs.calls.clear();
    const std::string dir = make_folder("模板", {{"b.docx", {"甲方", "乙方"}}, {"c.docx", {"甲方"}}});
    fixture::write_docx(dir + "/a.docx", fixture::p(fixture::r("{甲方}与{客户") + fixture::link(fixture::r("名称}"))) +
                                             fixture::p(fixture::r("{乙") + fixture::link(fixture::r("方}"))));
    const std::string out = docs_.path() + "/输出";
    QDir().mkpath(q(out));
    MainWindow& w = started_window();
    choose_template_dir(w, dir);
    choose_output_dir(w, out);
    type_into(w, "甲方", "张三");
    type_into(w, "乙方", "李四");
    type_into(w, "客户名称", "东方");
    std::string failure;
    if (with_failure) {
      // The last template disappears after the scan: the engine fails on it.
      ASSERT_TRUE(QFile::remove(q(dir + "/c.docx")));
      failure = "\n\n有 1 个文件生成失败：\n  - c.docx: 模板文件不存在: " + dir + "/c.docx\n";
    }
    dialogs.calls.clear();

    run_batch(w);

    const std::string sub = out + "/" + kBatchFolder;
    const std::string written = with_failure ? "2" : "3";
    EXPECT_EQ(calls_of("information"),
              (std::vector<std::string>{"成功|成功生成 " + written + " 个文档！\n保存路径：\n" + sub + failure +
                                        (with_failure ? "\n" : "\n\n") + left_section}));
    const std::string a_xml = fixture::read_entry(sub + "/a.docx", "word/document.xml");
    EXPECT_NE(a_xml.find("张三"), std::string::npos);
    EXPECT_NE(a_xml.find("{客户"), std::string::npos);
    close_windows();
    QDir(q(out)).removeRecursively();
    QDir(q(dir)).removeRecursively();
  }
}

TEST_F(GenerateFixture, WhenEveryTemplateFailsOnlyTheFailureBoxIsShown) {
  Batch b = ready({{"a.docx", {"甲方"}}, {"b.docx", {"乙方"}}});
  b.w->replace_markers_function = [](const std::string&, const FieldValues&,
                                     const std::string&) -> std::vector<std::string> {
    throw std::runtime_error("坏了");
  };
  dialogs.calls.clear();

  run_batch(*b.w);

  EXPECT_EQ(calls_of("critical"), (std::vector<std::string>{"失败|所有文档生成失败！"}));
  EXPECT_TRUE(calls_of("information").empty());
  EXPECT_TRUE(dialogs.opened_urls.empty());
  // The empty sub-folder stays.
  EXPECT_EQ(entries_of(b.out), (std::vector<std::string>{kBatchFolder}));
  EXPECT_TRUE(entries_of(b.out + "/" + kBatchFolder).empty());
}

TEST_F(GenerateFixture, TheFolderIsOpenedOnlyWhenOutputAutoOpenHolds) {
  for (const bool auto_open : {true, false}) {
    SCOPED_TRACE(auto_open);
    dialogs.calls.clear();
    dialogs.opened_urls.clear();
    Batch b = ready({{"a.docx", {"甲方"}}});
    b.w->replace_markers_function = [](const std::string&, const FieldValues&, const std::string& out) {
      fixture::write_bytes(out, "x");
      return std::vector<std::string>();
    };
    b.w->config_manager->set_preference("output_auto_open", auto_open);
    run_batch(*b.w);
    EXPECT_EQ(calls_of("information").size(), 1u);
    EXPECT_EQ(dialogs.opened_urls.size(), auto_open ? 1u : 0u);
    close_windows();
    QDir(q(b.out)).removeRecursively();
    QDir(q(b.dir)).removeRecursively();
  }
}

TEST_F(GenerateFixture, TheWorkerGetsTheValuesWithPlaceholderSpacesAndTheFolderOfThePaths) {
  Batch b = ready({{"a.docx", {"甲方", "空位"}}});
  card(*b.w, "空位")->set_auto_function(QStringLiteral("placeholder"));
  card(*b.w, "空位")->set_placeholder_spaces(1);
  card(*b.w, "空位")->value_input->setText(QString());
  type_into(*b.w, "甲方", "张三");
  std::mutex m;
  std::vector<std::pair<std::string, FieldValues>> seen;
  b.w->replace_markers_function = [&](const std::string& path, const FieldValues& values, const std::string& out) {
    std::lock_guard<std::mutex> lock(m);
    seen.emplace_back(path + "|" + out, values);
    return std::vector<std::string>();
  };
  run_batch(*b.w);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, b.dir + "/a.docx|" + b.out + "/" + kBatchFolder + "/a.docx");
  EXPECT_EQ(*seen[0].second.find("甲方"), "张三");
  EXPECT_EQ(*seen[0].second.find("空位"), "\u3000");
}

TEST_F(GenerateFixture, TheProgressDialogShowsTheLastDocumentWritten) {
  Batch b = ready({{"a.docx", {"甲方"}}, {"b.docx", {"乙方"}}});
  std::atomic<int> calls{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  b.w->replace_markers_function = [&, released](const std::string&, const FieldValues&, const std::string& out) {
    if (++calls == 2) released.wait();
    fixture::write_bytes(out, "x");
    return std::vector<std::string>();
  };
  b.w->_batch_generate_documents();
  QPointer<QProgressDialog> progress = b.w->findChild<QProgressDialog*>();
  ASSERT_TRUE(progress);
  EXPECT_TRUE(wait_until([&] { return progress && progress->value() == 1; }));
  ASSERT_TRUE(progress);
  EXPECT_EQ(s(progress->labelText()), "正在处理: a.docx");
  EXPECT_TRUE(progress->isVisible());
  release.set_value();
  EXPECT_TRUE(wait_until([&] { return !dialogs.of_kind("information").empty(); }));
  b.w->generator_thread->wait();
  EXPECT_EQ(calls.load(), 2);
}

// ---- Cancel ------------------------------------------------------------------------------

TEST_F(GenerateFixture, CancelStopsAfterTheDocumentBeingWrittenWithoutAMessage) {
  Batch b = ready({{"a.docx", {"甲方"}}, {"b.docx", {"乙方"}}, {"c.docx", {"丙方"}}});
  std::atomic<int> calls{0};
  std::atomic<bool> entered{false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  b.w->replace_markers_function = [&, released](const std::string&, const FieldValues&, const std::string& out) {
    ++calls;
    fixture::write_bytes(out, "x");
    entered = true;
    released.wait();
    return std::vector<std::string>();
  };
  dialogs.calls.clear();

  b.w->_batch_generate_documents();
  ASSERT_TRUE(wait_until([&] { return entered.load(); }));
  QProgressDialog* progress = b.w->findChild<QProgressDialog*>();
  ASSERT_NE(progress, nullptr);
  // The user presses the dialog's "取消" button.
  QPushButton* cancel_button = nullptr;
  for (auto* button : progress->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("取消")) cancel_button = button;
  }
  ASSERT_NE(cancel_button, nullptr);
  cancel_button->click();
  release.set_value();
  b.w->generator_thread->wait();
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();

  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(calls_of("information").empty());
  EXPECT_TRUE(calls_of("critical").empty());
  EXPECT_TRUE(dialogs.opened_urls.empty());
  EXPECT_EQ(entries_of(b.out + "/" + kBatchFolder), (std::vector<std::string>{"a.docx"}));
  EXPECT_TRUE(b.w->findChildren<QProgressDialog*>().isEmpty());
}

TEST_F(GenerateFixture, ANewBatchIsRefusedWhileOneRunsAndClosingTheWindowStopsIt) {
  Batch b = ready({{"a.docx", {"甲方"}}, {"b.docx", {"乙方"}}});
  std::atomic<int> calls{0};
  std::atomic<bool> entered{false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  b.w->replace_markers_function = [&, released](const std::string&, const FieldValues&, const std::string&) {
    ++calls;
    entered = true;
    released.wait();
    return std::vector<std::string>();
  };
  b.w->_batch_generate_documents();
  ASSERT_TRUE(wait_until([&] { return entered.load(); }));
  DocumentGeneratorThread* first = b.w->generator_thread.get();
  b.w->_batch_generate_documents();
  EXPECT_EQ(b.w->generator_thread.get(), first);
  EXPECT_EQ(b.w->findChildren<QProgressDialog*>().size(), 1);
  // The destructor asks the worker to stop and waits for it. The blocked fill
  // is released only once that stop has been asked for, so the worker always
  // sees it before the next template (after a guard time it is released
  // anyway, and the count below tells that the stop never came).
  std::thread releaser([&release, first] {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!first->isInterruptionRequested() && std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    release.set_value();
  });
  close_windows();
  releaser.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(calls_of("information").empty());
}

// ---- Field value notices and mapping pushes ------------------------------------------------

// A window with a source "金额" mapped to a target "大写".
class MappingFixture : public GenerateTest {
 protected:
  MainWindow& mapped() {
    const std::string dir = make_folder("模板", {{"a.docx", {"金额", "大写", "备注"}}});
    MainWindow& w = started_window();
    choose_template_dir(w, dir);
    (*w.field_mappings)["金额"] = Json{{"target", "大写"}};
    w.field_area->set_field_mappings(w.field_mappings);
    return w;
  }
};

TEST_F(MappingFixture, APushConvertsTheSourceValueByTheTargetsFunction) {
  struct Case {
    const char* func;
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"amount_to_upper", "1234.5", "壹仟贰佰叁拾肆元伍角"},
      {"amount_to_upper", "1234.56", "壹仟贰佰叁拾肆元伍角陆分"},
      {"amount_to_lower", "壹佰贰拾元整", "120.00"},
      {"date_to_upper", "2026-04-18", "二〇二六年四月十八日"},
      {"date_to_lower", "二〇二六年四月十八日", "2026年04月18日"},
      {"date_lower", "whatever", "2026年04月18日"},
      {"date_upper", "whatever", "二〇二六年四月十八日"},
      {"time", "whatever", "14:25:30"},
      {"placeholder", "whatever", "\u3000\u3000"},
      {"none", "1234.5", "1234.5"},
      {"none", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.func) + " " + c.source);
    MainWindow& w = mapped();
    card(w, "大写")->set_auto_function(q(c.func));
    type_into(w, "大写", "旧值");
    type_into(w, "金额", c.source);
    EXPECT_EQ(value_of(w, "大写"), c.expected);
    EXPECT_EQ(*w.current_values.find("大写"), c.expected);
    EXPECT_EQ(*w.current_values.find("金额"), c.source);
    close_windows();
  }
}

TEST_F(MappingFixture, EveryPushWritesATargetThatHasACardWhetherOrNotItsValueWasRecorded) {
  // Each path that pushes, on a target nothing was typed into or recorded
  // for: the source's value reaches it, converted by its function.
  struct Case {
    const char* name;
    const char* target;
    std::function<void(MainWindow&)> act;
    const char* expected;
  };
  const std::vector<Case> cases{
      {"an edit of the source ends", "大写",
       [](MainWindow& w) {
         card(w, "金额")->value_input->setText(QStringLiteral("12"));
         EXPECT_EQ(*w.current_values.find("金额"), "12");  // recorded on every change
         emit card(w, "金额")->value_input->editingFinished();
       },
       "12"},
      {"the target's function is chosen", "大写",
       [](MainWindow& w) {
         card(w, "金额")->value_input->setText(QStringLiteral("1234.5"));
         w.field_area->move_field_to_auto_zone(QStringLiteral("大写"));
         QComboBox* chooser = card(w, "大写")->auto_combo;
         chooser->setCurrentIndex(chooser->findData(QStringLiteral("amount_to_upper")));
       },
       "壹仟贰佰叁拾肆元伍角"},
      {"the mapping dialog is saved", "备注",
       [this](MainWindow& w) {
         card(w, "金额")->value_input->setText(QStringLiteral("1234.5"));
         dialogs.run_dialog = map_onto(QStringLiteral("备注"));
         w._open_mapping_dialog(QStringLiteral("金额"));
       },
       "1234.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindow& w = mapped();
    ASSERT_FALSE(w.current_values.contains(c.target));
    c.act(w);
    EXPECT_EQ(value_of(w, c.target), c.expected);
    const std::string* recorded = w.current_values.find(c.target);
    EXPECT_EQ(recorded ? *recorded : "<none>", c.expected);
    close_windows();
    // The next window starts as new: no workspace to bring values back from.
    QFile::remove(q(config_path("workspace.json")));
  }

  // A target that has no card (no marker of the last scan) takes nothing.
  MainWindow& w = mapped();
  (*w.field_mappings)["金额"] = Json{{"target", "不存在"}};
  type_into(w, "金额", "34");
  EXPECT_FALSE(w.current_values.contains("不存在"));
  EXPECT_EQ(value_of(w, "大写"), "");
  // Finishing an edit of a field that is no source changes only its record.
  type_into(w, "备注", "附注");
  EXPECT_EQ(*w.current_values.find("备注"), "附注");
  EXPECT_EQ(value_of(w, "大写"), "");
}

TEST_F(MappingFixture, AFunctionChangeOnAMappedTargetDerivesItAgainFromItsSource) {
  MainWindow& w = mapped();
  w.field_area->move_field_to_auto_zone(QStringLiteral("大写"));
  type_into(w, "大写", "");
  type_into(w, "金额", "1234.5");
  FieldCard* target = card(w, "大写");
  ASSERT_NE(target->auto_combo, nullptr);
  target->auto_combo->setCurrentIndex(target->auto_combo->findData(QStringLiteral("amount_to_upper")));
  EXPECT_EQ(value_of(w, "大写"), "壹仟贰佰叁拾肆元伍角");
  target->auto_combo->setCurrentIndex(target->auto_combo->findData(QStringLiteral("none")));
  EXPECT_EQ(value_of(w, "大写"), "1234.5");
  EXPECT_EQ(*w.current_values.find("大写"), "1234.5");
}

TEST_F(MappingFixture, AFunctionChangeOnAnUnmappedFieldChangesOnlyItsCard) {
  struct Case {
    const char* func;
    const char* expected;
  };
  const Case cases[] = {
      // clang-format off
      {"time", "14:25:30"},
      {"date_upper", "二〇二六年四月十八日"},
      {"date_to_upper", "旧文本"},    // the conversions give nothing: the text stays
      {"amount_to_upper", "旧文本"},
      {"none", ""},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.func);
    MainWindow& w = mapped();
    w.field_area->move_field_to_auto_zone(QStringLiteral("备注"));
    type_into(w, "备注", "旧文本");
    // Start from a function other than the one chosen.
    FieldCard* field = card(w, "备注");
    ASSERT_NE(field->auto_combo, nullptr);
    field->set_auto_function(QStringLiteral("date_lower"));
    field->value_input->setText(QStringLiteral("旧文本"));
    field->auto_combo->setCurrentIndex(field->auto_combo->findData(q(c.func)));
    EXPECT_EQ(value_of(w, "备注"), c.expected);
    EXPECT_EQ(*w.current_values.find("备注"), "旧文本");
    close_windows();
  }
}

TEST_F(MappingFixture, AFunctionTextThatNamesNoFunctionIsNoFunctionOfItsOwn) {
  // On a target, a push writes the source value as it is.
  for (const char* func : {"DATE_LOWER", "Time", "bogus", ""}) {
    SCOPED_TRACE(func);
    MainWindow& w = mapped();
    card(w, "大写")->set_auto_function(q(func));
    type_into(w, "大写", "旧值");
    type_into(w, "金额", "1234.5");
    EXPECT_EQ(value_of(w, "大写"), "1234.5");
    EXPECT_EQ(*w.current_values.find("大写"), "1234.5");
    close_windows();
  }
  // Reported for a field without a source, it changes nothing, where "none"
  // would empty the card.
  MainWindow& w = mapped();
  type_into(w, "备注", "旧文本");
  w._on_auto_function_changed(QStringLiteral("备注"), QStringLiteral("Time"));
  EXPECT_EQ(value_of(w, "备注"), "旧文本");
  w._on_auto_function_changed(QStringLiteral("备注"), QStringLiteral("none"));
  EXPECT_EQ(value_of(w, "备注"), "");
}

TEST_F(MappingFixture, TheFirstSourceInMapOrderGovernsATargetMappedTwice) {
  MainWindow& w = mapped();
  (*w.field_mappings)["备注"] = Json{{"target", "大写"}};
  // The first entry of the map is passed over when it has no target.
  Json reordered = Json::object();
  reordered["坏的"] = Json{{"other", "大写"}};
  for (const auto& [k, v] : w.field_mappings->items()) reordered[k] = v;
  *w.field_mappings = reordered;
  type_into(w, "大写", "");
  w.current_values["金额"] = "甲值";
  w.current_values["备注"] = "乙值";
  w._on_auto_function_changed(QStringLiteral("大写"), QStringLiteral("none"));
  EXPECT_EQ(value_of(w, "大写"), "甲值");
}

// ---- The mapping dialog and unmapping ------------------------------------------------------

TEST_F(MappingFixture, TheMappingDialogOutcomesAreApplied) {
  MainWindow& w = mapped();
  type_into(w, "备注", "附注");
  type_into(w, "金额", "1234.5");
  const Json before = *w.field_mappings;

  // Cancelled: nothing changes.
  dialogs.run_dialog = [](QDialog&) { return int(QDialog::Rejected); };
  w._open_mapping_dialog(QStringLiteral("金额"));
  EXPECT_EQ(*w.field_mappings, before);
  EXPECT_EQ(s(dialogs.calls.back().text), "字段映射 - 金额");

  // A new target: stored, pushed at once, moved to the mapped-fields zone.
  dialogs.run_dialog = map_onto(QStringLiteral("备注"));
  w._open_mapping_dialog(QStringLiteral("金额"));
  EXPECT_EQ(w.field_mappings->dump(), Json({{"金额", {{"target", "备注"}}}}).dump());
  EXPECT_EQ(value_of(w, "备注"), "1234.5");
  const auto zone = mapped_zone(w);
  EXPECT_NE(std::find(zone.begin(), zone.end(), "备注"), zone.end());
  // The earlier target keeps its text: what typing into the source pushed.
  EXPECT_EQ(value_of(w, "大写"), "1234.5");

  // Deleted after confirmation: the mapping goes, the former target stays.
  dialogs.answers.push_back(QMessageBox::Yes);
  dialogs.run_dialog = delete_mapping();
  w._open_mapping_dialog(QStringLiteral("金额"));
  EXPECT_TRUE(w.field_mappings->empty());
  const auto zone_after = mapped_zone(w);
  EXPECT_NE(std::find(zone_after.begin(), zone_after.end(), "备注"), zone_after.end());
  EXPECT_EQ(value_of(w, "备注"), "1234.5");
}

TEST_F(MappingFixture, UnmappingRemovesEveryMappingToTheTargetAndMovesItBack) {
  MainWindow& w = mapped();
  (*w.field_mappings)["备注"] = Json{{"target", "大写"}};
  w.field_area->move_field_to_auto_zone(QStringLiteral("大写"));
  type_into(w, "大写", "保留");
  w._on_unmap_clicked(QStringLiteral("大写"));
  EXPECT_TRUE(w.field_mappings->empty());
  const auto zone = mapped_zone(w);
  EXPECT_EQ(std::find(zone.begin(), zone.end(), "大写"), zone.end());
  EXPECT_EQ(value_of(w, "大写"), "保留");
  EXPECT_EQ(*w.current_values.find("大写"), "保留");
}

// A mapping and an unmapping each write the workspace once, after every card
// holds its value again; the unmapped field returns to its own place.
TEST_F(GenerateFixture, MappingAndUnmappingSaveTheWorkspaceOnceWithTheValuesInPlace) {
  const std::string dir = make_folder("模板", {{"a.docx", {"甲方", "乙方", "金额", "大写", "备注", "签订日期"}}});
  MainWindow& w = started_window();
  choose_template_dir(w, dir);
  const std::vector<std::pair<std::string, std::string>> typed{
      {"甲方", "张三"}, {"乙方", "李四"}, {"金额", "1234.5"}, {"大写", "旧值"}, {"备注", "附注"}};
  for (const auto& [marker, text] : typed) type_into(w, marker, text);
  const std::vector<std::string> basic_before = basic_zone(w);
  ASSERT_EQ(basic_before, (std::vector<std::string>{"甲方", "乙方", "金额", "大写", "备注"}));

  const auto expect_saved = [&](const char* step, const std::string& target_value) {
    const Json ws = read_store_file("workspace.json");
    for (const auto& [marker, text] : typed) {
      const std::string expected = marker == "大写" ? target_value : text;
      EXPECT_EQ(ws["field_values"].value(marker, "<missing>"), expected) << step << ": " << marker;
    }
    EXPECT_EQ(ws["field_values"].value("签订日期", "<missing>"), "2026年04月18日") << step;
    EXPECT_EQ(ws["field_mappings"], *w.field_mappings) << step;
    EXPECT_EQ(ws["field_orders"], w.field_area->get_field_orders()) << step;
  };

  dialogs.run_dialog = map_onto(QStringLiteral("大写"));
  int writes = w.workspace_writes();
  w._open_mapping_dialog(QStringLiteral("金额"));
  EXPECT_EQ(w.workspace_writes() - writes, 1);
  EXPECT_EQ(mapped_zone(w), (std::vector<std::string>{"大写", "签订日期"}));
  EXPECT_EQ(value_of(w, "大写"), "1234.5");  // pushed from the source
  expect_saved("mapping", "1234.5");

  // The card's own unmap button, confirmed.
  dialogs.answers.push_back(QMessageBox::Yes);
  writes = w.workspace_writes();
  card(w, "大写")->unmap_button->click();
  EXPECT_EQ(w.workspace_writes() - writes, 1);
  EXPECT_TRUE(w.field_mappings->empty());
  EXPECT_EQ(basic_zone(w), basic_before);  // back in its place, not at the end
  EXPECT_EQ(mapped_zone(w), (std::vector<std::string>{"签订日期"}));
  expect_saved("unmapping", "1234.5");

  // A cancelled dialog writes nothing.
  dialogs.run_dialog = [](QDialog&) { return int(QDialog::Rejected); };
  writes = w.workspace_writes();
  w._open_mapping_dialog(QStringLiteral("金额"));
  EXPECT_EQ(w.workspace_writes(), writes);

  // A mapping deleted in the dialog moves no card, yet the saved workspace
  // loses it at once, in one write.
  (*w.field_mappings)["甲方"] = Json{{"target", "备注"}};
  dialogs.run_dialog = delete_mapping();
  dialogs.answers.push_back(QMessageBox::Yes);  // the deletion confirmed
  writes = w.workspace_writes();
  w._open_mapping_dialog(QStringLiteral("甲方"));
  EXPECT_EQ(w.workspace_writes() - writes, 1);
  EXPECT_TRUE(w.field_mappings->empty());
  expect_saved("deleted mapping", "1234.5");
}

// ---- The start-up restore -------------------------------------------------------------------

TEST_F(GenerateFixture, TheRestoreMergesStoredValuesIntoTheValuesTheScanRecorded) {
  const std::string dir = make_folder("模板", {{"a.docx", {"甲方", "生成日期"}}});
  {
    ConfigManager st = store();
    st.enable_auto_save(true);
    st.save_workspace_state(dir, std::nullopt, Json{{"甲方", "张三"}, {"旧标记", "保留"}});
  }
  MainWindow& w = started_window();
  ASSERT_EQ(w.template_dir, dir);
  EXPECT_EQ(value_of(w, "甲方"), "张三");
  // The default the scan gave the new automatic marker keeps its entry.
  ASSERT_TRUE(w.current_values.contains("生成日期"));
  EXPECT_EQ(*w.current_values.find("生成日期"), "2026年04月18日");
  EXPECT_EQ(*w.current_values.find("甲方"), "张三");
  EXPECT_EQ(*w.current_values.find("旧标记"), "保留");
}

// ---- A new user's first session, and the next start ----------------------------------------

// The paragraph texts of a written document, read back by the document engine.
std::vector<std::string> paragraph_texts(const std::string& path) {
  docx::Package package = docx::Package::open(path);
  docx::Document document(package.take_main_part());
  std::vector<std::string> out;
  for (const auto& paragraph : document.paragraphs()) out.push_back(document.paragraph_text(paragraph));
  return out;
}

bool holds_text(const std::vector<std::string>& texts, const std::string& needle) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.find(needle) != std::string::npos; });
}

// A fresh store and a copy of the shipped examples; the user works only
// through the window's own widgets, with the mouse and the keys.
class FirstSessionTest : public GenerateFixture {
 protected:
  void SetUp() override {
    GenerateFixture::SetUp();
    examples = docs_.path() + "/examples";
    out = docs_.path() + "/输出";
    QDir().mkpath(q(examples));
    QDir().mkpath(q(out));
    const QDir shipped(QStringLiteral(QUERNLY_EXAMPLES));
    for (const QString& name : shipped.entryList(QDir::Files)) {
      ASSERT_TRUE(QFile::copy(shipped.filePath(name), q(examples) + "/" + name)) << s(name);
    }
  }

  // The window shown and active, as the user sees it after the start-up
  // restore has run by its timer.
  static void show_started(MainWindow& w) {
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ASSERT_TRUE(wait_until([&] { return w.workspace_restored(); }));
  }

  // The user clicks into the card's input, selects what it holds, types
  // `text` over it with the keys and presses Tab.
  //
  // A user's click brings the window forward; a click sent straight to a
  // widget does not, and gives no focus in a window that is not the active
  // one. The scan's report toast is a window of its own and takes the
  // activation when it is shown: when the start-up restore's timer has
  // expired by the time the window is shown (a loaded machine), the restore
  // runs while show_started waits for the activation, and its toast takes it
  // after the window. qWaitForWindowActive still counts the window active
  // (the toast is its transient), but the application's active window is the
  // toast. So the window is activated first, and the click waits until it is
  // the application's active window and the input is shown (cards put into a
  // column are shown once the event loop runs).
  static void key_in(MainWindow& w, const std::string& marker, const QString& text) {
    ASSERT_NE(card(w, marker), nullptr) << marker;
    w.activateWindow();
    ASSERT_TRUE(wait_until([&] {
      FieldCard* shown = card(w, marker);
      return QApplication::activeWindow() == &w && shown != nullptr && shown->value_input->isVisible();
    })) << marker;
    FieldCard* c = card(w, marker);
    QTest::mouseClick(c->value_input, Qt::LeftButton);
    ASSERT_TRUE(c->value_input->hasFocus()) << marker;
    QTest::keyClick(c->value_input, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(c->value_input, text);
    QTest::keyClick(c->value_input, Qt::Key_Tab);
    EXPECT_FALSE(c->value_input->hasFocus()) << marker;
  }

  // The steps of a first session: choose the examples folder and the output folder,
  // map 合同金额 onto 金额大写 with the card's ↔ button, choose 小写金额转大写
  // on 金额大写 and type the amount into 合同金额.
  void first_session(MainWindow& w) {
    show_started(w);
    choose_template_dir(w, examples);
    choose_output_dir(w, out);
    ASSERT_NE(card(w, "合同金额"), nullptr);
    ASSERT_NE(card(w, "金额大写"), nullptr);
    ASSERT_FALSE(w.current_values.contains("金额大写"));  // nothing recorded for it yet

    dialogs.run_dialog = map_onto(QStringLiteral("金额大写"));
    QTest::mouseClick(card(w, "合同金额")->map_button, Qt::LeftButton);
    ASSERT_EQ(s(dialogs.of_kind("dialog").back().text), "字段映射 - 合同金额");
    const auto mapped = mapped_zone(w);
    ASSERT_NE(std::find(mapped.begin(), mapped.end(), "金额大写"), mapped.end());

    QComboBox* chooser = card(w, "金额大写")->auto_combo;
    ASSERT_NE(chooser, nullptr);
    chooser->setCurrentIndex(chooser->findText(QStringLiteral("小写金额转大写")));
    ASSERT_TRUE(card(w, "金额大写")->value_input->isReadOnly());

    key_in(w, "合同金额", QStringLiteral("372000.00"));
  }

  std::string examples, out;
};

TEST_F(FirstSessionTest, AMappingWorksBeforeAnythingWasTypedIntoItsTarget) {
  MainWindow& w = open_window();
  first_session(w);
  EXPECT_EQ(value_of(w, "金额大写"), "叁拾柒万贰仟元整");
  const std::string* recorded = w.current_values.find("金额大写");
  EXPECT_EQ(recorded ? *recorded : "<none>", "叁拾柒万贰仟元整");

  run_batch(w);
  ASSERT_TRUE(calls_of("critical").empty());
  const std::vector<std::string> texts = paragraph_texts(out + "/" + kBatchFolder + "/购销合同.docx");
  EXPECT_TRUE(holds_text(texts, "叁拾柒万贰仟元整"));
  EXPECT_TRUE(holds_text(texts, "372000.00"));
  EXPECT_FALSE(holds_text(texts, "{金额大写}"));
}

TEST_F(FirstSessionTest, ARestartBringsBackEachFieldsFunction) {
  MainWindow& w = open_window();
  first_session(w);
  ASSERT_EQ(value_of(w, "金额大写"), "叁拾柒万贰仟元整");
  dialogs.run_dialog = [](QDialog& d) {
    return qobject_cast<ExitConfirmDialog*>(&d) ? int(QDialog::Accepted) : int(QDialog::Rejected);
  };
  ASSERT_TRUE(w.close());
  close_windows();

  MainWindow& again = open_window();
  QSignalSpy function_changes(again.field_area, &FieldArea::auto_function_changed);
  show_started(again);
  EXPECT_EQ(again.template_dir, examples);
  EXPECT_EQ(again.output_dir, out);
  EXPECT_EQ(again.field_mappings->dump(), Json({{"合同金额", {{"target", "金额大写"}}}}).dump());
  FieldCard* target = card(again, "金额大写");
  ASSERT_NE(target, nullptr);
  ASSERT_NE(target->auto_combo, nullptr);
  EXPECT_EQ(s(target->auto_combo->currentText()), "小写金额转大写");
  EXPECT_EQ(s(target->get_auto_function()), "amount_to_upper");
  EXPECT_TRUE(target->value_input->isReadOnly());
  EXPECT_EQ(value_of(again, "金额大写"), "叁拾柒万贰仟元整");
  EXPECT_EQ(value_of(again, "合同金额"), "372000.00");
  // Putting the data back is no choice of the user's.
  EXPECT_EQ(function_changes.count(), 0);

  key_in(again, "合同金额", QStringLiteral("1234.5"));
  EXPECT_EQ(value_of(again, "金额大写"), "壹仟贰佰叁拾肆元伍角");
}

// ---- The automatic run when a library template is opened ---------------------------------

TEST_F(MappingFixture, TheAutomaticRunLeavesConversionsAloneAndUsesTheWindowsClockValues) {
  MainWindow& w = mapped();
  type_into(w, "大写", "壹佰元整");
  type_into(w, "备注", "不变");
  FieldDataMap data = Json::object();
  data["大写"] = Json{{"value", "100"}, {"auto_function", "amount_to_upper"}};
  data["金额"] = Json{{"value", ""}, {"auto_function", "date_upper"}};
  data["备注"] = Json{{"value", "x"}, {"auto_function", "none"}};
  data["坏的"] = "not a map";
  w._auto_execute_fields(data);
  EXPECT_EQ(value_of(w, "大写"), "壹佰元整");
  EXPECT_EQ(value_of(w, "金额"), "二〇二六年四月十八日");
  EXPECT_EQ(value_of(w, "备注"), "不变");
  // current_values is not touched by the run.
  EXPECT_FALSE(w.current_values.contains("金额"));
}

TEST_F(MappingFixture, TheAutomaticRunFillsOnlyTheGeneratedFunctions) {
  struct Case {
    const char* name;
    Json entry;
    const char* expected;
  };
  const Case cases[] = {
      {"time", Json{{"value", "x"}, {"auto_function", "time"}}, "14:25:30"},
      {"date", Json{{"value", "x"}, {"auto_function", "date_lower"}}, "2026年04月18日"},
      {"placeholder", Json{{"auto_function", "placeholder"}}, "\u3000\u3000"},
      {"conversion", Json{{"value", "二〇二六年四月十八日"}, {"auto_function", "date_to_lower"}}, "旧文本"},
      {"no function", Json{{"value", "x"}}, "旧文本"},
      {"function of another form", Json{{"value", "x"}, {"auto_function", 3}}, "旧文本"},
      {"text that names no function", Json{{"value", "x"}, {"auto_function", "Time"}}, "旧文本"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindow& w = mapped();
    type_into(w, "备注", "旧文本");
    w._auto_execute_fields(Json{{"备注", c.entry}});
    EXPECT_EQ(value_of(w, "备注"), c.expected);
    EXPECT_EQ(*w.current_values.find("备注"), "旧文本");
    close_windows();
  }
}

}  // namespace
}  // namespace quernly::main_window_test
