#include "views/field_area.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QMimeData>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "managers/theme_manager.h"
#include "utils/json_store.h"
#include "utils/theme_helpers.h"
#include "views/field_card.h"
#include "views/style_sheet.h"

namespace quernly {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string key_of(const QString& marker) { return marker.toStdString(); }

// Whether a drag event comes from a field card of this program.
bool from_field_card(const QDropEvent* event) {
  return FieldCard::card_drag_of(event->mimeData()) != nullptr || qobject_cast<FieldCard*>(event->source()) != nullptr;
}

// Whether a zone takes the drag, and with which action. A card's drag moves
// the card. Text dragged in from another program is taken only as a copy:
// accepting a move would make that program delete text that was never used.
bool can_take(const QDropEvent* event) {
  const QMimeData* mime = event->mimeData();
  if (!mime || !mime->hasText()) return false;
  if (from_field_card(event)) return true;
  return (event->possibleActions() & Qt::CopyAction) != 0;
}

void take(QDropEvent* event) {
  if (from_field_card(event)) {
    event->acceptProposedAction();
  } else {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  }
}

// Whether Tab already goes from `from` to `to`: `to` is the first widget
// after `from` in the focus chain that Tab can stop at. Tab and Shift+Tab
// pass over the widgets between them, so the chain needs no change there:
// widgets that take no focus by Tab (a card's frame and labels), and those
// of a discarded card, which is hidden until its deletion.
bool tab_goes_next(QWidget* from, QWidget* to) {
  for (QWidget* w = from->nextInFocusChain(); w != nullptr && w != from; w = w->nextInFocusChain()) {
    if (w == to) return true;
    if ((w->focusPolicy() & Qt::TabFocus) == 0) continue;
    const auto* card = qobject_cast<const FieldCard*>(w->parentWidget());
    if (card == nullptr || !card->is_discarded()) return false;
  }
  return false;
}

}  // namespace

// ---- FieldZone -------------------------------------------------------------

FieldZone::FieldZone(FieldType zone_type_, const QString& title_, const QString& groupbox_id_, QWidget* parent)
    : QWidget(parent), zone_type(zone_type_), title(title_), groupbox_id(groupbox_id_) {
  register_field_meta_types();
  // The look of the cards the column will hold, set while the zone has no
  // child (set later, it would restyle every child built before it), and
  // again for each new theme.
  set_style_sheet(this, field_card_style_sheet());
  if (ThemeManager* tm = get_theme_manager()) {
    connect(tm, &ThemeManager::theme_changed, this, [this] { set_style_sheet(this, field_card_style_sheet()); });
  }
  _init_ui();
  setAcceptDrops(true);
}

void FieldZone::_init_ui() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(8);

  auto* title_row = new QHBoxLayout();
  title_label = new QLabel(title);
  title_label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
  title_row->addWidget(title_label);
  title_row->addStretch();
  outer->addLayout(title_row);

  content_widget = new QWidget();
  content_layout = new QVBoxLayout(content_widget);
  content_layout->setSpacing(8);
  content_layout->addStretch();

  scroll_area = new QScrollArea();
  scroll_area->setWidget(content_widget);
  scroll_area->setWidgetResizable(true);
  scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_area->setFocusPolicy(Qt::ClickFocus);
  outer->addWidget(scroll_area);
}

void FieldZone::add_field_card(FieldCard* card, int index) {
  const std::string key = key_of(card->marker);
  if (FieldCard** existing = field_cards.find(key)) {
    // A marker has one card per zone: a second card replaces the first.
    if (*existing == card) {
      content_layout->removeWidget(card);
    } else {
      FieldCard* old = *existing;
      field_cards.erase(key);
      content_layout->removeWidget(old);
      old->discard();
    }
  }
  field_cards[key] = card;
  const int stretch_position = content_layout->count() - 1;
  const int position = (index < 0 || index > stretch_position) ? stretch_position : index;
  content_layout->insertWidget(position, card);
  emit field_order_changed();
}

