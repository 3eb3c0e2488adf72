#pragma once
// One entry of the template library panel: a check mark, the template's name
// and when it was last used, drawn selected or not in the current theme's
// look. The card shows the store's own record (a shared handle) and writes
// nothing into it but a new name when the user renames it; everything else it
// reports to the panel through its signals.

#include <QFrame>
#include <QString>

#include "utils/config_manager.h"

class QLabel;
class QMouseEvent;

namespace quernly {

class TemplateCard : public QFrame {
  Q_OBJECT

 public:
  // `template_info` is the library record itself, never copied. Throws
  // std::invalid_argument, naming the key, when the record is no object or
  // lacks a text `id`, a text `name` or an integer `file_count`.
  explicit TemplateCard(TemplateInfo template_info, QWidget* parent = nullptr);

  // Draws the card selected or not; applies the styles even when the flag
  // does not change. Only the panel calls it.
  void set_selected(bool selected);

  QString template_id;         // the record's id, read once; every signal carries it
  TemplateInfo template_info;  // the record shared with the panel and the store
  bool _is_selected = false;
  QLabel* icon_label = nullptr;
  QLabel* name_label = nullptr;
  QLabel* time_label = nullptr;

 signals:
  // A left press on the card (its labels included), on the press itself.
  void clicked(const QString& template_id);
  // The menu entry "删除模板" was chosen; nothing is asked.
  void deleted(const QString& template_id);
  // A rename changed the name; the record and the labels already carry it.
  void renamed(const QString& template_id, const QString& new_name);

 protected:
  // Left: clicked. Right: the card menu. The press then goes on to the
  // parents, whatever the button.
  void mousePressEvent(QMouseEvent* event) override;

 private slots:
  void _on_theme_changed(const QString& theme_id);

 private:
  void _init_ui();
  // "HH:MM" today (less than 24 hours ago), "昨天 HH:MM", "N天前" up to 6
  // days, then "MM-DD HH:MM"; "-" when `last_used` cannot be read.
  QString _get_time_text() const;
  void _set_tooltip();
  bool _is_dark_theme() const;
  void _update_styles();
  void _rename_template();
  QString _current_name() const;
};

}  // namespace quernly
