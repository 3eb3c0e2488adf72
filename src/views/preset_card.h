#pragma once
// One entry of the preset library panel: a one-line row with the preset's
// display name ("名称", or "名称 (模板)" for a template preset), a tooltip that
// explains the record, and a menu to rename or delete it. The card shows the
// record it is given (shared, never copied) and writes only its `name`, in a
// rename; everything else it reports through its signals.

#include <QFrame>
#include <QString>

#include "utils/config_manager.h"

class QMouseEvent;

namespace quernly {

class PresetCard : public QFrame {
  Q_OBJECT

 public:
  // Throws std::invalid_argument, naming the key, when the record is no
  // object or lacks a text `id` or a text `name`.
  explicit PresetCard(PresetInfo preset_info, QWidget* parent = nullptr);

  // `name`, followed by " (模板)" when the record is a template preset.
  QString display_name() const;

  QString preset_id;       // the record's id, read once; every signal carries it
  PresetInfo preset_info;  // the record shared with the panel's list

 signals:
  // A left press on the card, on the press itself.
  void clicked(const QString& preset_id);
  // The menu entry "删除预设" was chosen; nothing is asked.
  void deleted(const QString& preset_id);
  // The rename dialog was accepted with a non-empty text, taken as typed.
  // Emitted before the record changes: a receiver still reads the old name.
  void renamed(const QString& preset_id, const QString& new_name);

 protected:
  // Left: clicked. Right: the card menu. The press then goes on to the
  // parents, whatever the button.
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void _init_ui();
  void _set_tooltip();
  void _update_name_label();
  void _rename();
};

}  // namespace quernly