void FieldZone::remove_field_card(const QString& marker) { _remove_field_card(marker, false); }

void FieldZone::_remove_field_card(const QString& marker, bool delete_now) {
  const std::string key = key_of(marker);
  FieldCard** found = field_cards.find(key);
  if (!found) return;
  FieldCard* card = *found;
  field_cards.erase(key);
  content_layout->removeWidget(card);
  // A card taken out on its own is deleted later: it may be running the drag
  // whose drop is being handled right now, or have sent the signal that led
  // here. Only clear_fields deletes at once (see there).
  if (delete_now) {
    card->discard_now();
  } else {
    card->discard();
  }
  emit field_order_changed();
}

int FieldZone::get_card_index(const QString& marker) const {
  FieldCard* const* found = field_cards.find(key_of(marker));
  if (!found) return -1;
  for (int i = 0; i < content_layout->count(); ++i) {
    if (content_layout->itemAt(i)->widget() == *found) return i;
  }
  return -1;
}

std::pair<FieldCard*, int> FieldZone::get_card_at_position(const QPoint& pos) const {
  for (int i = 0; i < content_layout->count(); ++i) {
    QWidget* w = content_layout->itemAt(i)->widget();
    if (w && w->geometry().contains(pos)) return {qobject_cast<FieldCard*>(w), i};
  }
  return {nullptr, -1};
}

int FieldZone::get_insert_index(const QPoint& pos) const {
  for (int i = 0; i < content_layout->count(); ++i) {
    QWidget* w = content_layout->itemAt(i)->widget();
    if (!w) continue;
    if (pos.y() < w->geometry().center().y()) return i;
  }
  return content_layout->count() - 1;
}

QStringList FieldZone::get_field_order() const {
  QStringList out;
  for (int i = 0; i < content_layout->count(); ++i) {
    if (auto* card = qobject_cast<FieldCard*>(content_layout->itemAt(i)->widget())) out << card->marker;
  }
  return out;
}

void FieldZone::clear_fields() {
  // Clearing is what a new load of all the cards does first: the old cards
  // are deleted at once (a dragged one only after its drag), not later, so
  // that the cards built next take the memory the old ones leave. Deleted
  // later, they would still be alive while as many new ones are built: on a
  // rescan of 500 cards that is some 60 MB of new memory and about half of
  // the rescan's time, and their deletion then runs after the rescan too.
  for (const auto& key : field_cards.keys()) _remove_field_card(q(key), true);
}

bool FieldZone::move_field_card(const QString& marker, int index) {
  const int current = get_card_index(marker);
  if (current < 0) return false;
  if (current == index) return true;
  const std::string key = key_of(marker);
  FieldCard* card = *field_cards.find(key);
  field_cards.erase(key);
  content_layout->removeWidget(card);
  if (current < index) --index;
  field_cards[key] = card;
  const int stretch_position = content_layout->count() - 1;
  content_layout->insertWidget(std::clamp(index, 0, stretch_position), card);
  emit field_order_changed();
  return true;
}

void FieldZone::dragEnterEvent(QDragEnterEvent* event) {
  if (can_take(event)) {
    take(event);
  } else {
    event->ignore();
  }
}

void FieldZone::dragMoveEvent(QDragMoveEvent* event) {
  if (can_take(event)) {
    take(event);
  } else {
    event->ignore();
  }
}

void FieldZone::dropEvent(QDropEvent* event) {
  if (!can_take(event)) {
    event->ignore();
    return;
  }
  const QString marker = event->mimeData()->text();
  const QPoint pos = content_widget->mapFrom(this, event->position().toPoint());
  const int insert_index = get_insert_index(pos);
  emit field_dropped(marker, zone_type, insert_index);
  take(event);
}

// ---- FieldArea -------------------------------------------------------------

