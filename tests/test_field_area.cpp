// The field area: loading cards in order, values and field data, the shared
// mappings map, drops that reorder or re-type cards, moves between zones, and
// the Tab order that follows the cards as shown.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_field_support.h"

namespace quernly {
namespace {

using namespace field_test::names;
using FT = FieldType;

// Numbers the markers from 1 in list order, so three markers get the counts 1, 2 and 3. Tests use
// this to see that a card took the entry of its own marker.
MarkerInfo info_of(const std::vector<std::pair<std::string, std::vector<std::string>>>& markers) {
  MarkerInfo info;
  int n = 1;
  for (const auto& [m, files] : markers) info[m] = MarkerInfoEntry{n++, files};
  return info;
}

// Gives each marker the count 1. The order of the list matters: without stored orders the cards
// are created in it, which the zone and Tab order tests rely on.
MarkerCounts counts_of(const Strings& markers) {
  MarkerCounts counts;
  for (const auto& m : markers) counts[m] = 1;
  return counts;
}

MarkerCategories categories_of(const std::vector<std::pair<std::string, FieldType>>& items) {
  MarkerCategories c;
  for (const auto& [m, t] : items) c[m] = t;
  return c;
}

QString q(const char* text) { return QString::fromUtf8(text); }

// gtest builds a new fixture for each test, so each starts with an empty area. The helpers turn a
// zone and an insert index into real drag and drop events, so the tests go through the same
// handlers as a user's drag.
class FieldAreaTest : public ::testing::Test {
 protected:
  // Drop points are computed from where the cards lie, so the area has to be on screen with a size
  // before a test body runs.
  void SetUp() override { field_test::show_at(area, QSize(900, 1400)); }
  // Cards that were replaced wait for a deferred deletion. It runs here, while the area is still
  // alive, as members are destroyed only after TearDown.
  void TearDown() override { field_test::flush_deletions(); }

  // Null when the marker has no card. A load, a move or a drop that changes the type replaces the
  // card object, so tests call this again afterwards instead of keeping the pointer.
  FieldCard* card(const char* m) {
    FieldCard** c = area.field_cards.find(m);
    return c ? *c : nullptr;
  }
  Strings required_order() { return list(area.required_zone->get_field_order()); }
  Strings auto_order() { return list(area.auto_zone->get_field_order()); }
  // Lets pending layout requests run; until then the cards may still report their old positions.
  void relayout() { QApplication::processEvents(); }

  // A point of `zone` (zone coordinates) whose insert index is `index`.
  QPoint point_for_index(FieldZone* zone, int index) {
    // Positions are read below, so an earlier drop or move has to be laid out first.
    relayout();
    const auto order = zone->get_field_order();
    if (order.isEmpty()) return field_test::zone_point(zone, QPoint(30, 5));
    // The index counts the cards whose centre lies above the point. With a, b, c shown, index 1 is
    // one pixel above the centre of b, and index 3, past the last card, is one pixel below the
    // centre of c.
    if (index < order.size()) {
      FieldCard* c = *zone->field_cards.find(order[index].toStdString());
      return field_test::zone_point(zone, QPoint(30, field_test::centre_y(c) - 1));
    }
    FieldCard* last = *zone->field_cards.find(order.last().toStdString());
    return field_test::zone_point(zone, QPoint(30, field_test::centre_y(last) + 1));
  }

  // Drops the text `marker` on `zone` at insert index `index`, as text from
  // another program would arrive.
  void drop_text(const char* marker, FieldZone* zone, int index) {
    QMimeData mime;
    mime.setText(q(marker));
    // The zone is expected to take the drop even if the text names no card; whether anything
    // changes is decided after that.
    const auto r = field_test::enter_and_drop(zone, point_for_index(zone, index), &mime, Qt::CopyAction);
    EXPECT_TRUE(r.dropped);
  }

  // Drags the card of `marker` with the mouse and drops it on `zone` at
  // insert index `index`.
  void drag_card(const char* marker, FieldZone* zone, int index) {
    field_test::DragScript script;
    // Computed before the drag starts, with the dragged card still in its place. The index
    // therefore counts that card too: in a, b, c, moving a to the end takes index 3, not 2.
    const QPoint target = point_for_index(zone, index);
    script.on_drag = [&](QDrag& drag) {
      const auto r = field_test::enter_and_drop(zone, target, drag.mimeData(), Qt::MoveAction);
      EXPECT_TRUE(r.dropped);
      EXPECT_EQ(r.action, Qt::MoveAction);
    };
    field_test::press_and_move(card(marker), QPoint(20, 20), QPoint(20, 40));
    // Exactly one drag must have started. Without this check a press that never became a drag
    // would skip on_drag and the expectations inside it.
    EXPECT_EQ(script.seen.size(), 1u);
    relayout();
  }

