#include "views/preset_space.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>
#include <string>

#include "utils/diagnostics.h"
#include "views/dialogs.h"
#include "views/preset_card.h"
#include "views/template_card.h"

namespace quernly {

PresetSpace::PresetSpace(QWidget* parent) : QWidget(parent) { _init_ui(); }

void PresetSpace::_init_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);

  auto* title_row = new QHBoxLayout();
  title_label = new QLabel(QStringLiteral("预设空间"));
  title_label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
  title_label->setCursor(Qt::PointingHandCursor);
  title_row->addWidget(title_label);
  title_row->addStretch();
  layout->addLayout(title_row);

  auto* search_row = new QHBoxLayout();
  search_edit = new QLineEdit();
  search_edit->setPlaceholderText(QStringLiteral("搜索预设..."));
  search_edit->setClearButtonEnabled(true);
  connect(search_edit, &QLineEdit::textChanged, this, &PresetSpace::_filter_presets);
  search_row->addWidget(search_edit);
  layout->addLayout(search_row);

  scroll_area = new QScrollArea();
  scroll_area->setWidgetResizable(true);
  scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_widget = new QWidget();
  content_layout = new QVBoxLayout(content_widget);
  content_layout->setSpacing(8);
  content_layout->addStretch();
  scroll_area->setWidget(content_widget);
  layout->addWidget(scroll_area, 1);
}

void PresetSpace::load_presets(std::vector<PresetInfo> records) {
  presets = std::move(records);
  _refresh_preset_cards();
}

void PresetSpace::_refresh_preset_cards() {
  // A card whose signal led here may still be on the call stack: old cards
  // leave the column and are hidden now, and are destroyed once control is
  // back in the event loop.
  for (PresetCard* card : _cards) {
    content_layout->removeWidget(card);
    card->hide();
    card->deleteLater();
  }
  _cards.clear();
  preset_cards.clear();

  for (const PresetInfo& record : presets) {
    PresetCard* card = nullptr;
    try {
      card = new PresetCard(record);
    } catch (const std::exception& e) {
      diag_line(std::string("Preset library: a record that cannot be shown was left out: ") + e.what());
      continue;
    }
    connect(card, &PresetCard::clicked, this, &PresetSpace::_on_preset_clicked);
    connect(card, &PresetCard::deleted, this, &PresetSpace::_on_preset_deleted);
    connect(card, &PresetCard::renamed, this, &PresetSpace::_on_preset_renamed);
    preset_cards.insert_or_assign(card->preset_id.toStdString(), card);
    _cards.push_back(card);
    content_layout->insertWidget(content_layout->count() - 1, card);
  }

  _filter_presets();
}

void PresetSpace::_filter_presets() {
  const QString needle = search_edit->text().toLower();
  PresetCard* first = nullptr;
  // Each card is matched by its own record's bare name as it is now (the
  // " (模板)" suffix is never matched).
  for (PresetCard* card : _cards) {
    const QString name = QString::fromStdString(record_text(card->preset_info, "name").value_or(""));
    if (name.toLower().contains(needle)) {
      card->setVisible(true);
      if (first == nullptr) first = card;
    } else {
      card->setVisible(false);
    }
  }
  if (first != nullptr) scroll_area->ensureWidgetVisible(first);
}

void PresetSpace::_on_preset_clicked(const QString& preset_id) {
  const std::string id = preset_id.toStdString();
  for (const PresetInfo& record : presets) {
    if (record_text(record, "id") == id) {
      // A copy of the handle: a receiver that reloads replaces `presets`.
      const PresetInfo chosen = record;
      emit preset_selected(chosen);
      return;
    }
  }
}

void PresetSpace::_on_preset_deleted(const QString& /*preset_id*/) {
  // The question is asked; what a confirmed deletion removes is left to
  // whoever places this panel, so nothing changes here whatever the answer.
  dialogs().question(this, QStringLiteral("确认删除"), QStringLiteral("确定要删除这个预设吗？"),
                     QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
}

void PresetSpace::_on_preset_renamed(const QString& /*preset_id*/, const QString& /*new_name*/) {
  // The card writes the new name into the shared record itself, right after
  // this returns.
}

void PresetSpace::mousePressEvent(QMouseEvent* event) {
  const QPointer<PresetSpace> self(this);
  if (event->button() == Qt::LeftButton && title_label->geometry().contains(event->position().toPoint())) {
    _show_title_menu();
  }
  if (!self) return;
  QWidget::mousePressEvent(event);
}

void PresetSpace::_show_title_menu() {
  const QPointer<PresetSpace> self(this);
  auto* menu = new QMenu(this);
  QAction* save_action = menu->addAction(QStringLiteral("保存预设"));
  menu->addSeparator();
  QAction* template_action = menu->addAction(QStringLiteral("存为模板"));
  QAction* new_action = menu->addAction(QStringLiteral("从模板新建"));
  QAction* chosen = dialogs().exec_menu(*menu, title_label->mapToGlobal(title_label->rect().bottomLeft()));
  if (!self) return;
  enum class Choice { None, SavePreset, SaveAsTemplate, NewFromTemplate };
  Choice choice = Choice::None;
  if (chosen != nullptr) {
    if (chosen == save_action) choice = Choice::SavePreset;
    if (chosen == template_action) choice = Choice::SaveAsTemplate;
    if (chosen == new_action) choice = Choice::NewFromTemplate;
  }
  delete menu;
  switch (choice) {
    case Choice::SavePreset:
      emit save_preset();
      break;
    case Choice::SaveAsTemplate:
      emit save_as_template();
      break;
    case Choice::NewFromTemplate:
      emit new_from_template();
      break;
    case Choice::None:
      break;
  }
}

}  // namespace quernly
