#pragma once
// What the two library panels (templates and presets) and their cards have
// in common: the panel's title, search field and scrolling column of cards;
// a card built from a record, or the record left out; old cards retired on a
// reload; the search by name; the small menus of titles and cards; and the
// handling of a press that keeps working when a receiver releases the widget.

#include <QFrame>
#include <QMouseEvent>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utils/config_manager.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace quernly {

// ---- Records -----------------------------------------------------------------

// Checks what a library card needs of its record before anything is built: an
// object with a text `id` and a text `name`. Throws std::invalid_argument,
// naming `kind` ("template", "preset") and the key, otherwise.
void check_card_record(const TemplateInfo& record, const char* kind);

// The record of `records` whose `id` is the text `id`, as a copy of the handle
// (a receiver that reloads a panel replaces its list); null when none has it.
TemplateInfo record_with_id(const std::vector<TemplateInfo>& records, const std::string& id);

// ---- The panel ---------------------------------------------------------------

// Lays out `panel` with a bold title that opens a menu (pointing-hand cursor)
// and a search field with `placeholder` and a clear button, each on its own
// row; gives the panel's layout, for what the panel adds below.
QVBoxLayout* build_panel_header(QWidget* panel, const QString& title, const QString& placeholder, QLabel*& title_label,
                                QLineEdit*& search_edit);

// Adds a scrolling column of cards (no horizontal scroll bar) at the end of
// `layout`, taking the rest of the height. The column holds the cards, then
// one stretch.
void add_card_column(QVBoxLayout* layout, QScrollArea*& scroll_area, QWidget*& content_widget,
                     QVBoxLayout*& content_layout);

// Adds `card` at the end of the column, before its closing stretch.
void append_card(QVBoxLayout* content_layout, QWidget* card);

// Takes `card` out of the column and hides it now; it is destroyed once
// control is back in the event loop, since the card whose signal led to a
// reload may still be on the call stack.
void retire_card(QVBoxLayout* content_layout, QWidget* card);

// One line on standard output: `library` left out a record its card refused.
void report_left_out(const char* library, const std::exception& error);

// A new Card for `record`, built as a child of `column` (the column of cards
// it is then added to: built there, it is styled once, where it is shown,
// instead of once more when it moves into the column); null, with one line
// on standard output naming `library`, when the card refuses the record.
template <class Card>
Card* make_card(const TemplateInfo& record, QWidget* column, const char* library) {
  try {
    return new Card(record, column);
  } catch (const std::exception& e) {
    report_left_out(library, e);
    return nullptr;
  }
}

// The search of a panel: shows each card whose record's name as it is now
// contains the search text, ignoring case, hides the others, and scrolls to
// the first card shown.
class CardFilter {
 public:
  explicit CardFilter(const QString& search_text);
  void show_if_named(QWidget* card, const TemplateInfo& record);
  void scroll_to_first(QScrollArea* scroll_area) const;

 private:
  QString needle_;
  QWidget* first_ = nullptr;
};

// ---- Menus and presses -------------------------------------------------------

// The point just below `widget`'s bottom-left corner, in global coordinates.
QPoint below(const QWidget* widget);

// Shows a menu of `entries` (an empty text stands for a separator), owned by
// `owner`, at `global_pos` through the dialog seam, and destroys it. Gives the
// index in `entries` of the chosen entry; nothing when none was chosen or when
// `owner`, and the menu with it, went away while the menu was open.
std::optional<int> choose_from_menu(QWidget* owner, const QPoint& global_pos, const QStringList& entries);

// A left press on `title_label` runs `open_menu`. Tells whether `panel` is
// still there afterwards, so that the press may go on to its base class.
bool press_on_title(QWidget* panel, const QMouseEvent* event, const QLabel* title_label,
                    const std::function<void()>& open_menu);

// The card menu: "重命名", then `delete_entry`, after a separator when
// `separated`.
struct CardMenu {
  QString delete_entry;
  bool separated = false;
};

enum class CardAction { None, Click, Rename, Delete };

// What a press on `card` asks for: Click for a left press; for a right press
// the entry chosen in the card menu, opened at the press position; None
// otherwise, and when the card went away while its menu was open.
CardAction card_action(QFrame* card, const QMouseEvent* event, const CardMenu& menu);

// A press on a library card: a left press emits `clicked`, a right press opens
// the card menu, whose entries run `rename` or emit `deleted`. The signals
// carry a copy of `card_id`: a receiver may release the card mid-emission.
// Tells whether the card is still there afterwards, so that the press may go
// on to its base class.
template <class Card>
bool press_card(Card* card, const QMouseEvent* event, const QString& card_id, const CardMenu& menu,
                void (Card::*rename)()) {
  const QPointer<Card> self(card);
  const QString id = card_id;
  switch (card_action(card, event, menu)) {
    case CardAction::Click:
      Q_EMIT card->clicked(id);
      break;
    case CardAction::Rename:
      (card->*rename)();
      break;
    case CardAction::Delete:
      Q_EMIT card->deleted(id);
      break;
    case CardAction::None:
      break;
  }
  return !self.isNull();
}

}  // namespace quernly