  FieldArea area;
};

// ---- Construction and loading ---------------------------------------------------

TEST_F(FieldAreaTest, NewAreaShowsTwoEmptyZonesSideBySide) {
  auto* layout = qobject_cast<QHBoxLayout*>(area.layout());
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->spacing(), 12);
  ASSERT_EQ(layout->count(), 2);
  EXPECT_EQ(layout->itemAt(0)->widget(), area.required_zone);
  EXPECT_EQ(layout->itemAt(1)->widget(), area.auto_zone);
  EXPECT_EQ(layout->stretch(0), 1);
  EXPECT_EQ(layout->stretch(1), 1);
  EXPECT_EQ(area.required_zone->zone_type, FT::REQUIRED);
  EXPECT_EQ(s(area.required_zone->title), "基础字段");
  EXPECT_EQ(s(area.required_zone->groupbox_id), "requiredGroup");
  EXPECT_EQ(area.auto_zone->zone_type, FT::SYSTEM_AUTO);
  EXPECT_EQ(s(area.auto_zone->title), "映射字段");
  EXPECT_EQ(s(area.auto_zone->groupbox_id), "autoGroup");
  EXPECT_TRUE(area.field_cards.empty());
  EXPECT_TRUE(area.marker_info.empty());
  EXPECT_TRUE(area.marker_counts.empty());
  EXPECT_TRUE(area.marker_categories.empty());
  EXPECT_TRUE(area.original_categories.empty());
  // The mappings pointer is set from the start, to an empty map, so readers need no null check.
  ASSERT_NE(area.field_mappings, nullptr);
  EXPECT_EQ(area.field_mappings->dump(), "{}");
  EXPECT_EQ(area.field_orders.dump(), "{}");
  EXPECT_TRUE(area.template_name.isEmpty());
  // get_field_orders reads the zones as shown and lists both groups even when they are empty,
  // while field_orders above holds only what was handed in, here nothing.
  EXPECT_EQ(area.get_field_orders().dump(), R"({"requiredGroup":[],"autoGroup":[]})");
}

TEST_F(FieldAreaTest, LoadBuildsOneCardPerMarkerInTheZoneOfItsCategory) {
  // The third marker has no files, and the counts become 1, 2 and 3 by position.
  const MarkerInfo info = info_of({{"甲方", {"a.docx", "b.docx"}}, {"签订日期", {"a.docx"}}, {"金额", {}}});
  // Stands in for the main window, which saves the order on every change:
  // one change per load, reported once every card is in place.
  std::vector<Strings> seen;
  QObject::connect(&area, &FieldArea::field_order_changed, &area, [&] { seen.push_back(area.field_cards.keys()); });
  QSignalSpy order(&area, &FieldArea::field_order_changed);
  area.load_fields(info, std::nullopt, q("合同"));
  EXPECT_EQ(order.count(), 1);
  EXPECT_EQ(seen, (std::vector<Strings>{{"甲方", "签订日期", "金额"}}));
  EXPECT_EQ(area.field_cards.keys(), (Strings{"甲方", "签订日期", "金额"}));
  // No categories were given, so the area derives them from the markers: 签订日期 goes to the
  // mapped-fields zone, the other two to the basic one.
  EXPECT_EQ(required_order(), (Strings{"甲方", "金额"}));
  EXPECT_EQ(auto_order(), (Strings{"签订日期"}));
  EXPECT_EQ(area.marker_info, info);
  EXPECT_EQ(area.marker_counts, (MarkerCounts{{"甲方", 1}, {"签订日期", 2}, {"金额", 3}}));
  EXPECT_EQ(area.get_marker_categories(),
            categories_of({{"甲方", FT::REQUIRED}, {"签订日期", FT::SYSTEM_AUTO}, {"金额", FT::REQUIRED}}));
  // Both maps are equal right after a load. Later moves change marker_categories only, and
  // original_categories stays as the record of where a card came from.
  EXPECT_EQ(area.original_categories, area.marker_categories);
  EXPECT_EQ(card("甲方")->marker_files, (QStringList{"a.docx", "b.docx"}));
  EXPECT_EQ(card("签订日期")->count, 2);
  EXPECT_EQ(card("签订日期")->field_type, FT::SYSTEM_AUTO);
  EXPECT_EQ(s(card("金额")->get_template_name()), "合同");
  EXPECT_EQ(s(card("金额")->template_source_label->text()), "合同");
  // The columns are shown again after the load, with every card laid out.
  relayout();
  for (FieldZone* zone : {area.required_zone, area.auto_zone}) {
    EXPECT_TRUE(zone->content_widget->isVisible());
    for (const auto& [marker, c] : zone->field_cards) {
      EXPECT_TRUE(c->isVisible()) << marker;
      EXPECT_EQ(c->height(), 140) << marker;
      // A card fills its column: the content width less the left and right layout margins.
      EXPECT_EQ(c->width(), zone->content_widget->contentsRect().width() -
                                zone->content_layout->contentsMargins().left() -
                                zone->content_layout->contentsMargins().right())
          << marker;
    }
  }

  // A second load removes every card first: three out, one in, one change.
  order.clear();
  // A QPointer turns null once its widget is deleted, so it can tell a deleted card from one that
  // was merely taken out of the map.
  QPointer<FieldCard> old = card("甲方");
  area.load_fields(counts_of({"乙方"}));
  EXPECT_EQ(order.count(), 1);
  EXPECT_EQ(area.field_cards.keys(), (Strings{"乙方"}));
  field_test::flush_deletions();
  EXPECT_TRUE(old.isNull());

  // An empty load leaves nothing.
  order.clear();
  area.load_fields(MarkerCounts{});
  EXPECT_EQ(order.count(), 1);
  EXPECT_TRUE(area.field_cards.empty());
  EXPECT_TRUE(area.marker_counts.empty());
  EXPECT_TRUE(area.marker_info.empty());
  EXPECT_TRUE(area.marker_categories.empty());
  // The one item left is the widgetless one that ends the layout; cards are inserted before it.
  EXPECT_EQ(area.required_zone->content_layout->count(), 1);
}

TEST_F(FieldAreaTest, CountsShapeGivesEmptyFileLists) {
  // The number of each marker is kept as its count, and the entry gets an empty file list, so both
  // load shapes end up in the same marker_info.
  area.load_fields(MarkerCounts{{"a", 2}, {"b", 1}});
  EXPECT_EQ(area.marker_info, (MarkerInfo{{"a", MarkerInfoEntry{2, {}}}, {"b", MarkerInfoEntry{1, {}}}}));
  EXPECT_EQ(area.marker_counts, (MarkerCounts{{"a", 2}, {"b", 1}}));
  EXPECT_TRUE(card("a")->marker_files.isEmpty());
  EXPECT_EQ(card("a")->count, 2);
}

TEST_F(FieldAreaTest, CategoriesGivenEmptyOrPartial) {
  // An empty map classifies like none.
  area.load_fields(counts_of({"编号", "名称"}), MarkerCategories{});
  EXPECT_EQ(area.marker_categories, categories_of({{"编号", FT::SYSTEM_AUTO}, {"名称", FT::REQUIRED}}));
  EXPECT_EQ(area.original_categories, area.marker_categories);

  // A marker the categories do not name takes the default of the pass that
  // creates its card and stays without a category.
  const Json orders = Json::parse(R"({"autoGroup": ["c"]})");
  // a is OPTIONAL and sits in the basic zone. c is named in autoGroup, so the pass over that list
  // makes it SYSTEM_AUTO. b is in neither list and gets REQUIRED from the pass over the rest. Only
  // a is left in marker_categories.
  area.load_fields(counts_of({"a", "b", "c"}), categories_of({{"a", FT::OPTIONAL}}), QString(), orders);
  EXPECT_EQ(card("a")->field_type, FT::OPTIONAL);
  EXPECT_EQ(card("b")->field_type, FT::REQUIRED);
  EXPECT_EQ(card("c")->field_type, FT::SYSTEM_AUTO);
  EXPECT_EQ(area.marker_categories.keys(), (Strings{"a"}));
  EXPECT_EQ(required_order(), (Strings{"a", "b"}));
  EXPECT_EQ(auto_order(), (Strings{"c"}));
}

TEST_F(FieldAreaTest, FieldOrdersDecideCreationOrder) {
  // Creation runs through requiredGroup, then autoGroup, then the remaining markers. Here b comes
  // first, gone has no marker and is skipped, a follows, and the second b already has a card. From
  // the auto list only c is new, and d comes last. The lists decide order, not zone: all four
  // classify as REQUIRED, so all four land in the basic zone.
  const Json orders = Json::parse(R"({"requiredGroup": ["b", "gone", "a", "b"], "autoGroup": ["c", "a"]})");
  area.load_fields(counts_of({"a", "b", "c", "d"}), std::nullopt, QString(), orders);
  EXPECT_EQ(area.field_cards.keys(), (Strings{"b", "a", "c", "d"}));
  EXPECT_EQ(area.field_orders, orders);
  EXPECT_EQ(area.get_field_orders().dump(), R"({"requiredGroup":["b","a","c","d"],"autoGroup":[]})");

  // Missing or malformed lists count as empty.
  area.load_fields(counts_of({"a", "b"}), std::nullopt, QString(), Json::parse(R"({"requiredGroup": ["b", 7]})"));
  // The entry 7 is not a string and is skipped, while b before it still counts. In the next load
  // the whole value is a string instead of a list, so the marker order a, b applies.
  EXPECT_EQ(required_order(), (Strings{"b", "a"}));
  area.load_fields(counts_of({"a", "b"}), std::nullopt, QString(), Json::parse(R"({"requiredGroup": "b"})"));
  EXPECT_EQ(required_order(), (Strings{"a", "b"}));
  area.load_fields(counts_of({"a"}), std::nullopt, QString(), Json::object());
  EXPECT_EQ(area.field_orders.dump(), "{}");
}

TEST_F(FieldAreaTest, RequiredOrderMarkerOfTypeAutoLeadsTheMappedZone) {
  // 日期 stands in the basic list but classifies as SYSTEM_AUTO, so its card goes to the
  // mapped-fields zone. That list is worked through first, which puts 日期 above 时间 although the
  // counts name 时间 first.
  const Json orders = Json::parse(R"({"requiredGroup": ["x", "日期"], "autoGroup": ["时间"]})");
  area.load_fields(counts_of({"时间", "日期", "x"}), std::nullopt, QString(), orders);
  EXPECT_EQ(auto_order(), (Strings{"日期", "时间"}));
  EXPECT_EQ(required_order(), (Strings{"x"}));
}

TEST_F(FieldAreaTest, SetFieldOrdersOnlyStores) {
  area.load_fields(counts_of({"a", "b"}));
  // Storing orders moves no card that is already shown.
  area.set_field_orders(Json::parse(R"({"requiredGroup": ["b", "a"]})"));
  EXPECT_EQ(required_order(), (Strings{"a", "b"}));
  // A load takes its orders from its own argument. None is passed here, so the ones stored above
  // have no effect and the cards come in marker order.
  area.load_fields(counts_of({"a", "b"}));
  EXPECT_EQ(required_order(), (Strings{"a", "b"}));
}

// ---- Values, field data, signals -------------------------------------------------

TEST_F(FieldAreaTest, ValuesAndFieldData) {
  area.load_fields(counts_of({"a", "编号", "b"}), std::nullopt, q("模板"));
  QSignalSpy changed(&area, &FieldArea::field_value_changed);
  QSignalSpy finished(&area, &FieldArea::field_value_editing_finished);
  // Values set from code emit neither signal; those are for the user's edits. An unknown marker is
  // ignored on writing and reads back as an empty string.
  area.set_field_value(q("a"), q("值甲"));
  area.set_field_value(q("unknown"), q("x"));
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(finished.count(), 0);
  EXPECT_EQ(s(area.get_field_value(q("a"))), "值甲");
  EXPECT_EQ(s(area.get_field_value(q("unknown"))), "");
  // Leading and trailing spaces are part of the value and must survive the round trip.
  card("b")->set_value(q(" 空格 "));
  EXPECT_EQ(area.get_all_field_values(), (FieldValues{{"a", "值甲"}, {"编号", ""}, {"b", " 空格 "}}));

  const Json data = area.get_all_field_data();
  EXPECT_EQ(data.size(), 3u);
  // Compared as text, which also fixes the key order and the defaults of a card without function
  // or mapping.
  EXPECT_EQ(data["a"].dump(), R"({"value":"值甲","template_name":"模板","auto_function":"none","auto_params":{},)"
                              R"("placeholder_spaces":0,"mapped_from":null,"mapping_rule":null})");

  // Partial objects are accepted and the unknown marker is skipped. A function makes the input
  // read-only, but the value given next to it, 09:00, stands and is not replaced by a computed
  // time.
  area.set_all_field_data(Json::parse(R"({"gone": {"value": "x"}, "编号": {"auto_function": "time", "value": "09:00"},
                                          "b": {"value": "新"}})"));
  EXPECT_EQ(s(card("编号")->get_auto_function()), "time");
  EXPECT_EQ(s(card("编号")->get_value()), "09:00");
  EXPECT_TRUE(card("编号")->value_input->isReadOnly());
  EXPECT_EQ(s(card("b")->get_value()), "新");
  area.set_field_data(q("a"), Json::parse(R"({"value": "再"})"));
  area.set_field_data(q("gone"), Json::parse(R"({"value": "再"})"));
  EXPECT_EQ(s(card("a")->get_value()), "再");
  EXPECT_EQ(changed.count(), 0);

  // The new name reaches the cards already shown as well as the area itself, so no reload is
  // needed.
  area.set_template_name(q("新模板"));
  EXPECT_EQ(s(card("a")->get_template_name()), "新模板");
  EXPECT_EQ(s(area.template_name), "新模板");
}

TEST_F(FieldAreaTest, CardSignalsAreForwarded) {
  area.load_fields(counts_of({"a", "编号"}));
  QSignalSpy changed(&area, &FieldArea::field_value_changed);
  QSignalSpy finished(&area, &FieldArea::field_value_editing_finished);
  QSignalSpy mapping(&area, &FieldArea::mapping_clicked);
  QSignalSpy unmap(&area, &FieldArea::unmap_clicked);
  QSignalSpy function(&area, &FieldArea::auto_function_changed);
  QSignalSpy placeholder(&area, &FieldArea::placeholder_changed);
  // Real key events are used because only typing emits the value signals; Return ends the edit.
  QTest::keyClick(card("a")->value_input, Qt::Key_X);
  QTest::keyClick(card("a")->value_input, Qt::Key_Return);
  card("a")->map_button->click();
  card("编号")->auto_combo->setCurrentIndex(3);
  // Emitted on the card directly, since only the forwarding to the area is under test here.
  emit card("a")->placeholder_changed(q("a"), 2);
  field_test::RecordingDialogs dialogs;
  // Queued before the click on the unmap button, which asks first and emits unmap_clicked only
  // after a Yes.
  dialogs.answers.push_back(QMessageBox::Yes);
  card("a")->set_mapped_from(q("编号"));
  card("a")->unmap_button->click();

  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(s(changed.at(0).at(1).toString()), "x");
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(s(finished.at(0).at(0).toString()), "a");
  ASSERT_EQ(mapping.count(), 1);
  ASSERT_EQ(function.count(), 1);
  EXPECT_EQ(s(function.at(0).at(1).toString()), "time");
  ASSERT_EQ(placeholder.count(), 1);
  EXPECT_EQ(placeholder.at(0).at(1).toInt(), 2);
  ASSERT_EQ(unmap.count(), 1);
  EXPECT_EQ(s(unmap.at(0).at(0).toString()), "a");
}

// ---- Mappings --------------------------------------------------------------------

TEST_F(FieldAreaTest, SharedMappingsRefreshIndicators) {
  area.load_fields(counts_of({"A", "B", "C"}));
  auto mappings = make_field_mappings();
  (*mappings)["A"] = Json::parse(R"({"target": "B"})");
  // The area keeps this very map object, not a copy. Changes made through either side are seen by
  // the other, and the returned pointer compares equal.
  area.set_field_mappings(mappings);
  EXPECT_EQ(area.get_field_mappings(), mappings);
  EXPECT_EQ(s(card("A")->mapping_indicator->text()), "→ B");
  EXPECT_EQ(s(card("B")->mapping_indicator->text()), "← A");
  // The target card also learns its source, not just the arrow text.
  EXPECT_EQ(card("B")->get_mapped_from(), std::optional<QString>(q("A")));

  // A later load refreshes from the same map object.
  (*mappings)["C"] = Json::parse(R"({"target": "A"})");
  area.load_fields(counts_of({"A", "B", "C"}));
  // A is now both a source (to B) and a target (of C). The outgoing arrow wins, so its text stays
  // "→ B" and does not become "← C".
  EXPECT_EQ(s(card("A")->mapping_indicator->text()), "→ B");
  EXPECT_EQ(s(card("C")->mapping_indicator->text()), "→ A");

  // Null stands for no mappings: the area puts a map of its own in place, so the pointer stays
  // usable, and the indicators are cleared.
  area.set_field_mappings(nullptr);
  ASSERT_NE(area.field_mappings, nullptr);
  EXPECT_TRUE(card("A")->mapping_indicator->text().isEmpty());
}

// ---- Drops -----------------------------------------------------------------------

TEST_F(FieldAreaTest, TextThatNamesNoCardChangesNothing) {
  area.load_fields(counts_of({"a", "b"}));
  QSignalSpy order(&area, &FieldArea::field_order_changed);
  QSignalSpy typed(&area, &FieldArea::field_type_changed);
  // The zone takes the drop, as drop_text checks, but the area finds no card of that name and must
  // neither reorder nor report anything.
  drop_text("外部文字", area.required_zone, 0);
  drop_text("外部文字", area.auto_zone, 0);
  EXPECT_EQ(order.count(), 0);
  EXPECT_EQ(typed.count(), 0);
  EXPECT_EQ(required_order(), (Strings{"a", "b"}));
}

TEST_F(FieldAreaTest, ReorderWithinAZone) {
  area.load_fields(counts_of({"a", "b", "c"}));
  QSignalSpy order(&area, &FieldArea::field_order_changed);
  QSignalSpy typed(&area, &FieldArea::field_type_changed);
  QPointer<FieldCard> a = card("a");

  // A drop above its own centre leaves the card where it is, and no change is reported.
  drag_card("a", area.required_zone, 0);  // its own index
  EXPECT_EQ(order.count(), 0);
  // Index 1 lies just above the centre of b. The card ends up where it was, yet this drop counts
  // as a change and is reported.
  drag_card("a", area.required_zone, 1);  // just below itself
  EXPECT_EQ(order.count(), 1);
  EXPECT_EQ(required_order(), (Strings{"a", "b", "c"}));
  // Index 3 counts a itself. Once a is taken out, the remaining place is after c, which gives b,
  // c, a.
  drag_card("a", area.required_zone, 3);  // below the last card
  EXPECT_EQ(order.count(), 2);
  EXPECT_EQ(required_order(), (Strings{"b", "c", "a"}));
  // The widgetless end item must stay last, or cards would be placed below it.
  EXPECT_EQ(area.required_zone->content_layout->itemAt(3)->widget(), nullptr);
  // Plain text that matches a marker moves the card just like a mouse drag: b, c, a becomes c, b,
  // a.
  drop_text("c", area.required_zone, 0);
  EXPECT_EQ(required_order(), (Strings{"c", "b", "a"}));
  EXPECT_EQ(order.count(), 3);

  field_test::flush_deletions();
  EXPECT_EQ(card("a"), a.data());  // the same live card
  EXPECT_EQ(typed.count(), 0);
  // The map keeps the order of creation. The order shown has to be read from the zones.
  EXPECT_EQ(area.field_cards.keys(), (Strings{"a", "b", "c"}));
}

TEST_F(FieldAreaTest, DropOnTheOtherZoneRetypesTheCard) {
  area.load_fields(info_of({{"a", {"a.docx"}}, {"日期", {"x.docx", "y.docx"}}, {"b", {}}}), std::nullopt, q("模板"));
  auto mappings = make_field_mappings();
  *mappings = Json::parse(R"({"a": {"target": "日期"}, "日期": {"target": "b"}, "b": {"target": "a"}})");
  // Three mappings in a ring: a to 日期, 日期 to b, b to a. Only the last does not involve 日期, so only
  // it can survive the move below.
  area.set_field_mappings(mappings);
  area.set_all_field_data(Json::parse(R"({"日期": {"value": "2024", "auto_function": "date_to_upper",
                                                   "auto_params": {"p": 1}, "mapping_rule": "r"}})"));
  // A snapshot taken before the drop, because the drop replaces the card and its data has to be
  // carried over.
  const Json before = card("日期")->get_field_data();
  const MarkerCategories& categories = area.get_marker_categories();  // the live map
  QSignalSpy order(&area, &FieldArea::field_order_changed);
  QSignalSpy typed(&area, &FieldArea::field_type_changed);

