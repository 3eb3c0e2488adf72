// The preset library panel: its widgets, loading and reloading, the search,
// the title menu and its three signals, what a card's click, delete and
// rename reach, records with one id, and records that cannot be shown.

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
#include "views/preset_card.h"
#include "views/preset_space.h"

namespace quernly {
namespace {

using namespace library_test;
using Ids = std::vector<std::string>;

// Shows the panel at a side-panel size, so that its widgets are laid out and
// a press lands where it is aimed.
void show(QWidget& panel) {
  panel.resize(240, 300);
  panel.show();
  // Runs the pending show and layout events now; without this a press could meet widgets that do
  // not have their final places yet.
  QApplication::processEvents();
}

// Takes pairs and not a map, so that a test can give two records the same id and fix their order.
std::vector<PresetInfo> presets(const std::vector<std::pair<std::string, std::string>>& id_names) {
  std::vector<PresetInfo> out;
  for (const auto& [id, name] : id_names) out.push_back(preset_record(id, name));
  return out;
}

// Walks the layout instead of preset_cards, because the map holds one card per id and would miss
// the first of two cards that share one. The stretch has no widget and is skipped.
std::vector<PresetCard*> cards_in_column(const PresetSpace& panel) {
  std::vector<PresetCard*> out;
  for (int i = 0; i < panel.content_layout->count(); ++i) {
    if (auto* card = qobject_cast<PresetCard*>(panel.content_layout->itemAt(i)->widget())) out.push_back(card);
  }
  return out;
}

// The names of the cards in the column, top to bottom, then "|" for the
// stretch when it is the last item.
Ids column_of(const PresetSpace& panel) {
  Ids out;
  for (PresetCard* card : cards_in_column(panel)) out.push_back((*card->preset_info)["name"].get<std::string>());
  // An empty layout gives -1, which the next check stops before itemAt is used. A stretch anywhere
  // but at the end adds nothing, so a misplaced one shows up as a missing "|".
  const int last = panel.content_layout->count() - 1;
  if (last >= 0 && panel.content_layout->itemAt(last)->spacerItem() != nullptr) out.push_back("|");
  return out;
}

Ids shown_of(const PresetSpace& panel) {
  Ids out;
  for (PresetCard* card : cards_in_column(panel)) {
    // isHidden tells whether the card itself was hidden, which works in a panel that is never
    // shown. isVisible would be false for every card there.
    if (!card->isHidden()) out.push_back((*card->preset_info)["name"].get<std::string>());
  }
  return out;
}

// Reads the name from the record at the time of the call, so a renamed card is found under its new
// name. With equal names the topmost card wins, and null means that no card matches.
PresetCard* card_named(const PresetSpace& panel, const std::string& name) {
  for (PresetCard* card : cards_in_column(panel)) {
    if ((*card->preset_info)["name"] == name) return card;
  }
  return nullptr;
}

TEST(PresetSpace, WidgetsAtConstruction) {
  PresetSpace panel;
  EXPECT_TRUE(panel.presets.empty());
  EXPECT_TRUE(panel.preset_cards.empty());
  auto* layout = qobject_cast<QVBoxLayout*>(panel.layout());
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->contentsMargins(), QMargins(8, 8, 8, 8));
  EXPECT_EQ(layout->spacing(), 8);
  ASSERT_EQ(layout->count(), 3);
  auto* title_row = qobject_cast<QHBoxLayout*>(layout->itemAt(0)->layout());
  ASSERT_NE(title_row, nullptr);
  EXPECT_EQ(title_row->itemAt(0)->widget(), panel.title_label);
  EXPECT_NE(title_row->itemAt(1)->spacerItem(), nullptr);
  auto* search_row = qobject_cast<QHBoxLayout*>(layout->itemAt(1)->layout());
  ASSERT_NE(search_row, nullptr);
  ASSERT_EQ(search_row->count(), 1);
  EXPECT_EQ(search_row->itemAt(0)->widget(), panel.search_edit);
  EXPECT_EQ(layout->itemAt(2)->widget(), panel.scroll_area);
  // The scroll area takes the spare height, while the title and search rows keep theirs.
  EXPECT_EQ(layout->stretch(2), 1);

