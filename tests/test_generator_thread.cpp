// The batch worker: the sub-folder named after the start of the batch, the
// fill of every template with progress and one result, name collisions, the
// failure list, the placeholder rule, the cooperative stop and the queued
// delivery of the worker's notices to the GUI thread.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <pugixml.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "docx_fixture.h"
#include "platform/paths.h"
#include "test_support.h"
#include "utils/clock.h"
#include "utils/document_processor.h"
#include "views/document_generator_thread.h"

namespace fx = quernly::fixture;
using fx::TempDir;
using quernly::DocumentGeneratorThread;
using quernly::FieldDataMap;
using quernly::FieldValues;
using quernly::GenerationFailure;
using quernly::GenerationFailures;
using quernly::LocalTime;
using quernly::TimePoint;

namespace {

// Generous limits for a worker that normally ends within milliseconds; they
// only keep a broken build from hanging the suite.
constexpr int kLimitMs = 60000;

// 14:25:30.123999 on 18 April 2026, in UTC (the local time of these tests).
TimePoint batch_start() {
  using namespace std::chrono;
  // sys_days counts from the UTC epoch, so this value reads as 14:25:30 local time only because
  // the fixture sets TZ to UTC. The 123999 microseconds are chosen so that cutting gives 123 while
  // rounding would give 124.
  return TimePoint{sys_days{year{2026} / April / 18} + hours{14} + minutes{25} + seconds{30} + microseconds{123999}};
}
// The name the worker must derive from batch_start(): date, time, then 123999 / 1000 = 123
// milliseconds. It is spelled out rather than computed, so that an error in the naming code cannot
// hide in the expectation. Change it together with batch_start().
constexpr const char* kFolder = "20260418_142530_123";

QString q(const std::string& s) { return QString::fromStdString(s); }

// The text of every body paragraph of a document, paragraphs joined by "|".
std::string document_text(const std::string& path) {
  pugi::xml_document doc;
  const std::string xml = fx::read_entry(path, "word/document.xml");
  // A part that does not parse yields a text none of the expectations use, so the comparison fails
  // with a readable value instead of looking like an empty document.
  if (!doc.load_string(xml.c_str())) return "<unreadable>";
  std::string out;
  bool first = true;
  for (auto p : doc.child("w:document").child("w:body").children("w:p")) {
    // The separator goes before each paragraph but the first, so an empty paragraph still shows:
    // "a" followed by an empty one gives "a|".
    if (!first) out += "|";
    first = false;
    // The search goes down through all descendants, not just the direct runs, so text inside a
    // hyperlink is included. The pieces of one paragraph are joined with nothing between them,
    // which hides how the text was split into runs.
    for (auto t : p.select_nodes(".//w:t")) out += t.node().text().get();
  }
  return out;
}

// A template whose paragraphs are the given texts.
void write_template(const std::string& path, const std::vector<std::string>& paragraphs) {
  std::string body;
  // Each text goes into a single run, so a marker written this way is in one piece. Tests that
  // need a marker split over several elements build the body themselves with fx::p, fx::r and
  // fx::link.
  for (const auto& text : paragraphs) body += fx::p(fx::r(text));
  fx::write_docx(path, body);
}

// Creates an empty file, or empties an existing one. The parent folder has to exist already,
// because an ofstream does not create folders. A failed assertion leaves this helper alone and the
// calling test carries on.
void touch(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out) << path;
}

// The arguments of one finished notice. Listener keeps a vector of these, so a test can tell no
// result, one result and repeated results apart.
struct Finished {
  int success_count = 0;
  GenerationFailures failed_files;
  QString output_subdir;
};

// Listens to a worker from the GUI thread, the way the main window does:
// every connection has a context object living on the GUI thread, so the
// notices arrive queued.
class Listener {
 public:
  // Build the listener before the worker starts, or early notices are lost, and after the worker,
  // so that it is destroyed first. With the default connection type Qt compares the emitting
  // thread with the thread of context_, and since they differ during a run it posts the call to
  // the GUI thread's event queue.
  explicit Listener(DocumentGeneratorThread& worker) {
    QObject::connect(&worker, &DocumentGeneratorThread::progress_updated, &context_,
                     [this](int position, const QString& file_name) {
                       note_thread();
                       progress.emplace_back(position, file_name);
                     });
    QObject::connect(&worker, &DocumentGeneratorThread::finished, &context_,
                     [this](int count, const GenerationFailures& failures, const QString& subdir) {
                       note_thread();
                       finished.push_back({count, failures, subdir});
                     });
    // The text of the error is dropped; the tests only check that the count stays at zero.
    QObject::connect(&worker, &DocumentGeneratorThread::error_occurred, &context_,
                     [this](const QString&) { ++errors; });
    QObject::connect(&worker, &DocumentGeneratorThread::markers_left, &context_,
                     [this](const QString& file_name, const QStringList& names) {
                       note_thread();
                       left.emplace_back(file_name, names);
                       notices.push_back("left " + file_name.toStdString());
                     });
    // A second connection to a signal that is already recorded above. It feeds the common log in
    // notices, which shows the order between different signals; the typed vectors can only show
    // the order within one signal. As all calls are posted to the same receiver, they arrive in
    // the order of emission.
    QObject::connect(&worker, &DocumentGeneratorThread::progress_updated, &context_,
                     [this](int, const QString& file_name) {
                       notices.push_back("progress " + file_name.toStdString());
                     });
    QObject::connect(&worker, &DocumentGeneratorThread::finished, &context_,
                     [this](int, const GenerationFailures&, const QString&) { notices.push_back("finished"); });
  }

