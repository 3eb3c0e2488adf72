#pragma once
// The card of one marker in the field editing panel: the marker's name, its
// mapping state with the map and unmap buttons, the value input, the line
// naming the templates it comes from and, for automatic fields, the selector
// of the automatic function. The card reports the user's actions through its
// signals and is changed only through its public operations; it can be
// dragged onto a field zone, carrying its marker name as plain text.

#include <QFrame>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <Qt>

#include <functional>
#include <optional>

#include "views/field_records.h"

class QComboBox;
class QDrag;
class QLabel;
class QLineEdit;
class QMimeData;
class QMouseEvent;
class QPushButton;

namespace quernly {

// Number of code points of `text` (a character beyond U+FFFF counts once).
int code_point_length(const QString& text);

// The field cards' look, as one style sheet for a widget that holds cards (each
// field zone sets it on itself): the card's frame, its name, captions, source
// line and mapping state, and its two mapping buttons, each addressed by
// object name inside "#fieldCard". The dark look under the dark theme and when
// no theme registry is set, the light look under any other theme. The cards
// and their parts carry no sheet of their own: Qt gives every widget with a
// sheet of its own a style object, a parsed copy of that sheet and caches of
// its own, which hundreds of cards would pay for many times over.
QString field_card_style_sheet();

// Runs a card's drag and returns when the drop or the cancel is done. The
// program runs QDrag::exec; tests install a runner of their own so that no
// drag ever waits for a real pointer.
using DragRunner = std::function<Qt::DropAction(QDrag& drag, Qt::DropActions supported)>;
// Installs `runner`; an empty function restores QDrag::exec.
void set_drag_runner(DragRunner runner);

class FieldCard : public QFrame {
  Q_OBJECT

 public:
  FieldCard(const QString& marker, int count, FieldType field_type, const QString& template_name = QString(),
            std::optional<QStringList> marker_files = std::nullopt, QWidget* parent = nullptr);
  ~FieldCard() override;

  void set_value(const QString& value);
  QString get_value() const;
  // Sets the template name; the file list too when one is given.
  void set_template_name(const QString& name, std::optional<QStringList> marker_files = std::nullopt);
  QString get_template_name() const;
  void set_auto_function(const QString& func);
  QString get_auto_function() const;
  void set_placeholder_spaces(int spaces);
  int get_placeholder_spaces() const;
  // Records the mapping source; the unmap button shows only for a non-empty one.
  void set_mapped_from(const std::optional<QString>& source);
  std::optional<QString> get_mapped_from() const;
  // Rebuilds the card's widgets for another field type.
  void set_field_type(FieldType new_type);
  // Shows the card's mapping state as `mappings` gives it.
  void update_mapping_indicator(const FieldMappings& mappings);
  FieldDataEntry get_field_data() const;
  void set_field_data(const FieldDataEntry& data);

  // The card's widgets that Tab reaches, in the order it takes them: the
  // value input, then the map and unmap buttons and the function chooser in
  // the order they are shown (a button the card hides is passed over by Tab).
  QList<QWidget*> tab_widgets() const;

  // Takes the card out of use: hides it and deletes it later. A card whose
  // own drag is running is deleted only after that drag has returned.
  void discard();
  // Takes the card out of use and deletes it now; a card whose own drag is
  // running is left to discard(). Only for callers that no code of the card
  // can be running under (a new load of all the cards, started by the
  // window), never from a slot of one of the card's own signals.
  void discard_now();
  // Whether discard() has taken the card out of use.
  bool is_discarded() const { return _discarded; }

  // The card's height is fixed: the column never needs to ask it for a height
  // that depends on its width.
  bool hasHeightForWidth() const override { return false; }

  // The card whose drag is running with `mime` as its payload, or nullptr:
  // tells a drag of a field card from text dragged in from elsewhere.
  static FieldCard* card_drag_of(const QMimeData* mime);

  QString marker;
  int count = 0;
  FieldType field_type;
  QString template_name;
  QStringList marker_files;
  QPoint drag_start_pos;
  // template_name, auto_function, auto_params, mapped_from, mapping_rule.
  FieldDataEntry field_data;

  QLabel* mapping_indicator = nullptr;
  QPushButton* map_button = nullptr;  // REQUIRED and OPTIONAL cards only
  QPushButton* unmap_button = nullptr;
  QLineEdit* value_input = nullptr;
  QLabel* template_source_label = nullptr;
  QComboBox* auto_combo = nullptr;  // SYSTEM_AUTO cards only

 signals:
  void mapping_clicked(const QString& marker);
  void value_changed(const QString& marker, const QString& value);
  void value_editing_finished(const QString& marker, const QString& value);
  void auto_function_changed(const QString& marker, const QString& value);
  void placeholder_changed(const QString& marker, int spaces);
  void unmap_clicked(const QString& marker);
  void drag_started(quernly::FieldCard* card);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private slots:
  void _on_value_changed(const QString& text);
  void _on_value_editing_finished();
  void _on_unmap_clicked();
  void _on_auto_function_changed(const QString& text);

 private:
  void _init_ui();
  void _update_ui_by_type();
  void _set_placeholder_value();
  void _update_template_source_display();
  void _update_tooltip();
  void _run_drag(QMouseEvent* event);

  bool _drag_running = false;
  bool _delete_after_drag = false;
  bool _discarded = false;
};

}  // namespace quernly