  EXPECT_EQ(s(panel.title_label->text()), "预设空间");
  EXPECT_EQ(s(panel.title_label->styleSheet()), "font-weight: bold; font-size: 16px;");
  EXPECT_EQ(panel.title_label->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(s(panel.search_edit->placeholderText()), "搜索预设...");
  EXPECT_TRUE(panel.search_edit->isClearButtonEnabled());
  EXPECT_TRUE(panel.scroll_area->widgetResizable());
  EXPECT_EQ(panel.scroll_area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(panel.scroll_area->widget(), panel.content_widget);
  EXPECT_EQ(panel.content_layout->spacing(), 8);
  // The panel has no buttons; saving and creating go through the menu on the title label.
  EXPECT_TRUE(panel.findChildren<QPushButton*>().isEmpty());
  // The stretch is there before any load, and it keeps a short list of cards at the top of the
  // column.
  EXPECT_EQ(column_of(panel), Ids{"|"});
}

// A search with no cards has no first match to scroll to; it has to pass quietly and leave the bar
// at 0.
TEST(PresetSpace, EmptyListAndSearch) {
  PresetSpace panel;
  panel.load_presets({});
  panel.search_edit->setText(QStringLiteral("ab"));
  EXPECT_EQ(column_of(panel), Ids{"|"});
  EXPECT_EQ(panel.scroll_area->verticalScrollBar()->value(), 0);
}

TEST(PresetSpace, LoadAndReload) {
  PresetSpace panel;
  const auto first = presets({{"1", "甲"}, {"2", "乙"}, {"3", "丙"}});
  panel.load_presets(first);
  EXPECT_EQ(column_of(panel), (Ids{"甲", "乙", "丙", "|"}));
  EXPECT_EQ(panel.preset_cards.keys(), (Ids{"1", "2", "3"}));
  for (std::size_t i = 0; i < first.size(); ++i) {
    // Handle comparison again: the panel and its cards share the caller's records and do not copy
    // them, which is what lets a rename reach all of them.
    EXPECT_EQ(panel.presets[i], first[i]);
    EXPECT_EQ(cards_in_column(panel)[i]->preset_info, first[i]);
    EXPECT_EQ(cards_in_column(panel)[i]->parentWidget(), panel.content_widget);
  }

  // These pointers turn null when a card is destroyed, so the test can tell a hidden card from a
  // deleted one.
  std::vector<QPointer<PresetCard>> old;
  for (PresetCard* card : cards_in_column(panel)) old.emplace_back(card);
  panel.load_presets(presets({{"4", "丁"}, {"5", "戊"}}));
  EXPECT_EQ(column_of(panel), (Ids{"丁", "戊", "|"}));
  EXPECT_EQ(panel.preset_cards.keys(), (Ids{"4", "5"}));
  for (const auto& card : old) {
    // A reload must not destroy the old cards on the spot, since one of them may be the sender of
    // the click that caused it. They are hidden at once and go when the deferred deletions run.
    ASSERT_FALSE(card.isNull());
    EXPECT_TRUE(card->isHidden());
  }
  run_deferred_deletes();
  for (const auto& card : old) EXPECT_TRUE(card.isNull());
}

TEST(PresetSpace, SearchByBareName) {
  PresetSpace panel;
  auto list = presets({{"1", "AB合同"}, {"2", "xaby"}, {"3", "合同"}});
  (*list[2])["is_template"] = true;  // shown as "合同 (模板)"; the suffix is never matched
  panel.load_presets(list);
  struct Case {
    const char* text;
    Ids shown;
  };
  // Matching ignores case and finds the text anywhere in the name: "ab" finds both "AB合同" and
  // "xaby". "模板" and "(" occur only in the third card's suffix and so find nothing, and empty text
  // shows all three again.
  const Case cases[] = {
      {"ab", {"AB合同", "xaby"}},       {"合同", {"AB合同", "合同"}}, {"模板", {}}, {"(", {}},
      {"", {"AB合同", "xaby", "合同"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    panel.search_edit->setText(QString::fromUtf8(c.text));
    EXPECT_EQ(shown_of(panel), c.shown);
  }
  // A reload keeps the search.
  panel.search_edit->setText(QStringLiteral("ab"));
  panel.load_presets(presets({{"4", "abc"}, {"5", "其他"}}));
  EXPECT_EQ(shown_of(panel), Ids{"abc"});
}

TEST(PresetSpace, SearchScrollsTheFirstShownCardIntoView) {
  PresetSpace panel;
  panel.resize(240, 220);
  panel.show();
  std::vector<std::pair<std::string, std::string>> many;
  // Thirty cards of at least 28 pixels with 8 between them need at least 30 * 28 + 29 * 8 = 1072
  // pixels, far more than the panel's 220, so the bar has a range to move in.
  for (int i = 0; i < 30; ++i) many.emplace_back(std::to_string(i), "预设" + std::to_string(i));
  panel.load_presets(presets(many));
  QApplication::processEvents();
  QScrollBar* bar = panel.scroll_area->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum());
  panel.search_edit->setText(QStringLiteral("none"));
  // With no match there is no card to bring into view, so the bar stays at its end. It is compared
  // with its current maximum because hiding cards can shorten the range.
  EXPECT_EQ(bar->value(), bar->maximum());
  panel.search_edit->setText(QStringLiteral("预设"));
  // This text matches all thirty names, so the first shown card is the top one and the bar returns
  // to 0.
  EXPECT_EQ(bar->value(), 0);
}

TEST(PresetSpace, SearchInALongScrolledListShowsTheFirstMatch) {
  PresetSpace panel;
  panel.resize(240, 400);
  panel.show();
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 200; ++i) many.emplace_back(std::to_string(i), "记录" + std::to_string(i));
  panel.load_presets(presets(many));
  settle_layout();
  QScrollBar* bar = panel.scroll_area->verticalScrollBar();
  for (const ScrollCase& c : kScrollCases) {
    SCOPED_TRACE(std::string(c.search) + " from " + std::to_string(c.start));
    // The list may already be filtered when the search under test begins, so the layout has to
    // settle first; otherwise the maximum read below would belong to the previous filter.
    panel.search_edit->setText(QString::fromUtf8(c.before));
    settle_layout();
    ASSERT_GT(bar->maximum(), 0);
    // The start is a fraction of the range, so 0.5 of a maximum of 6000 would put the bar at 3000.
    bar->setValue(static_cast<int>(bar->maximum() * c.start));
    settle_layout();
    panel.search_edit->setText(QString::fromUtf8(c.search));
    // Hiding and showing cards moves the others and changes the bar's range. The view is judged
    // after that has settled, because a position that was right before the layout ran may be wrong
    // after it.
    settle_layout();
    const Ids shown = shown_of(panel);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), c.first_match);
    PresetCard* first = card_named(panel, shown.front());
    ASSERT_NE(first, nullptr);
    // Asks whether the whole card is visible and not for an exact bar value, since several
    // positions can satisfy that.
    EXPECT_TRUE(wholly_in_view(panel.scroll_area, first)) << "scrolled to " << bar->value() << " of " << bar->maximum();
  }
}

TEST(PresetSpace, TitleMenuEntriesAndTheirSignals) {
  struct Case {
    const char* entry;
    int save_preset, save_as_template, new_from_template;
  };
  // The numbers are how often each signal is expected. An entry raises its own signal once and
  // neither of the others, and the null row stands for a menu closed without a choice.
  const Case cases[] = {
      {"保存预设", 1, 0, 0},
      {"存为模板", 0, 1, 0},
      {"从模板新建", 0, 0, 1},
      {nullptr, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry ? c.entry : "closed");
    // Dialogs and panel are made anew for each row, so the one recorded menu and the signal counts
    // belong to this row alone.
    LibraryDialogs dialogs;
    if (c.entry) dialogs.choose(QString::fromUtf8(c.entry));
    PresetSpace panel;
    show(panel);
    QSignalSpy save_preset(&panel, &PresetSpace::save_preset);
    QSignalSpy save_as_template(&panel, &PresetSpace::save_as_template);
    QSignalSpy new_from_template(&panel, &PresetSpace::new_from_template);
    QTest::mousePress(panel.title_label, Qt::LeftButton);
    ASSERT_EQ(dialogs.menus.size(), 1u);
    EXPECT_EQ(dialogs.menus[0], (Ids{"保存预设", "---", "存为模板", "从模板新建"}));
    EXPECT_EQ(save_preset.size(), c.save_preset);
    EXPECT_EQ(save_as_template.size(), c.save_as_template);
    EXPECT_EQ(new_from_template.size(), c.new_from_template);
    EXPECT_TRUE(panel.findChildren<QMenu*>().isEmpty());
  }
}

TEST(PresetSpace, OtherPressesOpenNoMenu) {
  LibraryDialogs dialogs;
  PresetSpace panel;
  panel.load_presets(presets({{"1", "甲"}}));
  show(panel);
  QTest::mousePress(panel.title_label, Qt::RightButton);
  // In the 240 by 300 panel this is the point (238, 298), inside the 8 pixel margin and so over no
  // child widget.
  QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(panel.width() - 2, panel.height() - 2));
  // The card passes its presses on to its parents, so the panel may see this one too and must not
  // take it for a press on the title.
  QTest::mousePress(card_named(panel, "甲"), Qt::LeftButton);
  EXPECT_TRUE(dialogs.menus.empty());
}