  std::vector<std::pair<int, QString>> progress;
  std::vector<Finished> finished;
  // Each template's markers left across a hyperlink boundary.
  std::vector<std::pair<QString, QStringList>> left;
  // The notices in the order they arrived.
  std::vector<std::string> notices;
  int errors = 0;
  // Starts true and can only be cleared, so a single handler running on the wrong thread is enough
  // to fail the check at the end of a test.
  bool all_on_gui_thread = true;

 private:
  void note_thread() {
    // The thread of the application object stands for the GUI thread, so a QCoreApplication has to
    // exist before a test records any notice.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) all_on_gui_thread = false;
  }

  // Declared last so that it is destroyed first. Its destruction cuts the connections and discards
  // calls still queued for it, before the vectors those lambdas write to are gone.
  QObject context_;
};

// Ends a worker that a failed assertion left running, so the thread object
// never dies while its thread runs.
struct StopOnExit {
  DocumentGeneratorThread& worker;
  std::vector<QSemaphore*> to_release;
  ~StopOnExit() {
    // The stop is requested before the semaphores are released, so a worker held in a callback
    // finds the request already set when it wakes and does not go on through the remaining
    // templates.
    worker.requestInterruption();
    // Far more permits than the callbacks could take, so that a worker which reaches the same
    // acquire again is not held a second time and wait() below can return.
    for (auto* s : to_release) s->release(1000);
    worker.wait();
  }
};

// Starts the worker, keeps the GUI thread's event loop turning until the run
// has ended, then delivers whatever it queued.
void run_to_end(DocumentGeneratorThread& worker) {
  worker.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return worker.isFinished(); }, kLimitMs)) << "the worker did not end";
  ASSERT_TRUE(worker.wait(QDeadlineTimer(kLimitMs)));
  // isFinished() can turn true while notices are still in the queue. With the thread joined
  // nothing more can be added, so this one delivery is enough for the tests to read the listener
  // straight afterwards.
  QCoreApplication::sendPostedEvents();
}

// The message the document engine gives for a template it cannot fill.
std::string engine_message(const std::string& template_path, const std::string& scratch_dir) {
  return fx::capture([&] { quernly::replace_markers(template_path, {}, scratch_dir + "/probe.docx"); }).what();
}

class GeneratorThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string because the pointer from getenv may no longer hold the old
    // value once setenv has run. The optional keeps a TZ that was not set apart from one that was
    // set but empty.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", "UTC", 1);
    // Makes the C library read the changed TZ; without it the local time conversion could go on
    // using the zone read earlier.
    tzset();
    // From here on the clock gives the same instant on each read, so each batch of a test gets the
    // folder name in kFolder. Two runs with the same output folder therefore share one sub-folder.
    quernly::set_clock(batch_start);
    ASSERT_NO_FATAL_FAILURE(std::filesystem::create_directories(tmp / "templates"));
  }
  void TearDown() override {
    // Replaces the fixed clock so it does not leak into the next test. One test installs a clock
    // that refers to its own local semaphores, and that one must not be called after the test body
    // has ended.
    quernly::set_clock({});
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      // TZ did not exist before the test, so it is removed. Setting it to an empty string would be
      // a different state.
      unsetenv("TZ");
    }
    tzset();
  }

  std::string template_path(const std::string& name) const { return tmp / ("templates/" + name); }
  // SetUp creates only the templates folder. This one is left out on purpose of the tests: those
  // that need it or the sub-folder beforehand create it themselves.
  std::string out_dir() const { return tmp / "out"; }
  std::string subdir() const { return out_dir() + "/" + kFolder; }

  TempDir tmp;
  std::optional<std::string> saved_tz_;
};

// ---- Sub-folder name -----------------------------------------------------------