  drag_card("日期", area.required_zone, 1);
  EXPECT_EQ(required_order(), (Strings{"a", "日期", "b"}));
  EXPECT_TRUE(auto_order().empty());
  // A drop that changes the type reports two order changes, where a plain reorder reports one.
  EXPECT_EQ(order.count(), 2);
  ASSERT_EQ(typed.count(), 1);
  EXPECT_EQ(s(typed.at(0).at(0).toString()), "日期");
  EXPECT_EQ(typed.at(0).at(1).value<FieldType>(), FT::REQUIRED);
  EXPECT_EQ(*categories.find("日期"), FT::REQUIRED);
  // Both mappings that name it left the caller's own map.
  EXPECT_EQ(mappings->dump(), R"({"b":{"target":"a"}})");

  // Looked up after the drop: a change of type builds a new card, so an earlier pointer would name
  // the old one.
  FieldCard* moved = card("日期");
  EXPECT_EQ(moved->field_type, FT::REQUIRED);
  EXPECT_EQ(moved->marker_files, (QStringList{"x.docx", "y.docx"}));
  EXPECT_EQ(moved->count, 2);
  Json after = moved->get_field_data();
  EXPECT_EQ(after["value"], "2024");
  EXPECT_EQ(after["auto_function"], "date_to_upper");
  EXPECT_EQ(after["auto_params"], before["auto_params"]);
  EXPECT_EQ(after["mapping_rule"], "r");
  EXPECT_EQ(area.field_cards.keys(), (Strings{"a", "日期", "b"}));  // the key keeps its place
  // Before the drop a was the source for 日期. With that mapping gone it is only the target of b, so
  // its arrow turns round.
  EXPECT_EQ(s(card("a")->mapping_indicator->text()), "← b");

