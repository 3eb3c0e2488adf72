// The template library panel: its widgets, loading and reloading the cards,
// the count, selection and clicks, what the cards' delete and rename reach,
// the search, the title menu and the new-template button, a reload from the
// owner's handlers while the reporting card is still running, and records
// that cannot be shown.

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "test_template_support.h"
#include "views/template_card.h"
#include "views/template_space.h"

namespace quernly {
namespace {

using namespace library_test;

// Allocates a new record for each pair on each call, so two calls with the same ids give different
// objects. The pointer comparisons in the tests rely on that.
std::vector<TemplateInfo> records(const std::vector<std::pair<std::string, std::string>>& id_names) {
  std::vector<TemplateInfo> out;
  for (const auto& [id, name] : id_names) out.push_back(template_record(id, name));
  return out;
}

// The ids of the cards standing in the column, top to bottom; the trailing
// stretch as "|".
std::vector<std::string> column_of(const TemplateSpace& panel) {
  // Reads the layout rather than template_cards, so a card left in the column after it has been
  // dropped from the map would still show up here.
  std::vector<std::string> out;
  for (int i = 0; i < panel.content_layout->count(); ++i) {
    QLayoutItem* item = panel.content_layout->itemAt(i);
    // itemAt yields a spacer item for the stretch, whose widget() is null. qobject_cast accepts
    // null and returns null, so the stretch falls through to the next branch.
    if (auto* card = qobject_cast<TemplateCard*>(item->widget())) {
      out.push_back(s(card->template_id));
    } else if (item->spacerItem() != nullptr) {
      out.push_back("|");
    } else {
      // Anything else in the column becomes a visible mark instead of being skipped, so a stray
      // widget makes the comparison fail.
      out.push_back("?");
    }
  }
  return out;
}

// Null when no card has the id. The pointer goes stale once a reload's deferred deletions have
// run, so tests look the card up again rather than keep it.
TemplateCard* card_of(TemplateSpace& panel, const std::string& id) {
  TemplateCard** card = panel.template_cards.find(id);
  return card ? *card : nullptr;
}

// The ids of the cards not hidden, in column order.
std::vector<std::string> shown_of(TemplateSpace& panel) {
  std::vector<std::string> out;
  // isHidden reads the card's own flag. isVisible would be false for every card while the panel
  // itself is not shown, and several search tests never show it.
  for (auto& [id, card] : panel.template_cards) {
    if (!card->isHidden()) out.push_back(id);
  }
  return out;
}

// Collects every selected card instead of stopping at the first, so a second card wrongly left
// selected appears in the result.
std::vector<std::string> selected_of(TemplateSpace& panel) {
  std::vector<std::string> out;
  for (auto& [id, card] : panel.template_cards) {
    if (card->_is_selected) out.push_back(id);
  }
  return out;
}

using Ids = std::vector<std::string>;

// Shows the panel at a side-panel size, so that its widgets are laid out and
// a press lands where it is aimed.
void show(QWidget& panel) {
  panel.resize(260, 400);
  panel.show();
  QApplication::processEvents();
}

// Addresses the widgets by layout position, so changing their order in the panel fails here.
// ASSERT is used where the next lines would dereference a null pointer or read past the last item.
TEST(TemplateSpace, WidgetsAtConstruction) {
  TemplateSpace panel;
  EXPECT_TRUE(panel.templates.empty());
  EXPECT_FALSE(panel.selected_template_id.has_value());
  EXPECT_TRUE(panel.template_cards.empty());

  auto* layout = qobject_cast<QVBoxLayout*>(panel.layout());
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->contentsMargins(), QMargins(8, 8, 8, 8));
  EXPECT_EQ(layout->spacing(), 8);
  // Guards the itemAt calls below: QLayout::itemAt returns null for an index past the end.
  ASSERT_EQ(layout->count(), 5);
  auto* title_row = qobject_cast<QHBoxLayout*>(layout->itemAt(0)->layout());
  ASSERT_NE(title_row, nullptr);
  ASSERT_EQ(title_row->count(), 2);
  EXPECT_EQ(title_row->itemAt(0)->widget(), panel.title_label);
  EXPECT_NE(title_row->itemAt(1)->spacerItem(), nullptr);
  auto* search_row = qobject_cast<QHBoxLayout*>(layout->itemAt(1)->layout());
  ASSERT_NE(search_row, nullptr);
  ASSERT_EQ(search_row->count(), 1);
  EXPECT_EQ(search_row->itemAt(0)->widget(), panel.search_line);
  EXPECT_EQ(layout->itemAt(2)->widget(), panel.new_template_btn);
  EXPECT_EQ(layout->itemAt(3)->widget(), panel.template_count_label);
  EXPECT_EQ(layout->itemAt(4)->widget(), panel.scroll_area);
  EXPECT_EQ(layout->stretch(4), 1);

