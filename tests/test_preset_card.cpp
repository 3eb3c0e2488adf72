// The preset card: its row, the display name and tooltip, the records it
// refuses, presses and the menu, and the rename rule (taken as typed, the
// record changed after the report).

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QToolTip>
#include <QVBoxLayout>

#include <stdexcept>

#include "test_template_support.h"
#include "views/preset_card.h"

namespace quernly {
namespace {

using namespace library_test;

// Reaches the label through the card's layout, so it depends on the label being the first item in
// the row. Gives null when the card has no layout, the row is empty or the first item is not a
// label; RowSettings asserts that none of these holds, and the other tests use the result
// directly.
QLabel* label_of(PresetCard& card) {
  auto* row = card.layout();
  return row && row->count() > 0 ? qobject_cast<QLabel*>(row->itemAt(0)->widget()) : nullptr;
}

TEST(PresetCard, RowSettings) {
  const auto rec = preset_record("1718000000.5", "合同");
  PresetCard card(rec);
  EXPECT_EQ(s(card.preset_id), "1718000000.5");
  // Compares the handles, not the contents: the card has to hold the very record it was given, and
  // the rename tests below rely on that sharing.
  EXPECT_EQ(card.preset_info, rec);
  EXPECT_EQ(s(card.objectName()), "presetCard");
  EXPECT_EQ(card.minimumHeight(), 28);
  EXPECT_EQ(card.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(card.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  EXPECT_EQ(card.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
  auto* row = qobject_cast<QHBoxLayout*>(card.layout());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->contentsMargins(), QMargins(12, 4, 12, 4));
  EXPECT_EQ(row->spacing(), 0);
  ASSERT_EQ(row->count(), 1);  // the label alone, no stretch
  QLabel* label = label_of(card);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(s(label->styleSheet()), "font-size: 11px;");
  EXPECT_EQ(label->maximumWidth(), 200);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST(PresetCard, DisplayNameAndTooltip) {
  // A row's changes are laid over the base record before the card is built, so an empty object
  // means the base record as it stands.
  struct Case {
    const char* what;
    Json changes;  // applied to 合同, a plain preset changed 2024-06-10T09:05:33.120000
    const char* label;
    const char* tooltip;
  };
  // The time is cut to the minute, not rounded or converted: 09:05:33.120000 shows as 09:05, and
  // 23:59 at -05:00 stays 23:59. A date alone counts as midnight. Empty text, text that is no date
  // and a bare number all give "-" and still build a card.
  const Case cases[] = {
      {"template preset", Json{{"is_template", true}}, "合同 (模板)",
       "预设名称: 合同\n类型: 模板预设\n更新时间: 2024-06-10 09:05"},
      {"plain preset", Json::object(), "合同", "预设名称: 合同\n更新时间: 2024-06-10 09:05"},
      {"null flag", Json{{"is_template", nullptr}}, "合同", "预设名称: 合同\n更新时间: 2024-06-10 09:05"},
      {"date alone", Json{{"modified_at", "2024-06-10"}}, "合同", "预设名称: 合同\n更新时间: 2024-06-10 00:00"},
      {"time with a zone", Json{{"modified_at", "2024-06-10T23:59:00-05:00"}}, "合同",
       "预设名称: 合同\n更新时间: 2024-06-10 23:59"},
      {"empty time", Json{{"modified_at", ""}}, "合同", "预设名称: 合同\n更新时间: -"},
      {"yesterday", Json{{"modified_at", "yesterday"}}, "合同", "预设名称: 合同\n更新时间: -"},
      {"numeric time", Json{{"modified_at", 1718000000}}, "合同", "预设名称: 合同\n更新时间: -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto rec = preset_record("1", "合同");
    // Overwrites or adds the key, so the null flag is stored as null and not removed. Removed keys
    // are the separate case after the loop.
    for (const auto& [key, value] : c.changes.items()) (*rec)[key] = value;
    PresetCard card(rec);
    EXPECT_EQ(s(card.display_name()), c.label);
    EXPECT_EQ(s(label_of(card)->text()), c.label);
    EXPECT_EQ(s(label_of(card)->toolTip()), c.label);
    EXPECT_EQ(s(card.toolTip()), c.tooltip);
  }

  // With both optional keys gone the card is still built, as a plain preset with no known time.
  // Only id and name are required, as the next test shows.
  auto rec = preset_record("1", "合同");
  rec->erase("is_template");
  rec->erase("modified_at");
  PresetCard card(rec);
  EXPECT_EQ(s(label_of(card)->text()), "合同");
  EXPECT_EQ(s(card.toolTip()), "预设名称: 合同\n更新时间: -");
}

TEST(PresetCard, RefusesRecordsWithoutIdOrName) {
  auto no_id = preset_record("1", "合同");
  no_id->erase("id");
  auto no_name = preset_record("1", "合同");
  no_name->erase("name");
  auto numeric_id = preset_record("1", "合同");
  (*numeric_id)["id"] = 3;
  // The second value is a word the exception's message has to contain. A null handle and a JSON
  // value that is a string both count as "not an object", and an id that is a number is refused,
  // not turned into text.
  const std::pair<PresetInfo, const char*> cases[] = {
      {no_id, "id"}, {no_name, "name"}, {numeric_id, "id"}, {nullptr, "object"}, {record(Json("合同")), "object"}};
  for (const auto& [rec, key] : cases) {
    SCOPED_TRACE(key);
    try {
      PresetCard card(rec);
      // Reached only when the constructor returns normally. An exception of another type is not
      // caught here and so fails the test as well.
      ADD_FAILURE() << "a card was built";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
}

TEST(PresetCard, PressesAndMenu) {
  LibraryDialogs dialogs;
  PressCounter parent;
  // The layout hands the card to parent, which deletes it; parent lives on the stack, so the card
  // must not be deleted here.
  auto* card = new PresetCard(preset_record("7", "合同"));
  (new QVBoxLayout(&parent))->addWidget(card);
  parent.resize(240, 60);
  parent.show();
  QSignalSpy clicked(card, &PresetCard::clicked);
  QSignalSpy deleted(card, &PresetCard::deleted);

  QTest::mousePress(card, Qt::LeftButton);
  // A press aimed at the label has to count as a press on the card, since the label fills the row.
  // Both presses report the id.
  QTest::mousePress(label_of(*card), Qt::LeftButton);
  ASSERT_EQ(clicked.size(), 2);
  EXPECT_EQ(s(clicked.at(0).at(0).toString()), "7");
  QTest::mousePress(card, Qt::MiddleButton);
  EXPECT_EQ(clicked.size(), 2);
  EXPECT_TRUE(dialogs.calls.empty());
  // The card lets presses travel on to its parent whatever the button: two left and one middle
  // make 3, and the right press below makes 4.
  EXPECT_EQ(parent.presses, 3);

  QTest::mousePress(card, Qt::RightButton);
  EXPECT_EQ(clicked.size(), 2);
  ASSERT_EQ(dialogs.menus.size(), 1u);
  EXPECT_EQ(dialogs.menus[0], (std::vector<std::string>{"重命名", "---", "删除预设"}));
  EXPECT_TRUE(deleted.isEmpty());
  EXPECT_EQ(parent.presses, 4);

  // Choosing delete just emits the id. The card asks no question itself; the confirmation belongs
  // to the panel, which DeleteAsksAndChangesNothing covers.
  dialogs.choose("删除预设");
  QTest::mousePress(card, Qt::RightButton);
  ASSERT_EQ(deleted.size(), 1);
  EXPECT_EQ(s(deleted.at(0).at(0).toString()), "7");
  EXPECT_TRUE(dialogs.of_kind("question").empty());
  // Two menus have been opened by now, and neither may stay behind as a child of the card.
  EXPECT_TRUE(card->findChildren<QMenu*>().isEmpty());
}

TEST(PresetCard, RenameTakesTheTextAsTyped) {
  struct Case {
    const char* what;
    bool is_template;
    std::optional<QString> typed;
    std::string name;  // the record's name afterwards
    std::string label;
    bool emitted;
  };
  // Text is not trimmed: three spaces are a valid name, and with the suffix's own leading space
  // the label starts with four. An unchanged name is still reported. Accepted empty text and a
  // cancelled dialog both leave the record alone.
  const Case cases[] = {
      {"new name", false, QStringLiteral("新合同"), "新合同", "新合同", true},
      {"three spaces", true, QStringLiteral("   "), "   ", "    (模板)", true},
      {"spaces kept around", false, QStringLiteral(" 新 "), " 新 ", " 新 ", true},
      {"unchanged", true, QStringLiteral("合同"), "合同", "合同 (模板)", true},
      {"empty", false, QString(), "合同", "合同", false},
      {"cancelled", false, std::nullopt, "合同", "合同", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LibraryDialogs dialogs;
    dialogs.choose("重命名");
    dialogs.texts.push_back(c.typed);
    auto rec = preset_record("7", "合同", c.is_template);
    PresetCard card(rec);
    const QString tooltip_before = card.toolTip();
    QSignalSpy renamed(&card, &PresetCard::renamed);
    label_of(card)->setText(QStringLiteral("stale"));  // shows whether the label was rewritten

    QTest::mousePress(&card, Qt::RightButton);
    const auto asked = dialogs.of_kind("get_text");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(s(asked[0].title), "重命名预设");
    EXPECT_EQ(s(asked[0].text), "请输入新的预设名称:");
    EXPECT_EQ(s(dialogs.prefilled[0]), "合同");  // the bare name, no suffix
    EXPECT_EQ(dialogs.parents[0], &card);

    EXPECT_EQ((*rec)["name"], c.name);
    if (c.emitted) {
      ASSERT_EQ(renamed.size(), 1);
      EXPECT_EQ(s(renamed.at(0).at(0).toString()), "7");
      EXPECT_EQ(s(renamed.at(0).at(1).toString()), c.name);
      EXPECT_EQ(s(label_of(card)->text()), c.label);
      EXPECT_EQ(s(label_of(card)->toolTip()), c.label);
      // Compares just the first line of the tooltip, because template rows have a type line after
      // it and plain rows do not.
      EXPECT_TRUE(card.toolTip().startsWith(QString::fromStdString("预设名称: " + c.name + "\n")));
    } else {
      EXPECT_TRUE(renamed.isEmpty());
      // The stale text surviving proves that a refused rename does not touch the label at all.
      EXPECT_EQ(s(label_of(card)->text()), "stale");
      EXPECT_EQ(card.toolTip(), tooltip_before);
    }
  }
}

TEST(PresetCard, RenameReportsBeforeTheRecordChanges) {
  LibraryDialogs dialogs;
  dialogs.choose("重命名");
  dialogs.texts.push_back(QStringLiteral("新名称"));
  auto rec = preset_record("7", "旧名称", true);
  PresetCard card(rec);
  std::string seen;
  // Runs directly inside the emission, so it reads the record at the moment the rename is reported
  // and not after the press has finished.
  QObject::connect(&card, &PresetCard::renamed,
                   [&](const QString&, const QString&) { seen = (*rec)["name"].get<std::string>(); });
  QTest::mousePress(&card, Qt::RightButton);
  EXPECT_EQ(seen, "旧名称");
  EXPECT_EQ((*rec)["name"], "新名称");
  // The suffix follows the record's flag as it is now.
  (*rec)["is_template"] = false;
  // The earlier menu choice still applies, so only a new text is needed. The tooltip loses its
  // type line along with the suffix, and the time stays as it was because a rename does not touch
  // modified_at.
  dialogs.texts.push_back(QStringLiteral("第三"));
  QTest::mousePress(&card, Qt::RightButton);
  EXPECT_EQ(s(label_of(card)->text()), "第三");
  EXPECT_EQ(s(card.toolTip()), "预设名称: 第三\n更新时间: 2024-06-10 09:05");
}

TEST(PresetCard, ReleasedWhileReportingARename) {
  // A receiver that releases the card and runs the due deletions: the card
  // stops there, and the shared record still gets the new name.
  LibraryDialogs dialogs;
  dialogs.choose("重命名");
  dialogs.texts.push_back(QStringLiteral("新名称"));
  auto rec = preset_record("7", "合同");
  QPointer<PresetCard> card = new PresetCard(rec);
  QObject::connect(card, &PresetCard::renamed, [&] {
    card->deleteLater();
    run_deferred_deletes();
  });
  // The card is destroyed while its own press is still being handled, so whatever follows the
  // signal must not use the card.
  QTest::mousePress(card.data(), Qt::RightButton);
  EXPECT_TRUE(card.isNull());
  EXPECT_EQ((*rec)["name"], "新名称");
}

TEST(PresetCard, NamesAreShownAsPlainText) {
  PresetCard card(preset_record("7", "<i>合同</i>", true));
  card.resize(240, 30);
  card.show();
  EXPECT_EQ(s(label_of(card)->text()), "<i>合同</i> (模板)");
  for (QWidget* target : {static_cast<QWidget*>(label_of(card)), static_cast<QWidget*>(&card)}) {
    // Sent by hand because a real tooltip event needs a hovering mouse. Tooltips render text that
    // looks like markup, so the name has to arrive escaped, while the label needs no escaping
    // thanks to its plain text format.
    QHelpEvent help(QEvent::ToolTip, QPoint(1, 1), target->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(target, &help);
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;i&gt;合同&lt;/i&gt;"))) << s(QToolTip::text());
    QToolTip::hideText();
  }
}

}  // namespace
}  // namespace quernly
