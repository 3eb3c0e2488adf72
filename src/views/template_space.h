#pragma once
// The template library panel beside the fields: a title with a small menu, a
// search field, the "+ 新建模板" button, the count and a scrolling column of
// template cards, one per library record. The panel never calls the store:
// its owner hands it the store's own records and answers its signals.

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "utils/config_manager.h"
#include "utils/ordered_map.h"

class QLabel;
class QLineEdit;
class QMouseEvent;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quernly {

class TemplateCard;

class TemplateSpace : public QWidget {
  Q_OBJECT

 public:
  explicit TemplateSpace(QWidget* parent = nullptr);

  // Keeps `records` as `templates` (the records themselves, shared with the
  // caller), updates the count and builds a card for every record anew. A
  // record that cannot be shown (no text `id` or `name`, no integer
  // `file_count`) and a second record with an id already shown are left out,
  // each with one line on standard output.
  void load_templates(std::vector<TemplateInfo> records);

  std::vector<TemplateInfo> templates;
  // The record shown selected. The owner may write it; a write shows on the
  // cards at the next load_templates.
  std::optional<QString> selected_template_id;
  // The cards of the last rebuild, by record id, in list order.
  OrderedMap<TemplateCard*> template_cards;
  QLabel* title_label = nullptr;
  QLineEdit* search_line = nullptr;
  QPushButton* new_template_btn = nullptr;
  QLabel* template_count_label = nullptr;
  QScrollArea* scroll_area = nullptr;
  QWidget* content_widget = nullptr;
  QVBoxLayout* content_layout = nullptr;  // the cards, then one stretch

 signals:
  // A card was clicked; carries the record of `templates` with the card's id.
  void template_selected(const quernly::TemplateInfo& template_info);
  // Declared for the owner's handler of a new template folder; not emitted.
  void template_added(const QString& template_dir);
  // A card's delete entry was chosen; nothing has been asked or removed.
  void template_deleted(const QString& template_id);
  // A card was renamed; the record already carries the new name.
  void template_renamed(const QString& template_id, const QString& new_name);
  // The title menu's "保存为模板" or the "+ 新建模板" button.
  void save_as_template();

 protected:
  // A left press on the title opens the title menu; every press then goes on
  // to the base class.
  void mousePressEvent(QMouseEvent* event) override;

 private slots:
  void _filter_templates();
  void _on_new_template();
  void _on_template_clicked(const QString& template_id);
  void _on_template_deleted(const QString& template_id);
  void _on_template_renamed(const QString& template_id, const QString& new_name);

 private:
  void _init_ui();
  void _show_title_menu();
  void _refresh_template_cards();
  void _update_template_count();
};

}  // namespace quernly