TEST(BatchFolderName, YearToMillisecondsWithTheMicrosecondsCutNotRounded) {
  struct Case {
    LocalTime time;
    const char* expected;
  };
  // The last field is in microseconds and is divided by 1000 without rounding, then padded to
  // three digits: 999999 gives 999, 1000 gives 001 and 999 gives 000. The other rows check that
  // single-digit months, days and hours are padded too.
  const Case cases[] = {
      {{2026, 4, 18, 14, 25, 30, 123999}, "20260418_142530_123"},
      {{2026, 4, 18, 14, 25, 30, 999999}, "20260418_142530_999"},  // no carry into the seconds
      {{2026, 1, 2, 3, 4, 5, 0}, "20260102_030405_000"},
      {{1999, 12, 31, 23, 59, 59, 1000}, "19991231_235959_001"},
      {{2030, 6, 7, 0, 0, 0, 999}, "20300607_000000_000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quernly::batch_folder_name(c.time), c.expected);
  }
}

// ---- A whole batch -------------------------------------------------------------

TEST_F(GeneratorThreadTest, FillsEveryTemplateIntoTheBatchFolderWithProgressAndOneResult) {
  // The three templates differ on purpose: two markers in separate paragraphs, a non-ASCII file
  // name with two markers in one run, and a text without markers, which must still be written and
  // counted.
  write_template(template_path("a.docx"), {"甲方：{甲方}", "日期：{日期}"});
  write_template(template_path("合同.docx"), {"{甲方} 与 {乙方}"});
  write_template(template_path("c.docx"), {"无标记"});

  // The output folder does not exist yet: it is created with the sub-folder.
  DocumentGeneratorThread worker({template_path("a.docx"), template_path("合同.docx"), template_path("c.docx")},
                                 out_dir(), FieldValues{{"甲方", "张三"}, {"乙方", "李四"}, {"日期", "2026年04月18日"}},
                                 FieldDataMap::object());
  Listener listener(worker);
  ASSERT_NO_FATAL_FAILURE(run_to_end(worker));

  // Positions count from 1 and the names carry no folder.
  const std::vector<std::pair<int, QString>> expected_progress = {{1, "a.docx"}, {2, "合同.docx"}, {3, "c.docx"}};
  EXPECT_EQ(listener.progress, expected_progress);
  // This has to be an ASSERT, since the lines below index element 0 and would read past the end of
  // an empty vector.
  ASSERT_EQ(listener.finished.size(), 1u);
  EXPECT_EQ(listener.finished[0].success_count, 3);
  EXPECT_TRUE(listener.finished[0].failed_files.isEmpty());
  EXPECT_EQ(listener.finished[0].output_subdir, q(subdir()));
  EXPECT_EQ(listener.errors, 0);
  EXPECT_TRUE(listener.all_on_gui_thread);

  // Exactly one entry in the output folder: the batch leaves nothing beside its sub-folder.
  EXPECT_EQ(fx::entries_of(out_dir()), std::vector<std::string>{kFolder});
  EXPECT_EQ(fx::entries_of(subdir()), (std::vector<std::string>{"a.docx", "c.docx", "合同.docx"}));
  EXPECT_EQ(document_text(subdir() + "/a.docx"), "甲方：张三|日期：2026年04月18日");
  EXPECT_EQ(document_text(subdir() + "/合同.docx"), "张三 与 李四");
  EXPECT_EQ(document_text(subdir() + "/c.docx"), "无标记");
  // The templates themselves are only read.
  EXPECT_EQ(document_text(template_path("a.docx")), "甲方：{甲方}|日期：{日期}");
}

TEST_F(GeneratorThreadTest, SubFolderPathAddsASeparatorOnlyWhenTheOutputFolderLacksOne) {
  write_template(template_path("a.docx"), {"x"});
  // Both rounds must report the same path with a single slash before the folder name. The clock is
  // fixed, so the second round runs in the sub-folder left by the first; only the path is
  // compared, not the names of the files in it.
  for (const std::string& dir : {out_dir(), out_dir() + "/"}) {
    SCOPED_TRACE(dir);
    DocumentGeneratorThread worker({template_path("a.docx")}, dir, {}, FieldDataMap::object());
    Listener listener(worker);
    ASSERT_NO_FATAL_FAILURE(run_to_end(worker));
    ASSERT_EQ(listener.finished.size(), 1u);
    EXPECT_EQ(listener.finished[0].output_subdir, q(subdir()));
  }
}

TEST_F(GeneratorThreadTest, ResultsCrossToTheGuiThreadInEmissionOrderAndCanBeSpied) {
  // Many templates, so that notices are queued while the GUI thread spins.
  std::vector<std::string> files;
  std::vector<std::pair<int, QString>> expected_progress;
  for (int i = 1; i <= 12; ++i) {
    const std::string name = "t" + std::to_string(i) + ".docx";
    // The fifth path points to a file that does not exist, so the expected positions go from 4
    // straight to 6. This shows that a position is the place in the template list and not a count
    // of documents written.
    if (i == 5) {
      files.push_back(template_path("missing.docx"));  // never written
      continue;
    }
    write_template(template_path(name), {"{v}"});
    files.push_back(template_path(name));
    expected_progress.emplace_back(i, q(name));
  }
  DocumentGeneratorThread worker(files, out_dir(), FieldValues{{"v", "值"}}, FieldDataMap::object());
  Listener listener(worker);
  // A spy records straight from the worker thread: the failure list has to be
  // a type Qt can copy.
  QSignalSpy spy(&worker, &DocumentGeneratorThread::finished);
  // An invalid spy records nothing, and the count below would then fail without saying why.
  ASSERT_TRUE(spy.isValid());
  ASSERT_NO_FATAL_FAILURE(run_to_end(worker));

  EXPECT_EQ(listener.progress, expected_progress);
  ASSERT_EQ(listener.finished.size(), 1u);
  EXPECT_TRUE(listener.all_on_gui_thread);

  ASSERT_EQ(spy.count(), 1);
  const QList<QVariant> args = spy.at(0);
  ASSERT_EQ(args.size(), 3);
  // Twelve templates less the missing one.
  EXPECT_EQ(args.at(0).toInt(), 11);
  // Goes through QVariant, so this works only while GenerationFailures is known to Qt's type
  // system. An unknown type would come out as an empty list, and the size check below would catch
  // it.
  const auto failures = args.at(1).value<GenerationFailures>();
  ASSERT_EQ(failures.size(), 1);
  EXPECT_EQ(failures[0].first, "missing.docx");
  // The entry is labelled with the bare file name, while the reason carries the full path.
  EXPECT_EQ(failures[0].second, q("模板文件不存在: " + template_path("missing.docx")));
  EXPECT_EQ(args.at(2).toString(), q(subdir()));
  // The queued copy and the copy recorded by the spy must agree.
  EXPECT_EQ(listener.finished[0].failed_files, failures);
}

// The markers the engine left because they cross the boundary of a
// hyperlink are reported for each template written, by name, after its
// progress and before the result; a template without such markers, or one
// that failed, reports none.
TEST_F(GeneratorThreadTest, MarkersLeftAcrossAHyperlinkBoundaryAreReportedForEachTemplate) {
  // In the first paragraph {甲方} lies in one run and can be filled, while {客户名称} begins outside the
  // link and ends inside it. The second paragraph splits {乙方} the same way, so this template has
  // two markers to report.
  fx::write_docx(template_path("a.docx"), fx::p(fx::r("{甲方}与{客户") + fx::link(fx::r("名称}"))) +
                                              fx::p(fx::r("{乙") + fx::link(fx::r("方}"))));
  // The same {客户名称} marker, this time in one run. It is replaced by 东方, which shows that the
  // marker in a.docx was left because of the link and not for lack of a value.
  write_template(template_path("b.docx"), {"{甲方} 与 {客户名称}"});
  fx::write_docx(template_path("c.docx"), fx::p(fx::r("{客户") + fx::link(fx::r("名称}"))));
  DocumentGeneratorThread worker(
      {template_path("a.docx"), template_path("b.docx"), template_path("missing.docx"), template_path("c.docx")},
      out_dir(), FieldValues{{"乙方", "李四"}, {"甲方", "张三"}, {"客户名称", "东方"}}, FieldDataMap::object());
  Listener listener(worker);
  ASSERT_NO_FATAL_FAILURE(run_to_end(worker));

  // The names come without braces and in the order of the document: 客户名称 before 乙方, although the
  // values list 乙方 first.
  const std::vector<std::pair<QString, QStringList>> expected = {{"a.docx", {"客户名称", "乙方"}},
                                                                 {"c.docx", {"客户名称"}}};
  EXPECT_EQ(listener.left, expected);
  // The log holds nothing for missing.docx, and b.docx has a progress notice alone.
  EXPECT_EQ(listener.notices, (std::vector<std::string>{"progress a.docx", "left a.docx", "progress b.docx",
                                                        "progress c.docx", "left c.docx", "finished"}));
  EXPECT_TRUE(listener.all_on_gui_thread);
  ASSERT_EQ(listener.finished.size(), 1u);
  // Markers that were left do not make a template fail: a.docx and c.docx count as written along
  // with b.docx, and only the missing file is not counted.
  EXPECT_EQ(listener.finished[0].success_count, 3);
  EXPECT_EQ(document_text(subdir() + "/a.docx"), "张三与{客户名称}|{乙方}");
  EXPECT_EQ(document_text(subdir() + "/b.docx"), "张三 与 东方");
}

// ---- Failures ----------------------------------------------------------------------

TEST_F(GeneratorThreadTest, FailedTemplatesJoinTheFailureListAndTheBatchGoesOn) {
  write_template(template_path("a.docx"), {"{v}"});
  fx::write_bytes(template_path("broken.docx"), "this is no zip package");
  write_template(template_path("notes.txt"), {"{v}"});
  write_template(template_path("z.docx"), {"{v}"});
  const std::string missing = template_path("deleted.docx");  // gone since the scan

  // Three different failures sit between two good templates: a path with no file, a file that is
  // not a package, and an extension that is not accepted. z.docx comes last so that its result
  // proves the batch went past all of them.
  DocumentGeneratorThread worker({template_path("a.docx"), missing, template_path("broken.docx"),
                                  template_path("notes.txt"), template_path("z.docx")},
                                 out_dir(), FieldValues{{"v", "1"}}, FieldDataMap::object());
  Listener listener(worker);
  ASSERT_NO_FATAL_FAILURE(run_to_end(worker));

  // The bar moves to the position of each document written, skipping failures.
  const std::vector<std::pair<int, QString>> expected_progress = {{1, "a.docx"}, {5, "z.docx"}};
  EXPECT_EQ(listener.progress, expected_progress);
  ASSERT_EQ(listener.finished.size(), 1u);
  EXPECT_EQ(listener.finished[0].success_count, 2);
  // The list keeps the order of the templates. The first and third reasons are spelled out here,
  // and the second is whatever the engine itself says about the file.
  const GenerationFailures expected_failures = {
      {"deleted.docx", q("模板文件不存在: " + missing)},
      {"broken.docx", q(engine_message(template_path("broken.docx"), tmp.path()))},
      {"notes.txt", "仅支持 .docx 格式，不支持 .txt"},
  };
  EXPECT_EQ(listener.finished[0].failed_files, expected_failures);
  // The comparison above takes the engine's text as given, so this line pins the prefix the user
  // sees.
  EXPECT_TRUE(listener.finished[0].failed_files[1].second.startsWith("处理文档失败: "));
  // The failed templates leave no file behind, not even an empty or partial one.
  EXPECT_EQ(fx::entries_of(subdir()), (std::vector<std::string>{"a.docx", "z.docx"}));
}

TEST_F(GeneratorThreadTest, WhenEveryTemplateFailsTheEmptySubFolderRemains) {
  fx::write_bytes(template_path("a.docx"), "garbage");
  const std::string missing = template_path("b.docx");
  DocumentGeneratorThread worker({template_path("a.docx"), missing}, out_dir(), {}, FieldDataMap::object());
  Listener listener(worker);
  ASSERT_NO_FATAL_FAILURE(run_to_end(worker));

  EXPECT_TRUE(listener.progress.empty());
  ASSERT_EQ(listener.finished.size(), 1u);
  EXPECT_EQ(listener.finished[0].success_count, 0);
  const GenerationFailures expected = {
      {"a.docx", q(engine_message(template_path("a.docx"), tmp.path()))},
      {"b.docx", q("模板文件不存在: " + missing)},
  };
  EXPECT_EQ(listener.finished[0].failed_files, expected);
  // The path is reported even though no document was written.
  EXPECT_EQ(listener.finished[0].output_subdir, q(subdir()));
  EXPECT_TRUE(quernly::platform::is_directory(subdir()));
  EXPECT_TRUE(fx::entries_of(subdir()).empty());
}

TEST_F(GeneratorThreadTest, ASubFolderThatCannotBeCreatedFailsEveryTemplateWithItsReason) {
  write_template(template_path("a.docx"), {"{v}"});
  write_template(template_path("b.docx"), {"{v}"});
  struct Case {
    const char* label;
    std::string output_dir;
    std::string blocker;  // a regular file standing in the way
  };
  // The first case blocks the last step of the path, inside an output folder that exists. The
  // second makes the output folder itself a regular file, so no sub-folder can be made below it.
  const Case cases[] = {
      {"a file at the sub-folder's path", out_dir(), subdir()},
      {"a file at the output folder's path", tmp / "plain_file", tmp / "plain_file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Needed for the first case, where the blocker is placed inside this folder. Repeating it in
    // the second round does no harm, because existing folders are accepted.
    std::filesystem::create_directories(out_dir());
    touch(c.blocker);
    const std::string expected_subdir = c.output_dir + "/" + kFolder;
    // The reason is taken from the same platform call on the same path, since the system's error
    // text differs between machines. If the call succeeds, ADD_FAILURE records that and the test
    // goes on.
    std::string reason;
    try {
      quernly::platform::create_directories(expected_subdir);
      ADD_FAILURE() << "the sub-folder could be created";
    } catch (const std::system_error& e) {
      reason = e.what();
    }

    // Raised on the worker thread and read by the test, hence atomic. The substitute fill writes
    // nothing and reports no leftover markers, so a call to it would show up in the count alone.
    std::atomic<int> engine_calls{0};
    DocumentGeneratorThread worker({template_path("a.docx"), template_path("b.docx")}, c.output_dir, {},
                                   FieldDataMap::object(),
                                   [&](const std::string&, const FieldValues&, const std::string&) {
                                     ++engine_calls;
                                     return std::vector<std::string>();
                                   });
    Listener listener(worker);
    ASSERT_NO_FATAL_FAILURE(run_to_end(worker));

    EXPECT_EQ(engine_calls.load(), 0);
    EXPECT_TRUE(listener.progress.empty());
    ASSERT_EQ(listener.finished.size(), 1u);
    EXPECT_EQ(listener.finished[0].success_count, 0);
    // The folder is made once for the whole batch, so its failure is charged to each template with
    // the same text.
    const GenerationFailures expected = {{"a.docx", q(reason)}, {"b.docx", q(reason)}};
    EXPECT_EQ(listener.finished[0].failed_files, expected);
    EXPECT_EQ(listener.finished[0].output_subdir, q(expected_subdir));
    // The file in the way must survive: the worker may not delete it to make room for the folder.
    EXPECT_TRUE(quernly::platform::is_regular_file(c.blocker));
    std::filesystem::remove(c.blocker);
  }
}

TEST_F(GeneratorThreadTest, AnyExceptionOfTheFillIsReportedAndTheNextTemplateStillRuns) {
  write_template(template_path("a.docx"), {"x"});
  write_template(template_path("b.docx"), {"x"});
  write_template(template_path("c.docx"), {"x"});
  int call = 0;  // only the worker thread touches it
  DocumentGeneratorThread worker({template_path("a.docx"), template_path("b.docx"), template_path("c.docx")}, out_dir(),
                                 {}, FieldDataMap::object(),
                                 [&](const std::string& in, const FieldValues& values, const std::string& out) {
                                   ++call;
                                   // The text of a standard exception goes into the failure list
                                   // word for word.
                                   if (call == 1) throw std::runtime_error("磁盘已满");
                                   // This has no text to pass on, so the entry reads 未知错误. An
                                   // exception that escaped the thread's run would end the whole
                                   // test program.
                                   if (call == 2) throw 42;  // not even a std::exception
                                   // The third call does the real work, so success is counted for
                                   // c.docx at position 3.
                                   return quernly::replace_markers(in, values, out);
                                 });
  Listener listener(worker);
  ASSERT_NO_FATAL_FAILURE(run_to_end(worker));
  ASSERT_EQ(listener.finished.size(), 1u);
  EXPECT_EQ(listener.finished[0].success_count, 1);
  const GenerationFailures expected = {{"a.docx", "磁盘已满"}, {"b.docx", "未知错误"}};
  EXPECT_EQ(listener.finished[0].failed_files, expected);
  EXPECT_EQ(listener.progress, (std::vector<std::pair<int, QString>>{{3, "c.docx"}}));
}

// ---- Name collisions ------------------------------------------------------------------

TEST_F(GeneratorThreadTest, ATakenOutputNameGetsTheFirstFreeCounter) {
  struct Case {
    const char* label;
    std::vector<std::string> templates;      // paths under templates/
    std::vector<std::string> already_there;  // files in the sub-folder before the run
    std::vector<std::string> written;        // the new files, in template order
  };
  // The counter goes between stem and extension and starts at 1, and the first free number wins.
  // With report.docx and report_1.docx present the result is report_2.docx; with report.docx and
  // report_2.docx it is report_1.docx. For v1.2.docx the stem is v1.2, giving v1.2_1.docx. A
  // trailing slash in already_there stands for a folder.
  const Case cases[] = {
      {"same name from three folders",
       {"x/report.docx", "y/report.docx", "z/report.docx"},
       {},
       {"report.docx", "report_1.docx", "report_2.docx"}},
      {"earlier files in a reused sub-folder",
       {"x/report.docx"},
       {"report.docx", "report_1.docx", "other.docx"},
       {"report_2.docx"}},
      {"a gap is filled first", {"x/report.docx"}, {"report.docx", "report_2.docx"}, {"report_1.docx"}},
      {"the stem ends at the last dot", {"x/v1.2.docx", "y/v1.2.docx"}, {}, {"v1.2.docx", "v1.2_1.docx"}},
      {"letter case of the extension is kept", {"x/R.DOCX"}, {"R.DOCX"}, {"R_1.DOCX"}},
      {"a folder takes the name too", {"x/report.docx"}, {"report.docx/"}, {"report_1.docx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A folder of its own for each case. The fixed clock gives all of them the same sub-folder
    // name, so a shared output folder would carry files from one case into the next.
    TempDir case_dir;
    const std::string out = case_dir / "out";
    const std::string sub = out + "/" + kFolder;
    std::filesystem::create_directories(sub);
    // Runs parallel to already_there. A folder gets an empty entry so that the indexes of the
    // later files still match.
    std::vector<std::string> before_bytes;
    for (const auto& name : c.already_there) {
      if (name.back() == '/') {
        std::filesystem::create_directories(sub + "/" + name);
        before_bytes.emplace_back();
      } else {
        fx::write_bytes(sub + "/" + name, "earlier " + name);
        before_bytes.push_back("earlier " + name);
      }
    }
    std::vector<std::string> paths;
    std::vector<std::pair<int, QString>> expected_progress;
    for (std::size_t i = 0; i < c.templates.size(); ++i) {
      const std::string path = case_dir / ("templates/" + c.templates[i]);
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      // The text carries the template's number, so the check below can tell which template ended
      // up under which output name, even where all the templates are called report.docx.
      write_template(path, {"第" + std::to_string(i + 1) + "份"});
      paths.push_back(path);
      // Progress shows the name of the template, not the name it was saved under: three
      // report.docx in a row are reported as report.docx three times.
      expected_progress.emplace_back(static_cast<int>(i) + 1, q(quernly::platform::file_name(path)));
    }

    DocumentGeneratorThread worker(paths, out, {}, FieldDataMap::object());
    Listener listener(worker);
    ASSERT_NO_FATAL_FAILURE(run_to_end(worker));

    ASSERT_EQ(listener.finished.size(), 1u);
    EXPECT_EQ(listener.finished[0].success_count, static_cast<int>(c.templates.size()));
    EXPECT_TRUE(listener.finished[0].failed_files.isEmpty());
    EXPECT_EQ(listener.progress, expected_progress);
    for (std::size_t i = 0; i < c.written.size(); ++i) {
      EXPECT_EQ(document_text(sub + "/" + c.written[i]), "第" + std::to_string(i + 1) + "份") << c.written[i];
    }
    for (std::size_t i = 0; i < c.already_there.size(); ++i) {
      const auto& name = c.already_there[i];
      if (name.back() == '/') {
        EXPECT_TRUE(quernly::platform::is_directory(sub + "/" + name));
      } else {
        EXPECT_EQ(fx::read_bytes(sub + "/" + name), before_bytes[i]) << name << " was overwritten";
      }
    }
    // Nothing beyond the named files may appear. For the reused sub-folder that is 3 + 1 = 4
    // entries.
    EXPECT_EQ(fx::entries_of(sub).size(), c.already_there.size() + c.written.size());
  }
}

TEST_F(GeneratorThreadTest, ADanglingLinkAtTheOutputNameIsNotWrittenThrough) {
  write_template(template_path("report.docx"), {"x"});
  std::filesystem::create_directories(subdir());
  // The target does not exist, so a check that follows links would take the name for free, and
  // opening it for writing would create nowhere.docx outside the sub-folder. The link must count
  // as a taken name, which leads to report_1.docx.
  std::filesystem::create_symlink(tmp / "nowhere.docx", subdir() + "/report.docx");
  DocumentGeneratorThread worker({template_path("report.docx")}, out_dir(), {}, FieldDataMap::object());
  Listener listener(worker);
  ASSERT_NO_FATAL_FAILURE(run_to_end(worker));
  ASSERT_EQ(listener.finished.size(), 1u);
  EXPECT_EQ(listener.finished[0].success_count, 1);
  EXPECT_TRUE(std::filesystem::is_symlink(subdir() + "/report.docx"));
  EXPECT_FALSE(quernly::platform::exists(tmp / "nowhere.docx"));
  EXPECT_EQ(document_text(subdir() + "/report_1.docx"), "x");
}

TEST_F(GeneratorThreadTest, TheNameCounterStopsAtItsBoundAndTheTemplateFails) {
  write_template(template_path("report.docx"), {"x"});
  write_template(template_path("next.docx"), {"y"});
  std::filesystem::create_directories(subdir());
  touch(subdir() + "/report.docx");
  // Takes the plain name and each counter up to and including the bound, so no candidate is left
  // for report.docx.
  for (int i = 1; i <= DocumentGeneratorThread::kMaxNameCounter; ++i) {
    touch(subdir() + "/report_" + std::to_string(i) + ".docx");
  }
  const std::vector<std::string> templates = {template_path("report.docx"), template_path("next.docx")};

  {
    DocumentGeneratorThread worker(templates, out_dir(), {}, FieldDataMap::object());
    Listener listener(worker);
    ASSERT_NO_FATAL_FAILURE(run_to_end(worker));
    ASSERT_EQ(listener.finished.size(), 1u);
    EXPECT_EQ(listener.finished[0].success_count, 1);
    // The number in the message is written out, so this test also fixes the bound at 10000;
    // changing kMaxNameCounter means changing the texts here.
    const GenerationFailures expected = {
        {"report.docx", "输出目录中同名文件过多，找不到可用的文件名: report.docx（已试到 report_10000.docx）"}};
    EXPECT_EQ(listener.finished[0].failed_files, expected);
    // next.docx is written at position 2, so running out of names costs one template and not the
    // batch.
    EXPECT_EQ(listener.progress, (std::vector<std::pair<int, QString>>{{2, "next.docx"}}));
    EXPECT_FALSE(quernly::platform::exists(subdir() + "/report_10001.docx"));
  }

  // The last counter within the bound is still used.
  std::filesystem::remove(subdir() + "/report_10000.docx");
  {
    DocumentGeneratorThread worker({template_path("report.docx")}, out_dir(), {}, FieldDataMap::object());
    Listener listener(worker);
    ASSERT_NO_FATAL_FAILURE(run_to_end(worker));
    ASSERT_EQ(listener.finished.size(), 1u);
    EXPECT_EQ(listener.finished[0].success_count, 1);
    EXPECT_EQ(document_text(subdir() + "/report_10000.docx"), "x");
  }
}

// ---- Placeholder rule ------------------------------------------------------------------

TEST(ProcessMarkerValues, EmptyPlaceholderFieldsBecomeIdeographicSpaces) {
  using Json = nlohmann::ordered_json;
  struct Row {
    const char* marker;
    const char* value;
    std::optional<Json> data;  // the field data entry; none when absent
    const char* expected;
  };
  // The fill applies only to an empty value with a positive whole number in placeholder_spaces,
  // whether stored signed or unsigned. A blank " " counts as a value and is kept. The rows without
  // auto_function show that the number alone decides, and 无键 shows that auto_function alone does
  // nothing. Negative, text, fractional or missing numbers and a non-object entry leave the value
  // empty instead of raising an error.
  const Row rows[] = {
      {"占位", "", Json{{"placeholder_spaces", 1}}, "\u3000"},
      {"三格", "", Json{{"placeholder_spaces", 3}}, "\u3000\u3000\u3000"},
      {"无符号", "", Json{{"placeholder_spaces", 2u}}, "\u3000\u3000"},
      {"有字占位", "abc", Json{{"placeholder_spaces", 1}}, "abc"},
      {"空白占位", " ", Json{{"placeholder_spaces", 1}}, " "},
      {"普通", "", Json{{"auto_function", "none"}, {"placeholder_spaces", 0}}, ""},
      {"无键", "", Json{{"auto_function", "placeholder"}}, ""},
      {"无记录", "", std::nullopt, ""},
      {"负数", "", Json{{"placeholder_spaces", -2}}, ""},
      {"文本数", "", Json{{"placeholder_spaces", "1"}}, ""},
      {"小数", "", Json{{"placeholder_spaces", 1.5}}, ""},
      {"非对象", "", Json(1), ""},
      {"有值", "x", Json::object(), "x"},
  };
  FieldValues values;
  FieldDataMap data = FieldDataMap::object();
  data["只有数据"] = Json{{"placeholder_spaces", 1}};  // no value: not handed on
  FieldValues expected;
  for (const auto& row : rows) {
    values.insert_or_assign(row.marker, row.value);
    if (row.data) data[row.marker] = *row.data;
    expected.insert_or_assign(row.marker, row.expected);
  }
  // The worker is not started: the method is called directly on this thread and works on a const
  // object. All rows go into one worker, so the marker names have to differ.
  const DocumentGeneratorThread worker({}, "", values, data);
  const FieldValues processed = worker._process_marker_values();
  // Comparing the keys shows that no field was dropped and that 只有数据, which has data but no value,
  // was not added.
  EXPECT_EQ(processed.keys(), values.keys());
  for (const auto& row : rows) {
    ASSERT_NE(processed.find(row.marker), nullptr) << row.marker;
    EXPECT_EQ(*processed.find(row.marker), row.expected) << row.marker;
  }
  // The worker's own values are left as they were.
  EXPECT_EQ(worker.marker_values, values);
}

TEST(ProcessMarkerValues, AnAbsurdSpaceCountIsRefused) {
  using Json = nlohmann::ordered_json;
  FieldDataMap data = FieldDataMap::object();
  data["a"] = Json{{"placeholder_spaces", DocumentGeneratorThread::kMaxPlaceholderSpaces}};
  // Too large for a 32-bit integer, so the bound has to be checked before the number is narrowed.
  // Otherwise it could wrap to a value that passes for acceptable.
  data["b"] = Json{{"placeholder_spaces", 1000000000000LL}};
  const DocumentGeneratorThread within({}, "", FieldValues{{"a", ""}}, data);
  // size() counts bytes, and U+3000 takes three bytes in UTF-8. The largest permitted count is
  // itself accepted.
  EXPECT_EQ(within._process_marker_values().find("a")->size(),
            static_cast<std::size_t>(DocumentGeneratorThread::kMaxPlaceholderSpaces) * 3);
  // Field a stays at the permitted maximum, so the error must name b. The call throws as a whole
  // rather than cutting the count down to the bound.
  const DocumentGeneratorThread beyond({}, "", FieldValues{{"a", ""}, {"b", ""}}, data);
  try {
    (void)beyond._process_marker_values();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "占位空格数过大: b");
  }
}

TEST_F(GeneratorThreadTest, EveryFieldIsHandedToTheEngineWithThePlaceholderRuleApplied) {
  using Json = nlohmann::ordered_json;
  // The brackets make an empty result visible: [] shows that the marker was replaced by nothing,
  // while [{无值}] shows that it was not touched.
  write_template(template_path("a.docx"), {"[{占位}]", "[{有字}]", "[{普通}]", "[{无值}]"});
  FieldDataMap data = FieldDataMap::object();
  data["占位"] = Json{{"auto_function", "placeholder"}, {"placeholder_spaces", 1}};
  data["有字"] = Json{{"auto_function", "placeholder"}, {"placeholder_spaces", 1}};
  data["普通"] = Json{{"auto_function", "none"}, {"placeholder_spaces", 0}};
  // 别处 appears in no template and 无值 in no field, so the two mismatches between fields and markers
  // are both covered.
  const FieldValues values{{"占位", ""}, {"有字", "abc"}, {"普通", ""}, {"别处", ""}};

  std::mutex mutex;
  std::vector<FieldValues> seen;
  DocumentGeneratorThread worker({template_path("a.docx")}, out_dir(), values, data,
                                 [&](const std::string& in, const FieldValues& handed, const std::string& out) {
                                   {
                                     std::lock_guard lock(mutex);
                                     seen.push_back(handed);
                                   }
                                   return quernly::replace_markers(in, handed, out);
                                 });
  Listener listener(worker);
  ASSERT_NO_FATAL_FAILURE(run_to_end(worker));

  // Reading without the lock is fine here, because run_to_end has joined the worker thread.
  ASSERT_EQ(seen.size(), 1u);
  // The engine gets the fields after the placeholder rule: only 占位 changes, 有字 keeps its text
  // despite the same data, and the unused 别处 is handed over as well.
  EXPECT_EQ(seen[0], (FieldValues{{"占位", "\u3000"}, {"有字", "abc"}, {"普通", ""}, {"别处", ""}}));
  // A marker without a field stays as it is.
  EXPECT_EQ(document_text(subdir() + "/a.docx"), "[\u3000]|[abc]|[]|[{无值}]");
}

// ---- Stopping -----------------------------------------------------------------------------

TEST_F(GeneratorThreadTest, AStopBeforeTheFirstTemplateFillsNothingAndReportsNothing) {
  write_template(template_path("a.docx"), {"x"});
  write_template(template_path("b.docx"), {"x"});
  // The clock is read first thing in the run; holding it there lets the test
  // ask for the stop after start() and before any template.
  QSemaphore clock_reached;
  QSemaphore clock_go;
  // Runs on the worker thread. It first signals that the run has begun and then blocks until the
  // test lets it go on, which makes the order of stop and first template certain instead of a
  // matter of timing.
  quernly::set_clock([&] {
    clock_reached.release();
    clock_go.acquire();
    return batch_start();
  });
  std::atomic<int> engine_calls{0};
  DocumentGeneratorThread worker({template_path("a.docx"), template_path("b.docx")}, out_dir(), {},
                                 FieldDataMap::object(),
                                 [&](const std::string&, const FieldValues&, const std::string&) {
                                   ++engine_calls;
                                   return std::vector<std::string>();
                                 });
  Listener listener(worker);
  // If an assertion below fails, the worker may still be blocked in the clock. The guard then
  // releases clock_go and joins the thread before the semaphores are destroyed.
  StopOnExit guard{worker, {&clock_go}};
  worker.start();
  ASSERT_TRUE(clock_reached.tryAcquire(1, kLimitMs));
  // Has to come before the release. The other way round, the worker could pass its check for a
  // stop and begin the first template before the request was made.
  worker.requestInterruption();
  clock_go.release();
  ASSERT_TRUE(worker.wait(QDeadlineTimer(kLimitMs)));
  // The event loop does not turn in this test, so queued notices are delivered here. Without this
  // line the empty lists below would prove nothing.
  QCoreApplication::sendPostedEvents();

  EXPECT_EQ(engine_calls.load(), 0);
  EXPECT_TRUE(listener.progress.empty());
  // A stopped batch sends no result at all, not even one with a count of zero.
  EXPECT_TRUE(listener.finished.empty());
  EXPECT_TRUE(fx::entries_of(subdir()).empty());
}

TEST_F(GeneratorThreadTest, AStopDuringAFillCompletesThatDocumentAndKeepsTheEarlierOnes) {
  for (const char* name : {"a.docx", "b.docx", "c.docx"}) write_template(template_path(name), {"{v}"});
  QSemaphore fill_reached;
  QSemaphore fill_go;
  DocumentGeneratorThread worker({template_path("a.docx"), template_path("b.docx"), template_path("c.docx")}, out_dir(),
                                 FieldValues{{"v", "值"}}, FieldDataMap::object(),
                                 [&](const std::string& in, const FieldValues& values, const std::string& out) {
                                   // Only b.docx is held: a.docx is complete by then and c.docx
                                   // has not begun, so the stop falls in the middle of a known
                                   // document.
                                   if (quernly::platform::file_name(in) == "b.docx") {
                                     fill_reached.release();
                                     fill_go.acquire();  // the fill in hand is held here until the stop is asked for
                                   }
                                   return quernly::replace_markers(in, values, out);
                                 });
  Listener listener(worker);
  StopOnExit guard{worker, {&fill_go}};
  worker.start();
  ASSERT_TRUE(fill_reached.tryAcquire(1, kLimitMs));
  // The request is set while b.docx is still held, so the worker is certain to find it when that
  // fill returns.
  worker.requestInterruption();
  fill_go.release();
  ASSERT_TRUE(worker.wait(QDeadlineTimer(kLimitMs)));
  QCoreApplication::sendPostedEvents();

  // Only the document written before the stop was reported; no result.
  EXPECT_EQ(listener.progress, (std::vector<std::pair<int, QString>>{{1, "a.docx"}}));
  EXPECT_TRUE(listener.finished.empty());
  EXPECT_EQ(listener.errors, 0);
  // c.docx does not appear, so no further template was begun after the stop.
  EXPECT_EQ(fx::entries_of(subdir()), (std::vector<std::string>{"a.docx", "b.docx"}));
  EXPECT_EQ(document_text(subdir() + "/a.docx"), "值");
  EXPECT_EQ(document_text(subdir() + "/b.docx"), "值");
}

TEST_F(GeneratorThreadTest, InputsAreTheWorkersOwnCopies) {
  write_template(template_path("a.docx"), {"{v}"});
  std::vector<std::string> files = {template_path("a.docx")};
  std::string out = out_dir();
  FieldValues values{{"v", "原值"}};
  FieldDataMap data = FieldDataMap::object();
  DocumentGeneratorThread worker(files, out, values, data);
  // The four inputs are changed after the worker is built and before it starts. If it held
  // references, the run would see a second template, another output folder and the new value.
  files.push_back(template_path("other.docx"));
  out = tmp / "elsewhere";
  values.insert_or_assign("v", "改后");
  data["v"] = nlohmann::ordered_json{{"placeholder_spaces", 1}};
  Listener listener(worker);
  ASSERT_NO_FATAL_FAILURE(run_to_end(worker));
  ASSERT_EQ(listener.finished.size(), 1u);
  EXPECT_EQ(listener.finished[0].success_count, 1);
  EXPECT_EQ(listener.finished[0].output_subdir, q(subdir()));
  // The value from the time of construction, not 改后.
  EXPECT_EQ(document_text(subdir() + "/a.docx"), "原值");
}

}  // namespace
