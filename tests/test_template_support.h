#pragma once
// Scaffolding shared by the template and preset library tests: records built
// in place, a fixed clock read in local time, a registered theme registry,
// the diagnostic lines, mouse presses, and dialog answers that remember the
// text a dialog was opened with.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QRect>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "managers/theme_manager.h"
#include "scripted_dialogs.h"
#include "utils/clock.h"
#include "utils/config_manager.h"
#include "utils/diagnostics.h"
#include "utils/theme_helpers.h"

namespace quernly::library_test {

using Json = nlohmann::ordered_json;

inline std::string s(const QString& q) { return q.toStdString(); }

inline std::shared_ptr<Json> record(Json value) { return std::make_shared<Json>(std::move(value)); }

// A library record as the store writes it.
inline TemplateInfo template_record(const std::string& id, const std::string& name,
                                    const std::string& last_used = "2024-06-10T07:55:00") {
  return record(Json{{"id", id},
                     {"name", name},
                     {"directory", "/docs/" + name},
                     {"output_directory", "/out"},
                     {"marker_categories", Json::object()},
                     {"field_data", Json::object()},
                     {"file_count", 3},
                     {"last_used", last_used},
                     {"created_at", "2024-06-01T10:00:00"}});
}

inline PresetInfo preset_record(const std::string& id, const std::string& name, bool is_template = false,
                                const std::string& modified_at = "2024-06-10T09:05:33.120000") {
  return record(Json{{"id", id},
                     {"name", name},
                     {"fields", Json::object()},
                     {"is_template", is_template},
                     {"created_at", "2024-06-01T10:00:00"},
                     {"modified_at", modified_at}});
}

// The moment whose local wall-clock reading is the one given.
inline TimePoint local_moment(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Fixes quernly::now() for the lifetime of the object.
class FixedClock {
 public:
  explicit FixedClock(TimePoint at) {
    set_clock([at] { return at; });
  }
  ~FixedClock() { set_clock({}); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
};

// A theme registry that can tell whether anything follows its theme notice.
class WatchedThemeManager : public ThemeManager {
 public:
  using ThemeManager::ThemeManager;
  bool theme_followed() const { return isSignalConnected(QMetaMethod::fromSignal(&ThemeManager::theme_changed)); }
};

// A theme registry registered for the lifetime of the object. switch_to makes
// a theme current and announces it as a successful apply does, without
// reading any style sheet.
class Registry {
 public:
  Registry() { set_theme_manager(&manager); }
  ~Registry() { set_theme_manager(nullptr); }
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  void switch_to(const QString& theme_id) {
    ASSERT_TRUE(manager.set_current_theme(theme_id));
    emit manager.theme_changed(theme_id);
  }

  WatchedThemeManager manager{qApp};
};

// Collects the diagnostic lines for the lifetime of the object.
class DiagLines {
 public:
  DiagLines() {
    set_diagnostic_sink([this](const std::string& line) { lines.push_back(line); });
  }
  ~DiagLines() { set_diagnostic_sink({}); }
  DiagLines(const DiagLines&) = delete;
  DiagLines& operator=(const DiagLines&) = delete;

  std::vector<std::string> lines;
};

// Scripted dialogs that also remember the prefilled text of each text input
// and the entries of each menu (a separator as "---").
class LibraryDialogs : public fixture::ScriptedDialogs {
 public:
  std::vector<QString> prefilled;
  std::vector<std::vector<std::string>> menus;
  std::vector<QWidget*> parents;

  std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                  const QString& text) override {
    prefilled.push_back(text);
    parents.push_back(parent);
    return ScriptedDialogs::get_text(parent, title, label, text);
  }
  QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton default_button) override {
    parents.push_back(parent);
    return ScriptedDialogs::question(parent, title, text, buttons, default_button);
  }
  QAction* exec_menu(QMenu& menu, const QPoint& pos) override {
    std::vector<std::string> entries;
    for (QAction* a : menu.actions()) entries.push_back(a->isSeparator() ? "---" : s(a->text()));
    menus.push_back(entries);
    return ScriptedDialogs::exec_menu(menu, pos);
  }

  // Chooses the entry with this text in the next menus.
  void choose(const QString& entry) {
    choose_action = [entry](QMenu& menu) -> QAction* {
      for (QAction* a : menu.actions()) {
        if (a->text() == entry) return a;
      }
      return nullptr;
    };
  }
};

// Where a search should leave a long list: with `before` in the search field,
// the list is scrolled to `start` (a fraction of its range), `search` is
// typed, and once the layout has settled the card named `first_match` must
// lie wholly inside the visible part of the scroll area.
struct ScrollCase {
  const char* before;
  double start;
  const char* search;
  const char* first_match;
};

inline const ScrollCase kScrollCases[] = {
    // clang-format off
    {"", 1.0, "记录19", "记录19"},  // the matches move up from far below
    {"", 0.5, "记录19", "记录19"},
    {"", 1.0, "记录7", "记录7"},
    {"", 0.0, "记录199", "记录199"},  // the one match moves up from the end
    {"记录1", 0.6, "", "记录0"},      // clearing shows every card again
    // clang-format on
};

// Whether `widget` lies wholly inside the visible part of `area`.
inline bool wholly_in_view(QScrollArea* area, QWidget* widget) {
  const QRect shown(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
  return area->viewport()->rect().contains(shown);
}

// Runs the posted events until the scroll area has settled.
inline void settle_layout() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Runs the deferred deletions that are due, as the event loop would.
inline void run_deferred_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A widget that counts the presses that reach it.
class PressCounter : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    ++presses;
    QWidget::mousePressEvent(event);
  }
};

}  // namespace quernly::library_test
