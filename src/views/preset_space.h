#pragma once
// The preset library panel: a title that opens a menu of three preset
// actions, a search field and a scrolling column of preset cards. The panel
// never calls the store and keeps no selection; it shows the records its
// caller gives it and reports through its signals.

#include <QString>
#include <QWidget>

#include <vector>

#include "utils/config_manager.h"
#include "utils/ordered_map.h"

class QLabel;
class QLineEdit;
class QMouseEvent;
class QScrollArea;
class QVBoxLayout;

namespace quernly {

class PresetCard;

class PresetSpace : public QWidget {
  Q_OBJECT

 public:
  explicit PresetSpace(QWidget* parent = nullptr);

  // Keeps `records` as `presets` (the records themselves, shared with the
  // caller) and builds a card for every record anew. A record that cannot be
  // shown (no text `id` or `name`) is left out with one line on standard
  // output.
  void load_presets(std::vector<PresetInfo> records);

  std::vector<PresetInfo> presets;
  // The card of each id; for two records with one id, the later card.
  OrderedMap<PresetCard*> preset_cards;
  QScrollArea* scroll_area = nullptr;
  QLabel* title_label = nullptr;
  QLineEdit* search_edit = nullptr;
  QWidget* content_widget = nullptr;
  QVBoxLayout* content_layout = nullptr;  // the cards, then one stretch

 signals:
  // A left press on a card; carries the first record of the list with its id.
  void preset_selected(const quernly::PresetInfo& preset_info);
  // The title menu's entries "保存预设", "存为模板" and "从模板新建".
  void save_preset();
  void save_as_template();
  void new_from_template();

 protected:
  // A left press on the title opens the title menu; every press then goes on
  // to the base class.
  void mousePressEvent(QMouseEvent* event) override;

 private slots:
  void _filter_presets();
  void _on_preset_clicked(const QString& preset_id);
  void _on_preset_deleted(const QString& preset_id);
  void _on_preset_renamed(const QString& preset_id, const QString& new_name);

 private:
  void _init_ui();
  void _show_title_menu();
  void _refresh_preset_cards();

  // Every card of the last rebuild in column order, those whose id a later
  // record took over in preset_cards included.
  std::vector<PresetCard*> _cards;
};

}  // namespace quernly
