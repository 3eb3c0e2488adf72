#pragma once
// Scaffolding of the main window tests: the store in a temporary folder, a
// working folder with two small theme style sheets, the theme registry
// registered, scripted dialogs, a fixed clock, the diagnostic lines
// collected, template folders built from marker lists, and readers for the
// store files, the field cards and the toasts.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "docx_fixture.h"
#include "managers/theme_manager.h"
#include "scripted_dialogs.h"
#include "test_support.h"
#include "utils/clock.h"
#include "utils/config_manager.h"
#include "utils/diagnostics.h"
#include "utils/json_store.h"
#include "utils/theme_helpers.h"
#include "views/field_area.h"
#include "views/field_card.h"
#include "views/main_window.h"
#include "views/mapping_dialog.h"
#include "views/template_card.h"
#include "views/template_space.h"
#include "views/toast_notification.h"

namespace quernly::main_window_test {

using Json = nlohmann::ordered_json;

inline std::string s(const QString& q) { return q.toStdString(); }
inline QString q(const std::string& s) { return QString::fromStdString(s); }

inline std::vector<std::string> list(const QStringList& l) {
  std::vector<std::string> out;
  for (const auto& item : l) out.push_back(item.toStdString());
  return out;
}

// The marker texts of a template body: one paragraph per marker.
inline std::string body_of(const std::vector<std::string>& markers) {
  std::string body;
  for (const auto& m : markers) body += fixture::p(fixture::r("{" + m + "}"));
  return body;
}

// An answer for the scripted dialogs that saves the mapping dialog with
// `target` chosen; any other dialog gets `otherwise`.
inline std::function<int(QDialog&)> map_onto(const QString& target, int otherwise = QDialog::Rejected) {
  return [target, otherwise](QDialog& d) {
    auto* m = dynamic_cast<MappingDialog*>(&d);
    if (m == nullptr) return otherwise;
    m->target_combo->setCurrentIndex(m->target_combo->findText(target));
    m->save_btn->click();
    return m->result();
  };
}

// An answer for the scripted dialogs that deletes the mapping in the mapping
// dialog (its confirmation is answered separately).
inline std::function<int(QDialog&)> delete_mapping() {
  return [](QDialog& d) {
    auto& m = dynamic_cast<MappingDialog&>(d);
    m.delete_btn->click();
    return m.result();
  };
}

// Content of the two theme sheets the tests' working folder holds.
inline const QString kDarkSheet = QStringLiteral("QWidget#darkSheetMark { color: black; }");
inline const QString kLightSheet = QStringLiteral("QWidget#lightSheetMark { color: white; }");

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(q(work_.path())));
    write_text(work_.path() + "/styles/themes/dark/theme.qss", s(kDarkSheet));
    write_text(work_.path() + "/styles/themes/light/theme.qss", s(kLightSheet));
    qApp->setStyleSheet(QString());
    registry = std::make_unique<ThemeManager>(qobject_cast<QApplication*>(QCoreApplication::instance()));
    set_theme_manager(registry.get());
    set_diagnostic_sink([this](const std::string& line) { lines.push_back(line); });
    // 2026-04-18 14:25:30 (CTest runs with TZ=UTC).
    set_clock([] { return TimePoint(std::chrono::seconds(1776522330)); });
  }

  void TearDown() override {
    windows_.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    set_theme_manager(nullptr);
    registry.reset();
    set_clock({});
    set_diagnostic_sink({});
    qApp->setStyleSheet(QString());
    QDir::setCurrent(old_cwd_);
  }

  // A window on the test's store; its start-up restore has not run yet.
  MainWindow& open_window() {
    windows_.push_back(std::make_unique<MainWindow>(base_.path()));
    return *windows_.back();
  }

  // A window as the user first sees it: the start-up restore has run.
  MainWindow& started_window() {
    MainWindow& w = open_window();
    w._restore_workspace_state();
    return w;
  }

  void close_windows() {
    windows_.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // A second store object on the same files, as a later run would read them.
  ConfigManager store() const { return ConfigManager(base_.path()); }

  std::string config_path(const std::string& file) const { return base_.path() + "/config/" + file; }

  Json read_store_file(const std::string& file) const {
    const std::string text = fixture::read_bytes(config_path(file));
    auto value = store::parse_store_text(text);
    return value ? *value : Json();
  }

  void write_store_file(const std::string& file, const Json& value) const {
    QDir().mkpath(q(base_.path() + "/config"));
    write_text(config_path(file), store::dump_store_json(value));
  }

  // A current configuration scheme, so that the scheme-bound values (window
  // geometry, selected and last template id) are kept.
  void make_current_scheme(const std::string& template_dir = "", const std::string& output_dir = "") const {
    ConfigManager st(base_.path());
    st.enable_auto_save(true);
    st.create_config(std::string(ConfigManager::kDefaultConfigName), output_dir, template_dir);
    st.set_current_config(std::string(ConfigManager::kDefaultConfigName));
  }

  // A folder of templates under the documents folder: each file with its
  // markers, one per paragraph.
  std::string make_folder(const std::string& name,
                          const std::vector<std::pair<std::string, std::vector<std::string>>>& files) const {
    const std::string dir = docs_.path() + "/" + name;
    QDir().mkpath(q(dir));
    for (const auto& [file, markers] : files) fixture::write_docx(dir + "/" + file, body_of(markers));
    return dir;
  }

  static void write_text(const std::string& path, const std::string& text) {
    QDir().mkpath(QFileInfo(q(path)).absolutePath());
    fixture::write_bytes(path, text);
  }

  // The toasts shown over `w`, oldest first.
  static std::vector<ToastNotification*> toasts(MainWindow& w) {
    std::vector<ToastNotification*> out;
    for (auto* t : w.findChildren<ToastNotification*>()) out.push_back(t);
    return out;
  }
  static std::vector<std::string> toast_texts(MainWindow& w, const QString& kind = QString()) {
    std::vector<std::string> out;
    for (auto* t : toasts(w)) {
      if (kind.isEmpty() || t->message_type == kind) out.push_back(s(t->message));
    }
    return out;
  }

  // The markers of each zone, top to bottom.
  static std::vector<std::string> basic_zone(MainWindow& w) {
    return list(w.field_area->required_zone->get_field_order());
  }
  static std::vector<std::string> mapped_zone(MainWindow& w) {
    return list(w.field_area->auto_zone->get_field_order());
  }

  static FieldCard* card(MainWindow& w, const std::string& marker) {
    FieldCard** c = w.field_area->field_cards.find(marker);
    return c ? *c : nullptr;
  }
  static std::string value_of(MainWindow& w, const std::string& marker) {
    FieldCard* c = card(w, marker);
    return c ? s(c->get_value()) : std::string("<no card>");
  }
  // The user types into a card: every change is reported, then editing ends.
  static void type_into(MainWindow& w, const std::string& marker, const std::string& text) {
    FieldCard* c = card(w, marker);
    ASSERT_NE(c, nullptr) << marker;
    c->value_input->setText(q(text));
    emit c->value_input->editingFinished();
  }

  // The user chooses `dir` as the template folder, which scans it.
  void choose_template_dir(MainWindow& w, const std::string& dir) {
    dialogs.directories.push_back(q(dir));
    w._select_template_dir();
  }
  void choose_output_dir(MainWindow& w, const std::string& dir) {
    dialogs.directories.push_back(q(dir));
    w._select_output_dir();
  }

  std::vector<std::string> calls_of(const QString& kind) const {
    std::vector<std::string> out;
    for (const auto& c : dialogs.of_kind(kind)) out.push_back(s(c.title) + "|" + s(c.text));
    return out;
  }

  fixture::TempDir base_;  // the store's base folder (the store is base/config)
  fixture::TempDir docs_;  // template and output folders
  fixture::TempDir work_;  // the working folder, with the theme sheets
  fixture::ScriptedDialogs dialogs;
  std::unique_ptr<ThemeManager> registry;
  std::vector<std::string> lines;

 private:
  QString old_cwd_;
  std::vector<std::unique_ptr<MainWindow>> windows_;
};

}  // namespace quernly::main_window_test
