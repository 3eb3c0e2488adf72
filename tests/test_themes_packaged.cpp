// Resource and style-sheet lookup in the packaged build: this test program is
// compiled with the packaged flag on, so the executable's folder (the test's
// own) comes first.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <string>
#include <vector>

#include "managers/theme_manager.h"
#include "test_themes_support.h"
#include "utils/helpers.h"

namespace quernly {
namespace {

using testing_support::s;
using testing_support::ThemeFixture;
using Lines = std::vector<std::string>;

// Files are made in a folder of their own beside the test executable and
// removed afterwards, so parallel runs never meet.
class Packaged : public ThemeFixture {
 protected:
  void SetUp() override {
    ThemeFixture::SetUp();
    exe_ = QCoreApplication::applicationDirPath();
    unique_ = "quernly-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
  }
  void TearDown() override {
    QDir(exe_ + "/" + unique_).removeRecursively();
    QDir(exe_ + "/styles/themes/" + unique_).removeRecursively();
    ThemeFixture::TearDown();
  }
  QString exe_;
  QString unique_;
};

TEST_F(Packaged, FlagIsSet) { EXPECT_TRUE(is_packaged_build()); }

TEST_F(Packaged, ResourcePathPrefersTheFirstExistingCandidate) {
  struct Case {
    const char* rel;       // below the unique folder
    QStringList files;     // created below the unique folder
    const char* expected;  // below the unique folder
  };
  const Case cases[] = {
      {"src/styles/a.qss", {}, "src/styles/a.qss"},
      {"src/styles/a.qss", {"styles/a.qss"}, "styles/a.qss"},
      {"src/styles/a.qss", {"src/styles/a.qss", "styles/a.qss"}, "src/styles/a.qss"},
      {"src/styles/a.qss", {"src/styles/a.qss"}, "src/styles/a.qss"},
      // Every "src/" goes, not only a leading one.
      {"lib/src/x/src/y.qss", {"lib/x/y.qss"}, "lib/x/y.qss"},
      // "src\" is no "src/": both candidates are the same path.
      {"src\\styles\\a.qss", {}, "src\\styles\\a.qss"},
      {"themes/dark/theme.qss", {"themes/dark/theme.qss"}, "themes/dark/theme.qss"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    QDir(exe_ + "/" + unique_).removeRecursively();
    for (const QString& f : c.files) write_file(exe_ + "/" + unique_ + "/" + f, "x");
    EXPECT_EQ(s(resource_path(unique_ + "/" + c.rel)), s(exe_ + "/" + unique_ + "/" + c.expected));
  }
}

TEST_F(Packaged, ResourcePathIgnoresTheWorkingFolder) {
  write_file("themes/dark/theme.qss", "x");
  EXPECT_EQ(s(resource_path("themes/dark/theme.qss")), s(exe_ + "/themes/dark/theme.qss"));
  EXPECT_EQ(s(resource_path("/opt/x/y.qss")), "/opt/x/y.qss");
}

TEST_F(Packaged, StylesBesideTheExecutableComeFirst) {
  const QString p = "themes/" + unique_ + "/theme.qss";
  ThemeManager tm(qApp);
  ASSERT_TRUE(tm.register_theme("pk", "打包", p));

  // Nothing anywhere: six candidates, the executable's styles folder first.
  EXPECT_FALSE(tm.apply_theme("pk"));
  const std::string e = s(exe_);
  const std::string ps = s(p);
  EXPECT_EQ(lines, (Lines{"Warning: Stylesheet not found in any of: ['" + e + "/styles/" + ps + "', 'styles/" + ps +
                              "', 'src/styles/" + ps + "', '" + e + "/" + ps + "', '" + e + "/src/styles/" + ps +
                              "', '" + e + "/styles/" + ps + "']",
                          "Warning: Stylesheet not found at " + e + "/styles/" + ps}));

  // Present beside the executable and under the working folder: the
  // executable's copy wins.
  write_file("styles/" + p, "QLabel { color: #111111; }");
  write_file(exe_ + "/styles/" + p, "QLabel { color: #222222; }");
  lines.clear();
  EXPECT_TRUE(tm.apply_theme("pk"));
  EXPECT_EQ(lines.front(), "Found stylesheet at: " + e + "/styles/" + ps);
  EXPECT_EQ(qApp->styleSheet(), "QLabel { color: #222222; }");

  // Only under the working folder: found there.
  QDir(exe_ + "/styles/themes/" + unique_).removeRecursively();
  lines.clear();
  EXPECT_TRUE(tm.apply_theme("pk"));
  EXPECT_EQ(lines.front(), "Found stylesheet at: styles/" + ps);
}

}  // namespace
}  // namespace quernly