FieldArea::FieldArea(QWidget* parent)
    : QWidget(parent), field_mappings(make_field_mappings()), field_orders(FieldOrders::object()) {
  register_field_meta_types();
  _init_ui();
}

void FieldArea::_init_ui() {
  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(12);

  required_zone = new FieldZone(FieldType::REQUIRED, QStringLiteral("基础字段"), QStringLiteral("requiredGroup"));
  connect(required_zone, &FieldZone::field_dropped, this, &FieldArea::_on_field_dropped);
  connect(required_zone, &FieldZone::field_order_changed, this, &FieldArea::_on_field_order_changed);
  layout->addWidget(required_zone, 1);

  auto_zone = new FieldZone(FieldType::SYSTEM_AUTO, QStringLiteral("映射字段"), QStringLiteral("autoGroup"));
  connect(auto_zone, &FieldZone::field_dropped, this, &FieldArea::_on_field_dropped);
  connect(auto_zone, &FieldZone::field_order_changed, this, &FieldArea::_on_field_order_changed);
  layout->addWidget(auto_zone, 1);
}

void FieldArea::load_fields(const MarkerInfo& info, std::optional<MarkerCategories> categories, const QString& name,
                            const FieldOrders& orders) {
  MarkerInfo new_info = info;
  MarkerCounts counts;
  for (const auto& [marker, entry] : new_info) counts[marker] = entry.count;
  marker_info = std::move(new_info);
  marker_counts = std::move(counts);
  _load(std::move(categories), name, orders);
}

void FieldArea::load_fields(const MarkerCounts& counts, std::optional<MarkerCategories> categories, const QString& name,
                            const FieldOrders& orders) {
  MarkerCounts new_counts = counts;
  MarkerInfo info;
  for (const auto& [marker, count] : new_counts) info[marker] = MarkerInfoEntry{count, {}};
  marker_counts = std::move(new_counts);
  marker_info = std::move(info);
  _load(std::move(categories), name, orders);
}

FieldArea::OrderSignalHold::OrderSignalHold(FieldArea& area) : area_(area) { ++area_._order_signal_holds; }

FieldArea::OrderSignalHold::~OrderSignalHold() {
  if (--area_._order_signal_holds > 0 || !area_._order_changed_pending) return;
  area_._order_changed_pending = false;
  area_._report_order_change();
}

namespace {

// Keeps a zone's column hidden while many cards go into it. A card added to
// a shown column is shown on its own, and showing a child lays out all of
// its shown siblings first: n cards would cost n layouts of up to n cards.
// Cards added to a hidden column are shown together with it, in one layout.
class ColumnHiddenDuringLoad {
 public:
  explicit ColumnHiddenDuringLoad(QWidget* column) : column_(column), was_hidden_(column->isHidden()) {
    if (!was_hidden_) column_->hide();
  }
  ~ColumnHiddenDuringLoad() {
    if (!was_hidden_) column_->show();
  }
  ColumnHiddenDuringLoad(const ColumnHiddenDuringLoad&) = delete;
  ColumnHiddenDuringLoad& operator=(const ColumnHiddenDuringLoad&) = delete;

 private:
  QWidget* column_;
  bool was_hidden_;
};

}  // namespace

