// The preferences dialog and the exit question.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "managers/theme_manager.h"
#include "views/preferences_dialog.h"

using quernly::ExitConfirmDialog;
using quernly::PreferencesDialog;
using quernly::ThemeManager;
using Json = nlohmann::ordered_json;

namespace {

// With a null `registry` the theme list is the fixed pair dark, light, so index 1 is "light" in
// the tests that pass nullptr. The same pointer goes on to the dialog, which takes its theme
// labels from it.
std::unique_ptr<PreferencesDialog> dialog_for(const Json& preferences, ThemeManager* registry) {
  const QStringList themes = registry ? registry->get_available_themes() : QStringList{"dark", "light"};
  return std::make_unique<PreferencesDialog>(preferences, themes, registry);
}

}  // namespace

TEST(PreferencesDialogTest, OffersTheRegisteredThemesAndPreselectsTheStoredOne) {
  // Declared before the dialogs, so it is destroyed after them. The cast gives null unless a
  // QApplication already exists.
  ThemeManager registry(qobject_cast<QApplication*>(QApplication::instance()));
  struct Case {
    Json stored;
    QString selected;
  } cases[] = {
      {Json{{"theme", "light"}}, "light"},
      {Json{{"theme", "dark"}}, "dark"},
      {Json{{"theme", "blue"}}, "dark"},  // unknown: the first entry
      {Json::object(), "dark"},           // absent: dark
  };
  // Each case gets a fresh dialog, so a selection can't carry over from the case before.
  for (const auto& c : cases) {
    auto dialog = dialog_for(c.stored, &registry);
    EXPECT_EQ(dialog->windowTitle(), "偏好");
    // The checks below go by index, so a wrong count ends the whole test here.
    ASSERT_EQ(dialog->theme_combo->count(), 2);
    EXPECT_EQ(dialog->theme_combo->itemText(0), "深色主题");
    // The item text is the label shown, while the item data holds the theme id. The selection is
    // therefore compared through `currentData()`.
    EXPECT_EQ(dialog->theme_combo->itemData(0).toString(), "dark");
    EXPECT_EQ(dialog->theme_combo->itemText(1), "浅色主题");
    EXPECT_EQ(dialog->theme_combo->itemData(1).toString(), "light");
    EXPECT_EQ(dialog->theme_combo->currentData().toString(), c.selected) << c.stored.dump();
  }
  // Without a registry the ids stand for themselves.
  auto plain = dialog_for(Json::object(), nullptr);
  EXPECT_EQ(plain->theme_combo->itemText(1), "light");
}

TEST(PreferencesDialogTest, SwitchesFollowThePreferencesAndDefaultToOn) {
  // `auto_run_on_template_open` is left out on purpose, to test its default.
  auto dialog = dialog_for(Json{{"theme", "dark"}, {"output_auto_open", false}, {"exit_auto_save", true}}, nullptr);
  EXPECT_EQ(dialog->auto_open_check->text(), "输出后自动打开目录");
  EXPECT_EQ(dialog->exit_auto_save_check->text(), "退出时自动保存模板");
  EXPECT_EQ(dialog->auto_run_on_template_check->text(), "打开模板时自动执行自动化字段");
  EXPECT_FALSE(dialog->auto_open_check->isChecked());
  EXPECT_TRUE(dialog->exit_auto_save_check->isChecked());
  EXPECT_TRUE(dialog->auto_run_on_template_check->isChecked());  // absent counts as on

  // Two switches are flipped and `exit_auto_save_check` is left alone, so the result must mix
  // edited and untouched values.
  dialog->theme_combo->setCurrentIndex(1);
  dialog->auto_open_check->setChecked(true);
  dialog->auto_run_on_template_check->setChecked(false);
  const Json result = dialog->get_preferences();
  // Comparing the dumped text also pins the member order, which ordered_json keeps as inserted.
  // The key missing from the input must be written out too.
  EXPECT_EQ(result.dump(),
            R"({"theme":"light","output_auto_open":true,"exit_auto_save":true,"auto_run_on_template_open":false})");
}

TEST(PreferencesDialogTest, OkAcceptsAndCancelRejects) {
  auto dialog = dialog_for(Json::object(), nullptr);
  EXPECT_EQ(dialog->ok_button->text(), "确定");
  EXPECT_EQ(dialog->ok_button->objectName(), "dialogOkButton");
  EXPECT_EQ(dialog->cancel_button->text(), "取消");
  EXPECT_EQ(dialog->cancel_button->objectName(), "dialogCancelButton");
  // The spies must exist before the clicks, as they record only later signals.
  QSignalSpy accepted(dialog.get(), &QDialog::accepted);
  QSignalSpy rejected(dialog.get(), &QDialog::rejected);
  dialog->ok_button->click();
  // Accepting hides a QDialog but doesn't destroy it, so the same object can still be rejected.
  dialog->cancel_button->click();
  EXPECT_EQ(accepted.count(), 1);
  EXPECT_EQ(rejected.count(), 1);
}

TEST(ExitConfirmDialogTest, AsksAndAnswersWithItsTwoButtons) {
  ExitConfirmDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "确认退出");
  const auto labels = dialog.findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(), "确定要退出吗？");
  EXPECT_EQ(labels[0]->alignment(), Qt::AlignCenter);
  // `findChild` returns null when no child has that name and type, hence the asserts before the
  // pointers are used.
  auto* ok = dialog.findChild<QPushButton*>("dialogOkButton");
  auto* cancel = dialog.findChild<QPushButton*>("dialogCancelButton");
  ASSERT_NE(ok, nullptr);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(ok->text(), "确定");
  EXPECT_EQ(cancel->text(), "取消");
  QSignalSpy finished(&dialog, &QDialog::finished);
  ok->click();
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
  cancel->click();
  // The spy keeps emissions in order: entry 0 came from OK with result 1, entry 1 from Cancel with
  // result 0.
  EXPECT_EQ(finished.at(1).at(0).toInt(), QDialog::Rejected);
}
