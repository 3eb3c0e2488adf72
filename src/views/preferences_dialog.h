#pragma once
// The preferences dialog: the theme and three switches of the global
// preferences. It changes nothing itself; the main window stores what
// get_preferences() returns once the dialog is accepted.

#include <QDialog>
#include <QStringList>

#include <nlohmann/json.hpp>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace quernly {

class ThemeManager;

class PreferencesDialog : public QDialog {
  Q_OBJECT

 public:
  // `preferences` is a copy of the global preferences (a JSON object);
  // `available_themes` are the theme ids to offer, in the registry's order;
  // `theme_manager` gives their display names (may be null).
  PreferencesDialog(nlohmann::ordered_json preferences, QStringList available_themes, ThemeManager* theme_manager,
                    QWidget* parent = nullptr);

  // Exactly four keys, in this order: theme, output_auto_open,
  // exit_auto_save, auto_run_on_template_open.
  nlohmann::ordered_json get_preferences() const;

  QComboBox* theme_combo = nullptr;
  QCheckBox* auto_open_check = nullptr;
  QCheckBox* exit_auto_save_check = nullptr;
  QCheckBox* auto_run_on_template_check = nullptr;
  QPushButton* ok_button = nullptr;
  QPushButton* cancel_button = nullptr;

 private:
  void _init_ui();
  // The stored switch, true when the key is absent.
  bool _switch(const char* key) const;

  nlohmann::ordered_json preferences_;
  QStringList available_themes_;
  ThemeManager* theme_manager_ = nullptr;
};

// The question before the main window closes.
class ExitConfirmDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ExitConfirmDialog(QWidget* parent = nullptr);

 private:
  void _init_ui();
};

}  // namespace quernly