void FieldArea::_load(std::optional<MarkerCategories> categories, const QString& name, const FieldOrders& orders) {
  // One order change for the whole load, reported once every card is built
  // and both columns are shown again.
  OrderSignalHold hold(*this);
  ColumnHiddenDuringLoad required_column(required_zone->content_widget);
  ColumnHiddenDuringLoad auto_column(auto_zone->content_widget);
  _places_before_move.clear();
  template_name = name;
  if (categories && !categories->empty()) {
    marker_categories = std::move(*categories);
  } else {
    marker_categories = classify_markers(marker_counts);
  }
  original_categories = marker_categories;
  field_orders = (orders.is_object() && !orders.empty()) ? orders : FieldOrders::object();

  _clear_all_fields();

  const auto create = [this](const std::string& marker, FieldType default_type) {
    if (field_cards.contains(marker)) return;
    const int* count = marker_counts.find(marker);
    if (!count) return;
    const FieldType* category = marker_categories.find(marker);
    QStringList files;
    if (const MarkerInfoEntry* entry = marker_info.find(marker)) {
      for (const auto& f : entry->files) files << q(f);
    }
    _create_field_card(q(marker), *count, category ? *category : default_type, files);
  };
  const auto required_order = field_order_list(field_orders, kRequiredGroup);
  const auto auto_order = field_order_list(field_orders, kAutoGroup);
  for (const auto& marker : required_order) create(marker, FieldType::REQUIRED);
  for (const auto& marker : auto_order) create(marker, FieldType::SYSTEM_AUTO);
  for (const auto& marker : marker_counts.keys()) create(marker, FieldType::REQUIRED);

  update_mapping_indicators();
}

FieldCard* FieldArea::_create_field_card(const QString& marker, int count, FieldType field_type,
                                         std::optional<QStringList> marker_files) {
  // Built inside the column that takes it: a card moved into another parent
  // after it is built is styled a second time.
  FieldZone* zone = field_type == FieldType::SYSTEM_AUTO ? auto_zone : required_zone;
  auto* card = new FieldCard(marker, count, field_type, template_name,
                             marker_files ? std::move(*marker_files) : QStringList(), zone->content_widget);
  _connect_card(card);
  field_cards[key_of(marker)] = card;
  zone->add_field_card(card);
  return card;
}

void FieldArea::_connect_card(FieldCard* card) {
  connect(card, &FieldCard::value_changed, this, &FieldArea::field_value_changed);
  connect(card, &FieldCard::value_editing_finished, this, &FieldArea::field_value_editing_finished);
  connect(card, &FieldCard::mapping_clicked, this, &FieldArea::mapping_clicked);
  connect(card, &FieldCard::unmap_clicked, this, &FieldArea::unmap_clicked);
  connect(card, &FieldCard::auto_function_changed, this, &FieldArea::auto_function_changed);
  connect(card, &FieldCard::placeholder_changed, this, &FieldArea::placeholder_changed);
}

void FieldArea::_clear_all_fields() {
  // The area's own list goes first: the zones delete their cards at once, and
  // nothing reached from their notices may find a deleted card in it.
  field_cards.clear();
  auto_zone->clear_fields();
  required_zone->clear_fields();
}

void FieldArea::_on_field_order_changed() {
  if (_order_signal_holds > 0) {
    _order_changed_pending = true;
    return;
  }
  _report_order_change();
}

void FieldArea::_report_order_change() {
  _update_tab_order();
  emit field_order_changed();
}

void FieldArea::_update_tab_order() {
  // Without this, Tab follows the order in which the widgets were made: a
  // card made later (a load takes the stored orders first, a move or a drop
  // makes a new card) would be reached out of its place, and the zones would
  // interleave. Each zone's scroll area anchors its cards, so the chain of
  // the whole area stands where the area stands in the window's chain.
  QWidget* previous = nullptr;
  for (FieldZone* zone : {required_zone, auto_zone}) {
    if (previous != nullptr) QWidget::setTabOrder(previous, zone->scroll_area);
    previous = zone->scroll_area;
    for (const QString& marker : zone->get_field_order()) {
      FieldCard* const* card = zone->field_cards.find(key_of(marker));
      if (card == nullptr) continue;
      for (QWidget* widget : (*card)->tab_widgets()) {
        // Cards made in their shown order mostly stand so in the chain
        // already; Qt's setTabOrder walks the chain before it sees that,
        // which over hundreds of cards is a noticeable part of a scan.
        if (!tab_goes_next(previous, widget)) QWidget::setTabOrder(previous, widget);
        previous = widget;
      }
    }
  }
}

