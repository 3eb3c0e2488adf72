/*
 * Builds two modal-style dialogs that end in the same button row: one edits the theme and three
 * switches, the other only asks whether to exit. The preferences passed in set the initial state
 * of the widgets and are not consulted again; get_preferences() reads the widgets, not that copy.
 * The exit question has no data of its own, so its answer is just the accepted or rejected result
 * of the dialog.
 */
#include "views/preferences_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "managers/theme_manager.h"
#include "utils/json_store.h"

namespace quernly {

namespace {

// The row of "确定" and "取消" at the right edge that both dialogs end with.
QHBoxLayout* ok_cancel_row(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel) {
  // The buttons are children of the dialog, which deletes them; `ok` and `cancel` only hand out
  // pointers to them. The row itself has no parent until the caller adds it to a layout.
  auto* row = new QHBoxLayout();
  row->addStretch();
  ok = new QPushButton("确定", dialog);
  ok->setObjectName("dialogOkButton");
  cancel = new QPushButton("取消", dialog);
  cancel->setObjectName("dialogCancelButton");
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

}  // namespace

PreferencesDialog::PreferencesDialog(nlohmann::ordered_json preferences, QStringList available_themes,
                                     ThemeManager* theme_manager, QWidget* parent)
    : QDialog(parent),
      preferences_(std::move(preferences)),
      available_themes_(std::move(available_themes)),
      theme_manager_(theme_manager) {
  setWindowTitle("偏好");
  _init_ui();
}

bool PreferencesDialog::_switch(const char* key) const {
  // An absent switch is on. A stored value that is no boolean counts by the
  // store's rule of truth, as the window reads the same switch.
  if (!preferences_.is_object() || !preferences_.contains(key)) return true;
  // The contains() test above has to come first: on a const object, operator[] with a missing key
  // is undefined behaviour, not an insertion.
  return store::is_truthy(preferences_[key]);
}

void PreferencesDialog::_init_ui() {
  auto* layout = new QVBoxLayout(this);

  auto* form_layout = new QFormLayout();
  theme_combo = new QComboBox(this);
  for (const QString& id : available_themes_) {
    const QString name = theme_manager_ ? theme_manager_->get_theme_name(id) : id;
    // The visible text is the display name and the item data is the id. Lookup and result both go
    // by the id, so a display name can change or repeat without affecting what is stored.
    theme_combo->addItem(name, id);
  }
  // Used when the theme is absent or not text, for example when the stored value is the number 5.
  QString stored_theme = "dark";
  if (preferences_.is_object() && preferences_.contains("theme") && preferences_["theme"].is_string()) {
    stored_theme = QString::fromStdString(preferences_["theme"].get<std::string>());
  }
  const int index = theme_combo->findData(stored_theme);
  // An id that is not on offer gives -1 and leaves the first theme selected, and get_preferences()
  // then returns that theme's id.
  if (index >= 0) theme_combo->setCurrentIndex(index);
  form_layout->addRow("主题：", theme_combo);
  layout->addLayout(form_layout);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);
  layout->addSpacing(10);

  auto_open_check = new QCheckBox("输出后自动打开目录", this);
  auto_open_check->setChecked(_switch("output_auto_open"));
  exit_auto_save_check = new QCheckBox("退出时自动保存模板", this);
  exit_auto_save_check->setChecked(_switch("exit_auto_save"));
  auto_run_on_template_check = new QCheckBox("打开模板时自动执行自动化字段", this);
  auto_run_on_template_check->setChecked(_switch("auto_run_on_template_open"));
  layout->addWidget(auto_open_check);
  layout->addWidget(exit_auto_save_check);
  layout->addWidget(auto_run_on_template_check);
  layout->addSpacing(20);

  layout->addLayout(ok_cancel_row(this, ok_button, cancel_button));
}

// Builds a new object, so other keys of the preferences passed in are not carried over; a caller
// that stores the result has to merge it if it wants to keep them. With no themes on offer the
// current data is invalid and "theme" comes out as an empty string.
nlohmann::ordered_json PreferencesDialog::get_preferences() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["theme"] = theme_combo->currentData().toString().toStdString();
  out["output_auto_open"] = auto_open_check->isChecked();
  out["exit_auto_save"] = exit_auto_save_check->isChecked();
  out["auto_run_on_template_open"] = auto_run_on_template_check->isChecked();
  return out;
}

ExitConfirmDialog::ExitConfirmDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("确认退出");
  _init_ui();
}

void ExitConfirmDialog::_init_ui() {
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel("确定要退出吗？", this);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  layout->addSpacing(20);
  // Needed only because ok_cancel_row hands the buttons out by reference; the dialog keeps the
  // widgets after these pointers go out of scope.
  QPushButton* ok_button = nullptr;
  QPushButton* cancel_button = nullptr;
  layout->addLayout(ok_cancel_row(this, ok_button, cancel_button));
}

}  // namespace quernly
