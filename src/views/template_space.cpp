/*
 * Shows the template records it is given as a column of cards and turns what happens on them into
 * the panel's own signals. load_templates replaces the records, the count and the cards together,
 * then applies the current search text to the new cards. Card signals arrive in the private slots,
 * which update the selection or the record before they emit the panel's signal. The selected id is
 * kept apart from the cards, so it outlives a rebuild.
 */
#include "views/template_space.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>

#include "utils/diagnostics.h"
#include "views/card_list.h"
#include "views/template_card.h"

namespace quernly {

TemplateSpace::TemplateSpace(QWidget* parent) : QWidget(parent) { _init_ui(); }

void TemplateSpace::_init_ui() {
  // Fills title_label and search_line and returns the panel's layout, so it has to run before the
  // connect below and before anything is added.
  QVBoxLayout* layout =
      build_panel_header(this, QStringLiteral("模板空间"), QStringLiteral("搜索模板..."), title_label, search_line);
  connect(search_line, &QLineEdit::textChanged, this, &TemplateSpace::_filter_templates);

  new_template_btn = new QPushButton(QStringLiteral("+ 新建模板"));
  new_template_btn->setObjectName(QStringLiteral("btnNewTemplate"));
  new_template_btn->setCursor(Qt::PointingHandCursor);
  connect(new_template_btn, &QPushButton::clicked, this, &TemplateSpace::_on_new_template);
  layout->addWidget(new_template_btn);

  template_count_label = new QLabel(QStringLiteral("模板 0"));
  template_count_label->setObjectName(QStringLiteral("templateCountLabel"));
  layout->addWidget(template_count_label);

  add_card_column(layout, scroll_area, content_widget, content_layout);
}

void TemplateSpace::load_templates(std::vector<TemplateInfo> records) {
  templates = std::move(records);
  _update_template_count();
  _refresh_template_cards();
}

void TemplateSpace::_update_template_count() {
  // Counts the records handed over, not the cards, so a record left out of the column is still
  // counted.
  template_count_label->setText(QStringLiteral("模板 ") + QString::number(templates.size()));
}

void TemplateSpace::_refresh_template_cards() {
  // Old cards leave the column and the map before new ones are made, so no lookup by id can reach
  // a retired card.
  for (auto& [id, card] : template_cards) retire_card(content_layout, card);
  template_cards.clear();

  for (const TemplateInfo& record : templates) {
    TemplateCard* card = make_card<TemplateCard>(record, content_widget, "Template library");
    if (card == nullptr) continue;
    const std::string id = card->template_id.toStdString();
    // The first record with an id keeps its place. The extra card can be deleted directly, as it
    // is not yet connected, mapped or in the layout.
    if (template_cards.contains(id)) {
      diag_line("Template library: a second record with the id " + id + " was left out");
      delete card;
      continue;
    }
    connect(card, &TemplateCard::clicked, this, &TemplateSpace::_on_template_clicked);
    connect(card, &TemplateCard::deleted, this, &TemplateSpace::_on_template_deleted);
    connect(card, &TemplateCard::renamed, this, &TemplateSpace::_on_template_renamed);
    // Restores the selection after a rebuild, including an id the owner wrote since the last one.
    if (selected_template_id && *selected_template_id == card->template_id) card->set_selected(true);
    template_cards.insert_or_assign(id, card);
    append_card(content_layout, card);
  }

  // The search field keeps its text across a reload, so the new cards must be matched against it
  // at once.
  _filter_templates();
}

void TemplateSpace::_filter_templates() {
  // The cards stand in list order; each is matched by its own record's name
  // as it is now (a rename may have changed it since the rebuild).
  CardFilter filter(search_line->text());
  for (auto& [id, card] : template_cards) filter.show_if_named(card, card->template_info);
  filter.scroll_to_first(scroll_area);
}

void TemplateSpace::_on_new_template() { emit save_as_template(); }

// With "a" selected, a click on "b" switches "a" off, stores "b" and switches it on. A click on
// the selected card ends with it still selected and emits again.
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

  // The local handle keeps the record alive while receivers run, even if one of them calls
  // load_templates and replaces the list. An id without a record emits nothing.
  if (const TemplateInfo chosen = record_with_id(templates, id)) emit template_selected(chosen);
}

void TemplateSpace::_on_template_deleted(const QString& template_id) { emit template_deleted(template_id); }

void TemplateSpace::_on_template_renamed(const QString& template_id, const QString& new_name) {
  // The card has already written the name into its own record; this makes sure the list's record
  // with that id carries it before the owner is told.
  if (const TemplateInfo record = record_with_id(templates, template_id.toStdString())) {
    (*record)["name"] = new_name.toStdString();
  }
  emit template_renamed(template_id, new_name);
}

void TemplateSpace::mousePressEvent(QMouseEvent* event) {
  if (press_on_title(this, event, title_label, [this] { _show_title_menu(); })) QWidget::mousePressEvent(event);
}

void TemplateSpace::_show_title_menu() {
  // Index 0 is the menu's single entry; any other result emits nothing.
  if (choose_from_menu(this, below(title_label), {QStringLiteral("保存为模板")}) == 0) emit save_as_template();
}

}  // namespace quernly