FieldZone* FieldArea::_zone_holding(const QString& marker) const {
  const std::string key = key_of(marker);
  if (auto_zone->field_cards.contains(key)) return auto_zone;
  if (required_zone->field_cards.contains(key)) return required_zone;
  return nullptr;
}

void FieldArea::_on_field_dropped(const QString& marker, FieldType new_type, int insert_index) {
  const std::string key = key_of(marker);
  FieldCard** found = field_cards.find(key);
  if (!found) return;  // text dragged in from elsewhere
  FieldCard* old_card = *found;
  const FieldType* category = marker_categories.find(key);
  const FieldType old_type = category ? *category : FieldType::OPTIONAL;
  const FieldDataEntry old_data = old_card->get_field_data();

  // The zone that holds the card is where it leaves from; the category only
  // stands in when no zone holds it.
  FieldZone* source_zone = _zone_holding(marker);
  if (!source_zone) source_zone = old_type == FieldType::SYSTEM_AUTO ? auto_zone : required_zone;
  FieldZone* target_zone = new_type == FieldType::SYSTEM_AUTO ? auto_zone : required_zone;

  if (old_type == new_type && source_zone == target_zone) {
    source_zone->move_field_card(marker, insert_index);
    return;
  }

  // A card that leaves the mapped-fields zone takes its mappings with it, as
  // source and as target.
  if (source_zone == auto_zone && target_zone != auto_zone && field_mappings->is_object()) {
    std::vector<std::string> doomed;
    for (const auto& item : field_mappings->items()) {
      if (item.key() == key || mapping_target(item.value()) == key) doomed.push_back(item.key());
    }
    for (const auto& source : doomed) field_mappings->erase(source);
  }

  marker_categories[key] = new_type;
  // The user has put the card into a zone of their own choosing: a later move
  // back does not return it to where it stood before an earlier move.
  _places_before_move.erase(key);

  int noted = -1;
  if (target_zone == source_zone) noted = source_zone->get_card_index(marker);

  const int count = old_card->count;
  const QStringList files = old_card->marker_files;
  source_zone->remove_field_card(marker);

  auto* card = new FieldCard(marker, count, new_type, template_name, files);
  card->set_field_data(old_data);
  _connect_card(card);
  field_cards[key] = card;

  if (noted >= 0 && noted < insert_index) --insert_index;
  target_zone->add_field_card(card, insert_index);

  update_mapping_indicators();
  emit field_type_changed(marker, new_type);
}

FieldOrders FieldArea::get_field_orders() const {
  FieldOrders orders = FieldOrders::object();
  auto list_of = [](const FieldZone* zone) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& marker : zone->get_field_order()) list.push_back(marker.toStdString());
    return list;
  };
  orders[kRequiredGroup] = list_of(required_zone);
  orders[kAutoGroup] = list_of(auto_zone);
  return orders;
}

void FieldArea::set_field_orders(const FieldOrders& orders) { field_orders = orders; }

void FieldArea::_retype_card(const QString& marker, FieldType new_type, int index) {
  const std::string key = key_of(marker);
  FieldCard** found = field_cards.find(key);
  if (!found) return;
  OrderSignalHold hold(*this);
  FieldCard* old_card = *found;
  const FieldDataEntry data = old_card->get_field_data();
  const int count = old_card->count;
  const QStringList files = old_card->marker_files;
  marker_categories[key] = new_type;

  FieldZone* source_zone = _zone_holding(marker);
  FieldZone* target_zone = new_type == FieldType::SYSTEM_AUTO ? auto_zone : required_zone;
  if (source_zone) {
    if (source_zone == target_zone) {
      const int current = source_zone->get_card_index(marker);
      if (current >= 0 && index > current) --index;
    }
    source_zone->remove_field_card(marker);
  }

  // The data goes in before the signals are connected, so nothing of it is
  // reported as the user's own change.
  auto* card = new FieldCard(marker, count, new_type, template_name, files, target_zone->content_widget);
  card->set_field_data(data);
  _connect_card(card);
  field_cards[key] = card;
  target_zone->add_field_card(card, index);
}

