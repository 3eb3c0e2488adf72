// Preferences, the exit with its confirmation and saves, and the window's
// stored geometry.

#include <QCloseEvent>

#include <cmath>

#include "managers/theme_manager.h"
#include "utils/theme_helpers.h"
#include "views/dialogs.h"
#include "views/field_area.h"
#include "views/main_window.h"
#include "views/main_window_support.h"

namespace quernly {

using main_window_support::Json;
using main_window_support::qs;

namespace {

// A stored number as a whole number of pixels; nothing when the value is
// absent or no number.
std::optional<int> pixels_of(const Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  if (!std::isfinite(value) || std::fabs(value) > 1e6) return std::nullopt;
  return static_cast<int>(std::lround(value));
}

}  // namespace

// ---- Preferences, exit and window state ------------------------------------------------

bool MainWindow::_preference_switch(const std::string& key, bool fallback) const {
  // A stored value that is no boolean counts by the store's rule of truth.
  return store::is_truthy(config_manager->get_preference(key, fallback));
}

void MainWindow::_open_preferences() {
  const GlobalPreferences preferences = config_manager->get_all_preferences();
  ThemeManager* registry = get_theme_manager();
  const QStringList themes = registry ? registry->get_available_themes() : QStringList();
  PreferencesDialog dialog(preferences, themes, registry, this);
  if (dialogs().exec_dialog(dialog) != QDialog::Accepted) return;
  const Json chosen = dialog.get_preferences();
  _store_write([&] { config_manager->update_preferences(chosen); });
  const std::string theme_id = chosen.value("theme", std::string());
  if (!theme_id.empty() && registry) registry->apply_theme(qs(theme_id));
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (_preference_switch("exit_auto_save", true) && !template_dir.empty()) {
    const Json categories = _categories_as_json();
    const Json data = field_area->get_all_field_data();
    const std::optional<std::string> selected = config_manager->get_selected_template_id();
    const TemplateInfo open_record =
        selected && current_template_id ? _find_template(*current_template_id) : TemplateInfo();
    if (open_record && _cards_scanned_from(record_text(open_record, "directory").value_or(""))) {
      Json updates = Json::object();
      updates["output_directory"] = output_dir;
      updates["marker_categories"] = categories;
      updates["field_data"] = data;
      const std::string id = *current_template_id;
      _store_write([&] { config_manager->update_template(id, updates); });
    } else if (scanned_template_dir.empty() || _cards_scanned_from(template_dir)) {
      _store_write(
          [&] { config_manager->get_or_create_last_used_template(template_dir, output_dir, categories, data); });
    } else {
      // The cards come from another folder than the one shown (its scan
      // failed): they are kept with the folder they were scanned from.
      _store_write([&] {
        config_manager->get_or_create_last_used_template(scanned_template_dir, output_dir, categories, data);
      });
    }
  }

  ExitConfirmDialog dialog(this);
  if (dialogs().exec_dialog(dialog) != QDialog::Accepted) {
    event->ignore();
    return;
  }

  if (generator_thread && generator_thread->isRunning()) {
    generator_thread->requestInterruption();
    generator_thread->wait();
  }
  report_failures_in_box_ = true;
  _save_window_state();
  _save_workspace_state();
  report_failures_in_box_ = false;
  event->accept();
}

void MainWindow::_restore_window_state() {
  const WindowState state = config_manager->get_window_state();
  if (state.is_object() && state.contains("window_maximized") && store::is_truthy(state.at("window_maximized"))) {
    // Maximised through the window state: the start-up's show() then shows
    // it maximised, and nothing is shown early.
    setWindowState(windowState() | Qt::WindowMaximized);
    return;
  }
  const auto width = pixels_of(state, "window_width");
  const auto height = pixels_of(state, "window_height");
  if (width && height && *width != 0 && *height != 0) resize(*width, *height);
  const auto x_pos = pixels_of(state, "window_x");
  const auto y_pos = pixels_of(state, "window_y");
  if (x_pos && y_pos) {
    move(*x_pos, *y_pos);
  } else {
    _center_window();
  }
}

void MainWindow::_save_window_state() {
  const bool maximized = isMaximized();
  _store_write([&] { config_manager->save_window_state(x(), y(), width(), height(), maximized); });
}

}  // namespace quernly
