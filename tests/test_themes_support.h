#pragma once
// Shared fixture of the theme tests: a fresh temporary working folder, the
// diagnostic lines collected instead of printed, and an application without
// a style sheet.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "utils/diagnostics.h"

namespace quernly::testing_support {

class ThemeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    old_cwd_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(tmp_.path()));
    cwd_ = QDir::currentPath();
    set_diagnostic_sink([this](const std::string& line) { lines.push_back(line); });
    qApp->setStyleSheet(QString());
  }

  void TearDown() override {
    set_diagnostic_sink({});
    qApp->setStyleSheet(QString());
    QDir::setCurrent(old_cwd_);
  }

  // Writes `bytes` to `rel` under the working folder, creating its folders.
  static void write_file(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }

  QString cwd() const { return cwd_; }

  std::vector<std::string> lines;

 private:
  QTemporaryDir tmp_;
  QString old_cwd_;
  QString cwd_;
};

inline std::string s(const QString& q) { return q.toStdString(); }

}  // namespace quernly::testing_support
