// The dialog seam: the real message boxes show outside text as plain text
// and honour the default button; the scripted stand-in records and answers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "scripted_dialogs.h"
#include "views/dialogs.h"

using quernly::dialogs;
using quernly::fixture::ScriptedDialogs;

namespace {

// Runs `inspect` on the modal widget once the dialog opened by `open` is up.
template <class Inspect, class Open>
void with_modal(Inspect inspect, Open open) {
  // The timer has to be queued before open() is called: a modal dialog blocks its caller in an
  // event loop of its own, and that loop is what fires the callback. For the same reason inspect
  // must close the dialog, or open() does not return.
  QTimer::singleShot(0, [inspect] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    inspect(modal);
  });
  open();
}

}  // namespace

TEST(RealDialogs, MessageBoxesShowPlainTextAndKeepTheDefaultButton) {
  // Tags, an entity and a non-Latin name in one string: read as rich text it would look different,
  // so the format checks below have something to protect.
  const QString markup = "<b>{甲方}</b> &amp; <i>x</i>";
  QMessageBox::StandardButton answer = QMessageBox::NoButton;
  with_modal(
      [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), markup);
        EXPECT_EQ(box->windowTitle(), "确认删除");
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->standardButton(box->defaultButton()), QMessageBox::No);
        // Yes is clicked although No is the default, so the answer checked afterwards can only
        // come from the click.
        box->button(QMessageBox::Yes)->click();
      },
      [&] {
        answer = dialogs().question(nullptr, "确认删除", markup, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
      });
  EXPECT_EQ(answer, QMessageBox::Yes);

  // The three calls share one signature, so pointers to members let one loop cover them.
  for (auto show : {&quernly::Dialogs::information, &quernly::Dialogs::warning, &quernly::Dialogs::critical}) {
    with_modal(
        [&](QWidget* modal) {
          auto* box = qobject_cast<QMessageBox*>(modal);
          ASSERT_NE(box, nullptr);
          EXPECT_EQ(box->textFormat(), Qt::PlainText);
          box->button(QMessageBox::Ok)->click();
        },
        [&] { (dialogs().*show)(nullptr, "提示", markup); });
  }
}

TEST(RealDialogs, TextInputGivesNothingWhenCancelled) {
  // Starts with a value, so a call that left the result alone would fail the check for an empty
  // one.
  std::optional<QString> result = QString("unset");
  with_modal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); },
             [&] { result = dialogs().get_text(nullptr, "重命名模板", "请输入新的模板名称:", "旧名"); });
  EXPECT_FALSE(result.has_value());

  with_modal(
      [](QWidget* modal) {
        auto* input = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->textValue(), "旧名");
        // The text is changed before accepting, which tells the edited text apart from the initial
        // one.
        input->setTextValue("新名");
        input->accept();
      },
      [&] { result = dialogs().get_text(nullptr, "重命名模板", "请输入新的模板名称:", "旧名"); });
  EXPECT_EQ(result, std::optional<QString>("新名"));
}

TEST(ScriptedDialogsTest, RecordsCallsAnswersFromTheScriptAndUninstalls) {
  {
    // The constructor puts the script in place of the real dialogs, and the end of this block
    // takes it out again before the last check.
    ScriptedDialogs script;
    EXPECT_EQ(&dialogs(), &script);
    // One answer for two questions and one text for two inputs: the second call of each kind meets
    // an exhausted script.
    script.answers = {QMessageBox::Yes};
    script.texts = {QString("名称")};
    EXPECT_EQ(dialogs().question(nullptr, "确认", "确定？", QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
              QMessageBox::Yes);
    // An exhausted script cancels.
    EXPECT_EQ(dialogs().question(nullptr, "确认", "再次？", QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
              QMessageBox::No);
    EXPECT_EQ(dialogs().get_text(nullptr, "保存为模板", "请输入模板名称:", ""), std::optional<QString>("名称"));
    EXPECT_FALSE(dialogs().get_text(nullptr, "保存为模板", "请输入模板名称:", "").has_value());
    dialogs().warning(nullptr, "提示", "请先选择模板目录");
    EXPECT_TRUE(dialogs().open_url(QUrl::fromLocalFile("/tmp/x")));
    // Two questions, two text inputs, one warning and one opened URL; calls that found no scripted
    // answer are recorded too.
    ASSERT_EQ(script.calls.size(), 6u);
    EXPECT_EQ(script.of_kind("warning").at(0).text, "请先选择模板目录");
    EXPECT_EQ(script.opened_urls.at(0), QUrl::fromLocalFile("/tmp/x"));
  }
  // Gone with the script: the real dialogs are back.
  EXPECT_EQ(dynamic_cast<ScriptedDialogs*>(&dialogs()), nullptr);
}
