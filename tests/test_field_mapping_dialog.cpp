// The mapping dialog: candidate targets, preselection, save, delete, cancel.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

#include "test_field_support.h"
#include "views/mapping_dialog.h"

namespace quernly {
namespace {

using namespace field_test::names;

// Each call parses its own object behind a shared handle, so a test can keep the handle and later
// check that the dialog left the mappings as they were.
FieldMappingsHandle mappings_of(const char* json) { return std::make_shared<FieldMappings>(Json::parse(json)); }

QStringList markers(const Strings& names) {
  QStringList out;
  for (const auto& n : names) out << QString::fromStdString(n);
  return out;
}

// Reads the entries in display order, so comparing the result with a list checks the order as well
// as the members.
QStringList combo_items(const MappingDialog& d) {
  QStringList out;
  for (int i = 0; i < d.target_combo->count(); ++i) out << d.target_combo->itemText(i);
  return out;
}

// Searches all descendants for an exact label and gives the first match, or nullptr when there is
// none. A caller that uses the result at once relies on the label being present.
QPushButton* button(MappingDialog& d, const char* text) {
  for (QPushButton* b : d.findChildren<QPushButton*>()) {
    if (b->text() == QString::fromUtf8(text)) return b;
  }
  return nullptr;
}

// Pins the rule for what may be offered: the passed markers in their given order, without the
// source itself and without either end of another mapping, though the source's own current target
// stays. In the example with source A, B stays as A's target, C and D drop out as ends of C's
// mapping, and E is free, which leaves B and E.
TEST(MappingDialog, Candidates) {
  struct Case {
    const char* name;
    const char* source;
    Strings all;
    const char* mappings;
    Strings candidates;
    // The current target if it is offered, otherwise the first candidate. A target missing from
    // the passed markers, such as Z, is not added to the list.
    const char* selected;  // "" when the selector is empty
    // Follows whether the source has an entry at all, not whether that entry has a target: S with
    // only a note still shows the button.
    bool delete_shown;
  };
  const Case cases[] = {
      {"no mappings", "A", {"B", "A", "C"}, "{}", {"B", "C"}, "B", false},
      {"example, source A",
       "A",
       {"A", "B", "C", "D", "E"},
       R"({"A": {"target": "B"}, "C": {"target": "D"}})",
       {"B", "E"},
       "B",
       true},
      {"example, source E",
       "E",
       {"A", "B", "C", "D", "E"},
       R"({"A": {"target": "B"}, "C": {"target": "D"}})",
       {},
       "",
       false},
      {"current target is preselected in place",
       "S",
       {"X", "T", "Y"},
       R"({"S": {"target": "T"}})",
       {"X", "T", "Y"},
       "T",
       true},
      {"other mapping's ends are not offered", "S", {"A", "B", "C"}, R"({"A": {"target": "B"}})", {"C"}, "C", false},
      {"source of one and target of another",
       "S",
       {"M", "N"},
       R"({"M": {"target": "X"}, "Y": {"target": "M"}})",
       {"N"},
       "N",
       false},
      {"own target also used elsewhere stays",
       "S",
       {"T", "U"},
       R"({"S": {"target": "T"}, "Q": {"target": "T"}, "T": {"target": "U"}})",
       {"T"},
       "T",
       true},
      {"maps to itself", "S", {"S", "A", "B"}, R"({"S": {"target": "S"}})", {"A", "B"}, "A", true},
      {"current target not passed", "S", {"A", "B"}, R"({"S": {"target": "Z"}})", {"A", "B"}, "A", true},
      {"source is itself a target", "S", {"A", "B", "S"}, R"({"A": {"target": "S"}})", {"B"}, "B", false},
      {"entries without a target map nothing",
       "S",
       {"A", "B", "C"},
       R"({"A": {}, "B": {"target": null}, "S": {"note": 1}, "C": "x"})",
       {"A", "B", "C"},
       "A",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MappingDialog d(QString::fromUtf8(c.source), markers(c.all), mappings_of(c.mappings));
    EXPECT_EQ(list(d.all_markers), c.candidates);
    // The list the dialog keeps and the one the user sees have to agree, so both are compared with
    // the same expectation.
    EXPECT_EQ(list(combo_items(d)), c.candidates);
    EXPECT_EQ(s(d.target_combo->currentText()), c.selected);
    // The dialog is never shown here, so isVisible() would be false for every child. isHidden()
    // still tells a button that was hidden explicitly from one that would appear with its parent.
    EXPECT_EQ(!d.delete_btn->isHidden(), c.delete_shown);
    EXPECT_TRUE(d.get_result().is_null());
  }
}

TEST(MappingDialog, WindowAndWidgets) {
  MappingDialog d(QStringLiteral("合同金额"), markers({"大写金额"}), make_field_mappings());
  EXPECT_EQ(s(d.windowTitle()), "字段映射 - 合同金额");
  EXPECT_EQ(d.minimumWidth(), 400);
  EXPECT_TRUE(d.isModal());
  EXPECT_EQ(d.source_marker, QStringLiteral("合同金额"));
  EXPECT_FALSE(d.target_combo->isEditable());
  EXPECT_EQ(d.target_combo->minimumWidth(), 200);
  EXPECT_EQ(s(d.target_combo->toolTip()), "选择要映射到的目标字段");

  auto* form = d.findChild<QFormLayout*>();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->spacing(), 12);
  // Stops the test here if the rows differ, because the itemAt() results below are dereferenced
  // without a check.
  ASSERT_EQ(form->rowCount(), 2);
  auto* source_caption = qobject_cast<QLabel*>(form->itemAt(0, QFormLayout::LabelRole)->widget());
  auto* source_value = qobject_cast<QLabel*>(form->itemAt(0, QFormLayout::FieldRole)->widget());
  auto* target_caption = qobject_cast<QLabel*>(form->itemAt(1, QFormLayout::LabelRole)->widget());
  ASSERT_TRUE(source_caption && source_value && target_caption);
  EXPECT_EQ(s(source_caption->text()), "源字段:");
  EXPECT_EQ(s(source_value->text()), "合同金额");
  // Plain text keeps a marker name that contains markup characters from being rendered as rich
  // text.
  EXPECT_EQ(source_value->textFormat(), Qt::PlainText);
  EXPECT_EQ(s(source_value->styleSheet()), "color: #2196F3; font-weight: 500;");
  EXPECT_EQ(s(target_caption->text()), "目标字段:");
  EXPECT_EQ(form->itemAt(1, QFormLayout::FieldRole)->widget(), d.target_combo);

  QPushButton* cancel = button(d, "取消");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(button(d, "保存"), d.save_btn);
  EXPECT_EQ(button(d, "删除映射"), d.delete_btn);
  EXPECT_TRUE(d.save_btn->objectName().isEmpty());
  EXPECT_EQ(s(d.save_btn->toolTip()), "保存当前的映射配置");
  EXPECT_EQ(s(d.delete_btn->objectName()), "btnDanger");
  EXPECT_EQ(s(d.delete_btn->toolTip()), "删除当前的映射关系");
  EXPECT_EQ(s(cancel->objectName()), "btnSecondary");
  EXPECT_EQ(s(cancel->toolTip()), "取消本次操作");
  // Holds for a dialog not yet shown; showing a QDialog can turn an auto-default button into the
  // default one.
  for (QPushButton* b : {d.save_btn, d.delete_btn, cancel}) EXPECT_FALSE(b->isDefault());
}

TEST(MappingDialog, SaveGivesAMappingToTheChosenTarget) {
  field_test::RecordingDialogs dialogs;
  auto mappings = mappings_of(R"({"X": {"target": "Y"}})");
  MappingDialog d(QStringLiteral("A"), markers({"A", "B", "C"}), mappings);
  // The source A is not offered, so the entries are B and C and index 1 is C. B is preselected, so
  // a result of C proves that the choice is read from the selector.
  d.target_combo->setCurrentIndex(1);
  d.save_btn->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // The result carries only the target; the source name is not part of it.
  EXPECT_EQ(d.get_result().dump(), R"({"target":"C"})");
  EXPECT_EQ(mappings->dump(), R"({"X":{"target":"Y"}})");  // only read
  EXPECT_TRUE(dialogs.calls.empty());
}

TEST(MappingDialog, SaveWithoutCandidatesWarnsAndStaysOpen) {
  field_test::RecordingDialogs dialogs;
  // The only marker is the source, so the selector is empty, yet A has an entry and can still be
  // deleted.
  MappingDialog d(QStringLiteral("A"), markers({"A"}), mappings_of(R"({"A": {"target": "B"}})"));
  // Shown without exec(), so the clicks run in line and isVisible() can tell a dialog that stayed
  // open from one that closed.
  d.show();
  d.save_btn->click();
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(s(dialogs.calls[0].kind), "warning");
  EXPECT_EQ(s(dialogs.calls[0].title), "提示");
  EXPECT_EQ(s(dialogs.calls[0].text), "请选择目标字段");
  EXPECT_TRUE(d.isVisible());
  EXPECT_TRUE(d.get_result().is_null());

  // A confirmed delete still ends it.
  dialogs.answers.push_back(QMessageBox::Yes);
  d.delete_btn->click();
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // Save and delete both end as Accepted, so only the result tells them apart: an object for save,
  // the string "delete" for delete, null when nothing was decided.
  EXPECT_EQ(d.get_result(), Json("delete"));
}

TEST(MappingDialog, DeleteAsksFirst) {
  field_test::RecordingDialogs dialogs;
  MappingDialog d(QStringLiteral("A"), markers({"A", "B"}), mappings_of(R"({"A": {"target": "B"}})"));
  d.show();
  d.delete_btn->click();  // answered No
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(s(dialogs.calls[0].kind), "question");
  EXPECT_EQ(s(dialogs.calls[0].title), "确认删除");
  EXPECT_EQ(s(dialogs.calls[0].text), "确定要删除这个映射关系吗？");
  EXPECT_EQ(dialogs.questions[0].buttons, QMessageBox::Yes | QMessageBox::No);
  // No default button is named in the call, so the question leaves that choice to the message box.
  EXPECT_EQ(dialogs.questions[0].default_button, QMessageBox::NoButton);
  EXPECT_TRUE(d.isVisible());
  EXPECT_TRUE(d.get_result().is_null());
  // Declining leaves the selection untouched, and the same dialog can then be cancelled as usual.
  EXPECT_EQ(s(d.target_combo->currentText()), "B");

  button(d, "取消")->click();
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_TRUE(d.get_result().is_null());
}

TEST(MappingDialog, EscapeAndCloseActAsCancel) {
  {
    MappingDialog d(QStringLiteral("A"), markers({"B"}), make_field_mappings());
    d.show();
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(d.get_result().is_null());
  }
  {
    // A null mappings handle must be accepted too, both when the dialog is built and when it is
    // closed.
    MappingDialog d(QStringLiteral("A"), markers({"B"}), nullptr);
    d.show();
    // QDialog turns closing a visible dialog into a rejection, which is why show() comes first.
    d.close();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(d.get_result().is_null());
  }
}

}  // namespace
}  // namespace quernly