TEST(PresetSpace, ClickReportsTheFirstRecordWithTheCardsId) {
  LibraryDialogs dialogs;
  PresetSpace panel;
  show(panel);
  // The third record repeats the id of the first, under another name so that the cards can be told
  // apart.
  auto list = presets({{"1", "甲"}, {"2", "乙"}, {"1", "甲二"}});
  panel.load_presets(list);
  QSignalSpy selected(&panel, &PresetSpace::preset_selected);
  QTest::mousePress(card_named(panel, "乙"), Qt::LeftButton);
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected.at(0).at(0).value<PresetInfo>(), list[1]);
  // Two records with one id: both cards stand, the map keeps the later one,
  // and either card reports the first record.
  EXPECT_EQ(column_of(panel), (Ids{"甲", "乙", "甲二", "|"}));
  EXPECT_EQ(*panel.preset_cards.find("1"), card_named(panel, "甲二"));
  // A card's click carries only its id, so the panel has to look the record up, and the first
  // match in load order wins: pressing "甲二" reports list[0], not list[2].
  QTest::mousePress(card_named(panel, "甲二"), Qt::LeftButton);
  QTest::mousePress(card_named(panel, "甲"), Qt::LeftButton);
  ASSERT_EQ(selected.size(), 3);
  EXPECT_EQ(selected.at(1).at(0).value<PresetInfo>(), list[0]);
  EXPECT_EQ(selected.at(2).at(0).value<PresetInfo>(), list[0]);
  // No selection is kept or drawn.
  EXPECT_TRUE(card_named(panel, "乙")->styleSheet().isEmpty());
}

