#pragma once
// The field editing panel. FieldZone is one titled, scrolling column of field
// cards, which gives the cards their look, and the drop target of card drags;
// FieldArea puts the basic-fields zone and the mapped-fields zone side by
// side, builds one card per marker of a template scan, moves cards within and
// between the zones, and keeps the field model (counts, categories, orders,
// mappings) of the markers on show.
// Neither touches the configuration store: the main window reads and writes
// through the operations here and hears of changes through the signals.

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <string>
#include <utility>

#include "utils/document_processor.h"
#include "utils/ordered_map.h"
#include "views/field_records.h"

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quernly {

class FieldCard;

class FieldZone : public QWidget {
  Q_OBJECT

 public:
  FieldZone(FieldType zone_type, const QString& title, const QString& groupbox_id, QWidget* parent = nullptr);

  // Registers `card` and inserts it at item position `index` of the column;
  // -1 (or any position past the last card) puts it below every card.
  void add_field_card(FieldCard* card, int index = -1);
  // Takes the marker's card out of the column and deletes it later.
  void remove_field_card(const QString& marker);
  // Item position of the marker's card; -1 when the zone does not hold it.
  int get_card_index(const QString& marker) const;
  // The card whose geometry contains `pos` (content_widget coordinates) and
  // its item position; (nullptr, -1) when none does.
  std::pair<FieldCard*, int> get_card_at_position(const QPoint& pos) const;
  // Where a card dropped at `pos` (content_widget coordinates) belongs: the
  // number of cards whose vertical centre lies at or above the point.
  int get_insert_index(const QPoint& pos) const;
  // Markers of the cards, top to bottom.
  QStringList get_field_order() const;
  // Takes every card out of the column and deletes it at once (a card whose
  // drag is running, once that drag has returned). For a new load of all the
  // cards, which no card's own code runs under.
  void clear_fields();
  // Moves a registered card to item position `index`, counted while the card
  // is still in its place; emits field_order_changed unless it stays put.
  // False when the zone does not hold the marker.
  bool move_field_card(const QString& marker, int index);

  FieldType zone_type;
  QString title;
  QString groupbox_id;
  OrderedMap<FieldCard*> field_cards;
  QLabel* title_label = nullptr;
  // Scrolls the column. It takes the focus on a click (the arrow keys then
  // scroll it) but is no stop of Tab, which goes from card to card.
  QScrollArea* scroll_area = nullptr;
  QWidget* content_widget = nullptr;
  QVBoxLayout* content_layout = nullptr;  // the cards, then the closing stretch

 signals:
  void field_dropped(const QString& marker, quernly::FieldType zone_type, int insert_index);
  void field_order_changed();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void _init_ui();
  // remove_field_card, deleting the card at once when `delete_now` is set.
  void _remove_field_card(const QString& marker, bool delete_now);
};

class FieldArea : public QWidget {
  Q_OBJECT

 public:
  explicit FieldArea(QWidget* parent = nullptr);

  // Discards every card and builds one card per marker: first the markers of
  // the `requiredGroup` order, then those of the `autoGroup` order, then the
  // rest in the map's order. Without categories (none or an empty map) the
  // markers are classified. The first form keeps the files of every marker;
  // the second gives every card an empty file list. Emits field_order_changed
  // once, after the last card is in place, when any card left or came.
  void load_fields(const MarkerInfo& marker_info, std::optional<MarkerCategories> marker_categories = std::nullopt,
                   const QString& template_name = QString(), const FieldOrders& field_orders = nullptr);
  void load_fields(const MarkerCounts& marker_counts, std::optional<MarkerCategories> marker_categories = std::nullopt,
                   const QString& template_name = QString(), const FieldOrders& field_orders = nullptr);

  FieldOrders get_field_orders() const;
  void set_field_orders(const FieldOrders& orders);
  // Give the marker the category SYSTEM_AUTO, or its category at the last
  // load, and put a new card of that type in the zone of the category with
  // the old card's field data, count and files; every other card stays as it
  // is. A card moved into the mapped-fields zone goes to its top; moved back,
  // it returns to the place it had before it was moved out (the end of its
  // zone when that place is not known). Each move emits field_order_changed
  // once, when the new card holds its data.
  void move_field_to_auto_zone(const QString& marker);
  void move_field_back_to_original_zone(const QString& marker);
  void set_template_name(const QString& name);
  void set_field_value(const QString& marker, const QString& value);
  QString get_field_value(const QString& marker) const;
  // Whether the marker has a card.
  bool has_card(const QString& marker) const;
  FieldValues get_all_field_values() const;
  FieldDataMap get_all_field_data() const;
  void set_all_field_data(const FieldDataMap& data);
  void set_field_data(const QString& marker, const FieldDataEntry& data);
  // Keeps `mappings` itself (shared with the caller) and refreshes the cards.
  void set_field_mappings(FieldMappingsHandle mappings);
  const FieldMappingsHandle& get_field_mappings() const { return field_mappings; }
  void update_mapping_indicators();
  // The live categories map.
  const MarkerCategories& get_marker_categories() const { return marker_categories; }

  FieldZone* required_zone = nullptr;
  FieldZone* auto_zone = nullptr;
  OrderedMap<FieldCard*> field_cards;  // in card-creation order
  MarkerInfo marker_info;
  MarkerCounts marker_counts;
  MarkerCategories marker_categories;
  MarkerCategories original_categories;
  FieldMappingsHandle field_mappings;
  QString template_name;
  FieldOrders field_orders;

 signals:
  void field_value_changed(const QString& marker, const QString& value);
  void field_value_editing_finished(const QString& marker, const QString& value);
  void mapping_clicked(const QString& marker);
  void unmap_clicked(const QString& marker);
  void auto_function_changed(const QString& marker, const QString& value);
  void placeholder_changed(const QString& marker, int spaces);
  void field_type_changed(const QString& marker, quernly::FieldType new_type);
  void field_order_changed();

 private slots:
  void _on_field_dropped(const QString& marker, quernly::FieldType new_type, int insert_index);
  void _on_field_order_changed();

 private:
  void _init_ui();
  // Puts the cards' widgets into the window's focus chain in the order shown:
  // the basic-fields zone top to bottom, then the mapped-fields zone; each
  // card's own widgets as FieldCard::tab_widgets gives them.
  void _update_tab_order();
  // The cards changed place: the focus chain follows, then the change is
  // reported.
  void _report_order_change();
  void _load(std::optional<MarkerCategories> marker_categories, const QString& template_name,
             const FieldOrders& field_orders);
  FieldCard* _create_field_card(const QString& marker, int count, FieldType field_type,
                                std::optional<QStringList> marker_files = std::nullopt);
  void _connect_card(FieldCard* card);
  void _clear_all_fields();
  FieldZone* _zone_holding(const QString& marker) const;
  // Replaces the marker's card by a new card of `new_type` in that type's
  // zone at item position `index` (-1: the end), keeping the old card's data.
  void _retype_card(const QString& marker, FieldType new_type, int index);
  // Where a card moved back into `zone` belongs: after the nearest card that
  // stood above it before it was moved out and still stands in the zone.
  int _index_before_move(const QString& marker, const FieldZone* zone) const;

  // Bulk changes (a load, a move) report field_order_changed once at their
  // end instead of once per card added or removed.
  class OrderSignalHold {
   public:
    explicit OrderSignalHold(FieldArea& area);
    ~OrderSignalHold();
    OrderSignalHold(const OrderSignalHold&) = delete;
    OrderSignalHold& operator=(const OrderSignalHold&) = delete;

   private:
    FieldArea& area_;
  };
  int _order_signal_holds = 0;
  bool _order_changed_pending = false;

  // The place a card had before a move took it into the mapped-fields zone:
  // the zone it left and the markers of that zone, top to bottom, at that
  // moment. Forgotten by the next load and by a drop that retypes the card.
  struct PlaceBeforeMove {
    FieldZone* zone = nullptr;
    QStringList order;
  };
  OrderedMap<PlaceBeforeMove> _places_before_move;
};

}  // namespace quernly