int FieldArea::_index_before_move(const QString& marker, const FieldZone* zone) const {
  const PlaceBeforeMove* place = _places_before_move.find(key_of(marker));
  if (!place || place->zone != zone) return -1;
  const qsizetype own = place->order.indexOf(marker);
  if (own < 0) return -1;
  for (qsizetype i = own - 1; i >= 0; --i) {
    const int above = zone->get_card_index(place->order.at(i));
    if (above >= 0) return above + 1;
  }
  return 0;
}

void FieldArea::move_field_to_auto_zone(const QString& marker) {
  const std::string key = key_of(marker);
  if (!field_cards.contains(key)) return;
  const FieldType* category = marker_categories.find(key);
  if (category && *category == FieldType::SYSTEM_AUTO) return;
  if (FieldZone* zone = _zone_holding(marker); zone && zone != auto_zone) {
    _places_before_move[key] = PlaceBeforeMove{zone, zone->get_field_order()};
  }
  _retype_card(marker, FieldType::SYSTEM_AUTO, 0);
}

void FieldArea::move_field_back_to_original_zone(const QString& marker) {
  const std::string key = key_of(marker);
  if (!field_cards.contains(key)) return;
  const FieldType* original = original_categories.find(key);
  const FieldType original_type = original ? *original : FieldType::OPTIONAL;
  const FieldType* category = marker_categories.find(key);
  if (category && *category == original_type) return;
  const FieldZone* target_zone = original_type == FieldType::SYSTEM_AUTO ? auto_zone : required_zone;
  const int index = _index_before_move(marker, target_zone);
  _places_before_move.erase(key);
  _retype_card(marker, original_type, index);
}

void FieldArea::set_template_name(const QString& name) {
  template_name = name;
  for (const auto& [marker, card] : field_cards) card->set_template_name(name);
}

void FieldArea::set_field_value(const QString& marker, const QString& value) {
  if (FieldCard** card = field_cards.find(key_of(marker))) (*card)->set_value(value);
}

QString FieldArea::get_field_value(const QString& marker) const {
  FieldCard* const* card = field_cards.find(key_of(marker));
  return card ? (*card)->get_value() : QString();
}

bool FieldArea::has_card(const QString& marker) const { return field_cards.contains(key_of(marker)); }

FieldValues FieldArea::get_all_field_values() const {
  FieldValues values;
  for (const auto& [marker, card] : field_cards) values[marker] = card->get_value().toStdString();
  return values;
}

FieldDataMap FieldArea::get_all_field_data() const {
  FieldDataMap data = store::object_with_room(field_cards.size());
  // One entry for each card, whose markers are unique: appended without a
  // look-up, so the workspace's save takes time in proportion to the cards.
  for (const auto& [marker, card] : field_cards) store::append_new_member(data, marker, card->get_field_data());
  return data;
}

void FieldArea::set_all_field_data(const FieldDataMap& data) {
  if (!data.is_object()) return;
  for (const auto& item : data.items()) {
    if (FieldCard** card = field_cards.find(item.key())) (*card)->set_field_data(item.value());
  }
}

void FieldArea::set_field_data(const QString& marker, const FieldDataEntry& data) {
  if (FieldCard** card = field_cards.find(key_of(marker))) (*card)->set_field_data(data);
}

void FieldArea::set_field_mappings(FieldMappingsHandle mappings) {
  field_mappings = mappings ? std::move(mappings) : make_field_mappings();
  update_mapping_indicators();
}

void FieldArea::update_mapping_indicators() {
  for (const auto& [marker, card] : field_cards) card->update_mapping_indicator(*field_mappings);
}

}  // namespace quernly
