#include "views/template_space.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>
#include <string>

#include "utils/diagnostics.h"
#include "views/dialogs.h"
#include "views/template_card.h"

namespace quernly {

TemplateSpace::TemplateSpace(QWidget* parent) : QWidget(parent) { _init_ui(); }

void TemplateSpace::_init_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);

  auto* title_row = new QHBoxLayout();
  title_label = new QLabel(QStringLiteral("模板空间"));
  title_label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
  title_label->setCursor(Qt::PointingHandCursor);
  title_row->addWidget(title_label);
  title_row->addStretch();
  layout->addLayout(title_row);

  auto* search_row = new QHBoxLayout();
  search_line = new QLineEdit();
  search_line->setPlaceholderText(QStringLiteral("搜索模板..."));
  search_line->setClearButtonEnabled(true);
  connect(search_line, &QLineEdit::textChanged, this, &TemplateSpace::_filter_templates);
  search_row->addWidget(search_line);
  layout->addLayout(search_row);

  new_template_btn = new QPushButton(QStringLiteral("+ 新建模板"));
  new_template_btn->setObjectName(QStringLiteral("btnNewTemplate"));
  new_template_btn->setCursor(Qt::PointingHandCursor);
  connect(new_template_btn, &QPushButton::clicked, this, &TemplateSpace::_on_new_template);
  layout->addWidget(new_template_btn);

  template_count_label = new QLabel(QStringLiteral("模板 0"));
  template_count_label->setObjectName(QStringLiteral("templateCountLabel"));
  layout->addWidget(template_count_label);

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

void TemplateSpace::load_templates(std::vector<TemplateInfo> records) {
  templates = std::move(records);
  _update_template_count();
  _refresh_template_cards();
}

void TemplateSpace::_update_template_count() {
  template_count_label->setText(QStringLiteral("模板 ") + QString::number(templates.size()));
}

void TemplateSpace::_refresh_template_cards() {
  // The card that reported the action behind this reload may still be on the
  // call stack: old cards leave the column and are hidden now, and are
  // destroyed only once control is back in the event loop.
  for (auto& [id, card] : template_cards) {
    content_layout->removeWidget(card);
    card->hide();
    card->deleteLater();
  }
  template_cards.clear();

  for (const TemplateInfo& record : templates) {
    TemplateCard* card = nullptr;
    try {
      card = new TemplateCard(record);
    } catch (const std::exception& e) {
      diag_line(std::string("Template library: a record that cannot be shown was left out: ") + e.what());
      continue;
    }
    const std::string id = card->template_id.toStdString();
    if (template_cards.contains(id)) {
      diag_line("Template library: a second record with the id " + id + " was left out");
      delete card;
      continue;
    }
    connect(card, &TemplateCard::clicked, this, &TemplateSpace::_on_template_clicked);
    connect(card, &TemplateCard::deleted, this, &TemplateSpace::_on_template_deleted);
    connect(card, &TemplateCard::renamed, this, &TemplateSpace::_on_template_renamed);
    if (selected_template_id && *selected_template_id == card->template_id) card->set_selected(true);
    template_cards.insert_or_assign(id, card);
    content_layout->insertWidget(content_layout->count() - 1, card);
  }

  _filter_templates();
}

void TemplateSpace::_filter_templates() {
  const QString needle = search_line->text().toLower();
  TemplateCard* first = nullptr;
  // The cards stand in list order; each is matched by its own record's name
  // as it is now (a rename may have changed it since the rebuild).
  for (auto& [id, card] : template_cards) {
    const QString name = QString::fromStdString(record_text(card->template_info, "name").value_or(""));
    if (name.toLower().contains(needle)) {
      card->setVisible(true);
      if (first == nullptr) first = card;
    } else {
      card->setVisible(false);
    }
  }
  if (first != nullptr) scroll_area->ensureWidgetVisible(first);
}

void TemplateSpace::_on_new_template() { emit save_as_template(); }

void TemplateSpace::_on_template_clicked(const QString& template_id) {
  if (selected_template_id) {
    if (TemplateCard** old = template_cards.find(selected_template_id->toStdString())) (*old)->set_selected(false);
  }
  // The owner may have written another id since the last rebuild: a card
  // still drawn selected is switched off too, so one card at most shows
  // selected.
  for (auto& [id, card] : template_cards) {
    if (card->_is_selected && card->template_id != template_id) card->set_selected(false);
  }
  selected_template_id = template_id;
  const std::string id = template_id.toStdString();
  if (TemplateCard** card = template_cards.find(id)) (*card)->set_selected(true);

  for (const TemplateInfo& record : templates) {
    if (record_text(record, "id") == id) {
      // A copy of the handle: a receiver that reloads replaces `templates`.
      const TemplateInfo chosen = record;
      emit template_selected(chosen);
      return;
    }
  }
}

void TemplateSpace::_on_template_deleted(const QString& template_id) { emit template_deleted(template_id); }

void TemplateSpace::_on_template_renamed(const QString& template_id, const QString& new_name) {
  const std::string id = template_id.toStdString();
  for (const TemplateInfo& record : templates) {
    if (record_text(record, "id") == id) {
      (*record)["name"] = new_name.toStdString();
      break;
    }
  }
  emit template_renamed(template_id, new_name);
}

void TemplateSpace::mousePressEvent(QMouseEvent* event) {
  const QPointer<TemplateSpace> self(this);
  if (event->button() == Qt::LeftButton && title_label->geometry().contains(event->position().toPoint())) {
    _show_title_menu();
  }
  if (!self) return;
  QWidget::mousePressEvent(event);
}

void TemplateSpace::_show_title_menu() {
  const QPointer<TemplateSpace> self(this);
  auto* menu = new QMenu(this);
  QAction* save_action = menu->addAction(QStringLiteral("保存为模板"));
  QAction* chosen = dialogs().exec_menu(*menu, title_label->mapToGlobal(title_label->rect().bottomLeft()));
  if (!self) return;
  const bool save = chosen != nullptr && chosen == save_action;
  delete menu;
  if (save) emit save_as_template();
}

}  // namespace quernly
