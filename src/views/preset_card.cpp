/*
 * Draws one preset record as a row with a name label and a tooltip, and handles the presses and
 * the rename on it. The record is checked first, since the id, label and tooltip are all taken
 * from it. A rename runs from the dialog through the signal to the shared record, and only then
 * are the label and tooltip refreshed from that record.
 */
#include "views/preset_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QStringList>

#include <string>

#include "utils/json_store.h"
#include "utils/time_text.h"
#include "views/card_list.h"
#include "views/dialogs.h"
#include "views/plain_tooltip.h"

namespace quernly {

PresetCard::PresetCard(PresetInfo info, QWidget* parent) : QFrame(parent), preset_info(std::move(info)) {
  check_card_record(preset_info, "preset");
  preset_id = QString::fromStdString(preset_info->at("id").get<std::string>());

  setObjectName(QStringLiteral("presetCard"));
  setMinimumHeight(28);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  _init_ui();
  _set_tooltip();
}

QString PresetCard::display_name() const {
  QString name = QString::fromStdString(record_text(preset_info, "name").value_or(""));
  if (is_template_preset(*preset_info)) name += QStringLiteral(" (模板)");
  return name;
}

void PresetCard::_init_ui() {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 4, 12, 4);
  row->setSpacing(0);

  const QString shown = display_name();
  auto* name_label = new QLabel();
  name_label->setTextFormat(Qt::PlainText);
  name_label->setText(shown);
  name_label->setStyleSheet(QStringLiteral("font-size: 11px;"));
  name_label->setToolTip(shown);
  name_label->setMaximumWidth(200);
  row->addWidget(name_label);

  // The card's own tooltip is set only after this call, which works because the filter reads the
  // text when the tooltip is about to show.
  show_tooltips_plain(this, {this, name_label});
}

void PresetCard::_set_tooltip() {
  QStringList lines;
  lines << QStringLiteral("预设名称: ") + QString::fromStdString(record_text(preset_info, "name").value_or(""));
  if (is_template_preset(*preset_info)) lines << QStringLiteral("类型: 模板预设");
  // The dash stays when the time is missing or cannot be parsed.
  QString modified = QStringLiteral("-");
  if (const auto stamp = record_text(preset_info, "modified_at")) {
    if (const auto t = store::parse_iso_date_time(*stamp)) modified = format_local_time(*t, "%Y-%m-%d %H:%M");
  }
  lines << QStringLiteral("更新时间: ") + modified;
  setToolTip(lines.join(QLatin1Char('\n')));
}

// The label is not kept as a member, so it is found as the first QLabel in the row; a label placed
// before it would be overwritten instead.
void PresetCard::_update_name_label() {
  QLayout* row = layout();
  if (row == nullptr) return;
  for (int i = 0; i < row->count(); ++i) {
    auto* label = qobject_cast<QLabel*>(row->itemAt(i)->widget());
    if (label == nullptr) continue;
    const QString shown = display_name();
    label->setText(shown);
    label->setToolTip(shown);
    _set_tooltip();
    return;
  }
}

void PresetCard::mousePressEvent(QMouseEvent* event) {
  if (press_card(this, event, preset_id, {QStringLiteral("删除预设"), true}, &PresetCard::_rename)) {
    QFrame::mousePressEvent(event);
  }
}

void PresetCard::_rename() {
  // The dialog runs its own event loop, in which this card may be deleted; `self` turns null then,
  // and no member may be touched.
  const QPointer<PresetCard> self(this);
  const std::optional<QString> answer =
      dialogs().get_text(this, QStringLiteral("重命名预设"), QStringLiteral("请输入新的预设名称:"),
                         QString::fromStdString(record_text(preset_info, "name").value_or("")));
  // Only an empty text is refused: blanks alone, or the unchanged name, pass as a rename.
  if (!self || !answer || answer->isEmpty()) return;

  // The record is shared: hold it, so the new name reaches it even when a
  // receiver of `renamed` released this card.
  const PresetInfo record = preset_info;
  const QString new_name = *answer;
  // A local copy, because receivers get it by reference and the member would vanish with the card
  // if one of them deleted it.
  const QString id = preset_id;
  emit renamed(id, new_name);
  if (record->is_object()) (*record)["name"] = new_name.toStdString();
  if (!self) return;
  _update_name_label();
}

}  // namespace quernly
