/*
 * Builds and runs a searchable column of cards through free functions; the widgets they create are
 * handed back through reference parameters. The header layout comes first, the card column is
 * added to it, and cards then enter through append_card and leave through retire_card. One
 * CardFilter serves one search text: show_if_named must have seen the cards before scroll_to_first
 * has a target. choose_from_menu and press_on_title watch their widget with a QPointer, because
 * code run while a menu is open may destroy it.
 */
#include "views/card_list.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

#include "utils/diagnostics.h"
#include "views/dialogs.h"

namespace quernly {

// ---- Records -----------------------------------------------------------------

void check_card_record(const TemplateInfo& record, const char* kind) {
  const std::string what = std::string(kind) + " record";
  // The null test has to come first, since the handle is dereferenced right after it.
  if (!record || !record->is_object()) throw std::invalid_argument(what + " is not an object");
  // Keys are tested in this order, so a record lacking both is reported for its `id` alone.
  for (const char* key : {"id", "name"}) {
    const auto it = record->find(key);
    if (it == record->end()) throw std::invalid_argument(what + " has no '" + key + "'");
    if (!it->is_string()) throw std::invalid_argument(what + "'s '" + key + "' is not text");
  }
}

TemplateInfo record_with_id(const std::vector<TemplateInfo>& records, const std::string& id) {
  for (const TemplateInfo& record : records) {
    // When several records share an id, the first in list order wins.
    if (record_text(record, "id") == id) return record;
  }
  return nullptr;
}

// ---- The panel ---------------------------------------------------------------

QVBoxLayout* build_panel_header(QWidget* panel, const QString& title, const QString& placeholder, QLabel*& title_label,
                                QLineEdit*& search_edit) {
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);

  auto* title_row = new QHBoxLayout();
  title_label = new QLabel(title);
  title_label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
  title_label->setCursor(Qt::PointingHandCursor);
  title_row->addWidget(title_label);
  title_row->addStretch();
  // The label was created without a parent; attaching its row to the panel's layout makes it a
  // child of `panel`, which then owns it. The search row below works the same way.
  layout->addLayout(title_row);

  auto* search_row = new QHBoxLayout();
  search_edit = new QLineEdit();
  search_edit->setPlaceholderText(placeholder);
  search_edit->setClearButtonEnabled(true);
  search_row->addWidget(search_edit);
  layout->addLayout(search_row);
  return layout;
}

void add_card_column(QVBoxLayout* layout, QScrollArea*& scroll_area, QWidget*& content_widget,
                     QVBoxLayout*& content_layout) {
  scroll_area = new QScrollArea();
  // Lets the column follow the width of the viewport; kept at its own width, it could be cut off
  // with no horizontal bar to reach the rest.
  scroll_area->setWidgetResizable(true);
  scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_widget = new QWidget();
  content_layout = new QVBoxLayout(content_widget);
  content_layout->setSpacing(8);
  // Takes up the spare height, so that a few cards stay packed at the top.
  content_layout->addStretch();
  scroll_area->setWidget(content_widget);
  layout->addWidget(scroll_area, 1);
}

void append_card(QVBoxLayout* content_layout, QWidget* card) {
  // The count includes the closing stretch, which must already be there: with two cards it is 3,
  // so the new card goes to index 2 and the stretch moves to 3.
  content_layout->insertWidget(content_layout->count() - 1, card);
}

void retire_card(QVBoxLayout* content_layout, QWidget* card) {
  // Leaving the layout does not change the card's parent, so without hide() it would stay painted
  // at its old place until the deferred deletion.
  content_layout->removeWidget(card);
  card->hide();
  card->deleteLater();
}

void report_left_out(const char* library, const std::exception& error) {
  diag_line(std::string(library) + ": a record that cannot be shown was left out: " + error.what());
}

CardFilter::CardFilter(const QString& search_text) : needle_(search_text.toLower()) {}

void CardFilter::show_if_named(QWidget* card, const TemplateInfo& record) {
  // A record that yields no name is treated as having an empty one, so a search with text in it
  // hides the card.
  const QString name = QString::fromStdString(record_text(record, "name").value_or(""));
  const bool shown = name.toLower().contains(needle_);
  card->setVisible(shown);
  // Keeps the first match in call order; cards must be passed from top to bottom for this to be
  // the topmost one.
  if (shown && first_ == nullptr) first_ = card;
}

void CardFilter::scroll_to_first(QScrollArea* scroll_area) const {
  if (first_ == nullptr) return;
  // Showing and hiding cards only asks the column for a new layout; until it
  // is made, every card still stands where it stood before the search. The
  // layout is made now, so that the scroll goes to the card's new place.
  if (QWidget* column = scroll_area->widget()) {
    if (QLayout* layout = column->layout()) layout->activate();
  }
  scroll_area->ensureWidgetVisible(first_);
}

// ---- Menus and presses -------------------------------------------------------

QPoint below(const QWidget* widget) { return widget->mapToGlobal(widget->rect().bottomLeft()); }

std::optional<int> choose_from_menu(QWidget* owner, const QPoint& global_pos, const QStringList& entries) {
  const QPointer<QWidget> alive(owner);
  auto* menu = new QMenu(owner);
  std::vector<QAction*> actions;  // one per entry; null for a separator
  for (const QString& entry : entries) {
    if (entry.isEmpty()) {
      menu->addSeparator();
      actions.push_back(nullptr);
    } else {
      actions.push_back(menu->addAction(entry));
    }
  }
  QAction* chosen = dialogs().exec_menu(*menu, global_pos);
  // The menu is a child of `owner` and dies with it, so `menu` and `chosen` may dangle at this
  // point; neither may be used, nor the menu deleted a second time.
  if (!alive) return std::nullopt;
  std::optional<int> index;
  // Without this test a dismissed menu would match the null slot of a separator and report that
  // slot's index.
  if (chosen != nullptr) {
    const auto it = std::find(actions.begin(), actions.end(), chosen);
    if (it != actions.end()) index = static_cast<int>(it - actions.begin());
  }
  delete menu;
  return index;
}

bool press_on_title(QWidget* panel, const QMouseEvent* event, const QLabel* title_label,
                    const std::function<void()>& open_menu) {
  const QPointer<QWidget> self(panel);
  // geometry() is in the coordinates of the label's parent, so the comparison holds only while the
  // label is a direct child of the widget that received the event.
  if (event->button() == Qt::LeftButton && title_label->geometry().contains(event->position().toPoint())) {
    open_menu();
  }
  return !self.isNull();
}

CardAction card_action(QFrame* card, const QMouseEvent* event, const CardMenu& menu) {
  if (event->button() == Qt::LeftButton) return CardAction::Click;
  if (event->button() != Qt::RightButton) return CardAction::None;
  QStringList entries{QStringLiteral("重命名")};
  if (menu.separated) entries << QString();
  entries << menu.delete_entry;
  const std::optional<int> chosen = choose_from_menu(card, card->mapToGlobal(event->position().toPoint()), entries);
  if (chosen == 0) return CardAction::Rename;
  // Delete is the last entry in both layouts: index 1 without the separator, 2 with it. An empty
  // `chosen` equals no number, so a dismissed menu falls through to None.
  if (chosen == static_cast<int>(entries.size()) - 1) return CardAction::Delete;
  return CardAction::None;
}

}  // namespace quernly