  // Into the mapped-fields zone: no mapping is removed.
  order.clear();
  // The removal of mappings works in one direction only: it happens when a card leaves the
  // mapped-fields zone, not when it enters. b is a source here and keeps its mapping.
  drag_card("b", area.auto_zone, 0);
  EXPECT_EQ(auto_order(), (Strings{"b"}));
  EXPECT_EQ(card("b")->field_type, FT::SYSTEM_AUTO);
  EXPECT_EQ(mappings->dump(), R"({"b":{"target":"a"}})");
  EXPECT_EQ(order.count(), 2);
  // Two, as typed was not cleared: the first change is the one of 日期 above.
  ASSERT_EQ(typed.count(), 2);
  EXPECT_EQ(typed.at(1).at(1).value<FieldType>(), FT::SYSTEM_AUTO);
}

TEST_F(FieldAreaTest, MappingRemovalExample) {
  // A -> B and C -> D over A..E; D and A sit in the mapped-fields zone.
  area.load_fields(counts_of({"A", "B", "C", "D", "E"}), categories_of({{"A", FT::SYSTEM_AUTO},
                                                                        {"B", FT::REQUIRED},
                                                                        {"C", FT::REQUIRED},
                                                                        {"D", FT::SYSTEM_AUTO},
                                                                        {"E", FT::REQUIRED}}));
  auto mappings = make_field_mappings();
  *mappings = Json::parse(R"({"A": {"target": "B"}, "C": {"target": "D"}})");
  area.set_field_mappings(mappings);

  // The zone shows A, D; index 2 puts A below D. Neither this reorder nor the move of E into the
  // zone touches the map.
  drag_card("A", area.auto_zone, 2);  // within one zone
  drag_card("E", area.auto_zone, 0);  // basic to mapped
  EXPECT_EQ(mappings->dump(), R"({"A":{"target":"B"},"C":{"target":"D"}})");

  // D is the target of C, so leaving the mapped-fields zone removes C to D. A is a source, and its
  // later move removes A to B in the same way. The side a card has in a mapping does not matter.
  drag_card("D", area.required_zone, 0);
  EXPECT_EQ(mappings->dump(), R"({"A":{"target":"B"}})");
  drag_card("A", area.required_zone, 0);
  EXPECT_EQ(mappings->dump(), "{}");
}