TEST(PresetSpace, ReloadFromTheClickHandler) {
  LibraryDialogs dialogs;
  PresetSpace panel;
  show(panel);
  panel.load_presets(presets({{"1", "甲"}, {"2", "乙"}}));
  QPointer<PresetCard> reporter = card_named(panel, "乙");
  bool alive_after_reload = false;
  // Connected first, so it runs before the second handler. It replaces the list and destroys the
  // reporting card while that card's press is still being handled.
  QObject::connect(&panel, &PresetSpace::preset_selected, [&] {
    panel.load_presets(presets({{"3", "丙"}}));  // the old records are released
    alive_after_reload = !reporter.isNull();
    run_deferred_deletes();  // as a nested event loop would
  });
  std::string seen;
  // Runs after the reload has dropped the panel's hold on the old records. The signal's argument
  // must keep the record alive, or reading the name here would touch released memory.
  QObject::connect(&panel, &PresetSpace::preset_selected,
                   [&](const PresetInfo& info) { seen = (*info)["name"].get<std::string>(); });
  QTest::mousePress(reporter.data(), Qt::LeftButton);
  // The reload itself leaves the reporter alive, and only the deferred deletions end it. Deleting
  // it inside load_presets would pull it away from under its own signal.
  EXPECT_TRUE(alive_after_reload);
  EXPECT_TRUE(reporter.isNull());
  EXPECT_EQ(seen, "乙");
  EXPECT_EQ(column_of(panel), (Ids{"丙", "|"}));
}

TEST(PresetSpace, RecordsWithOneIdAreSearchedAndReleasedEach) {
  PresetSpace panel;
  panel.load_presets(presets({{"1", "合同"}, {"1", "保函"}}));
  // The map knows just the second card for id "1". Hiding the first therefore requires the search
  // to go over the cards themselves, and the reload below has to release both in the same way.
  panel.search_edit->setText(QStringLiteral("保函"));
  EXPECT_EQ(shown_of(panel), Ids{"保函"});
  std::vector<QPointer<PresetCard>> old;
  for (PresetCard* card : cards_in_column(panel)) old.emplace_back(card);
  panel.load_presets({});
  run_deferred_deletes();
  for (const auto& card : old) EXPECT_TRUE(card.isNull());
  EXPECT_EQ(column_of(panel), Ids{"|"});
}