  EXPECT_EQ(s(panel.title_label->text()), "模板空间");
  EXPECT_EQ(s(panel.title_label->styleSheet()), "font-weight: bold; font-size: 16px;");
  EXPECT_EQ(panel.title_label->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(s(panel.search_line->placeholderText()), "搜索模板...");
  EXPECT_TRUE(panel.search_line->isClearButtonEnabled());
  EXPECT_EQ(s(panel.new_template_btn->text()), "+ 新建模板");
  EXPECT_EQ(s(panel.new_template_btn->objectName()), "btnNewTemplate");
  EXPECT_EQ(panel.new_template_btn->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(s(panel.template_count_label->text()), "模板 0");
  EXPECT_EQ(s(panel.template_count_label->objectName()), "templateCountLabel");
  EXPECT_TRUE(panel.scroll_area->widgetResizable());
  EXPECT_EQ(panel.scroll_area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(panel.scroll_area->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_EQ(panel.scroll_area->widget(), panel.content_widget);
  EXPECT_EQ(panel.content_widget->layout(), panel.content_layout);
  EXPECT_EQ(panel.content_layout->spacing(), 8);
  // The stretch is there before any card is, and the later tests expect it to stay last, so cards
  // have to be inserted ahead of it.
  EXPECT_EQ(column_of(panel), Ids{"|"});
}

// The ids come as 3, 1, 2, so a panel that sorted by id, or a card map that ordered its keys,
// would fail.
TEST(TemplateSpace, LoadBuildsCardsInListOrderAndReloadReplacesThem) {
  TemplateSpace panel;
  panel.load_templates({});
  EXPECT_EQ(s(panel.template_count_label->text()), "模板 0");
  EXPECT_EQ(column_of(panel), Ids{"|"});

  const auto first = records({{"3", "丙"}, {"1", "甲"}, {"2", "乙"}});
  panel.load_templates(first);
  EXPECT_EQ(s(panel.template_count_label->text()), "模板 3");
  EXPECT_EQ(column_of(panel), (Ids{"3", "1", "2", "|"}));
  EXPECT_EQ(panel.template_cards.keys(), (Ids{"3", "1", "2"}));
  ASSERT_EQ(panel.templates.size(), 3u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    // Compares shared pointers, not contents: a panel that copied the records would fail even with
    // equal fields.
    EXPECT_EQ(panel.templates[i], first[i]);  // the records themselves
    const std::string id = (*first[i])["id"].get<std::string>();
    EXPECT_EQ(card_of(panel, id)->template_info, first[i]);
    EXPECT_EQ(card_of(panel, id)->parentWidget(), panel.content_widget);
  }

  // QPointer turns null when its object is destroyed, which lets the test tell a hidden card from
  // a deleted one. Raw pointers would dangle after the deletions below.
  std::vector<QPointer<TemplateCard>> old;
  for (auto& [id, card] : panel.template_cards) old.emplace_back(card);
  panel.load_templates(records({{"5", "戊"}, {"4", "丁"}}));
  EXPECT_EQ(s(panel.template_count_label->text()), "模板 2");
  EXPECT_EQ(column_of(panel), (Ids{"5", "4", "|"}));
  EXPECT_EQ(panel.template_cards.keys(), (Ids{"5", "4"}));
  // The old cards left the column and are hidden at once, and are released
  // only by the event loop.
  for (const auto& card : old) {
    ASSERT_FALSE(card.isNull());
    EXPECT_TRUE(card->isHidden());
  }
  // No events have been processed since the reload, so this is the first chance for the old cards
  // to be destroyed.
  run_deferred_deletes();
  for (const auto& card : old) EXPECT_TRUE(card.isNull());
}

// selected_template_id is a plain field that the owner may write, and it takes effect when
// load_templates builds the cards. Covered are an id in the list, an id that is not (\"9\", which
// selects nothing and is no error), and no id at all.
TEST(TemplateSpace, SelectedIdChoosesTheCardAtTheNextRebuild) {
  TemplateSpace panel;
  const auto list = records({{"1", "甲"}, {"2", "乙"}, {"3", "丙"}});
  panel.load_templates(list);
  EXPECT_TRUE(selected_of(panel).empty());

  panel.selected_template_id = QStringLiteral("2");
  EXPECT_TRUE(selected_of(panel).empty());  // a write alone changes no card
  panel.load_templates(list);
  EXPECT_EQ(selected_of(panel), Ids{"2"});

  panel.selected_template_id = QStringLiteral("9");
  panel.load_templates(list);
  EXPECT_TRUE(selected_of(panel).empty());

  panel.selected_template_id.reset();
  panel.load_templates(list);
  EXPECT_TRUE(selected_of(panel).empty());
}

TEST(TemplateSpace, ClickSelectsTheCardAndReportsItsRecord) {
  // Declared before the panel and therefore destroyed after it, so the scripted dialogs outlast
  // every widget that might ask them.
  LibraryDialogs dialogs;
  TemplateSpace panel;
  show(panel);
  const auto list = records({{"1", "甲"}, {"2", "乙"}, {"3", "丙"}});
  // Written before the load, so card 1 starts out selected and the press on card 3 has something
  // to clear.
  panel.selected_template_id = QStringLiteral("1");
  panel.load_templates(list);
  QSignalSpy selected(&panel, &TemplateSpace::template_selected);

  QTest::mousePress(card_of(panel, "3"), Qt::LeftButton);
  EXPECT_EQ(selected_of(panel), Ids{"3"});
  EXPECT_EQ(panel.selected_template_id, QStringLiteral("3"));
  ASSERT_EQ(selected.size(), 1);
  // Id 3 sits at index 2. The signal must carry the very record that was loaded, since this too
  // compares pointers.
  EXPECT_EQ(selected.at(0).at(0).value<TemplateInfo>(), list[2]);

  // The selected card again: still selected, reported again.
  QTest::mousePress(card_of(panel, "3"), Qt::LeftButton);
  EXPECT_EQ(selected_of(panel), Ids{"3"});
  EXPECT_EQ(selected.size(), 2);

  // A right press selects nothing.
  QTest::mousePress(card_of(panel, "2"), Qt::RightButton);
  EXPECT_EQ(selected_of(panel), Ids{"3"});
  EXPECT_EQ(selected.size(), 2);
}

TEST(TemplateSpace, AtMostOneCardShowsSelectedAfterAClick) {
  LibraryDialogs dialogs;
  TemplateSpace panel;
  show(panel);
  panel.load_templates(records({{"1", "甲"}, {"2", "乙"}, {"3", "丙"}}));
  QTest::mousePress(card_of(panel, "1"), Qt::LeftButton);
  // Now card 1 shows selected while the field says 2. A click handler that cleared only the card
  // named by the field would leave 1 and 3 both selected.
  panel.selected_template_id = QStringLiteral("2");  // the owner's write
  QTest::mousePress(card_of(panel, "3"), Qt::LeftButton);
  // One card at most shows selected, whatever the owner wrote meanwhile.
  EXPECT_EQ(selected_of(panel), Ids{"3"});
  // Passes the panel's own list back in, which covers a reload whose source is the list being
  // replaced. It also shows that the click stored its id, as the rebuilt card 3 is selected again.
  panel.load_templates(panel.templates);
  EXPECT_EQ(selected_of(panel), Ids{"3"});
}

// The panel only forwards the id. Asking for confirmation and taking the record out are left to
// the owner, so the card and its record are both still there after the signal.
TEST(TemplateSpace, DeleteIsPassedOnWithoutAskingOrRemoving) {
  LibraryDialogs dialogs;
  dialogs.choose("删除模板");
  TemplateSpace panel;
  show(panel);
  panel.load_templates(records({{"1", "甲"}, {"2", "乙"}}));
  QSignalSpy deleted(&panel, &TemplateSpace::template_deleted);
  QTest::mousePress(card_of(panel, "2"), Qt::RightButton);
  ASSERT_EQ(deleted.size(), 1);
  EXPECT_EQ(s(deleted.at(0).at(0).toString()), "2");
  EXPECT_TRUE(dialogs.of_kind("question").empty());
  EXPECT_EQ(column_of(panel), (Ids{"1", "2", "|"}));
  EXPECT_EQ(panel.templates.size(), 2u);
}

TEST(TemplateSpace, RenameChangesTheListedRecordBeforeReporting) {
  LibraryDialogs dialogs;
  dialogs.choose("重命名");
  // The outer spaces must be trimmed and the inner one kept: \"  Zeta 合同 \" is reported as \"Zeta
  // 合同\".
  dialogs.texts.push_back(QStringLiteral("  Zeta 合同 "));
  TemplateSpace panel;
  show(panel);
  const auto list = records({{"1", "甲"}, {"2", "乙"}});
  panel.load_templates(list);
  std::string name_when_reported;
  QSignalSpy renamed(&panel, &TemplateSpace::template_renamed);
  // Reads the record while the signal is being emitted. A check after the press could not tell
  // whether the name was written before or after the report.
  QObject::connect(&panel, &TemplateSpace::template_renamed,
                   [&](const QString&, const QString&) { name_when_reported = (*list[1])["name"].get<std::string>(); });

  QTest::mousePress(card_of(panel, "2"), Qt::RightButton);
  ASSERT_EQ(renamed.size(), 1);
  EXPECT_EQ(s(renamed.at(0).at(0).toString()), "2");
  EXPECT_EQ(s(renamed.at(0).at(1).toString()), "Zeta 合同");
  EXPECT_EQ(name_when_reported, "Zeta 合同");
  EXPECT_EQ((*panel.templates[1])["name"], "Zeta 合同");

  // The search finds it under its new name.
  panel.search_line->setText(QStringLiteral("zeta"));
  EXPECT_EQ(shown_of(panel), Ids{"2"});
}

TEST(TemplateSpace, RenameKeepsAListedCopyOfTheRecordInStep) {
  // The owner may list a record object other than the one the card was
  // built from: the panel writes the name into its own list too.
  LibraryDialogs dialogs;
  TemplateSpace panel;
  show(panel);
  panel.load_templates(records({{"1", "甲"}}));
  // Same id, different object. The card still holds the record it was built from, so the panel can
  // find this one only by its id.
  const auto listed = template_record("1", "甲");
  panel.templates[0] = listed;
  dialogs.choose("重命名");
  dialogs.texts.push_back(QStringLiteral("乙"));
  QTest::mousePress(card_of(panel, "1"), Qt::RightButton);
  EXPECT_EQ((*listed)["name"], "乙");
}

TEST(TemplateSpace, SearchShowsCardsWhoseNameHoldsTheText) {
  TemplateSpace panel;
  panel.load_templates(
      records({{"1", "Alpha合同"}, {"2", "beta"}, {"3", "ALPHABET"}, {"4", "x alpha"}, {"5", "合同"}}));
  struct Case {
    const char* text;
    Ids shown;
  };
  // The text is matched as typed, apart from case: \" alpha\" keeps its leading space and so finds
  // only \"x alpha\". \"bet\" is found at the start of \"beta\" and at the end of \"ALPHABET\".
  const Case cases[] = {
      {"alpha", {"1", "3", "4"}},
      {"ALPHA", {"1", "3", "4"}},
      {" alpha", {"4"}},
      {"合同", {"1", "5"}},
      {"bet", {"2", "3"}},
      {"zzz", {}},
      {"", {"1", "2", "3", "4", "5"}},
  };
  // All cases run on one panel, so each search starts from what the last one hid. The empty text
  // follows \"zzz\", which hid everything, and must bring back all five cards.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    panel.search_line->setText(QString::fromUtf8(c.text));
    EXPECT_EQ(shown_of(panel), c.shown);
    // The label counts the loaded records, not the matches, so it stays at 5 even when nothing is
    // shown.
    EXPECT_EQ(s(panel.template_count_label->text()), "模板 5");
  }
}

// Lower-casing that handled only ASCII would leave Ä and Σ unchanged, and neither search would
// find its card.
TEST(TemplateSpace, SearchUsesUnicodeLowerCase) {
  TemplateSpace panel;
  panel.load_templates(records({{"1", "ÄRGER"}, {"2", "Σίσυφος"}, {"3", "other"}}));
  panel.search_line->setText(QStringLiteral("är"));
  EXPECT_EQ(shown_of(panel), Ids{"1"});
  panel.search_line->setText(QStringLiteral("σίσ"));
  EXPECT_EQ(shown_of(panel), Ids{"2"});
}

TEST(TemplateSpace, SearchStaysAcrossAReload) {
  TemplateSpace panel;
  panel.load_templates(records({{"1", "合同"}, {"2", "保函"}}));
  panel.search_line->setText(QStringLiteral("保"));
  // The filter text stays in the search field and has to be applied to the new cards during the
  // load, with no further typing. 保 occurs in 保函二 and 担保 but not in 协议.
  panel.load_templates(records({{"3", "保函二"}, {"4", "协议"}, {"5", "担保"}}));
  EXPECT_EQ(s(panel.search_line->text()), "保");
  EXPECT_EQ(shown_of(panel), (Ids{"3", "5"}));
}

TEST(TemplateSpace, SearchScrollsTheFirstShownCardIntoView) {
  TemplateSpace panel;
  // Kept low so that thirty cards cannot fit and the scroll bar has a range.
  panel.resize(260, 300);
  panel.show();
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 30; ++i) many.emplace_back(std::to_string(i), "模板" + std::to_string(i));
  panel.load_templates(records(many));
  QApplication::processEvents();
  QScrollBar* bar = panel.scroll_area->verticalScrollBar();
  // With an empty range the value would be 0 throughout, and the checks below would pass without
  // any scrolling.
  ASSERT_GT(bar->maximum(), 0);

  bar->setValue(bar->maximum());
  panel.search_line->setText(QStringLiteral("zzz"));  // nothing matches: no scrolling
  EXPECT_EQ(bar->value(), bar->maximum());
  panel.search_line->setText(QStringLiteral("模板"));  // all match: the first card comes into view
  EXPECT_EQ(bar->value(), 0);
  bar->setValue(bar->maximum());
  // Clearing counts as a search that matches everything, so it also returns to the first card.
  panel.search_line->clear();
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(shown_of(panel).size(), 30u);
}

TEST(TemplateSpace, SearchInALongScrolledListShowsTheFirstMatch) {
  TemplateSpace panel;
  panel.resize(260, 400);
  panel.show();
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 200; ++i) many.emplace_back(std::to_string(i), "记录" + std::to_string(i));
  panel.load_templates(records(many));
  // The scroll range depends on the laid-out height of the cards, which is known only after the
  // posted layout events have run.
  settle_layout();
  QScrollBar* bar = panel.scroll_area->verticalScrollBar();
  for (const ScrollCase& c : kScrollCases) {
    SCOPED_TRACE(std::string(c.search) + " from " + std::to_string(c.start));
    // Puts the panel into the case's starting state. \"记录1\", for instance, leaves 1, 10 to 19 and
    // 100 to 199, which is 111 of the 200 cards.
    panel.search_line->setText(QString::fromUtf8(c.before));
    settle_layout();
    // Checked in each case because the starting filter changes how long the list is.
    ASSERT_GT(bar->maximum(), 0);
    // The start is a fraction of the current range: 0.6 of a maximum of 1000 would give 600.
    bar->setValue(static_cast<int>(bar->maximum() * c.start));
    settle_layout();
    panel.search_line->setText(QString::fromUtf8(c.search));
    // Hiding cards moves the others only once the layout has run. Measured before that, the first
    // match would still be at its old position.
    settle_layout();
    TemplateCard* first = nullptr;
    // The map iterates in column order, so the first card not hidden is also the topmost one.
    for (auto& [id, card] : panel.template_cards) {
      if (!card->isHidden()) {
        first = card;
        break;
      }
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(s(first->name_label->text()), c.first_match);
    EXPECT_TRUE(wholly_in_view(panel.scroll_area, first)) << "scrolled to " << bar->value() << " of " << bar->maximum();
  }
}

TEST(TemplateSpace, TitleMenuAndNewTemplateButton) {
  LibraryDialogs dialogs;
  TemplateSpace panel;
  panel.load_templates(records({{"1", "甲"}}));
  show(panel);
  QSignalSpy save(&panel, &TemplateSpace::save_as_template);

  // Presses that open nothing: right on the title, left elsewhere, on a card.
  QTest::mousePress(panel.title_label, Qt::RightButton);
  QTest::mousePress(panel.template_count_label, Qt::LeftButton);
  // Two pixels in from the bottom right corner lies within the 8-pixel layout margin, so the press
  // reaches the panel itself and none of its children.
  QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(panel.width() - 2, panel.height() - 2));
  QTest::mousePress(card_of(panel, "1"), Qt::LeftButton);
  EXPECT_TRUE(dialogs.menus.empty());

  // A left press on the title: the one-entry menu, closed without a choice.
  QTest::mousePress(panel.title_label, Qt::LeftButton);
  ASSERT_EQ(dialogs.menus.size(), 1u);
  EXPECT_EQ(dialogs.menus[0], Ids{"保存为模板"});
  EXPECT_TRUE(save.isEmpty());

  // No entry had been chosen until now, which is why the first menu closed without emitting
  // anything.
  dialogs.choose("保存为模板");
  QTest::mousePress(panel.title_label, Qt::LeftButton);
  EXPECT_EQ(save.size(), 1);
  // The menu must be gone by the time the press has returned, or each press on the title would
  // leave another one among the panel's children.
  EXPECT_TRUE(panel.findChildren<QMenu*>().isEmpty());

  // The button emits the same signal as the menu entry, directly and without a menu, so the count
  // goes from 1 to 2.
  panel.new_template_btn->click();
  EXPECT_EQ(save.size(), 2);
}

TEST(TemplateSpace, TemplateAddedIsNeverEmitted) {
  LibraryDialogs dialogs;
  dialogs.choose("保存为模板");
  TemplateSpace panel;
  show(panel);
  panel.load_templates(records({{"1", "甲"}}));
  QSignalSpy added(&panel, &TemplateSpace::template_added);
  panel.new_template_btn->click();
  QTest::mousePress(panel.title_label, Qt::LeftButton);
  QTest::mousePress(card_of(panel, "1"), Qt::LeftButton);
  EXPECT_TRUE(added.isEmpty());
}

// The owner answers every report by reloading the panel, as the main window
// does; the card that reported stays alive until its call has returned, and
// a nested event loop that runs the deletions meanwhile is survived too.
TEST(TemplateSpace, ReloadFromTheOwnersHandlers) {
  // A null `entry` marks a plain click, which opens no menu. The other rows name the entry to
  // choose in the card's menu.
  struct Case {
    const char* what;
    Qt::MouseButton button;
    const char* entry;
    bool nested_loop;
    const char* seen;  // what a later receiver read from the report
  };
  const Case cases[] = {
      {"click", Qt::LeftButton, nullptr, false, "乙"},
      {"rename", Qt::RightButton, "重命名", false, "2 新名称"},
      {"delete", Qt::RightButton, "删除模板", false, "2"},
      {"click, nested loop", Qt::LeftButton, nullptr, true, "乙"},
      {"rename, nested loop", Qt::RightButton, "重命名", true, "2 新名称"},
      {"delete, nested loop", Qt::RightButton, "删除模板", true, "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LibraryDialogs dialogs;
    if (c.entry) dialogs.choose(QString::fromUtf8(c.entry));
    dialogs.texts.push_back(QStringLiteral("新名称"));
    TemplateSpace panel;
    show(panel);
    panel.load_templates(records({{"1", "甲"}, {"2", "乙"}}));
    // Tracks the card that will emit, so that the test can see when it is destroyed without
    // touching freed memory.
    QPointer<TemplateCard> reporter = card_of(panel, "2");
    int reloads = 0;
    bool alive_after_reload = false;
    const auto reload = [&] {
      ++reloads;
      panel.load_templates(records({{"1", "甲"}, {"2", "乙"}}));  // new records, the old ones released
      // Taken before the nested loop may run the deletions, so it shows whether load_templates
      // itself destroyed the card that is still reporting.
      alive_after_reload = !reporter.isNull();
      // Stands in for a handler that opens a dialog or otherwise spins the event loop while the
      // card's press handler is still on the stack.
      if (c.nested_loop) run_deferred_deletes();
    };
    // Connected ahead of the receivers below on purpose. Qt calls slots in connection order, so
    // those run after the reload has replaced the records and cards, and the signal's arguments
    // must not depend on either.
    QObject::connect(&panel, &TemplateSpace::template_selected, reload);
    QObject::connect(&panel, &TemplateSpace::template_renamed, reload);
    QObject::connect(&panel, &TemplateSpace::template_deleted, reload);
    // A later receiver of the same report still gets sound arguments.
    std::vector<std::string> seen;
    QObject::connect(&panel, &TemplateSpace::template_selected,
                     [&](const TemplateInfo& info) { seen.push_back((*info)["name"].get<std::string>()); });
    QObject::connect(&panel, &TemplateSpace::template_renamed,
                     [&](const QString& id, const QString& name) { seen.push_back(s(id) + " " + s(name)); });
    QObject::connect(&panel, &TemplateSpace::template_deleted, [&](const QString& id) { seen.push_back(s(id)); });

    QTest::mousePress(reporter.data(), c.button);
    // Exactly one: if load_templates emitted any of these signals itself, the handler would call
    // it again and recurse.
    EXPECT_EQ(reloads, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], c.seen);
    EXPECT_TRUE(alive_after_reload);
    EXPECT_EQ(column_of(panel), (Ids{"1", "2", "|"}));
    run_deferred_deletes();
    EXPECT_TRUE(reporter.isNull());
    // The reporter is gone, yet id 2 resolves to the card built by the reload, so releasing the
    // old card must not take the new entry with it.
    EXPECT_NE(card_of(panel, "2"), nullptr);
  }
}

TEST(TemplateSpace, RecordsThatCannotBeShownAreLeftOut) {
  DiagLines diag;
  LibraryDialogs dialogs;
  TemplateSpace panel;
  show(panel);
  auto no_id = template_record("x", "无编号");
  no_id->erase("id");
  // An id must be a string. The number 17 is refused, not converted to \"17\".
  auto numeric_id = template_record("x", "数字编号");
  (*numeric_id)["id"] = 17;
  auto no_name = template_record("n", "");
  no_name->erase("name");
  auto no_count = template_record("c", "无数量");
  no_count->erase("file_count");
  const std::vector<TemplateInfo> list = {
      template_record("1", "甲"),  no_id, numeric_id, no_name, nullptr, no_count, template_record("2", "乙"),
      template_record("1", "甲二")};
  panel.load_templates(list);

  EXPECT_EQ(column_of(panel), (Ids{"1", "2", "|"}));
  // When an id occurs twice the first record keeps the card, so the name is 甲 and not 甲二.
  EXPECT_EQ(s(card_of(panel, "1")->name_label->text()), "甲");
  ASSERT_EQ(diag.lines.size(), 6u);
  for (const auto& line : diag.lines) EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(diag.lines[0].find("'id'"), std::string::npos) << diag.lines[0];
  EXPECT_NE(diag.lines[3].find("not an object"), std::string::npos) << diag.lines[3];
  EXPECT_NE(diag.lines[5].find("id 1"), std::string::npos) << diag.lines[5];
  // The count is the library's, the search runs over what is shown.
  EXPECT_EQ(s(panel.template_count_label->text()), "模板 8");
  // 甲二 would match as well, but it has no card, so only id 1 is shown.
  panel.search_line->setText(QStringLiteral("甲"));
  EXPECT_EQ(shown_of(panel), Ids{"1"});

  // Clicks still find their record.
  QSignalSpy selected(&panel, &TemplateSpace::template_selected);
  QTest::mousePress(card_of(panel, "1"), Qt::LeftButton);
  ASSERT_EQ(selected.size(), 1);
  // The later record with the same id, at index 7, must not replace the first one as what the
  // click reports.
  EXPECT_EQ(selected.at(0).at(0).value<TemplateInfo>(), list[0]);
}

}  // namespace
}  // namespace quernly