TEST_F(FieldAreaTest, OptionalCardDroppedInItsOwnZoneBecomesRequired) {
  // OPTIONAL cards share the basic zone with REQUIRED ones, but the zone itself is of type
  // REQUIRED. A drop there therefore changes the type even though the card stays in the same
  // column.
  area.load_fields(counts_of({"a", "o", "b", "c"}),
                   categories_of({{"a", FT::REQUIRED}, {"o", FT::OPTIONAL}, {"b", FT::REQUIRED}, {"c", FT::REQUIRED}}));
  QSignalSpy typed(&area, &FieldArea::field_type_changed);
  QSignalSpy order(&area, &FieldArea::field_order_changed);
  card("o")->set_value(q("可选值"));
  // The index counts o itself: in a, o, b, c index 3 is between b and c, and with o taken out the
  // result is a, b, o, c.
  drag_card("o", area.required_zone, 3);  // below b: lands where a reorder would put it
  EXPECT_EQ(required_order(), (Strings{"a", "b", "o", "c"}));
  EXPECT_EQ(card("o")->field_type, FT::REQUIRED);
  EXPECT_EQ(s(card("o")->get_value()), "可选值");
  EXPECT_EQ(*area.marker_categories.find("o"), FT::REQUIRED);
  EXPECT_EQ(typed.count(), 1);
  // The same two reports as for a drop from the other zone, since the card is replaced here as
  // well.
  EXPECT_EQ(order.count(), 2);
}

TEST_F(FieldAreaTest, DropMovesTheCardOutOfTheZoneThatHoldsIt) {
  // "x" has no category and is named in the auto order: its card sits in the
  // mapped-fields zone although a drop takes it as OPTIONAL.
  const Json orders = Json::parse(R"({"autoGroup": ["x"]})");
  // With no category for x, the auto pass gives its card SYSTEM_AUTO. The zone it sits in and the
  // type a drop assumes for it now differ.
  area.load_fields(counts_of({"a", "x", "y"}), categories_of({{"a", FT::REQUIRED}, {"y", FT::SYSTEM_AUTO}}), QString(),
                   orders);
  ASSERT_EQ(auto_order(), (Strings{"x", "y"}));
  auto mappings = make_field_mappings();
  *mappings = Json::parse(R"({"a": {"target": "x"}})");
  area.set_field_mappings(mappings);

  // The card must be removed from the zone that really holds it. Going by the assumed type would
  // look in the basic zone and leave the old card behind.
  drag_card("x", area.auto_zone, 2);
  EXPECT_EQ(auto_order(), (Strings{"y", "x"}));
  EXPECT_TRUE(area.required_zone->get_field_order().indexOf(q("x")) < 0);
  EXPECT_EQ(card("x")->field_type, FT::SYSTEM_AUTO);
  // Still three cards: x was moved, not doubled.
  EXPECT_EQ(area.field_cards.size(), 3u);
  EXPECT_EQ(mappings->dump(), R"({"a":{"target":"x"}})");

  // Without a category again, now dropped on the basic-fields zone.
  area.load_fields(counts_of({"a", "x", "y"}), categories_of({{"a", FT::REQUIRED}, {"y", FT::SYSTEM_AUTO}}), QString(),
                   orders);
  // Whether mappings are removed also follows the zone that was left, so a to x goes although x
  // has no category.
  drag_card("x", area.required_zone, 0);
  EXPECT_EQ(required_order(), (Strings{"x", "a"}));
  EXPECT_EQ(auto_order(), (Strings{"y"}));
  EXPECT_EQ(mappings->dump(), "{}");  // it left the mapped-fields zone
}

