#include "views/preset_space.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <QVBoxLayout>

#include "views/card_list.h"
#include "views/dialogs.h"
#include "views/preset_card.h"

namespace quernly {

PresetSpace::PresetSpace(QWidget* parent) : QWidget(parent) { _init_ui(); }

void PresetSpace::_init_ui() {
  QVBoxLayout* layout =
      build_panel_header(this, QStringLiteral("预设空间"), QStringLiteral("搜索预设..."), title_label, search_edit);
  connect(search_edit, &QLineEdit::textChanged, this, &PresetSpace::_filter_presets);
  add_card_column(layout, scroll_area, content_widget, content_layout);
}

void PresetSpace::load_presets(std::vector<PresetInfo> records) {
  presets = std::move(records);
  _refresh_preset_cards();
}

void PresetSpace::_refresh_preset_cards() {
  for (PresetCard* card : _cards) retire_card(content_layout, card);
  _cards.clear();
  preset_cards.clear();

  for (const PresetInfo& record : presets) {
    PresetCard* card = make_card<PresetCard>(record, content_widget, "Preset library");
    if (card == nullptr) continue;
    connect(card, &PresetCard::clicked, this, &PresetSpace::_on_preset_clicked);
    connect(card, &PresetCard::deleted, this, &PresetSpace::_on_preset_deleted);
    connect(card, &PresetCard::renamed, this, &PresetSpace::_on_preset_renamed);
    preset_cards.insert_or_assign(card->preset_id.toStdString(), card);
    _cards.push_back(card);
    append_card(content_layout, card);
  }

  _filter_presets();
}

void PresetSpace::_filter_presets() {
  // Each card is matched by its own record's bare name as it is now (the
  // " (模板)" suffix is never matched).
  CardFilter filter(search_edit->text());
  for (PresetCard* card : _cards) filter.show_if_named(card, card->preset_info);
  filter.scroll_to_first(scroll_area);
}

void PresetSpace::_on_preset_clicked(const QString& preset_id) {
  if (const PresetInfo chosen = record_with_id(presets, preset_id.toStdString())) emit preset_selected(chosen);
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
  if (press_on_title(this, event, title_label, [this] { _show_title_menu(); })) QWidget::mousePressEvent(event);
}

void PresetSpace::_show_title_menu() {
  const QStringList entries{QStringLiteral("保存预设"), QString(), QStringLiteral("存为模板"),
                            QStringLiteral("从模板新建")};
  switch (choose_from_menu(this, below(title_label), entries).value_or(-1)) {
    case 0:
      emit save_preset();
      break;
    case 2:
      emit save_as_template();
      break;
    case 3:
      emit new_from_template();
      break;
    default:
      break;
  }
}

}  // namespace quernly
