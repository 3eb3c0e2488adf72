// The template card: its frame and labels, the last-use text against a fixed
// clock, the tooltip, the records it refuses, the four looks and the theme
// switch, presses and the menu, renaming, and names shown as plain text.

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>

#include <stdexcept>

#include "test_template_support.h"
#include "utils/json_store.h"
#include "utils/time_text.h"
#include "views/template_card.h"

namespace quernly {
namespace {

using namespace library_test;

// The two leading line breaks end the last line of details and leave a blank line above the
// dashes. The text adds five lines' worth to a tooltip: the blank one, the dashes, and two hints
// after the break, less the one it ends.
const char* const kHints = "\n\n---\n🖱️ 左键：选择/切换模板\n🖱️ 右键：重命名/删除模板";

// --- Reading the stored time stamps -----------------------------------------

TEST(IsoDateTime, ReadsTheFormsTheStoreAndUsersWrite) {
  // An empty shown means that the text must be refused. Rows that give no seconds or microseconds
  // expect zero for them.
  struct Case {
    const char* text;
    std::optional<std::string> shown;  // as %Y-%m-%d %H:%M, seconds and micros apart
    int second = 0;
    int micro = 0;
  };
  // Fractions are filled or cut to six digits: ".5" gives 500000 and ".1234567" gives 123456, cut
  // and not rounded. Dates are checked against the calendar, so 29 February passes in 2024 and
  // fails in 2023. An offset does not shift the time but must still be a possible one, as "+25:00"
  // is refused. Spaces before or after the text are refused too.
  const Case cases[] = {
      {"2024-06-10T09:05:33.120000", "2024-06-10 09:05", 33, 120000},
      {"2024-06-10T09:05:33", "2024-06-10 09:05", 33},
      {"2024-06-10 09:05:33.5", "2024-06-10 09:05", 33, 500000},
      {"2024-06-10T09:05:33.1234567", "2024-06-10 09:05", 33, 123456},
      {"2024-06-10T09:05", "2024-06-10 09:05"},
      {"2024-06-10T09", "2024-06-10 09:00"},
      {"2024-06-10", "2024-06-10 00:00"},
      {"20240610T090533", "2024-06-10 09:05", 33},
      {"2024-06-10T09:05:33+08:00", "2024-06-10 09:05", 33},  // the zone is read past, not applied
      {"2024-06-10T09:05:33Z", "2024-06-10 09:05", 33},
      {"2024-02-29T00:00:00", "2024-02-29 00:00"},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"2024-06-10T", std::nullopt},
      {"2024-06-10X09:05", std::nullopt},
      {"2024-13-01T00:00:00", std::nullopt},
      {"2023-02-29T00:00:00", std::nullopt},
      {"2024-06-31", std::nullopt},
      {"2024-06-10T24:00:00", std::nullopt},
      {"2024-06-10T09:60", std::nullopt},
      {"2024-06-10T09:05:33.", std::nullopt},
      {"2024-06-10T09:05:33 ", std::nullopt},
      {" 2024-06-10", std::nullopt},
      {"2024-6-10", std::nullopt},
      {"2024-06-10T09:05:33+25:00", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t = store::parse_iso_date_time(c.text);
    // Fatal, since the lines below read both optionals. A mismatch ends the whole test, and the
    // trace names the text that caused it.
    ASSERT_EQ(t.has_value(), c.shown.has_value());
    // Both sides are empty here, as the line above has made sure, so there is nothing left to
    // compare.
    if (!t) continue;
    EXPECT_EQ(s(format_local_time(*t, "%Y-%m-%d %H:%M")), *c.shown);
    EXPECT_EQ(t->second, c.second);
    EXPECT_EQ(t->microsecond, c.micro);
  }
}

TEST(IsoDateTime, FormatsZeroPaddedFields) {
  LocalTime t;
  // A year of three digits shows that the year is padded to four: 987 becomes "0987".
  t.year = 987;
  t.month = 3;
  t.day = 4;
  t.hour = 5;
  t.minute = 6;
  EXPECT_EQ(s(format_local_time(t, "%Y-%m-%d %H:%M")), "0987-03-04 05:06");
  // A doubled percent sign comes out as one, and ordinary text between the fields is copied
  // through.
  EXPECT_EQ(s(format_local_time(t, "%m-%d %H:%M 100%%")), "03-04 05:06 100%");
}

// --- Construction -----------------------------------------------------------

TEST(TemplateCard, FrameAndLabels) {
  // The record is kept in a variable so that its identity can be compared with what the card
  // holds.
  const auto rec = template_record("1718000000.5", "合同模板");
  TemplateCard card(rec);
  EXPECT_EQ(s(card.template_id), "1718000000.5");
  // Sharing matters beyond this check: a rename writes into this record, and whoever else holds it
  // sees the new name.
  EXPECT_EQ(card.template_info, rec);  // the record itself, not a copy
  EXPECT_FALSE(card._is_selected);
  EXPECT_EQ(card.parent(), nullptr);
  EXPECT_EQ(s(card.objectName()), "templateCard");
  EXPECT_EQ(card.minimumHeight(), 45);
  EXPECT_EQ(card.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(card.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  EXPECT_EQ(card.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

  // qobject_cast gives null when the layout is of another type, and the fatal check after it stops
  // the test before the pointer is used.
  auto* outer = qobject_cast<QVBoxLayout*>(card.layout());
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->contentsMargins(), QMargins(8, 6, 8, 6));
  EXPECT_EQ(outer->spacing(), 4);
  // The count is checked first because itemAt returns null for an index out of range, which the
  // next line would dereference.
  ASSERT_EQ(outer->count(), 1);
  auto* row = qobject_cast<QHBoxLayout*>(outer->itemAt(0)->layout());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->spacing(), 8);
  EXPECT_EQ(row->contentsMargins(), QMargins(0, 0, 0, 0));
  ASSERT_EQ(row->count(), 2);
  EXPECT_EQ(row->itemAt(0)->widget(), card.icon_label);
  // An item that holds a widget returns null from layout(), and the cast passes that null on to
  // the check below.
  auto* column = qobject_cast<QVBoxLayout*>(row->itemAt(1)->layout());
  ASSERT_NE(column, nullptr);
  // The column with the two labels takes the spare width, while the icon beside it keeps its fixed
  // size.
  EXPECT_EQ(row->stretch(1), 1);
  EXPECT_EQ(column->spacing(), 2);
  EXPECT_EQ(column->contentsMargins(), QMargins(0, 0, 0, 0));
  ASSERT_EQ(column->count(), 2);
  EXPECT_EQ(column->itemAt(0)->widget(), card.name_label);
  EXPECT_EQ(column->itemAt(1)->widget(), card.time_label);

  EXPECT_EQ(s(card.icon_label->text()), "✓");
  EXPECT_EQ(s(card.icon_label->objectName()), "cardIcon");
  // Equal minimum and maximum sizes are what fix the icon at 24 by 24 pixels.
  EXPECT_EQ(card.icon_label->minimumSize(), QSize(24, 24));
  EXPECT_EQ(card.icon_label->maximumSize(), QSize(24, 24));
  EXPECT_EQ(s(card.name_label->text()), "合同模板");
  EXPECT_EQ(s(card.name_label->toolTip()), "合同模板");
  EXPECT_EQ(s(card.name_label->objectName()), "cardTitle");
  EXPECT_EQ(s(card.time_label->objectName()), "cardTime");
  EXPECT_FALSE(card.name_label->wordWrap());
}

TEST(TemplateCard, RefusesRecordsItCannotShow) {
  struct Case {
    const char* what;
    TemplateInfo rec;
    const char* key;  // named in the error
  };
  // Starts from a record that can be shown and removes one key, so that the missing key is the
  // sole reason for the refusal.
  auto without = [](const char* key) {
    auto rec = template_record("1", "合同");
    rec->erase(key);
    return rec;
  };
  // Replaces one value in a record that is otherwise complete, again leaving a single reason for
  // the refusal.
  auto with = [](const char* key, Json value) {
    auto rec = template_record("1", "合同");
    (*rec)[key] = std::move(value);
    return rec;
  };
  // Having the key is not enough; its type counts as well. An id of 1718000000.5 is refused as a
  // number, while the same digits as text are accepted above. A null pointer and a JSON list both
  // lead to an error that speaks of an object.
  const Case cases[] = {
      {"no id", without("id"), "id"},
      {"no name", without("name"), "name"},
      {"no file_count", without("file_count"), "file_count"},
      {"numeric id", with("id", 1718000000.5), "id"},
      {"null name", with("name", nullptr), "name"},
      {"text file_count", with("file_count", "3"), "file_count"},
      {"a list", record(Json::array({1, 2})), "object"},
      {"no record", nullptr, "object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // The refusal has to come from the constructor, so the next line is reached only if it
      // accepted the record.
      TemplateCard card(c.rec);
      ADD_FAILURE() << "a card was built";
    } catch (const std::invalid_argument& e) {
      // Looks for the key within the message and leaves the rest of the wording open.
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
    }
  }
}

// --- Last-use text ------------------------------------------------------------

TEST(TemplateCard, LastUseTextByWholeDaysOfWallClockTime) {
  // Set before the cards are built, because the text is worked out during construction.
  FixedClock clock(local_moment(2024, 6, 10, 8, 0));  // Monday 2024-06-10 08:00
  struct Case {
    Json last_used;
    const char* text;
  };
  // The choice goes by full periods of 24 hours, not by calendar days. Zero periods show the time,
  // one shows 昨天 with the time, two to six show the number of days, and seven or more show month,
  // day and time. So 23:00 of the evening before, 9 hours ago, is still a bare "23:00", while 5
  // June 12:00, 4 days and 20 hours ago, gives "4天前".
  const Case cases[] = {
      {"2024-06-10T07:55:00", "07:55"},              // 5 minutes ago
      {"2024-06-10T08:00:00", "08:00"},              // now
      {"2024-06-09T23:00:00", "23:00"},              // yesterday evening, 9 hours: 0 days
      {"2024-06-09T08:00:01", "08:00"},              // 23 h 59 min 59 s
      {"2024-06-09T08:00:00", "昨天 08:00"},         // exactly 24 hours
      {"2024-06-09T02:00:00.250000", "昨天 02:00"},  // 30 hours
      {"2024-06-08T08:01:00", "昨天 08:01"},         // 47 h 59 min
      {"2024-06-08T08:00:00", "2天前"},              // exactly 48 hours
      {"2024-06-05T12:00:00", "4天前"},
      {"2024-06-03T09:00:00", "6天前"},        // 6 days 23 hours
      {"2024-06-03T08:00:00", "06-03 08:00"},  // exactly 7 days
      {"2023-12-25T18:30:15", "12-25 18:30"},  // no year
      {"2024-06-10", "00:00"},                 // a date alone is midnight
      {"2024-06-10 07:30:00", "07:30"},
      {"2024-06-10T09:00:00", "06-10 09:00"},  // later than now: the date and time
      {"2024-06-10T07:00:00+08:00", "07:00"},  // the time as written
      {"", "-"},
      {"yesterday", "-"},
      {"2024-02-30T08:00:00", "-"},
      {123, "-"},
      {nullptr, "-"},
  };
  for (const auto& c : cases) {
    // dump() writes the value as JSON, so the trace tells the text "123" from the number 123 and
    // shows null as well.
    SCOPED_TRACE(c.last_used.dump());
    auto rec = template_record("1", "合同");
    (*rec)["last_used"] = c.last_used;
    TemplateCard card(rec);
    EXPECT_EQ(s(card.time_label->text()), c.text);
  }
  // The table above always sets the key. A record without it is a case of its own and must also
  // give a dash.
  auto rec = template_record("1", "合同");
  rec->erase("last_used");
  TemplateCard card(rec);
  EXPECT_EQ(s(card.time_label->text()), "-");
}

TEST(TemplateCard, LastUseTextIsFixedWhenBuilt) {
  // Held in an optional so that this clock can be ended before the next one starts.
  std::optional<FixedClock> clock(local_moment(2024, 6, 10, 8, 0));
  TemplateCard card(template_record("1", "合同", "2024-06-10T07:55:00"));
  clock.reset();
  // Ten days on, a text worked out anew would read "06-10 07:55". The expected "07:55" thus proves
  // that selecting the card, which sets its styles again, does not touch the time.
  FixedClock later(local_moment(2024, 6, 20, 8, 0));
  card.set_selected(true);
  EXPECT_EQ(s(card.time_label->text()), "07:55");
}

// --- Tooltip ------------------------------------------------------------------

TEST(TemplateCard, TooltipLines) {
  FixedClock clock(local_moment(2024, 6, 10, 8, 0));
  struct Case {
    const char* what;
    Json changes;
    std::string tooltip;
  };
  // The first row shows the defaults of template_record: 3 files, the folder /out and 07:55 on 10
  // June. An empty or null output folder removes its whole line, whereas an unreadable last use
  // keeps its line and shows a dash. A file count of 0 is shown like any other number.
  const Case cases[] = {
      {"complete", Json::object(),
       std::string("📋 模板名称: 合同\n📁 模板文件: 3个\n📂 输出目录: /out\n⏰ 最后使用: 2024-06-10 07:55") + kHints},
      {"no files, no output folder", Json{{"file_count", 0}, {"output_directory", ""}},
       std::string("📋 模板名称: 合同\n📁 模板文件: 0个\n⏰ 最后使用: 2024-06-10 07:55") + kHints},
      {"null output folder", Json{{"output_directory", nullptr}},
       std::string("📋 模板名称: 合同\n📁 模板文件: 3个\n⏰ 最后使用: 2024-06-10 07:55") + kHints},
      {"unreadable last use", Json{{"last_used", "later"}},
       std::string("📋 模板名称: 合同\n📁 模板文件: 3个\n📂 输出目录: /out\n⏰ 最后使用: -") + kHints},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto rec = template_record("1", "合同");
    // This can add or overwrite keys but not remove them, which is why absent keys are tried
    // separately after the loop.
    for (const auto& [key, value] : c.changes.items()) (*rec)[key] = value;
    TemplateCard card(rec);
    EXPECT_EQ(s(card.toolTip()), c.tooltip);
  }

  auto rec = template_record("1", "合同");
  rec->erase("output_directory");
  rec->erase("last_used");
  TemplateCard card(rec);
  EXPECT_EQ(s(card.toolTip()), std::string("📋 模板名称: 合同\n📁 模板文件: 3个\n⏰ 最后使用: -") + kHints);
  // Three lines of details, a blank one, the dashes and two hints make seven. The line for the
  // output folder is gone without leaving a gap.
  EXPECT_EQ(card.toolTip().split(QLatin1Char('\n')).size(), 7);
}

// --- Looks --------------------------------------------------------------------

struct Look {
  // Holds the two style sheets that change with theme and selection: that of the card and that of
  // its name label.
  QString card;
  QString name;
};

Look look_of(const TemplateCard& card) { return {card.styleSheet(), card.name_label->styleSheet()}; }

// The selector matches the object name that the card gives itself. Qt would otherwise hand the
// border and background down to the labels inside, so the object name and these texts have to
// change together.
const Look kDarkSelected{"#templateCard { border: 2px solid #4CAF50; background-color: #2D2D2D; border-radius: 6px; }",
                         "font-size: 12px; font-weight: bold; color: #FFFFFF;"};
const Look kDark{"#templateCard { border: 1px solid #424242; background-color: #37373D; border-radius: 6px; }",
                 "font-size: 12px; font-weight: bold; color: #ECEFF1;"};
// The light looks give the name no colour of its own, unlike the dark ones, which state it.
const Look kLightSelected{
    "#templateCard { border: 2px solid #4CAF50; background-color: rgba(76, 175, 80, 0.15); border-radius: 6px; }",
    "font-size: 12px; font-weight: bold;"};
const Look kLight{"#templateCard { border: 1px solid #ECEFF1; background-color: #FAFAFA; border-radius: 6px; }",
                  "font-size: 12px; font-weight: bold;"};

// Compares the two changing style sheets with the wanted look. Those of the icon and the time are
// the same in the four looks, so they are written out here.
void expect_look(const TemplateCard& card, const Look& want) {
  EXPECT_EQ(s(look_of(card).card), s(want.card));
  EXPECT_EQ(s(look_of(card).name), s(want.name));
  EXPECT_EQ(s(card.icon_label->styleSheet()), "font-size: 18px; color: #4CAF50; font-weight: bold;");
  EXPECT_EQ(s(card.time_label->styleSheet()), "font-size: 10px; color: #90A4AE;");
}

TEST(TemplateCard, FourLooksByThemeAndSelection) {
  Registry registry;
  struct Case {
    const char* theme;
    bool selected;
    const Look* look;
  };
  const Case cases[] = {
      {"dark", true, &kDarkSelected},
      {"dark", false, &kDark},
      {"light", true, &kLightSelected},
      {"light", false, &kLight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.theme) + (c.selected ? " selected" : " unselected"));
    // Switched before the card exists, so this covers the look taken up at construction. Changes
    // during a card's life are tried in the next test.
    registry.switch_to(QString::fromLatin1(c.theme));
    TemplateCard card(template_record("1", "合同"));
    card.set_selected(c.selected);
    EXPECT_EQ(card._is_selected, c.selected);
    expect_look(card, *c.look);
    // A repeated call must change nothing, neither the flag nor the styles.
    card.set_selected(c.selected);  // again: the same look
    expect_look(card, *c.look);
  }
}

TEST(TemplateCard, FollowsTheThemeWhileSelected) {
  Registry registry;
  TemplateCard card(template_record("1", "合同"));
  // No theme has been chosen yet, so the expected look also shows that a new registry starts out
  // dark.
  expect_look(card, kDark);
  card.set_selected(true);
  expect_look(card, kDarkSelected);
  // Nothing is called on the card itself here: the change has to reach it through the registry,
  // and the selection has to survive it.
  registry.switch_to("light");
  expect_look(card, kLightSelected);
  card.set_selected(false);
  expect_look(card, kLight);
  // The same switch for a card that is not selected, so both states are followed.
  registry.switch_to("dark");
  expect_look(card, kDark);
}

TEST(TemplateCard, WithoutRegistryDarkAndFixed) {
  // Checks the ground for the rest: a registry still present at this point would be followed by
  // the card, and the test would show nothing.
  ASSERT_EQ(get_theme_manager(), nullptr);
  TemplateCard card(template_record("1", "合同"));
  expect_look(card, kDark);
  // Selection works without a registry; the card then uses the dark pair of looks.
  card.set_selected(true);
  expect_look(card, kDarkSelected);

  // A registry that appears later is not followed by this card.
  Registry registry;
  registry.switch_to("light");
  expect_look(card, kDarkSelected);
}

TEST(TemplateCard, ReleasedCardNoLongerFollowsTheTheme) {
  Registry registry;
  // Without this starting point, the check after the deletion could not tell this card from some
  // other follower.
  ASSERT_FALSE(registry.manager.theme_followed());
  auto* card = new TemplateCard(template_record("1", "合同"));
  EXPECT_TRUE(registry.manager.theme_followed());  // a card follows the theme while it lives
  // Deleted at once and not through deleteLater, so that the registry can be asked on the very
  // next line.
  delete card;
  EXPECT_FALSE(registry.manager.theme_followed());  // the registry holds nothing of it
  registry.switch_to("light");                      // and a change reaches nothing released
}

// --- Presses and the menu -----------------------------------------------------

TEST(TemplateCard, PressesByButton) {
  LibraryDialogs dialogs;
  PressCounter parent;
  // On the heap because adding it to the layout makes it a child of the parent, which deletes it
  // at the end of the test.
  auto* card = new TemplateCard(template_record("7", "合同"));
  auto* layout = new QVBoxLayout(&parent);
  layout->addWidget(card);
  parent.resize(300, 80);
  // Showing the parent puts its layout into effect, so the card and its labels have their places
  // before they are pressed.
  parent.show();
  QSignalSpy clicked(card, &TemplateCard::clicked);

  QTest::mousePress(card, Qt::LeftButton);
  // Fatal, because the next line reads the first recorded signal.
  ASSERT_EQ(clicked.size(), 1);
  EXPECT_EQ(s(clicked.at(0).at(0).toString()), "7");
  EXPECT_EQ(parent.presses, 1);  // the press goes on to the parent
  EXPECT_TRUE(dialogs.calls.empty());

  // The labels pass their presses to the card.
  QTest::mousePress(card->name_label, Qt::LeftButton);
  QTest::mousePress(card->icon_label, Qt::LeftButton);
  EXPECT_EQ(clicked.size(), 3);
  EXPECT_FALSE(card->_is_selected);  // only the panel selects

  // The middle button has no action of its own on the card: no signal and no menu, but the parent
  // still receives the press.
  QTest::mousePress(card, Qt::MiddleButton);
  EXPECT_EQ(clicked.size(), 3);
  EXPECT_TRUE(dialogs.calls.empty());
  // One press on the card, two through its labels and this one make four.
  EXPECT_EQ(parent.presses, 4);

  QTest::mousePress(card, Qt::RightButton, {}, QPoint(10, 12));
  EXPECT_EQ(clicked.size(), 3);
  ASSERT_EQ(dialogs.menus.size(), 1u);
  // The order of the entries is part of the check: rename comes first, delete second.
  EXPECT_EQ(dialogs.menus[0], (std::vector<std::string>{"重命名", "删除模板"}));
  // The right press also goes on to the parent after the menu has closed, which makes five.
  EXPECT_EQ(parent.presses, 5);
  EXPECT_FALSE(card->_is_selected);
}

TEST(TemplateCard, DeleteEntryEmitsWithoutAsking) {
  LibraryDialogs dialogs;
  // Names the menu entry that is picked when the menu opens on the right press below.
  dialogs.choose("删除模板");
  TemplateCard card(template_record("7", "合同"));
  QSignalSpy deleted(&card, &TemplateCard::deleted);
  QSignalSpy renamed(&card, &TemplateCard::renamed);
  QTest::mousePress(&card, Qt::RightButton);
  ASSERT_EQ(deleted.size(), 1);
  EXPECT_EQ(s(deleted.at(0).at(0).toString()), "7");
  EXPECT_TRUE(renamed.isEmpty());
  // Neither a question nor a text prompt appears. Code that receives the signal has to ask for
  // itself if the deletion needs confirming.
  EXPECT_TRUE(dialogs.of_kind("question").empty());
  EXPECT_TRUE(dialogs.of_kind("get_text").empty());
  // The card reports the wish and stays as it is; taking the template away is left to the
  // receiver.
  EXPECT_EQ(s(card.name_label->text()), "合同");
}

TEST(TemplateCard, ClosingTheMenuDoesNothing) {
  LibraryDialogs dialogs;  // no entry chosen
  TemplateCard card(template_record("7", "合同"));
  QSignalSpy deleted(&card, &TemplateCard::deleted);
  QSignalSpy renamed(&card, &TemplateCard::renamed);
  QTest::mousePress(&card, Qt::RightButton);
  EXPECT_EQ(dialogs.menus.size(), 1u);
  EXPECT_TRUE(deleted.isEmpty());
  EXPECT_TRUE(renamed.isEmpty());
  EXPECT_TRUE(dialogs.of_kind("get_text").empty());
  // Each press builds its menu anew; none is left behind on the card.
  QTest::mousePress(&card, Qt::RightButton);
  EXPECT_EQ(dialogs.menus.size(), 2u);
  // findChildren searches the whole tree below the card, so a menu attached to one of its labels
  // would be found too.
  EXPECT_TRUE(card.findChildren<QMenu*>().isEmpty());
}

// --- Rename ---------------------------------------------------------------------

TEST(TemplateCard, RenameTrimsAndSkipsBlankUnchangedOrCancelled) {
  // An empty typed stands for a cancelled prompt, while an empty QString stands for one accepted
  // with no text. Both leave the name alone, but they take different ways there.
  struct Case {
    const char* what;
    std::string name;
    std::optional<QString> typed;
    std::string result;
    bool emitted;
  };
  // The typed text is trimmed, the stored name is not, and the two are then compared. That
  // explains the last row: " 合同 " accepted unchanged becomes "合同", differs from the stored name
  // and counts as a rename. Trimming covers the ideographic space U+3000 as well, and spaces
  // inside the name stay.
  const Case cases[] = {
      {"spaces around", "合同", QStringLiteral("  新合同 \t"), "新合同", true},
      {"ideographic spaces", "合同", QStringLiteral("\u3000新 合同\u3000"), "新 合同", true},
      {"blank", "合同", QStringLiteral(" \u3000 "), "合同", false},
      {"empty", "合同", QString(), "合同", false},
      {"cancelled", "合同", std::nullopt, "合同", false},
      {"unchanged", "合同", QStringLiteral("合同"), "合同", false},
      {"unchanged after trimming", "合同", QStringLiteral(" 合同 "), "合同", false},
      {"stored name with spaces accepted as is", " 合同 ", QStringLiteral(" 合同 "), "合同", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LibraryDialogs dialogs;
    dialogs.choose("重命名");
    dialogs.texts.push_back(c.typed);
    auto rec = template_record("7", c.name);
    TemplateCard card(rec);
    // Taken before the press, so that the later checks can tell whether anything changed.
    const QString tooltip_before = card.toolTip();
    const QString time_before = card.time_label->text();
    QSignalSpy renamed(&card, &TemplateCard::renamed);

    // The menu, the prompt and the rename all run within this call, so the results can be read
    // right after it.
    QTest::mousePress(&card, Qt::RightButton);

    const auto asked = dialogs.of_kind("get_text");
    // The prompt appears exactly once in each row, the cancelled one included.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(s(asked[0].title), "重命名模板");
    EXPECT_EQ(s(asked[0].text), "请输入新的模板名称:");
    // The prompt starts with the name as stored, outer spaces included.
    EXPECT_EQ(s(dialogs.prefilled[0]), c.name);
    EXPECT_EQ(dialogs.parents[0], &card);

    // Read through the test's own pointer: the card writes the new name into the shared record,
    // not into a copy.
    EXPECT_EQ((*rec)["name"], c.result);
    EXPECT_EQ(s(card.name_label->text()), c.result);
    EXPECT_EQ(s(card.name_label->toolTip()), c.result);
    EXPECT_EQ(s(card.time_label->text()), s(time_before));
    if (c.emitted) {
      ASSERT_EQ(renamed.size(), 1);
      EXPECT_EQ(s(renamed.at(0).at(0).toString()), "7");
      EXPECT_EQ(s(renamed.at(0).at(1).toString()), c.result);
      // The line break at the end is part of the check. It shows that nothing, not even a leftover
      // space, follows the name on that line.
      EXPECT_TRUE(card.toolTip().startsWith(QStringLiteral("📋 模板名称: ") + QString::fromStdString(c.result) + "\n"));
    } else {
      EXPECT_TRUE(renamed.isEmpty());
      // Without a rename, the whole tooltip has to be the same, not just its first line.
      EXPECT_EQ(card.toolTip(), tooltip_before);
    }
  }
}

TEST(TemplateCard, RenameReportsOnceRecordAndLabelsCarryTheName) {
  LibraryDialogs dialogs;
  dialogs.choose("重命名");
  dialogs.texts.push_back(QStringLiteral("新名称"));
  auto rec = template_record("7", "旧名称");
  TemplateCard card(rec);
  // Filled from inside the signal. Reading the values after the press would show the final state
  // but not whether it was reached before the signal went out.
  std::string seen_record, seen_label, seen_tip;
  QObject::connect(&card, &TemplateCard::renamed, [&](const QString&, const QString&) {
    seen_record = (*rec)["name"].get<std::string>();
    seen_label = s(card.name_label->text());
    // Section 0 to 0 is the first line of the tooltip, the one that carries the name.
    seen_tip = s(card.toolTip().section(QLatin1Char('\n'), 0, 0));
  });
  QTest::mousePress(&card, Qt::RightButton);
  EXPECT_EQ(seen_record, "新名称");
  EXPECT_EQ(seen_label, "新名称");
  EXPECT_EQ(seen_tip, "📋 模板名称: 新名称");
}

TEST(TemplateCard, CardReleasedDuringItsOwnSignal) {
  // A receiver that releases the card and runs the due deletions, as a nested
  // event loop would: the card must not touch itself afterwards.
  struct Case {
    const char* what;
    Qt::MouseButton button;
    const char* entry;
  };
  const Case cases[] = {
      {"left press", Qt::LeftButton, nullptr},
      {"rename", Qt::RightButton, "重命名"},
      {"delete", Qt::RightButton, "删除模板"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LibraryDialogs dialogs;
    // The left press opens no menu, so it has no entry to pick.
    if (c.entry) dialogs.choose(QString::fromUtf8(c.entry));
    // Supplied in each case, though only the rename opens the prompt that uses it.
    dialogs.texts.push_back(QStringLiteral("新名称"));
    PressCounter parent;
    auto* layout = new QVBoxLayout(&parent);
    // A QPointer turns null when its object is destroyed, so the test can see that the card is
    // gone without touching freed memory.
    QPointer<TemplateCard> card = new TemplateCard(template_record("7", "合同"));
    layout->addWidget(card);
    int reports = 0;
    const auto release = [&] {
      ++reports;
      card->deleteLater();
      // Carries out the deletion right here, while the card's own press handling is still on the
      // call stack. A plain deleteLater would wait for the event loop and hide a later access to
      // the card.
      run_deferred_deletes();
    };
    QObject::connect(card, &TemplateCard::clicked, release);
    QObject::connect(card, &TemplateCard::deleted, release);
    QObject::connect(card, &TemplateCard::renamed, release);
    QTest::mousePress(card.data(), c.button);
    // The three signals share one receiver, so a count of 1 also means that a rename or a delete
    // does not send clicked as well.
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(card.isNull());
  }
}

// --- Plain text ---------------------------------------------------------------

TEST(TemplateCard, NamesAreShownAsPlainText) {
  // Contains tags and a bare ampersand, both of which change meaning if the text is read as HTML.
  const std::string name = "<b>合同</b> & <i>附件</i>";
  TemplateCard card(template_record("7", name));
  card.resize(300, 60);
  card.show();
  // A QLabel decides by itself whether its text is rich unless told otherwise, and this name would
  // be taken for markup.
  EXPECT_EQ(card.name_label->textFormat(), Qt::PlainText);
  EXPECT_EQ(s(card.name_label->text()), name);
  // The property keeps the name as it is. Escaping happens when the tooltip is displayed, which is
  // checked below.
  EXPECT_EQ(s(card.name_label->toolTip()), name);

  // What the tooltips display is the escaped text, never the markup.
  for (QWidget* target : {static_cast<QWidget*>(card.name_label), static_cast<QWidget*>(&card)}) {
    // Sending the help event directly shows the tooltip at once, without the delay of a resting
    // pointer. The name label and the card are both tried because the name is in the tooltips of
    // both.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), target->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(target, &help);
    // Qt's plain-text conversion keeps spaces as no-break spaces.
    const QString shown = QToolTip::text().replace(QChar::Nbsp, QLatin1Char(' '));
    EXPECT_TRUE(shown.contains(QStringLiteral("&lt;b&gt;合同&lt;/b&gt; &amp; &lt;i&gt;附件&lt;/i&gt;"))) << s(shown);
    EXPECT_FALSE(shown.contains(QStringLiteral("<b>合同")));
    QToolTip::hideText();
  }
  // The card's tooltip text itself is unchanged.
  EXPECT_TRUE(card.toolTip().startsWith(QString::fromStdString("📋 模板名称: " + name + "\n")));
}

TEST(TemplateCard, MarkupTooltipsShowEveryCharacterAndLineAsWritten) {
  // Read back as text, what a tooltip shows is its text as written: tabs, the
  // blank line above "---" and every line break included.
  for (const char* name : {"<b>合同</b>", "<i>合同</i>\t附件  二"}) {
    SCOPED_TRACE(name);
    TemplateCard card(template_record("7", name));
    card.resize(300, 60);
    card.show();
    for (QWidget* target : {static_cast<QWidget*>(card.name_label), static_cast<QWidget*>(&card)}) {
      QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), target->mapToGlobal(QPoint(2, 2)));
      QApplication::sendEvent(target, &help);
      QTextDocument shown;
      // Turns the displayed markup back into text the way a rich-text view would read it, so the
      // comparison covers what a user sees and not how it was escaped.
      shown.setHtml(QToolTip::text());
      EXPECT_EQ(s(shown.toPlainText()), s(target->toolTip()));
      QToolTip::hideText();
    }
  }
}

TEST(TemplateCard, PlainNamesKeepQtsOwnTooltip) {
  TemplateCard card(template_record("7", "合同"));
  card.resize(300, 60);
  card.show();
  QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), card.name_label->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(card.name_label, &help);
  // A name without markup is displayed exactly as written, with no escaping or tags around it.
  EXPECT_EQ(s(QToolTip::text()), "合同");
  QToolTip::hideText();
}

}  // namespace
}  // namespace quernly
