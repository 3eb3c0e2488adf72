// The field zone: its column of cards, positions, insert index, and what it
// takes from a drag.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

#include "test_field_support.h"

namespace quernly {
namespace {

using field_test::centre_y;
using field_test::list;
using field_test::s;
using Strings = std::vector<std::string>;

// Returns a card without a parent, so the caller owns it until add_field_card puts it into a zone.
// After that the zone disposes of it, which is why no test deletes a card itself.
FieldCard* card(const char* marker, FieldType type = FieldType::REQUIRED) {
  return new FieldCard(QString::fromUtf8(marker), 1, type);
}

// Each test gets a fresh zone. TearDown runs before the zone member is destroyed, so cards that a
// test removed, which wait in deleteLater, are gone by the time the test ends.
class FieldZoneTest : public ::testing::Test {
 protected:
  void TearDown() override { field_test::flush_deletions(); }
  FieldZone zone{FieldType::SYSTEM_AUTO, QStringLiteral("映射字段"), QStringLiteral("autoGroup")};
};

TEST_F(FieldZoneTest, NewZone) {
  EXPECT_EQ(zone.zone_type, FieldType::SYSTEM_AUTO);
  EXPECT_EQ(s(zone.title), "映射字段");
  EXPECT_EQ(s(zone.groupbox_id), "autoGroup");
  EXPECT_EQ(s(zone.title_label->text()), "映射字段");
  EXPECT_EQ(s(zone.title_label->styleSheet()), "font-weight: bold; font-size: 16px;");
  EXPECT_TRUE(zone.acceptDrops());
  auto* scroll = zone.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  // Neither the scroll area nor the column accepts drops, so a drag over them is offered to the
  // zone instead, and the zone is the one place that decides.
  EXPECT_FALSE(scroll->acceptDrops());
  EXPECT_FALSE(zone.content_widget->acceptDrops());
  EXPECT_EQ(scroll->widget(), zone.content_widget);
  EXPECT_TRUE(scroll->widgetResizable());
  EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(zone.content_layout->spacing(), 8);

  EXPECT_TRUE(zone.field_cards.empty());
  // The one item is the stretch below the cards, so the layout always counts one more than there
  // are cards.
  EXPECT_EQ(zone.content_layout->count(), 1);
  EXPECT_TRUE(zone.get_field_order().isEmpty());
  EXPECT_EQ(zone.get_card_index(QStringLiteral("甲")), -1);
  // With no cards each position gives index 0, whether above the column, inside it or far below
  // it.
  for (const QPoint p : {QPoint(0, 0), QPoint(10, -50), QPoint(100, 5000)}) EXPECT_EQ(zone.get_insert_index(p), 0);
  EXPECT_EQ(zone.get_card_at_position(QPoint(5, 5)), (std::pair<FieldCard*, int>(nullptr, -1)));
  QSignalSpy order(&zone, &FieldZone::field_order_changed);
  // Clearing an empty zone emits nothing: the signal goes with cards that leave, not with the
  // call.
  zone.clear_fields();
  EXPECT_EQ(order.count(), 0);
}

TEST_F(FieldZoneTest, AddAndRemoveCards) {
  QSignalSpy order(&zone, &FieldZone::field_order_changed);
  zone.add_field_card(card("a"));
  zone.add_field_card(card("b"));
  EXPECT_EQ(order.count(), 2);
  EXPECT_EQ(zone.get_card_index(QStringLiteral("b")), 1);
  // Items 0 and 1 are the two cards. Item 2 is a spacer, and a layout item that holds no widget
  // returns null here.
  EXPECT_EQ(zone.content_layout->itemAt(2)->widget(), nullptr);  // the closing stretch stays last
  zone.add_field_card(card("top"), 0);
  zone.add_field_card(card("far"), 99);  // past the end: below every card
  EXPECT_EQ(list(zone.get_field_order()), (Strings{"top", "a", "b", "far"}));
  EXPECT_EQ(order.count(), 4);
  // The map keeps the order in which cards were added, while get_field_order follows the column
  // from top to bottom. The two differ as soon as a card is inserted at an index.
  EXPECT_EQ(zone.field_cards.keys(), (Strings{"a", "b", "top", "far"}));

  // A QPointer turns null when its object is destroyed, so it can be asked about the card after
  // the removal, where a plain pointer would dangle.
  QPointer<FieldCard> a = *zone.field_cards.find("a");
  zone.remove_field_card(QStringLiteral("unknown"));
  EXPECT_EQ(order.count(), 4);
  zone.remove_field_card(QStringLiteral("a"));
  EXPECT_EQ(order.count(), 5);
  EXPECT_EQ(list(zone.get_field_order()), (Strings{"top", "b", "far"}));
  EXPECT_EQ(zone.get_card_index(QStringLiteral("a")), -1);
  ASSERT_FALSE(a.isNull());  // deleted later, never at once
  // The removed card is hidden at once, because it still exists until the event loop deletes it.
  EXPECT_TRUE(a->isHidden());
  field_test::flush_deletions();
  EXPECT_TRUE(a.isNull());

  zone.clear_fields();
  // Clearing emits once per card: 5 signals so far and the 3 remaining cards make 8.
  EXPECT_EQ(order.count(), 8);
  EXPECT_EQ(zone.content_layout->count(), 1);
  EXPECT_TRUE(zone.field_cards.empty());
}

TEST_F(FieldZoneTest, SecondCardOfAMarkerReplacesTheFirst) {
  zone.add_field_card(card("a"));
  QPointer<FieldCard> first = *zone.field_cards.find("a");
  auto* second = card("a");
  zone.add_field_card(second);
  EXPECT_EQ(zone.field_cards.size(), 1u);
  EXPECT_EQ(*zone.field_cards.find("a"), second);
  // One card and the stretch: the replaced card has left the layout before its deletion is carried
  // out.
  EXPECT_EQ(zone.content_layout->count(), 2);
  field_test::flush_deletions();
  EXPECT_TRUE(first.isNull());
}

// Positions here are in the coordinates of the card column, not of the zone. The insert index is
// the number of cards whose centre lies at or above the point, so the step from 0 to 1 falls
// exactly on the centre of a, and 5000, below all three cards, gives 3.
TEST_F(FieldZoneTest, InsertIndexAndCardAtPosition) {
  for (const char* m : {"a", "b", "c"}) zone.add_field_card(card(m));
  field_test::show_at(zone, QSize(320, 800));
  FieldCard* a = *zone.field_cards.find("a");
  FieldCard* b = *zone.field_cards.find("b");
  FieldCard* c = *zone.field_cards.find("c");
  ASSERT_EQ(b->y() - a->y(), 148);  // 140 high, 8 apart
  struct Case {
    int y;
    int index;
  };
  for (const Case k : {Case{a->y(), 0}, Case{centre_y(a) - 1, 0}, Case{centre_y(a), 1}, Case{centre_y(b) - 1, 1},
                       Case{centre_y(b), 2}, Case{centre_y(c) + 1, 3}, Case{5000, 3}}) {
    EXPECT_EQ(zone.get_insert_index(QPoint(20, k.y)), k.index) << k.y;
  }
  EXPECT_EQ(zone.get_card_at_position(QPoint(20, centre_y(b))), (std::pair<FieldCard*, int>(b, 1)));
  // QRect::bottom() is the last row inside the card, so the gap covers bottom + 1 to bottom + 8.
  const int gap = a->geometry().bottom() + 4;  // inside the 8-pixel gap
  EXPECT_EQ(zone.get_card_at_position(QPoint(20, gap)), (std::pair<FieldCard*, int>(nullptr, -1)));
}

TEST(FieldZoneMetaType, FieldTypeTravelsThroughQueuedConnections) {
  FieldZone zone(FieldType::REQUIRED, QStringLiteral("基础字段"), QStringLiteral("requiredGroup"));
  EXPECT_TRUE(QMetaType::fromName("quernly::FieldType").isValid());
  std::vector<FieldType> got;
  // A queued connection copies the arguments into an event, which works only if Qt knows FieldType
  // as a meta type. The slot therefore runs in processEvents and not during the emit.
  QObject::connect(
      &zone, &FieldZone::field_dropped, &zone, [&](const QString&, FieldType t, int) { got.push_back(t); },
      Qt::QueuedConnection);
  emit zone.field_dropped(QStringLiteral("a"), FieldType::OPTIONAL, 0);
  EXPECT_TRUE(got.empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(got, std::vector<FieldType>{FieldType::OPTIONAL});
}

// ---- Drops -------------------------------------------------------------------

class FieldZoneDrops : public FieldZoneTest {
 protected:
  // The cards get their final geometry only once the zone is shown and events are processed, and
  // the drop positions below are computed from that geometry.
  void SetUp() override {
    for (const char* m : {"a", "b", "c"}) zone.add_field_card(card(m));
    field_test::show_at(zone, QSize(320, 700));
  }
  // The marker must be in the zone, since the result of find is dereferenced without a check.
  FieldCard* at(const char* m) { return *zone.field_cards.find(m); }
  QSignalSpy dropped{&zone, &FieldZone::field_dropped};
};

TEST_F(FieldZoneDrops, ReportsMarkerZoneTypeAndPosition) {
  QMimeData mime;
  mime.setText(QStringLiteral(" b "));
  // Three pixels below the centre of b, the second card, so the drop counts as after it and the
  // reported index is 2.
  const QPoint p = field_test::zone_point(&zone, QPoint(30, field_test::centre_y(at("b")) + 3));
  const auto r = field_test::enter_and_drop(&zone, p, &mime, Qt::CopyAction);
  EXPECT_TRUE(r.dropped);
  ASSERT_EQ(dropped.count(), 1);
  EXPECT_EQ(s(dropped.at(0).at(0).toString()), " b ");  // taken as it is
  // The type reported is the zone's: the cards in it were made as REQUIRED.
  EXPECT_EQ(dropped.at(0).at(1).value<FieldType>(), FieldType::SYSTEM_AUTO);
  EXPECT_EQ(dropped.at(0).at(2).toInt(), 2);
  // The zone itself moves nothing.
  EXPECT_EQ(list(zone.get_field_order()), (Strings{"a", "b", "c"}));
}

TEST_F(FieldZoneDrops, TitleRowGivesZero) {
  QMimeData mime;
  mime.setText(QStringLiteral("c"));
  // The title lies above the column, so the point maps to a negative y there and gives the first
  // place.
  field_test::enter_and_drop(&zone, zone.title_label->geometry().center(), &mime, Qt::CopyAction);
  ASSERT_EQ(dropped.count(), 1);
  EXPECT_EQ(dropped.at(0).at(2).toInt(), 0);
}

// Six cards of 140 pixels, 8 apart, take 880 pixels in a zone 300 high, so the column can scroll.
// The centre of d lies about 514 pixels down the column, yet the pointer is inside the zone. Index
// 4, just after the fourth card, comes out only if the scroll offset is counted in.
TEST_F(FieldZoneDrops, ScrolledColumnFollowsTheCardsUnderThePointer) {
  for (const char* m : {"d", "e", "f"}) zone.add_field_card(card(m));
  zone.resize(320, 300);
  QApplication::processEvents();
  auto* bar = zone.findChild<QScrollArea*>()->verticalScrollBar();
  bar->setValue(400);
  QApplication::processEvents();
  ASSERT_LT(zone.content_widget->y(), 0);
  QMimeData mime;
  mime.setText(QStringLiteral("a"));
  const QPoint p = field_test::zone_point(&zone, QPoint(30, field_test::centre_y(at("d")) + 2));
  ASSERT_TRUE(zone.rect().contains(p));
  field_test::enter_and_drop(&zone, p, &mime, Qt::CopyAction);
  ASSERT_EQ(dropped.count(), 1);
  EXPECT_EQ(dropped.at(0).at(2).toInt(), 4);
}

TEST_F(FieldZoneDrops, WhatTheZoneTakes) {
  // Outside text is taken as a copy, never as a move: accepting a move would
  // make the other program delete its text.
  struct Case {
    const char* name;
    bool text;
    Qt::DropActions possible;
    Qt::KeyboardModifiers modifiers;
    bool taken;
    Qt::DropAction action;
  };
  // Shift makes Qt propose a move when both actions are possible, so the first row shows that the
  // zone picks the copy itself instead of accepting the proposal.
  const Case cases[] = {
      {"copy or move, move proposed", true, Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, true, Qt::CopyAction},
      {"copy only", true, Qt::CopyAction, Qt::NoModifier, true, Qt::CopyAction},
      {"move only", true, Qt::MoveAction, Qt::NoModifier, false, Qt::IgnoreAction},
      {"no text", false, Qt::CopyAction | Qt::MoveAction, Qt::NoModifier, false, Qt::IgnoreAction},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dropped.clear();
    QMimeData mime;
    if (c.text) {
      mime.setText(QStringLiteral("外部"));
    } else {
      mime.setData(QStringLiteral("application/octet-stream"), QByteArray("x"));
    }
    const auto r = field_test::enter_and_drop(&zone, QPoint(30, 100), &mime, c.possible, c.modifiers);
    EXPECT_EQ(r.entered, c.taken);
    EXPECT_EQ(r.dropped, c.taken);
    // A refused drag-enter ends the exchange before a drop is sent, so only the rows that are
    // taken have an action to compare.
    if (c.taken) {
      EXPECT_EQ(r.action, c.action);
    }
    EXPECT_EQ(dropped.count(), c.taken ? 1 : 0);
  }
}

TEST_F(FieldZoneDrops, ACardsDragIsTakenAsAMove) {
  field_test::DragScript script;
  field_test::DropResult result;
  // The runner calls this from inside the mouse move, while the drag and its data exist, so the
  // drop has to happen here and only its result is kept. Outside text offered as a move is
  // refused, but the same offer from a card's own drag is taken.
  script.on_drag = [&](QDrag& drag) {
    result = field_test::enter_and_drop(&zone, field_test::zone_point(&zone, QPoint(30, 5)), drag.mimeData(),
                                        Qt::MoveAction);
  };
  // The move of 20 pixels is longer than Qt's default start distance for a drag.
  field_test::press_and_move(at("c"), QPoint(20, 20), QPoint(20, 40));
  ASSERT_EQ(script.seen.size(), 1u);
  EXPECT_TRUE(result.dropped);
  EXPECT_EQ(result.action, Qt::MoveAction);
  ASSERT_EQ(dropped.count(), 1);
  EXPECT_EQ(s(dropped.at(0).at(0).toString()), "c");
  EXPECT_EQ(dropped.at(0).at(2).toInt(), 0);
}

TEST_F(FieldZoneDrops, DropsOverChildWidgets) {
  FieldCard* b = at("b");
  const QPoint in_input = b->value_input->rect().center();

  // An editable input takes outside text itself; the zone hears nothing.
  QMimeData outside;
  outside.setText(QStringLiteral("外部"));
  // The event goes to the input first. A drag-enter that a widget does not accept is offered to
  // its parents that accept drops, which is how the later drops in this test reach the zone.
  auto r = field_test::enter_and_drop(b->value_input, in_input, &outside, Qt::CopyAction);
  EXPECT_TRUE(r.dropped);
  EXPECT_EQ(s(b->get_value()), "外部");
  EXPECT_EQ(dropped.count(), 0);

  // A read-only input passes it on to the zone.
  b->value_input->setReadOnly(true);
  r = field_test::enter_and_drop(b->value_input, in_input, &outside, Qt::CopyAction);
  EXPECT_TRUE(r.dropped);
  EXPECT_EQ(dropped.count(), 1);
  // The input must be editable again, or the next case would pass merely because a read-only input
  // refuses drops.
  b->value_input->setReadOnly(false);

  // A card's drag over an editable input reaches the zone and leaves the
  // input alone.
  dropped.clear();
  field_test::DragScript script;
  script.on_drag = [&](QDrag& drag) {
    r = field_test::enter_and_drop(b->value_input, in_input, drag.mimeData(), Qt::MoveAction);
  };
  field_test::press_and_move(at("a"), QPoint(20, 20), QPoint(20, 40));
  EXPECT_TRUE(r.dropped);
  EXPECT_EQ(r.action, Qt::MoveAction);
  EXPECT_EQ(s(b->get_value()), "外部");
  ASSERT_EQ(dropped.count(), 1);
  EXPECT_EQ(s(dropped.at(0).at(0).toString()), "a");
  const int input_y = b->value_input->mapTo(zone.content_widget, in_input).y();
  // Where the input sits within its card depends on the layout, so the expected index is worked
  // out from its position: 1 above the centre of b, 2 at or below it.
  EXPECT_EQ(dropped.at(0).at(2).toInt(), input_y < centre_y(b) ? 1 : 2);

  // Over a label the zone receives the drop.
  dropped.clear();
  QLabel* title = b->findChild<QLabel*>(QStringLiteral("cardTitle"));
  r = field_test::enter_and_drop(title, title->rect().center(), &outside, Qt::CopyAction);
  EXPECT_TRUE(r.dropped);
  ASSERT_EQ(dropped.count(), 1);
  // The title is in the upper half of b, so the drop goes before b, at index 1.
  EXPECT_EQ(dropped.at(0).at(2).toInt(), 1);
}

}  // namespace
}  // namespace quernly
