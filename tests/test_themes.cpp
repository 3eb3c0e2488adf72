// The theme registry, its process-wide accessor, resource lookup in a
// development build, and the diagnostic line writer.

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QPalette>
#include <QStringList>
#include <QWidget>
#include <QtGlobal>

#include <string>
#include <vector>

#include "managers/theme_manager.h"
#include "test_themes_support.h"
#include "utils/diagnostics.h"
#include "utils/helpers.h"
#include "utils/theme_helpers.h"

namespace quernly {
namespace {

using testing_support::s;
using testing_support::ThemeFixture;
using Lines = std::vector<std::string>;

// Each sheet colours a label named "probe" differently, so a test can tell from the label's
// palette, and not just from the sheet text, which theme Qt has applied. Several tests also
// compare the application's sheet with these bytes, trailing newline included.
const QByteArray kDarkSheet = "QLabel#probe { color: #102030; }\n";
const QByteArray kLightSheet = "QLabel#probe { color: #A0B0C0; }\n";

// --- Diagnostics -------------------------------------------------------------

TEST(Diagnostics, WritesOneLineToStandardOutput) {
  ::testing::internal::CaptureStdout();
  // The calls pass the two string types in use, a narrow literal and a QString. Both must come out
  // as UTF-8 with one newline each.
  diag_line("Theme 'dark' applied successfully");
  diag_line(QStringLiteral("Found stylesheet at: styles/主题.qss"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Theme 'dark' applied successfully\nFound stylesheet at: styles/主题.qss\n");
}

TEST(Diagnostics, SinkReceivesLinesUntilRemoved) {
  Lines got;
  // The sink holds a reference to `got`, so it has to be removed before this test ends.
  set_diagnostic_sink([&](const std::string& line) { got.push_back(line); });
  ::testing::internal::CaptureStdout();
  diag_line("one");
  // An empty function removes the sink, and later lines go to standard output again.
  set_diagnostic_sink({});
  diag_line("two");
  // The absence of "one" shows that a sink takes the place of standard output and is not an
  // addition to it.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "two\n");
  EXPECT_EQ(got, Lines{"one"});
}

// --- Accessor ----------------------------------------------------------------

TEST(ThemeAccessor, HoldsTheRegisteredInstance) {
  // The accessor is shared by the whole process, so this holds only while tests that register a
  // manager also clear it.
  EXPECT_EQ(get_theme_manager(), nullptr);  // nothing registered at start
  ThemeManager first(qApp);
  ThemeManager second(qApp);
  set_theme_manager(&first);
  EXPECT_EQ(get_theme_manager(), &first);
  // Registering a second manager replaces the first without a reset in between.
  set_theme_manager(&second);
  EXPECT_EQ(get_theme_manager(), &second);
  // Both managers live on this test's stack, so the pointer is cleared before they are destroyed;
  // otherwise later tests would see a dangling one.
  set_theme_manager(nullptr);
  EXPECT_EQ(get_theme_manager(), nullptr);
}

// --- resource_path, development build ---------------------------------------

class ResourcePathDev : public ThemeFixture {};

TEST_F(ResourcePathDev, JoinsTheWorkingFolderWithoutTesting) {
  // The joined paths expected below belong to a development build, so a packaged one stops here.
  ASSERT_FALSE(is_packaged_build());
  // The same lookup runs before and after the file is created. The equal results show that the
  // path is joined without a check that anything exists there.
  EXPECT_EQ(s(resource_path("themes/dark/theme.qss")), s(cwd() + "/themes/dark/theme.qss"));
  write_file("themes/dark/theme.qss", "x");
  EXPECT_EQ(s(resource_path("themes/dark/theme.qss")), s(cwd() + "/themes/dark/theme.qss"));
  // "src/" is kept in a development run.
  EXPECT_EQ(s(resource_path("src/styles/a.qss")), s(cwd() + "/src/styles/a.qss"));
}

// cwd() still gives the folder the test started in after setCurrent, which is why "/inner" is
// added by hand. resource_path has to ask for the working folder on each call; a value remembered
// from an earlier call would lack "/inner".
TEST_F(ResourcePathDev, FollowsTheWorkingFolderOfTheMoment) {
  ASSERT_TRUE(QDir().mkpath("inner"));
  ASSERT_TRUE(QDir::setCurrent("inner"));
  EXPECT_EQ(s(resource_path("a.qss")), s(cwd() + "/inner/a.qss"));
}

TEST_F(ResourcePathDev, AbsolutePathComesBackUnchanged) { EXPECT_EQ(s(resource_path("/opt/x/y.qss")), "/opt/x/y.qss"); }

// --- Registry: table and current theme ---------------------------------------

class Registry : public ThemeFixture {};

TEST_F(Registry, NewRegistryHoldsTheBuiltInThemes) {
  ThemeManager tm(qApp);
  // The comparison covers order as well: "dark" is listed before "light".
  EXPECT_EQ(tm.get_available_themes(), QStringList({"dark", "light"}));
  EXPECT_EQ(s(tm.get_current_theme()), "dark");
  EXPECT_EQ(s(tm.get_theme_name("dark")), "深色主题");
  EXPECT_EQ(s(tm.get_theme_name("light")), "浅色主题");
  // For an unknown id the name lookup falls back to the id itself, while the info lookup gives
  // null, so callers of get_theme_info must check its result.
  EXPECT_EQ(s(tm.get_theme_name("blue")), "blue");
  EXPECT_EQ(tm.get_theme_info("blue"), nullptr);
  EXPECT_EQ(tm.get_theme_info("Dark"), nullptr);  // ids are case-sensitive

  const auto dark = tm.get_theme_info("dark");
  ASSERT_NE(dark, nullptr);
  EXPECT_EQ(s(dark->path), "themes/dark/theme.qss");
  EXPECT_EQ(s(dark->description), "Material Design 深色主题");
  const auto light = tm.get_theme_info("light");
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(s(light->path), "themes/light/theme.qss");
  EXPECT_EQ(s(light->description), "Material Design 浅色主题");

  EXPECT_TRUE(lines.empty());                 // construction writes nothing
  EXPECT_TRUE(qApp->styleSheet().isEmpty());  // and applies nothing
}

TEST_F(Registry, TablesAreSeparateAndListsAreCopies) {
  ThemeManager a(qApp);
  ThemeManager b(qApp);
  // "blue" is added to one manager and "green" to a list returned by the other. Neither may appear
  // in `b`, which rules out a table shared between managers and a list that refers to the table.
  ASSERT_TRUE(a.register_theme("blue", "蓝色", "themes/blue/theme.qss"));
  QStringList listed = b.get_available_themes();
  listed.append("green");
  EXPECT_EQ(b.get_available_themes(), QStringList({"dark", "light"}));
  EXPECT_EQ(a.get_available_themes(), QStringList({"dark", "light", "blue"}));
}

TEST_F(Registry, InfoIsTheRegisteredEntryItself) {
  ThemeManager tm(qApp);
  // Writing through the returned pointer changes the registry's own entry. The fallback to the id
  // depends on the entry being missing, not on its name being empty, so the result here is "" and
  // not "light".
  tm.get_theme_info("light")->name = "";
  EXPECT_EQ(s(tm.get_theme_name("light")), "");  // an empty name is still the name
}

TEST_F(Registry, SetCurrentThemeAppliesNothing) {
  ThemeManager tm(qApp);
  int signals_seen = 0;
  QObject::connect(&tm, &ThemeManager::theme_changed, [&] { ++signals_seen; });
  // The sheet is present so that an unwanted apply would succeed and be noticed through the style
  // sheet, the signal count or the diagnostic lines.
  write_file("styles/themes/light/theme.qss", kLightSheet);

  EXPECT_TRUE(tm.set_current_theme("light"));
  EXPECT_EQ(s(tm.get_current_theme()), "light");
  // A refused id leaves the earlier choice in place; it does not fall back to the default.
  EXPECT_FALSE(tm.set_current_theme("blue"));
  EXPECT_EQ(s(tm.get_current_theme()), "light");
  EXPECT_TRUE(tm.set_current_theme("dark"));
  EXPECT_EQ(s(tm.get_current_theme()), "dark");

  EXPECT_EQ(signals_seen, 0);
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
  EXPECT_TRUE(lines.empty());
}

// --- Registry: applying ------------------------------------------------------

TEST_F(Registry, ApplyThemeSetsTheSheetAndAnnouncesIt) {
  write_file("styles/themes/light/theme.qss", kLightSheet);
  ThemeManager tm(qApp);
  QLabel probe("probe");
  probe.setObjectName("probe");
  probe.show();

  // A snapshot taken inside the signal handler. It records what a listener can observe at that
  // moment, which could not be worked out once apply_theme has returned.
  struct Seen {
    std::string id;
    std::string current;
    std::size_t lines_before;
  };
  std::vector<Seen> seen;
  // A functor connected without a context object runs directly within the emit, so the snapshot
  // shows the state in the middle of apply_theme.
  QObject::connect(&tm, &ThemeManager::theme_changed, [&](const QString& id) {
    seen.push_back({s(id), s(tm.get_current_theme()), lines.size()});
  });

  EXPECT_TRUE(tm.apply_theme("light"));
  EXPECT_EQ(qApp->styleSheet().toUtf8(), kLightSheet);
  EXPECT_EQ(s(tm.get_current_theme()), "light");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].id, "light");
  EXPECT_EQ(seen[0].current, "light");  // current before the signal
  EXPECT_EQ(seen[0].lines_before, 1u);  // the success line follows the signal
  // One line existed when the signal came, so the order is: "Found stylesheet", the signal, then
  // the success line.
  EXPECT_EQ(lines, (Lines{"Found stylesheet at: styles/themes/light/theme.qss", "Theme 'light' applied successfully"}));
  // The palette takes the sheet's colour when the widget is polished, so that is forced before the
  // colour is read.
  probe.ensurePolished();
  EXPECT_EQ(probe.palette().color(QPalette::WindowText), QColor("#A0B0C0"));
}

TEST_F(Registry, EveryApplyReadsTheFileAgainAndSignals) {
  write_file("styles/themes/dark/theme.qss", kDarkSheet);
  ThemeManager tm(qApp);
  int signals_seen = 0;
  QObject::connect(&tm, &ThemeManager::theme_changed, [&] { ++signals_seen; });

  ASSERT_TRUE(tm.apply_theme("dark"));
  // The same id now has other content on disk. A sheet cached by id would still give #102030 after
  // the second apply.
  write_file("styles/themes/dark/theme.qss", "QLabel { color: #010203; }");
  ASSERT_TRUE(tm.apply_theme("dark"));
  // The signal reports an apply, not a change of id, so applying "dark" twice gives two.
  EXPECT_EQ(signals_seen, 2);
  EXPECT_EQ(qApp->styleSheet(), "QLabel { color: #010203; }");
}

// Setting a style sheet restyles every widget of the program; applying the
// theme the application already shows leaves the widgets as they are, and
// still announces the theme.
TEST_F(Registry, ApplyingTheSameSheetAgainRestylesNoWidget) {
  write_file("styles/themes/dark/theme.qss", kDarkSheet);
  write_file("styles/themes/light/theme.qss", kLightSheet);
  ThemeManager tm(qApp);
  int signals_seen = 0;
  QObject::connect(&tm, &ThemeManager::theme_changed, [&] { ++signals_seen; });
  // Counts the StyleChange events Qt sends when a widget is restyled, and passes each event on so
  // that the label behaves as usual. Being a QLabel, it still matches the QLabel#probe selector.
  struct Counting : QLabel {
    int style_changes = 0;
    bool event(QEvent* e) override {
      if (e->type() == QEvent::StyleChange) ++style_changes;
      return QLabel::event(e);
    }
  };
  QWidget window;
  // The window owns the label through the parent link and deletes it, so there is no delete here.
  auto* probe = new Counting();
  probe->setParent(&window);
  probe->setObjectName("probe");
  window.show();
  // Events left over from showing the window are handled before the first apply.
  QApplication::processEvents();

  ASSERT_TRUE(tm.apply_theme("dark"));
  const int after_first = probe->style_changes;
  // This proves that the counter notices a real restyle; without it, the equality after the second
  // apply could hold as 0 == 0.
  EXPECT_GT(after_first, 0);
  ASSERT_TRUE(tm.apply_theme("dark"));
  EXPECT_EQ(probe->style_changes, after_first);
  EXPECT_EQ(signals_seen, 2);
  EXPECT_EQ(probe->palette().color(QPalette::WindowText), QColor("#102030"));

  // A different sheet must still get through, so skipping the restyle has to depend on the sheet's
  // content.
  ASSERT_TRUE(tm.apply_theme("light"));
  EXPECT_GT(probe->style_changes, after_first);
  EXPECT_EQ(probe->palette().color(QPalette::WindowText), QColor("#A0B0C0"));
}

TEST_F(Registry, EmptySheetIsAppliedAsSuccess) {
  write_file("styles/themes/light/theme.qss", "");
  ThemeManager tm(qApp);
  // A visible sheet is set first, so the empty result must come from the apply and not from the
  // starting state. An empty file is therefore a valid theme that clears the styling, not a failed
  // read.
  qApp->setStyleSheet("QLabel { color: red; }");
  EXPECT_TRUE(tm.apply_theme("light"));
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
  EXPECT_EQ(s(tm.get_current_theme()), "light");
}

TEST_F(Registry, ByteOrderMarkIsDroppedSoTheFirstRuleApplies) {
  // The file starts with the bytes EF BB BF, directly before "QLabel". If the mark stayed in the
  // text it would become part of the first selector, so the test checks the label's colour as well
  // as the sheet.
  write_file("styles/themes/light/theme.qss", "\xEF\xBB\xBF" + kLightSheet);
  ThemeManager tm(qApp);
  QLabel probe("probe");
  probe.setObjectName("probe");
  probe.show();
  ASSERT_TRUE(tm.apply_theme("light"));
  EXPECT_EQ(qApp->styleSheet().toUtf8(), kLightSheet);
  probe.ensurePolished();
  EXPECT_EQ(probe.palette().color(QPalette::WindowText), QColor("#A0B0C0"));
}

TEST_F(Registry, UnreadableSheetKeepsThePreviousOne) {
  // `what` labels the failure output. When `make_folder` is set, a directory is created at the
  // sheet's path and `bytes` is not used.
  struct Case {
    const char* what;
    bool make_folder;
    QByteArray bytes;
  };
  // FF and FE cannot occur in UTF-8 at all, and E4 B8 is the start of a three-byte sequence whose
  // last byte is absent. Both come after a well-formed rule, so a reader that kept the good part
  // would be caught.
  const Case cases[] = {
      {"invalid UTF-8", false, "QLabel { color: red; } /* \xFF\xFE */"},
      {"truncated UTF-8 sequence at the end", false, "QLabel { color: red; } \xE4\xB8"},
      {"a folder where the file should be", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    // The previous case left a file at this path, and the last case needs a folder there, so the
    // path is cleared each time.
    QDir("styles/themes/light").removeRecursively();
    write_file("styles/themes/dark/theme.qss", kDarkSheet);
    if (c.make_folder) {
      ASSERT_TRUE(QDir().mkpath("styles/themes/light/theme.qss"));
    } else {
      write_file("styles/themes/light/theme.qss", c.bytes);
    }
    ThemeManager tm(qApp);
    // A successful apply gives the failing one something to preserve.
    ASSERT_TRUE(tm.apply_theme("dark"));
    int signals_seen = 0;
    QObject::connect(&tm, &ThemeManager::theme_changed, [&] { ++signals_seen; });
    // Drops the lines of the successful apply, so the count below covers the failing one alone.
    lines.clear();

    EXPECT_FALSE(tm.apply_theme("light"));
    // Sheet, current id and signal count all stay as they were, so the file must be read and
    // decoded before any of them is touched.
    EXPECT_EQ(qApp->styleSheet().toUtf8(), kDarkSheet);
    EXPECT_EQ(s(tm.get_current_theme()), "dark");
    EXPECT_EQ(signals_seen, 0);
    ASSERT_EQ(lines.size(), 2u);
    // The lookup accepts the path in all three cases, even for the folder; the failure comes
    // later, when it is read.
    EXPECT_EQ(lines[0], "Found stylesheet at: styles/themes/light/theme.qss");
    // rfind with position 0 tests for a prefix. The next check asks for some text after it but
    // leaves the wording open.
    EXPECT_EQ(lines[1].rfind("Error applying theme: ", 0), 0u) << lines[1];
    EXPECT_GT(lines[1].size(), std::string("Error applying theme: ").size());
  }
}

TEST_F(Registry, MissingSheetWritesBothWarnings) {
  ThemeManager tm(qApp);
  // With "light" current, a failed apply of "dark" that still changed the current theme would
  // show; from the default it would not.
  ASSERT_TRUE(tm.set_current_theme("light"));
  int signals_seen = 0;
  QObject::connect(&tm, &ThemeManager::theme_changed, [&] { ++signals_seen; });

  EXPECT_FALSE(tm.apply_theme("dark"));
  const std::string w = s(cwd());
  // The first warning lists the candidates in search order: two relative paths, then three
  // absolute ones under the working folder. The second names just the first candidate.
  EXPECT_EQ(lines, (Lines{"Warning: Stylesheet not found in any of: ['styles/themes/dark/theme.qss', "
                          "'src/styles/themes/dark/theme.qss', '" +
                              w + "/themes/dark/theme.qss', '" + w + "/src/styles/themes/dark/theme.qss', '" + w +
                              "/styles/themes/dark/theme.qss']",
                          "Warning: Stylesheet not found at styles/themes/dark/theme.qss"}));
  EXPECT_EQ(s(tm.get_current_theme()), "light");
  EXPECT_EQ(signals_seen, 0);
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

TEST_F(Registry, UnknownThemeIsRefused) {
  ThemeManager tm(qApp);
  int signals_seen = 0;
  QObject::connect(&tm, &ThemeManager::theme_changed, [&] { ++signals_seen; });
  EXPECT_FALSE(tm.apply_theme("blue"));
  EXPECT_FALSE(tm.apply_theme("Dark"));
  // An unknown id gives a single warning and no line about a style sheet, so it is turned away
  // before any file lookup.
  EXPECT_EQ(lines, (Lines{"Warning: Theme 'blue' not found", "Warning: Theme 'Dark' not found"}));
  EXPECT_EQ(signals_seen, 0);
  EXPECT_EQ(s(tm.get_current_theme()), "dark");
}

TEST_F(Registry, StylePathTakesTheFirstExistingCandidate) {
  struct Case {
    QStringList files;  // created under the working folder
    QString expected;   // relative to the working folder unless absolute
  };
  // No registered theme uses this path: the lookup works on the path it is given and does not
  // consult the table.
  const QString p = "themes/t/theme.qss";
  // The first two cases and the last test one location each; the others test precedence. In the
  // fourth, "src/styles/" and the bare path both exist, and "src/styles/" wins.
  const Case cases[] = {
      {{"styles/" + p}, "styles/" + p},
      {{"src/styles/" + p}, "src/styles/" + p},
      {{"styles/" + p, "src/styles/" + p, p}, "styles/" + p},
      {{"src/styles/" + p, p}, "src/styles/" + p},
      {{p}, "<cwd>/" + p},  // through resource_path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(s(c.files.join(", ")));
    // Files from the previous case would otherwise still be found and could win over the expected
    // one.
    for (const char* dir : {"styles", "src", "themes"}) QDir(dir).removeRecursively();
    for (const QString& f : c.files) write_file(f, "x");
    lines.clear();
    ThemeManager tm(qApp);
    QString expected = c.expected;
    // The first two locations are returned as relative paths, but the bare path comes back
    // absolute, so its expected value needs the real working folder filled in.
    expected.replace("<cwd>", cwd());
    EXPECT_EQ(s(tm._get_style_path(p)), s(expected));
    EXPECT_EQ(lines, Lines{"Found stylesheet at: " + s(expected)});
  }
}

TEST_F(Registry, StylePathAcceptsAnAbsoluteThemePath) {
  write_file("elsewhere/a.qss", "x");
  ThemeManager tm(qApp);
  // The result is the given path itself, not one joined below "styles/".
  const QString abs = cwd() + "/elsewhere/a.qss";
  EXPECT_EQ(s(tm._get_style_path(abs)), s(abs));
}

// --- Registry: registering and unregistering ---------------------------------

TEST_F(Registry, RegisterAppendsAndRefusesTakenIds) {
  ThemeManager tm(qApp);
  int signals_seen = 0;
  QObject::connect(&tm, &ThemeManager::theme_changed, [&] { ++signals_seen; });

  // The refusal must leave the existing entry alone, so the old name is read back afterwards.
  EXPECT_FALSE(tm.register_theme("dark", "别的", "x.qss"));
  EXPECT_EQ(s(tm.get_theme_name("dark")), "深色主题");
  EXPECT_TRUE(tm.register_theme("blue", "蓝色主题", "themes/blue/theme.qss", "描述"));
  EXPECT_TRUE(tm.register_theme("green", "绿色主题", "themes/green/theme.qss"));
  EXPECT_EQ(tm.get_available_themes(), QStringList({"dark", "light", "blue", "green"}));
  EXPECT_EQ(s(tm.get_theme_info("blue")->description), "描述");
  // A description left out at registration reads as empty.
  EXPECT_EQ(s(tm.get_theme_info("green")->description), "");

  // Registering an id again does not restore its old place: dark, light, blue, green becomes dark,
  // light, green, and then blue goes to the end.
  EXPECT_TRUE(tm.unregister_theme("blue"));
  EXPECT_TRUE(tm.register_theme("blue", "蓝色主题", "themes/blue/theme.qss"));
  EXPECT_EQ(tm.get_available_themes(), QStringList({"dark", "light", "green", "blue"}));

  // Successful registering and unregistering write nothing; the one line comes from the refused
  // "dark".
  EXPECT_EQ(lines, Lines{"Warning: Theme 'dark' already exists"});
  EXPECT_EQ(signals_seen, 0);
  EXPECT_EQ(s(tm.get_current_theme()), "dark");
}

TEST_F(Registry, UnregisterRefusesTheDefaultAndUnknownIds) {
  ThemeManager tm(qApp);
  EXPECT_FALSE(tm.unregister_theme("dark"));
  EXPECT_FALSE(tm.unregister_theme("blue"));
  // The two refusals have separate messages, one for the protected default and one for an id that
  // is not in the table.
  EXPECT_EQ(lines, (Lines{"Warning: Cannot unregister default theme 'dark'", "Warning: Theme 'blue' not found"}));
  EXPECT_EQ(tm.get_available_themes(), QStringList({"dark", "light"}));
}

TEST_F(Registry, UnregisterOfAnotherThemeAppliesNothing) {
  // With the default's sheet available, an unwanted fallback apply would succeed and show up as a
  // signal and two lines.
  write_file("styles/themes/dark/theme.qss", kDarkSheet);
  ThemeManager tm(qApp);
  int signals_seen = 0;
  QObject::connect(&tm, &ThemeManager::theme_changed, [&] { ++signals_seen; });
  EXPECT_TRUE(tm.unregister_theme("light"));
  EXPECT_EQ(tm.get_available_themes(), QStringList({"dark"}));
  EXPECT_EQ(signals_seen, 0);
  EXPECT_TRUE(lines.empty());
}

TEST_F(Registry, UnregisterOfTheCurrentThemeAppliesTheDefault) {
  write_file("styles/themes/dark/theme.qss", kDarkSheet);
  write_file("styles/themes/light/theme.qss", kLightSheet);
  ThemeManager tm(qApp);
  ASSERT_TRUE(tm.apply_theme("light"));
  // Connected after "light" is applied, so that only the fallback's announcement is recorded.
  std::vector<std::string> announced;
  QObject::connect(&tm, &ThemeManager::theme_changed, [&](const QString& id) { announced.push_back(s(id)); });
  lines.clear();

  EXPECT_TRUE(tm.unregister_theme("light"));
  EXPECT_EQ(tm.get_available_themes(), QStringList({"dark"}));
  EXPECT_EQ(announced, std::vector<std::string>{"dark"});
  EXPECT_EQ(s(tm.get_current_theme()), "dark");
  EXPECT_EQ(qApp->styleSheet().toUtf8(), kDarkSheet);
  // The lines are those of an ordinary apply of "dark"; the removal adds none of its own.
  EXPECT_EQ(lines, (Lines{"Found stylesheet at: styles/themes/dark/theme.qss", "Theme 'dark' applied successfully"}));
}

TEST_F(Registry, UnregisterOfTheCurrentThemeSucceedsWhenTheDefaultSheetIsMissing) {
  write_file("styles/themes/light/theme.qss", kLightSheet);
  ThemeManager tm(qApp);
  ASSERT_TRUE(tm.apply_theme("light"));
  lines.clear();

  // True reports the removal and not the outcome of the fallback: the dark sheet does not exist
  // here, so that apply fails while the call still succeeds.
  EXPECT_TRUE(tm.unregister_theme("light"));
  EXPECT_EQ(s(tm.get_current_theme()), "light");  // the failed apply changed nothing
  EXPECT_EQ(qApp->styleSheet().toUtf8(), kLightSheet);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Warning: Stylesheet not found at styles/themes/dark/theme.qss");
}

// --- The shipped style sheets -----------------------------------------------

// Both sheets are valid UTF-8 without a byte-order mark, apply through the
// registry from the source tree, and address every object name the widgets
// carry.
TEST_F(Registry, ShippedSheetsApplyAndCoverTheObjectNames) {
  // The relative "styles/" candidate now resolves to the shipped sheets.
  ASSERT_TRUE(QDir::setCurrent(QStringLiteral(QUERNLY_SOURCE_DIR)));
  const char* names[] = {"fieldCard",      "templateCard",       "presetCard",
                         "cardTitle",      "cardIcon",           "cardTime",
                         "btnSuccess",     "btnSecondary",       "btnDanger",
                         "btnNewTemplate", "menuControlBtn",     "menuCloseBtn",
                         "dialogOkButton", "dialogCancelButton", "mappingIndicator",
                         "templateSource", "templateCountLabel", "hint",
                         "title",          "subtitle",           "toastContainer",
                         "toastIcon",      "toastMessage"};
  // Qt takes the message handler as a plain function pointer, so the lambda cannot capture
  // anything and needs a static list. Static data outlives the test, hence the clear before use.
  static QStringList qt_messages;
  qt_messages.clear();
  // The earlier handler is kept so that it can be put back at the end.
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& msg) { qt_messages.append(msg); });
  ThemeManager tm(qApp);
  for (const char* id : {"dark", "light"}) {
    SCOPED_TRACE(id);
    // Cleared for each theme, so that front() is the first line of this apply.
    lines.clear();
    ASSERT_TRUE(tm.apply_theme(id));
    // Qt parses the sheet when it styles a widget; a syntax error is reported
    // then as a warning.
    QWidget window;
    // Declared after the window, the label is destroyed first and detaches itself, so the window
    // does not try to delete an object on the stack.
    QLabel label("x", &window);
    label.setObjectName("hint");
    window.show();
    label.ensurePolished();
    // Any Qt message fails the test, whatever its type. Comparing the joined text, and not a
    // count, prints the messages on failure.
    EXPECT_EQ(qt_messages.join("\n").toStdString(), "");
    EXPECT_EQ(lines.front(), "Found stylesheet at: styles/themes/" + std::string(id) + "/theme.qss");
    const QString sheet = qApp->styleSheet();
    EXPECT_FALSE(sheet.startsWith(QChar(0xFEFF)));
    for (const char* name : names) {
      EXPECT_TRUE(sheet.contains(QStringLiteral("#") + QLatin1String(name))) << name;
    }
  }
  qInstallMessageHandler(previous);
}

// The build copies the sheets where a development run from the build folder
// and the packaged lookup beside the executable find them.
TEST_F(Registry, BuildTreeHoldsCopiesOfTheSheets) {
  for (const char* id : {"dark", "light"}) {
    QFile source(QStringLiteral(QUERNLY_SOURCE_DIR "/styles/themes/%1/theme.qss").arg(id));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // The source file's raw bytes are the reference, so a copy that differs in line endings or is
    // out of date fails.
    const QByteArray expected = source.readAll();
    for (const char* folder : {"/styles", "/bin/styles"}) {
      SCOPED_TRACE(std::string(id) + folder);
      // For "/bin/styles" and "dark" this gives "/bin/styles/themes/dark/theme.qss" below the
      // build folder.
      QFile copy(QStringLiteral(QUERNLY_BINARY_DIR "%1/themes/%2/theme.qss").arg(folder, id));
      ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
      EXPECT_EQ(copy.readAll(), expected);
    }
  }
  // Beyond comparing files, an apply from the build folder shows that the lookup finds the copy,
  // and finds it as the first, relative candidate.
  ASSERT_TRUE(QDir::setCurrent(QStringLiteral(QUERNLY_BINARY_DIR)));
  ThemeManager tm(qApp);
  EXPECT_TRUE(tm.apply_theme("light"));
  EXPECT_EQ(lines.front(), "Found stylesheet at: styles/themes/light/theme.qss");
}

}  // namespace
}  // namespace quernly