TEST(PresetSpace, DeleteAsksAndChangesNothing) {
  // Both answers are run against the same expectations: Yes, like No, leaves the column, the
  // records and the map as they were, and no signal of selection follows.
  for (const auto answer : {QMessageBox::Yes, QMessageBox::No}) {
    SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
    LibraryDialogs dialogs;
    dialogs.choose("删除预设");
    dialogs.answers.push_back(answer);
    PresetSpace panel;
    show(panel);
    panel.load_presets(presets({{"1", "甲"}, {"2", "乙"}}));
    QSignalSpy selected(&panel, &PresetSpace::preset_selected);
    QTest::mousePress(card_named(panel, "乙"), Qt::RightButton);
    const auto asked = dialogs.of_kind("question");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(s(asked[0].title), "确认删除");
    EXPECT_EQ(s(asked[0].text), "确定要删除这个预设吗？");
    // The question belongs to the panel and not to the card whose menu was used.
    EXPECT_EQ(dialogs.parents.back(), &panel);
    EXPECT_EQ(column_of(panel), (Ids{"甲", "乙", "|"}));
    EXPECT_EQ(panel.presets.size(), 2u);
    EXPECT_EQ(panel.preset_cards.size(), 2u);
    EXPECT_TRUE(selected.isEmpty());
  }
}

TEST(PresetSpace, RenameReachesTheListedRecordAndEmitsNothing) {
  LibraryDialogs dialogs;
  dialogs.choose("重命名");
  dialogs.texts.push_back(QStringLiteral("Zeta"));
  PresetSpace panel;
  show(panel);
  const auto list = presets({{"1", "甲"}, {"2", "乙"}});
  panel.load_presets(list);
  QSignalSpy selected(&panel, &PresetSpace::preset_selected);
  QSignalSpy save_preset(&panel, &PresetSpace::save_preset);
  QSignalSpy save_as_template(&panel, &PresetSpace::save_as_template);
  QSignalSpy new_from_template(&panel, &PresetSpace::new_from_template);
  QTest::mousePress(card_named(panel, "乙"), Qt::RightButton);
  // One record is seen through two handles, the panel's and the caller's, and the card's rename
  // shows in both without a reload.
  EXPECT_EQ((*panel.presets[1])["name"], "Zeta");
  EXPECT_EQ((*list[1])["name"], "Zeta");
  // The search has to use the name as it is now: a name remembered from loading would still be "乙"
  // and find nothing. Lower case also shows that case is ignored after a rename.
  panel.search_edit->setText(QStringLiteral("zeta"));
  EXPECT_EQ(shown_of(panel), Ids{"Zeta"});
  // The panel raises none of its own signals for a rename, so an owner learns of it only from the
  // shared record.
  EXPECT_TRUE(selected.isEmpty());
  EXPECT_TRUE(save_preset.isEmpty());
  EXPECT_TRUE(save_as_template.isEmpty());
  EXPECT_TRUE(new_from_template.isEmpty());
}

TEST(PresetSpace, RecordsThatCannotBeShownAreLeftOut) {
  DiagLines diag;
  PresetSpace panel;
  auto no_name = preset_record("2", "");
  no_name->erase("name");
  auto no_id = preset_record("3", "无编号");
  no_id->erase("id");
  // Set before the load, so the filter has to be applied by the rebuild and not by a change of the
  // text.
  panel.search_edit->setText(QStringLiteral("甲"));
  panel.load_presets(
      {preset_record("1", "甲"), no_name, no_id, nullptr, preset_record("4", "甲二"), preset_record("5", "乙")});
  // The column counts hidden cards too, so "乙" is listed here although the search hides it. The
  // refused records stand between good ones, which shows that a refusal does not end the loop.
  EXPECT_EQ(column_of(panel), (Ids{"甲", "甲二", "乙", "|"}));
  EXPECT_EQ(panel.preset_cards.keys(), (Ids{"1", "4", "5"}));
  // One line for each refused record, in load order: the missing name, the missing id, then the
  // null handle.
  ASSERT_EQ(diag.lines.size(), 3u);
  EXPECT_NE(diag.lines[0].find("'name'"), std::string::npos) << diag.lines[0];
  EXPECT_NE(diag.lines[1].find("'id'"), std::string::npos) << diag.lines[1];
  // The rebuild went on to the end and applied the search.
  EXPECT_EQ(shown_of(panel), (Ids{"甲", "甲二"}));
}

}  // namespace
}  // namespace quernly
