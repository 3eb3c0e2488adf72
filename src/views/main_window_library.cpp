// The template library's handlers: opening, adding, deleting, renaming and
// saving library records, and the answers the window gives its panel.

#include <QDir>
#include <QMessageBox>

#include "utils/workspace_record.h"
#include "views/dialogs.h"
#include "views/field_area.h"
#include "views/main_window.h"
#include "views/main_window_support.h"
#include "views/template_space.h"

namespace quernly {

using main_window_support::Json;
using main_window_support::qs;
using main_window_support::ss;

// Compares the cleaned path text without touching the disk: "/t/a/" and "/t/./a" match, but a
// symbolic link and its target do not. Two empty paths count as the same folder, and an empty path
// never matches a non-empty one.
bool same_folder(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return QDir::cleanPath(qs(a)) == QDir::cleanPath(qs(b));
}

// ---- Template library ---------------------------------------------------------------

store::Json MainWindow::_categories_as_json() const { return categories_to_json(field_area->get_marker_categories()); }

// Guards every write of the cards into a record. The emptiness test comes first because
// same_folder accepts two empty paths, so before the first completed scan a record without a
// directory would otherwise seem to own the cards.
bool MainWindow::_cards_scanned_from(const std::string& folder) const {
  return !scanned_template_dir.empty() && same_folder(scanned_template_dir, folder);
}

// Searches the library from the start and gives a null record when nothing matches, so callers
// test the result before use. A record without an id cannot match, since an absent text never
// equals a string.
TemplateInfo MainWindow::_find_template(const std::string& template_id) const {
  for (const TemplateInfo& record : config_manager->get_templates()) {
    if (record_text(record, "id") == template_id) return record;
  }
  return nullptr;
}

void MainWindow::_reload_template_space() { template_space->load_templates(config_manager->get_templates()); }

// Switches templates in a fixed order: store the cards of the one being left, take over the new id
// and folders, scan, lay the stored categories and data over the new cards, then remember the
// selection.
void MainWindow::_on_template_selected(const TemplateInfo& template_info) {
  // The panel's list may be rebuilt while this runs; keep the record itself.
  const TemplateInfo record = template_info;
  if (!record || !record->is_object()) return;
  const std::optional<std::string> id = record_text(record, "id");
  if (!id) return;  // a record without an id cannot be opened or remembered

  WorkspaceSaveHold hold(*this);

  // Keep the template being left, but only with the cards of its own folder.
  if (current_template_id && !current_template_id->empty() && !template_dir.empty()) {
    // Must run before the id, the folders and the cards are replaced below; afterwards the old
    // template's text could no longer be read from the field area.
    const TemplateInfo left = _find_template(*current_template_id);
    if (left && _cards_scanned_from(record_text(left, "directory").value_or(""))) {
      Json updates = Json::object();
      updates["output_directory"] = output_dir;
      updates["marker_categories"] = _categories_as_json();
      updates["field_data"] = field_area->get_all_field_data();
      const std::string left_id = *current_template_id;
      _store_write([&] { config_manager->update_template(left_id, updates); });
    }
  }

  current_template_id = *id;
  current_template_name = record_text(record, "name").value_or("");
  _set_template_dir(record_text(record, "directory").value_or(""));
  const std::string stored_output = record_text(record, "output_directory").value_or("");
  // A record without an output folder leaves the window's present one in place.
  if (!stored_output.empty()) _set_output_dir(stored_output);

  // When the scan fails the cards still show another folder's markers: the
  // record's categories and data are not put on them.
  if (_scan_template_dir()) {
    const auto categories_it = record->find("marker_categories");
    const MarkerCategories stored_categories =
        categories_it != record->end() ? categories_from_json(*categories_it) : MarkerCategories();
    // The scan has already built cards from its own classification. Stored categories rebuild them
    // with the user's arrangement; an empty set keeps what the scan chose.
    if (!stored_categories.empty()) {
      field_area->load_fields(marker_counts, stored_categories, qs(current_template_name));
    }
    const auto data_it = record->find("field_data");
    const FieldDataMap stored_data =
        data_it != record->end() && data_it->is_object() ? *data_it : FieldDataMap(FieldDataMap::object());
    // Applied after the possible rebuild above, so that the data lands on the final cards.
    if (!stored_data.empty()) field_area->set_all_field_data(stored_data);
    // Comes last so that generated values replace the stored text of their fields. The switch
    // counts as on when no preference is stored.
    if (_preference_switch("auto_run_on_template_open", true)) _auto_execute_fields(stored_data);
  }

  // Outside the scan's branch: the template becomes the remembered selection even when its folder
  // could not be scanned.
  _store_write([&] {
    config_manager->update_template(*id);
    config_manager->set_last_template_id(*id);
    config_manager->set_selected_template_id(*id);
  });
  template_space->selected_template_id = qs(*id);
}

void MainWindow::_on_template_deleted(const QString& template_id) {
  // Copied because the panel may rebuild its list while the question is open, and the id is still
  // needed afterwards.
  const QString id = template_id;
  // "No" is the default button, so pressing Enter by reflex deletes nothing.
  const auto answer = dialogs().question(this, QStringLiteral("确认删除"), QStringLiteral("确定要删除这个模板吗？"),
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes) return;

  bool deleted = false;
  // Two separate results: whether the manager removed a record, and whether the store write went
  // through. The success message below needs both.
  const bool written = _store_write([&] { deleted = config_manager->delete_template(ss(id)); });

  // Without an open id, a later _save_current_template asks for a name and creates a record
  // instead of looking for the deleted one.
  if (current_template_id && *current_template_id == ss(id)) current_template_id.reset();
  if (config_manager->get_selected_template_id() == ss(id)) {
    _store_write([&] { config_manager->set_selected_template_id(std::nullopt); });
    template_space->selected_template_id.reset();
  }
  _reload_template_space();
  if (deleted && written) {
    dialogs().information(this, QStringLiteral("成功"), QStringLiteral("模板已删除"));
  }
}

void MainWindow::_on_template_renamed(const QString& template_id, const QString& new_name) {
  const QString id = template_id;
  const QString name = new_name;
  _store_write([&] { config_manager->rename_template(ss(id), ss(name)); });
  _reload_template_space();
}

// Stops at the first folder that is missing, so a user who has chosen neither sees one warning,
// about the template folder.
bool MainWindow::_both_dirs_chosen() {
  if (template_dir.empty()) {
    dialogs().warning(this, QStringLiteral("提示"), QStringLiteral("请先选择模板目录！"));
    return false;
  }
  if (output_dir.empty()) {
    dialogs().warning(this, QStringLiteral("提示"), QStringLiteral("请先选择输出目录！"));
    return false;
  }
  return true;
}

// Stores just the two folders and the name. The cards' categories and data are not passed on, and
// the open template stays the same, unlike in _create_template_record.
void MainWindow::_save_current_as_template() {
  if (!_both_dirs_chosen()) return;
  const auto name =
      dialogs().get_text(this, QStringLiteral("保存为模板"), QStringLiteral("请输入模板名称:"), QString());
  // A cancelled dialog gives no name at all; an empty name is treated the same way.
  if (!name || name->isEmpty()) return;
  TemplateInfo created;
  const bool written =
      _store_write([&] { created = config_manager->add_template(template_dir, output_dir, ss(*name)); });
  _reload_template_space();
  if (written && created) dialogs().information(this, QStringLiteral("成功"), QStringLiteral("模板已保存"));
}

void MainWindow::_new_template() {
  if (!_both_dirs_chosen()) return;
  _create_template_record(QStringLiteral("新建模板"), QStringLiteral("模板已创建"));
}

// The parameter hides the member of the same name: the record gets the folder passed in by the
// caller, together with the window's current output folder.
void MainWindow::_on_template_added(const QString& template_dir) {
  const std::string dir = ss(template_dir);
  _store_write([&] { config_manager->add_template(dir, output_dir); });
  _reload_template_space();
}

void MainWindow::_save_current_template() {
  // With no template open there is nothing to update, so the save turns into a "save as" with its
  // own name prompt and message.
  if (!current_template_id) {
    _save_template_as();
    return;
  }
  const TemplateInfo record = _find_template(*current_template_id);
  bool written = true;
  // If the open record has left the library, nothing is written and no message follows; only the
  // panel is reloaded.
  if (record && _cards_scanned_from(record_text(record, "directory").value_or(""))) {
    Json updates = Json::object();
    updates["output_directory"] = output_dir;
    updates["marker_categories"] = _categories_as_json();
    updates["field_data"] = field_area->get_all_field_data();
    const std::string id = *current_template_id;
    written = _store_write([&] { config_manager->update_template(id, updates); });
  }
  _reload_template_space();
  if (written && record) dialogs().information(this, QStringLiteral("成功"), QStringLiteral("模板已保存"));
}

void MainWindow::_save_template_as() {
  _create_template_record(QStringLiteral("另存为模板"), QStringLiteral("模板已保存"));
}

void MainWindow::_create_template_record(const QString& title, const QString& success_text) {
  const auto name = dialogs().get_text(this, title, QStringLiteral("请输入模板名称:"), QString());
  if (!name || name->isEmpty()) return;
  // The cards' categories and data go into the record only when they were
  // scanned from its folder.
  const bool own_cards = _cards_scanned_from(template_dir);
  // Read before the store write, so the new record is added complete in one call instead of being
  // added and then updated.
  const Json categories = own_cards ? _categories_as_json() : Json::object();
  const Json data = own_cards ? field_area->get_all_field_data() : Json::object();
  TemplateInfo created;
  const bool written = _store_write(
      [&] { created = config_manager->add_template(template_dir, output_dir, ss(*name), categories, data); });
  // The new record becomes the open template, so the next _save_current_template updates it. If it
  // carries no id, the previous one stays.
  if (created) {
    if (auto id = record_text(created, "id")) current_template_id = *id;
  }
  _reload_template_space();
  if (written && created) dialogs().information(this, QStringLiteral("成功"), success_text);
}

void MainWindow::_open_template() {
  const std::vector<TemplateInfo> templates = config_manager->get_templates();
  if (templates.empty()) {
    dialogs().information(this, QStringLiteral("提示"), QStringLiteral("没有可用的模板"));
    return;
  }
  QStringList names;
  for (const TemplateInfo& record : templates) names.append(qs(record_text(record, "name").value_or("")));
  // The last argument makes the list non-editable, so the answer is one of the offered names and
  // can be looked up in the same snapshot of records below.
  const auto chosen =
      dialogs().get_item(this, QStringLiteral("打开模板"), QStringLiteral("请选择模板:"), names, 0, false);
  if (!chosen || chosen->isEmpty()) return;
  for (const TemplateInfo& record : templates) {
    if (record_text(record, "name") == ss(*chosen)) {
      _on_template_selected(record);
      return;
    }
  }
}

}  // namespace quernly