TEST_F(FieldAreaTest, DraggedCardOutlivesItsOwnDrag) {
  area.load_fields(counts_of({"a", "b"}));
  // Stands in for the main window, which reads every card on each order change.
  std::vector<FieldValues> seen;
  QObject::connect(&area, &FieldArea::field_order_changed, &area, [&] { seen.push_back(area.get_all_field_values()); });
  // Tracks the old card object; the marker gets a new one during the drop.
  QPointer<FieldCard> dragged = card("a");
  bool alive_during_drag = false;
  bool hidden_during_drag = false;
  field_test::DragScript script;
  const QPoint target = point_for_index(area.auto_zone, 0);
  script.on_drag = [&](QDrag& drag) {
    // The drop runs while the dragged card is still inside the mouse handling that started the
    // drag. Deleting the card at this point would pull it away from under that code.
    field_test::enter_and_drop(area.auto_zone, target, drag.mimeData(), Qt::MoveAction);
    // The drag's own event loop would now run deferred deletions.
    field_test::flush_deletions();
    alive_during_drag = !dragged.isNull();
    hidden_during_drag = alive_during_drag && dragged->isHidden();
  };
  field_test::press_and_move(dragged, QPoint(20, 20), QPoint(20, 40));
  EXPECT_TRUE(alive_during_drag);
  EXPECT_TRUE(hidden_during_drag);
  // Even after the drag has returned the card waits for the deferred deletion, which the next
  // flush runs.
  EXPECT_FALSE(dragged.isNull());
  field_test::flush_deletions();
  EXPECT_TRUE(dragged.isNull());
  EXPECT_EQ(auto_order(), (Strings{"a"}));
  // Both order changes were reported, and each time all values could be read, with the cards half
  // way through being replaced.
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(FieldAreaTest, LoadDeletesTheOldCardsAtOnceButADraggedOneAfterItsDrag) {
  // Deleted before the new cards are built, not later: the new cards then
  // take the old ones' memory.
  area.load_fields(counts_of({"a", "b"}));
  QPointer<FieldCard> old = card("b");
  area.load_fields(counts_of({"c"}));
  // No flush stands before this check, so the deletion must have happened inside the load.
  EXPECT_TRUE(old.isNull());
  EXPECT_EQ(area.field_cards.keys(), (Strings{"c"}));

  // A load while a card's own drag runs: that card is only hidden, and is
  // deleted once the drag has returned.
  QPointer<FieldCard> dragged = card("c");
  bool alive_during_drag = false;
  bool hidden_during_drag = false;
  field_test::DragScript script;
  script.on_drag = [&](QDrag&) {
    // This load starts from inside the drag of c, so the usual immediate deletion would hit a card
    // that is still in use.
    area.load_fields(counts_of({"d"}));
    alive_during_drag = !dragged.isNull();
    hidden_during_drag = alive_during_drag && dragged->isHidden();
  };
  field_test::press_and_move(dragged, QPoint(20, 20), QPoint(20, 40));
  EXPECT_TRUE(alive_during_drag);
  EXPECT_TRUE(hidden_during_drag);
  // The hidden card is already out of the map, so only the new one counts as a field.
  EXPECT_EQ(area.field_cards.keys(), (Strings{"d"}));
  field_test::flush_deletions();
  EXPECT_TRUE(dragged.isNull());
}

TEST_F(FieldAreaTest, CardDroppedOnAnotherCardsInputReordersWithoutTyping) {
  area.load_fields(counts_of({"a", "b", "c"}));
  relayout();
  card("a")->set_value(q("甲值"));
  field_test::DragScript script;
  // A line edit normally inserts text that is dropped on it. For a card's marker the drop has to
  // pass on to the zone instead.
  QLineEdit* input = card("a")->value_input;
  QSignalSpy dropped(area.required_zone, &FieldZone::field_dropped);
  script.on_drag = [&](QDrag& drag) {
    const auto r = field_test::enter_and_drop(input, input->rect().center(), drag.mimeData(), Qt::MoveAction);
    EXPECT_TRUE(r.dropped);
  };
  field_test::press_and_move(card("c"), QPoint(20, 20), QPoint(20, 40));
  EXPECT_EQ(s(card("a")->get_value()), "甲值");
  // The zone sees the drop once; two reports for one drop would reorder twice.
  ASSERT_EQ(dropped.count(), 1);
  const auto order = required_order();
  EXPECT_EQ(order.size(), 3u);
  EXPECT_EQ(order.back(), "b");  // c went up to a's place
  // The centre of the input may lie above or below the centre of the card, so c may land on either
  // side of a. Only b in last place is certain.
  EXPECT_EQ(order[0] == "c" ? order[1] : order[0], "a");
}

// ---- Moves -----------------------------------------------------------------------

TEST_F(FieldAreaTest, MoveToAutoZoneKeepsDataOrderAndFiles) {
  area.load_fields(info_of({{"a", {"1.docx"}}, {"b", {"2.docx"}}, {"c", {"3.docx"}}, {"日期", {"4.docx"}}}),
                   std::nullopt, q("模板"));
  // A drag first, so the order shown differs from the marker order and a move that rebuilt the
  // zones from the markers would be noticed.
  drag_card("c", area.required_zone, 0);  // the user's order: c, a, b
  area.set_all_field_data(Json::parse(R"({"a": {"value": "va"}, "b": {"value": "vb", "auto_function": "time"},
                                          "日期": {"value": "2024", "auto_function": "date_to_upper"}})"));
  const MarkerCategories original = area.original_categories;
  QSignalSpy order(&area, &FieldArea::field_order_changed);
  QSignalSpy typed(&area, &FieldArea::field_type_changed);

  // A card that is already there and a marker without a card are both left alone, without a
  // report.
  area.move_field_to_auto_zone(q("日期"));  // already SYSTEM_AUTO
  area.move_field_to_auto_zone(q("unknown"));
  EXPECT_EQ(order.count(), 0);

  area.move_field_to_auto_zone(q("b"));
  EXPECT_EQ(order.count(), 1);  // one change, however many cards there are
  // A move by call changes the type without field_type_changed; that signal comes with drops.
  EXPECT_EQ(typed.count(), 0);
  EXPECT_EQ(required_order(), (Strings{"c", "a"}));
  // The moved card goes to the top of the mapped-fields zone, above 日期.
  EXPECT_EQ(auto_order(), (Strings{"b", "日期"}));
  EXPECT_EQ(card("b")->field_type, FT::SYSTEM_AUTO);
  EXPECT_EQ(s(card("a")->get_value()), "va");
  EXPECT_EQ(s(card("b")->get_value()), "vb");
  // The function and its read-only input have to be set again on the new card, along with the
  // value.
  EXPECT_EQ(s(card("b")->get_auto_function()), "time");
  EXPECT_TRUE(card("b")->value_input->isReadOnly());
  EXPECT_EQ(s(card("日期")->get_auto_function()), "date_to_upper");
  EXPECT_EQ(card("a")->marker_files, QStringList{"1.docx"});
  EXPECT_EQ(card("日期")->marker_files, QStringList{"4.docx"});
  EXPECT_EQ(area.marker_info.find("b")->files, Strings{"2.docx"});
  // Must not follow the move, or moving back would have no zone to return to.
  EXPECT_EQ(area.original_categories, original);
  EXPECT_EQ(*area.marker_categories.find("b"), FT::SYSTEM_AUTO);

  // b returns below a, where it stood when it was moved, with its first type and its value.
  area.move_field_back_to_original_zone(q("b"));
  EXPECT_EQ(card("b")->field_type, FT::REQUIRED);
  EXPECT_EQ(required_order(), (Strings{"c", "a", "b"}));
  EXPECT_EQ(auto_order(), (Strings{"日期"}));
  EXPECT_EQ(s(card("b")->get_value()), "vb");
  EXPECT_EQ(area.original_categories, original);

  order.clear();
  area.move_field_back_to_original_zone(q("b"));  // already there
  EXPECT_EQ(order.count(), 0);
}

TEST_F(FieldAreaTest, MovesReportOneOrderChangeOnceTheValuesAreBack) {
  area.load_fields(info_of({{"a", {"1.docx"}}, {"b", {"2.docx"}}, {"c", {"3.docx"}}, {"日期", {"4.docx"}}}));
  area.set_all_field_data(Json::parse(R"({"a": {"value": "va"}, "b": {"value": "vb"}, "c": {"value": "vc"},
                                          "日期": {"value": "2024"}})"));
  // Taken before the moves and compared at each report. A report sent while the new card was still
  // empty would show b without its value.
  const FieldValues values = area.get_all_field_values();
  std::vector<FieldValues> seen;
  QObject::connect(&area, &FieldArea::field_order_changed, &area, [&] { seen.push_back(area.get_all_field_values()); });
  QPointer<FieldCard> untouched = card("c");

  area.move_field_to_auto_zone(q("b"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen.back(), values);
  area.move_field_back_to_original_zone(q("b"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.back(), values);

  // Only the moved card is new; the others are the same live cards.
  field_test::flush_deletions();
  // Same address as before, so cards that did not move kept their state, such as a cursor or
  // selection in their input.
  EXPECT_EQ(card("c"), untouched.data());
  EXPECT_EQ(card("b")->marker_files, QStringList{"2.docx"});
  EXPECT_EQ(area.field_cards.keys(), (Strings{"a", "b", "c", "日期"}));
}

TEST_F(FieldAreaTest, MoveBackReturnsTheCardToItsPlaceInItsZone) {
  struct Case {
    const char* name;
    const char* moved;
    std::function<void()> meanwhile;  // what the user does while it is mapped
    Strings basic_after;
  };
  // A returning card goes below the nearest card that used to stand above it and is still in the
  // zone. Taking c out of a, b, c, d remembers b, then a. If b moved to the end, c follows it
  // there; if b left the zone, c goes below a; if no such card is left, the returning card goes to
  // the top.
  const std::vector<Case> cases{
      {"in the middle", "c", [] {}, {"a", "b", "c", "d"}},
      {"at the top", "a", [] {}, {"a", "b", "c", "d"}},
      {"at the bottom", "d", [] {}, {"a", "b", "c", "d"}},
      {"the card above moved down", "c", [this] { drag_card("b", area.required_zone, 3); }, {"a", "d", "b", "c"}},
      {"the card above left the zone", "c", [this] { drag_card("b", area.auto_zone, 0); }, {"a", "c", "d"}},
      {"every card above left the zone", "b", [this] { drag_card("a", area.auto_zone, 0); }, {"b", "c", "d"}},
      {"a card was added below",
       "b",
       [this] { drag_card("日期", area.required_zone, 3); },
       {"a", "b", "c", "d", "日期"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case loads afresh, so places remembered by the case before cannot leak in. 日期 starts in
    // the mapped-fields zone and is used by the last case only.
    area.load_fields(counts_of({"a", "b", "c", "d", "日期"}));
    ASSERT_EQ(required_order(), (Strings{"a", "b", "c", "d"}));
    area.move_field_to_auto_zone(q(c.moved));
    EXPECT_EQ(auto_order().front(), c.moved);  // the top of the mapped-fields zone
    c.meanwhile();
    area.move_field_back_to_original_zone(q(c.moved));
    EXPECT_EQ(required_order(), c.basic_after);
    field_test::flush_deletions();
  }

  // A card the user dropped into the mapped-fields zone has no place to go
  // back to: it ends its zone. Reordered within the mapped-fields zone, a
  // moved card keeps its place; dropped into the basic zone, it gets a new one.
  area.load_fields(counts_of({"a", "b", "c"}));
  // This card got there by a drop, not by move_field_to_auto_zone, so no place was remembered for
  // it.
  drag_card("a", area.auto_zone, 0);
  area.move_field_back_to_original_zone(q("a"));
  EXPECT_EQ(required_order(), (Strings{"b", "c", "a"}));
  area.move_field_to_auto_zone(q("b"));
  area.move_field_to_auto_zone(q("c"));
  // Each move goes to the top, so the zone shows c, b before this drag. The reorder must not cost
  // b its place in the basic zone.
  drag_card("b", area.auto_zone, 0);
  ASSERT_EQ(auto_order(), (Strings{"b", "c"}));
  area.move_field_back_to_original_zone(q("b"));
  EXPECT_EQ(required_order(), (Strings{"b", "a"}));
  // The drop into the basic zone ends what was remembered for c. The drop back stores nothing new,
  // so c returns to the end.
  drag_card("c", area.required_zone, 0);
  drag_card("c", area.auto_zone, 0);
  area.move_field_back_to_original_zone(q("c"));
  EXPECT_EQ(required_order(), (Strings{"b", "a", "c"}));

  // A load forgets the places.
  area.load_fields(counts_of({"a", "b", "c"}));
  area.move_field_to_auto_zone(q("a"));
  area.load_fields(counts_of({"a", "b", "c"}), categories_of({{"a", FT::SYSTEM_AUTO}}));
  // Set by hand because a was just loaded as SYSTEM_AUTO, and without another category to go back
  // to the move would do nothing. A place kept from before the load would put a at the top, not at
  // the end.
  area.original_categories = categories_of({{"a", FT::REQUIRED}});
  area.move_field_back_to_original_zone(q("a"));
  EXPECT_EQ(required_order(), (Strings{"b", "c", "a"}));
}

TEST_F(FieldAreaTest, MoveBackWithoutOriginalCategoryGivesOptional) {
  area.load_fields(counts_of({"a", "b"}), categories_of({{"a", FT::REQUIRED}}));
  // b has no category, only the REQUIRED its card got by default. Moving back finds nothing in
  // original_categories and falls back to OPTIONAL, which also belongs in the basic zone.
  area.move_field_to_auto_zone(q("b"));
  EXPECT_EQ(auto_order(), (Strings{"b"}));
  area.move_field_back_to_original_zone(q("b"));
  EXPECT_EQ(card("b")->field_type, FT::OPTIONAL);
  EXPECT_EQ(required_order(), (Strings{"a", "b"}));
  EXPECT_EQ(*area.marker_categories.find("b"), FT::OPTIONAL);
}

// ---- Tab order -------------------------------------------------------------------

// Presses Tab from the first card's input once round the window's focus chain.
Strings tab_stops(FieldArea& area) {
  const QStringList basic = area.required_zone->get_field_order();
  const QString first = basic.isEmpty() ? area.auto_zone->get_field_order().first() : basic.first();
  return field_test::tab_walk((*area.field_cards.find(first.toStdString()))->value_input);
}

TEST_F(FieldAreaTest, TabGoesDownEachZoneInTheOrderShown) {
  // Created in marker order, the cards of the two zones interleave: 会议日期
  // (a mapped field) is made between 收件人 and 会议地点.
  area.load_fields(counts_of({"事由", "收件人", "会议日期", "会议地点", "联系人"}));
  // Checked first, so a failure below points at the Tab order and not at the layout.
  ASSERT_EQ(required_order(), (Strings{"事由", "收件人", "会议地点", "联系人"}));
  ASSERT_EQ(auto_order(), (Strings{"会议日期"}));
  // Each card: its input, then its own buttons and chooser as they are shown
  // (the unmap button is hidden); then the next card; the zones themselves
  // are no stops.
  EXPECT_EQ(tab_stops(area),
            (Strings{"事由:input", "事由:map", "收件人:input", "收件人:map", "会议地点:input", "会议地点:map",
                     "联系人:input", "联系人:map", "会议日期:input", "会议日期:function"}));

  // A target shows its unmap button instead of the map button.
  area.move_field_to_auto_zone(q("收件人"));
  // Set on the card itself, without a mapping in the shared map; it is enough to swap the two
  // buttons.
  card("收件人")->set_mapped_from(q("事由"));
  EXPECT_EQ(field_test::inputs_of(tab_stops(area)), (Strings{"事由", "会议地点", "联系人", "收件人", "会议日期"}));
  const Strings stops = tab_stops(area);
  const auto at = std::find(stops.begin(), stops.end(), "收件人:input");
  // The slice below takes the input and the two stops after it, so three stops have to be left
  // from there on.
  ASSERT_LE(at + 3, stops.end());
  EXPECT_EQ(Strings(at, at + 3), (Strings{"收件人:input", "收件人:unmap", "收件人:function"}));

  struct Step {
    const char* name;
    std::function<void()> act;
    Strings inputs;
  };
  // The steps build on one another: each acts on the arrangement the step before left, so they
  // cannot be reordered or run alone. Only the last one loads again.
  const std::vector<Step> steps{
      {"moved back",
       [this] { area.move_field_back_to_original_zone(q("收件人")); },
       {"事由", "收件人", "会议地点", "联系人", "会议日期"}},
      {"reordered within its zone",
       [this] { drag_card("联系人", area.required_zone, 0); },
       {"联系人", "事由", "收件人", "会议地点", "会议日期"}},
      {"dragged into the other zone",
       [this] { drag_card("事由", area.auto_zone, 1); },
       {"联系人", "收件人", "会议地点", "会议日期", "事由"}},
      {"dragged back",
       [this] { drag_card("会议日期", area.required_zone, 1); },
       {"联系人", "会议日期", "收件人", "会议地点", "事由"}},
      {"loaded in stored orders",
       [this] {
         // Made in the order 会议地点, 事由, 联系人, 收件人, 会议日期.
         area.load_fields(counts_of({"事由", "收件人", "会议日期", "会议地点", "联系人"}),
                          categories_of({{"事由", FT::REQUIRED},
                                         {"收件人", FT::REQUIRED},
                                         {"会议日期", FT::SYSTEM_AUTO},
                                         {"会议地点", FT::REQUIRED},
                                         {"联系人", FT::SYSTEM_AUTO}}),
                          QString(),
                          Json::parse(R"({"requiredGroup": ["会议地点", "事由"], "autoGroup": ["联系人"]})"));
       },
       {"会议地点", "事由", "收件人", "联系人", "会议日期"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    // The replaced cards are deleted before the walk, so these steps check the chain of live cards
    // only.
    field_test::flush_deletions();
    // Basic zone first, then the mapped one, as Tab goes. Comparing this with the step first keeps
    // a wrong arrangement apart from a wrong focus chain.
    Strings shown = required_order();
    for (const auto& m : auto_order()) shown.push_back(m);
    ASSERT_EQ(shown, step.inputs);
    EXPECT_EQ(field_test::inputs_of(tab_stops(area)), step.inputs);
  }
}

TEST_F(FieldAreaTest, TabPassesOverACardMovedOutUntilItIsDeleted) {
  area.load_fields(counts_of({"事由", "收件人", "会议日期", "会议地点", "联系人"}));
  // The card moved out of the middle of its zone stays there, hidden, until
  // the deferred deletions run; the cards below it keep their Tab order.
  QPointer<FieldCard> left = card("收件人");
  // No flush follows on purpose: the old card has to be in the zone during the walk.
  area.move_field_to_auto_zone(q("收件人"));
  ASSERT_FALSE(left.isNull());
  EXPECT_EQ(tab_stops(area),
            (Strings{"事由:input", "事由:map", "会议地点:input", "会议地点:map", "联系人:input", "联系人:map",
                     "收件人:input", "收件人:function", "会议日期:input", "会议日期:function"}));
  // Still alive after the walk, so Tab really did pass over it and was not helped by an early
  // deletion.
  ASSERT_FALSE(left.isNull());
  // And again with two such cards in the zone.
  QPointer<FieldCard> second = card("会议地点");
  // The later move lands on top, so 会议地点 comes before 收件人 in the mapped-fields zone, and two
  // hidden cards now lie between those left in the basic one.
  area.move_field_to_auto_zone(q("会议地点"));
  ASSERT_FALSE(second.isNull());
  EXPECT_EQ(tab_stops(area),
            (Strings{"事由:input", "事由:map", "联系人:input", "联系人:map", "会议地点:input", "会议地点:function",
                     "收件人:input", "收件人:function", "会议日期:input", "会议日期:function"}));
}

}  // namespace
}  // namespace quernly
