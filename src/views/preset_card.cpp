#include "views/preset_card.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStringList>

#include <stdexcept>
#include <string>

#include "utils/json_store.h"
#include "views/dialogs.h"
#include "views/template_card.h"

namespace quernly {

namespace {

void check_record(const PresetInfo& record) {
  if (!record || !record->is_object()) throw std::invalid_argument("preset record is not an object");
  for (const char* key : {"id", "name"}) {
    const auto it = record->find(key);
    if (it == record->end()) throw std::invalid_argument(std::string("preset record has no '") + key + "'");
    if (!it->is_string()) throw std::invalid_argument(std::string("preset record's '") + key + "' is not text");
  }
}

bool is_template_preset(const PresetInfo& record) {
  if (!record->is_object()) return false;
  const auto it = record->find("is_template");
  return it != record->end() && store::is_truthy(*it);
}

}  // namespace

PresetCard::PresetCard(PresetInfo info, QWidget* parent) : QFrame(parent), preset_info(std::move(info)) {
  check_record(preset_info);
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
  if (is_template_preset(preset_info)) name += QStringLiteral(" (模板)");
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

  auto* plain_tips = new PlainToolTipFilter(this);
  installEventFilter(plain_tips);
  name_label->installEventFilter(plain_tips);
}

void PresetCard::_set_tooltip() {
  QStringList lines;
  lines << QStringLiteral("预设名称: ") + QString::fromStdString(record_text(preset_info, "name").value_or(""));
  if (is_template_preset(preset_info)) lines << QStringLiteral("类型: 模板预设");
  QString modified = QStringLiteral("-");
  if (const auto stamp = record_text(preset_info, "modified_at")) {
    if (const auto t = parse_iso_date_time(*stamp)) modified = format_local_time(*t, "%Y-%m-%d %H:%M");
  }
  lines << QStringLiteral("更新时间: ") + modified;
  setToolTip(lines.join(QLatin1Char('\n')));
}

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
  const QPointer<PresetCard> self(this);
  if (event->button() == Qt::LeftButton) {
    // Signals carry copies: a receiver may release the card mid-emission.
    const QString id = preset_id;
    emit clicked(id);
  } else if (event->button() == Qt::RightButton) {
    _show_context_menu(event->position().toPoint());
  }
  if (!self) return;
  QFrame::mousePressEvent(event);
}

void PresetCard::_show_context_menu(const QPoint& pos) {
  const QPointer<PresetCard> self(this);
  auto* menu = new QMenu(this);
  QAction* rename_action = menu->addAction(QStringLiteral("重命名"));
  menu->addSeparator();
  QAction* delete_action = menu->addAction(QStringLiteral("删除预设"));
  QAction* chosen = dialogs().exec_menu(*menu, mapToGlobal(pos));
  // The card, and its menu with it, may have gone while the menu was open.
  if (!self) return;
  const bool rename = chosen != nullptr && chosen == rename_action;
  const bool remove = chosen != nullptr && chosen == delete_action;
  delete menu;

  if (rename) {
    _rename();
  } else if (remove) {
    const QString id = preset_id;
    emit deleted(id);
  }
}

void PresetCard::_rename() {
  const QPointer<PresetCard> self(this);
  const std::optional<QString> answer =
      dialogs().get_text(this, QStringLiteral("重命名预设"), QStringLiteral("请输入新的预设名称:"),
                         QString::fromStdString(record_text(preset_info, "name").value_or("")));
  if (!self || !answer || answer->isEmpty()) return;

  // The record is shared: hold it, so the new name reaches it even when a
  // receiver of `renamed` released this card.
  const PresetInfo record = preset_info;
  const QString new_name = *answer;
  const QString id = preset_id;
  emit renamed(id, new_name);
  if (record->is_object()) (*record)["name"] = new_name.toStdString();
  if (!self) return;
  _update_name_label();
}

}  // namespace quernly
