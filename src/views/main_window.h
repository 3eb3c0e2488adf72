#pragma once
// The main window of the windowed program: the folder row at the top, the
// template library panel and the field area side by side below it, the menus
// with the window buttons in the menu bar's corner, and the window's answers
// to both panels. The window owns the program's only store object that
// writes; the panels never call the store.
//
// The worker thread of a batch fill (DocumentGeneratorThread) comes with this
// header. The definitions are spread over main_window*.cpp, one file per
// concern, in the order of the sections below.

#include <QMainWindow>
#include <QPoint>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/config_manager.h"
#include "utils/document_processor.h"
#include "views/document_generator_thread.h"
#include "views/field_records.h"
#include "views/preferences_dialog.h"

class QCloseEvent;
class QEvent;
class QLineEdit;
class QMenuBar;
class QMouseEvent;
class QPushButton;

namespace quernly {

class FieldArea;
class TemplateSpace;
class ThemeManager;

// Where a window of size `window` stands when it is centred in an available
// area of size `available`: each difference halved by floor division (toward
// negative infinity, so 999 - 1280 gives -141). The available area's own
// origin is not added.
QPoint centered_position(const QSize& available, const QSize& window);

// True when two folder paths name the same folder once cleaned ("a/b/" and
// "a/./b" are the same); empty paths are the same as nothing.
bool same_folder(const std::string& a, const std::string& b);

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Builds the whole window: its store (in `store_base_dir`, or at the
  // store's default location when none is given; auto-save on), the menus,
  // the widgets and their connections; applies the stored theme, sizes and
  // places the window, loads a current configuration scheme and schedules
  // the workspace restore 200 ms into the event loop. A failure to create
  // the store folder reaches the caller.
  explicit MainWindow(std::optional<std::string> store_base_dir = std::nullopt);
  ~MainWindow() override;

  // ---- Data ----------------------------------------------------------------

  std::optional<QPoint> drag_start_position;  // global point of the last drag step
  bool is_dragging = false;
  std::unique_ptr<ConfigManager> config_manager;
  std::string template_dir;                      // "" when none is chosen
  std::string output_dir;                        // "" when none is chosen
  std::vector<std::string> template_files;       // the .docx paths of the last scan
  MarkerCounts marker_counts;                    // of the last scan
  FieldMappingsHandle field_mappings;            // shared with the field area
  FieldValues current_values;                    // as last typed or set
  std::optional<std::string> current_preset_id;  // never set by the window
  std::optional<std::string> current_template_id;
  std::string current_template_name;  // the source the cards show
  ThemeManager* theme_manager = nullptr;
  QLineEdit* template_dir_input = nullptr;
  QPushButton* select_template_btn = nullptr;
  QPushButton* scan_btn = nullptr;
  QLineEdit* output_dir_input = nullptr;
  QPushButton* select_output_btn = nullptr;
  QPushButton* generate_btn = nullptr;
  TemplateSpace* template_space = nullptr;
  FieldArea* field_area = nullptr;
  QPushButton* maximize_btn = nullptr;
  MarkerInfo marker_info;  // of the last scan
  std::unique_ptr<DocumentGeneratorThread> generator_thread;
  // How a batch fills one template; empty means the document engine's
  // replace_markers. Tests put a fake engine here.
  ReplaceMarkersFunction replace_markers_function;

  // The folder from which the cards on screen were built by the last
  // successful scan; "" before any. Field data is written back into a
  // library record, and a batch is started, only for this folder.
  std::string scanned_template_dir;

  // True once the start-up restore has run.
  bool workspace_restored() const { return startup_restore_done_; }
  // How many times this window has written the workspace state.
  int workspace_writes() const { return workspace_writes_; }

  // ---- Construction and themes ---------------------------------------------

  void _init_ui();
  void _set_initial_window_size();
  void _center_window();
  void _load_last_config();
  void _on_theme_changed(const QString& theme_id);
  void _update_theme_background();
  void _switch_theme(const QString& theme_id);

  // ---- Menus and window buttons ----------------------------------------------

  void _create_menu_bar();
  void _add_window_controls_to_menubar(QMenuBar* menubar);
  void _toggle_maximize();
  void _clear_all_fields();
  void _show_about();
  void _open_tutorial();

  // ---- Template folder scanning ----------------------------------------------

  void _select_template_dir();
  void _select_output_dir();
  // Names (not paths) of the folder's entries that end in ".doc" in any
  // letter case, in listing order. A failure to list reaches the caller.
  std::vector<std::string> _check_doc_files_in_dir(const std::string& dir_path);
  // Both scans answer whether the cards were rebuilt from `template_dir`.
  bool _scan_template_dir();
  bool _scan_template_dir_with_categories(const MarkerCategories& marker_categories, const FieldOrders& field_orders);
  void _restore_values();
  void _set_system_default_values();

  // ---- Template library ------------------------------------------------------

  void _on_template_selected(const TemplateInfo& template_info);
  void _on_template_added(const QString& template_dir);
  void _on_template_deleted(const QString& template_id);
  void _on_template_renamed(const QString& template_id, const QString& new_name);
  // Whether both folders are chosen; warns about the first one missing. A
  // library record keeps both.
  bool _both_dirs_chosen();
  void _save_current_as_template();
  void _save_current_template();
  void _save_template_as();
  // Asks for a name (dialog `title`) and adds a library record of the current
  // folders, categories and data; it becomes the open record.
  void _create_template_record(const QString& title, const QString& success_text);
  void _new_template();
  void _open_template();

  // ---- Preferences, exit and window state ------------------------------------

  void _open_preferences();
  void _restore_window_state();
  void _save_window_state();

  // ---- Workspace state and start-up restore ----------------------------------

  void _save_workspace_state();
  void _restore_workspace_state();
  void _restore_last_template_and_preset();
  void _on_template_selected_with_categories(const TemplateInfo& template_info,
                                             const MarkerCategories& marker_categories,
                                             const FieldOrders& field_orders);
  void _load_config(const ConfigScheme& config);
  void _save_config();

  // ---- Generation pipeline ---------------------------------------------------
  // The batch fill on a worker thread.

  void _batch_generate_documents();

  // ---- Field value events and mappings ---------------------------------------
  // The field value notices, the mapping pushes and the automatic run when a
  // library template is opened.

  void _on_field_value_changed(const QString& marker, const QString& value);
  void _on_field_value_editing_finished(const QString& marker, const QString& value);
  void _on_auto_function_changed(const QString& marker, const QString& func);
  void _on_placeholder_changed(const QString& marker, int spaces);
  void _apply_mappings_with_auto_functions(const QString& source_marker);
  void _open_mapping_dialog(const QString& source_marker);
  void _on_unmap_clicked(const QString& marker);
  void _auto_execute_fields(const FieldDataMap& field_data);

 protected:
  // The drag by the menu bar.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Hands presses, moves and releases on the empty part of the menu bar to
  // the window's own handlers, so the window can be dragged by it.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The exit: saves, confirmation and the last writes (with the preferences).
  void closeEvent(QCloseEvent* event) override;

 private:
  // Holds back workspace saves while the cards are rebuilt: a save asked for
  // meanwhile is made once, when the last hold ends.
  class WorkspaceSaveHold {
   public:
    explicit WorkspaceSaveHold(MainWindow& window, bool adopt = false);
    ~WorkspaceSaveHold();
    WorkspaceSaveHold(const WorkspaceSaveHold&) = delete;
    WorkspaceSaveHold& operator=(const WorkspaceSaveHold&) = delete;

   private:
    MainWindow& window_;
  };

  // Store writes (main_window.cpp). Runs one store write; a failure is shown
  // to the user and answers false.
  template <class F>
  bool _store_write(F&& write);
  void _report_store_failure(const QString& message);

  // Template folder scanning.
  // The plain scan (no categories) or the scan with given categories.
  bool _scan(const MarkerCategories* given_categories, const FieldOrders* field_orders);
  void _set_template_dir(const std::string& dir);
  void _set_output_dir(const std::string& dir);

  // Template library.
  // The field area's categories as stored value strings.
  store::Json _categories_as_json() const;
  // True when the cards on screen were scanned from `folder`.
  bool _cards_scanned_from(const std::string& folder) const;
  TemplateInfo _find_template(const std::string& template_id) const;
  void _reload_template_space();

  // Preferences.
  // A global preference read as a switch (a stored non-boolean counts by its
  // truth), `fallback` when absent.
  bool _preference_switch(const std::string& key, bool fallback) const;

  // Workspace state.
  void _write_workspace_state();

  int workspace_save_holds_ = 0;
  bool workspace_save_pending_ = false;
  int workspace_writes_ = 0;
  bool startup_restore_done_ = false;
  // After the exit is confirmed a toast would vanish with the window, so
  // store failures are shown in a message box instead.
  bool report_failures_in_box_ = false;
  QMenuBar* menu_bar_ = nullptr;
};

}  // namespace quernly
