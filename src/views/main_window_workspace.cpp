// The workspace state: its saves (held back while the cards are rebuilt), the
// start-up restore, and the configuration scheme loaded at construction.

#include <exception>
#include <utility>

#include "platform/paths.h"
#include "utils/diagnostics.h"
#include "utils/workspace_record.h"
#include "views/dialogs.h"
#include "views/field_area.h"
#include "views/main_window.h"
#include "views/main_window_support.h"
#include "views/template_space.h"

namespace quernly {

using main_window_support::Json;
using main_window_support::qs;

// ---- Workspace save holds --------------------------------------------------------

MainWindow::WorkspaceSaveHold::WorkspaceSaveHold(MainWindow& window, bool adopt) : window_(window) {
  if (!adopt) ++window_.workspace_save_holds_;
}

MainWindow::WorkspaceSaveHold::~WorkspaceSaveHold() {
  if (--window_.workspace_save_holds_ > 0 || !window_.workspace_save_pending_) return;
  window_.workspace_save_pending_ = false;
  // A store failure is reported by the write itself; nothing else may leave
  // a destructor.
  try {
    window_._write_workspace_state();
  } catch (const std::exception& e) {
    diag_line(std::string("Workspace state not saved: ") + e.what());
  }
}

// ---- Workspace state and start-up restore ------------------------------------------------

void MainWindow::_save_workspace_state() {
  if (workspace_save_holds_ > 0) {
    workspace_save_pending_ = true;
    return;
  }
  _write_workspace_state();
}

void MainWindow::_write_workspace_state() {
  WorkspaceRecord record;
  record.template_dir = template_dir;
  record.output_dir = output_dir;
  record.field_values = field_area->get_all_field_values();
  record.field_mappings = field_mappings ? *field_mappings : Json::object();
  record.marker_categories = field_area->get_marker_categories();
  record.field_orders = field_area->get_field_orders();
  record.current_template_id = current_template_id;
  record.current_preset_id = current_preset_id;
  record.field_data = field_area->get_all_field_data();
  _store_write([&] {
    config_manager->save_workspace_record(record);
    ++workspace_writes_;
  });
}

void MainWindow::_restore_workspace_state() {
  if (startup_restore_done_) return;
  startup_restore_done_ = true;
  // Takes over the hold made at construction: the saved workspace has been
  // read once this ends, and a save asked for meanwhile is made then.
  WorkspaceSaveHold hold(*this, /*adopt=*/true);

  const std::optional<std::string> selected = config_manager->get_selected_template_id();
  if (selected && !selected->empty()) {
    const std::vector<TemplateInfo> templates = config_manager->get_templates();
    for (const TemplateInfo& record : templates) {
      if (record_text(record, "id") == *selected) {
        template_space->selected_template_id = qs(*selected);
        template_space->load_templates(templates);
        _on_template_selected(record);
        return;
      }
    }
  }

  // None also for an empty record: there is nothing to restore.
  const std::optional<WorkspaceRecord> state = config_manager->get_workspace_record();
  if (!state) {
    _restore_last_template_and_preset();
    return;
  }

  const std::string stored_template_dir = state->template_dir.value_or("");
  const std::string stored_output_dir = state->output_dir.value_or("");
  const std::string stored_template_id = state->current_template_id.value_or("");
  const FieldValues& stored_values = state->field_values;
  const FieldMappings& stored_mappings = state->field_mappings;
  const FieldOrders& stored_orders = state->field_orders;
  // None in workspaces written before the cards' functions were kept.
  const FieldDataMap stored_field_data = state->field_data.value_or(FieldDataMap::object());

  MarkerCategories categories = state->marker_categories;
  for (const auto& [source, mapping] : stored_mappings.items()) {
    const auto target = mapping_target(mapping);
    if (target && !target->empty()) categories[*target] = FieldType::SYSTEM_AUTO;
  }

  if (!stored_template_dir.empty()) {
    _set_template_dir(stored_template_dir);
    _scan_template_dir_with_categories(categories, stored_orders);
  } else if (!stored_template_id.empty()) {
    if (const TemplateInfo record = _find_template(stored_template_id)) {
      _on_template_selected_with_categories(record, categories, stored_orders);
    }
  }

  // Each card takes back its automatic function and parameters before the
  // mappings and values come back; the cards report nothing of it, so no
  // function change runs.
  field_area->set_all_field_data(stored_field_data);

  if (!stored_output_dir.empty()) _set_output_dir(stored_output_dir);

  if (!stored_mappings.empty()) {
    field_mappings = std::make_shared<FieldMappings>(stored_mappings);
    field_area->set_field_mappings(field_mappings);
  }

  if (!stored_values.empty() && !marker_counts.empty()) {
    // Merged into the values the scan recorded, not put in their place: the
    // defaults the scan gave new automatic markers keep their entries.
    for (const auto& [marker, value] : stored_values) {
      current_values[marker] = value;
      if (marker_counts.contains(marker)) field_area->set_field_value(qs(marker), qs(value));
    }
  }
  // Stored preset ids are not applied: the window has no preset to open.
}

void MainWindow::_restore_last_template_and_preset() {
  const std::optional<std::string> last = config_manager->get_last_template_id();
  if (!last || last->empty()) return;
  if (const TemplateInfo record = _find_template(*last)) _on_template_selected(record);
}

void MainWindow::_on_template_selected_with_categories(const TemplateInfo& template_info,
                                                       const MarkerCategories& marker_categories,
                                                       const FieldOrders& field_orders) {
  const TemplateInfo record = template_info;
  if (!record || !record->is_object()) return;
  const std::optional<std::string> id = record_text(record, "id");
  if (!id) return;
  WorkspaceSaveHold hold(*this);

  current_template_id = *id;
  current_template_name = record_text(record, "name").value_or("");
  if (const TemplateInfo stored = _find_template(*id)) {
    _set_template_dir(record_text(stored, "directory").value_or(""));
    _scan_template_dir_with_categories(marker_categories, field_orders);
    _store_write([&] { config_manager->update_template(*id); });
  }
}

void MainWindow::_load_config(const ConfigScheme& config) {
  if (!config || !config->is_object()) return;
  WorkspaceSaveHold hold(*this);
  const Json& scheme = *config;

  _set_output_dir(record_text(scheme, "output_dir").value_or(""));
  _set_template_dir(record_text(scheme, "template_dir").value_or(""));
  if (!template_dir.empty()) current_template_name = platform::file_name(template_dir);

  // A copy: mapping edits in the window must not change the stored scheme.
  const auto mappings_it = scheme.find("field_mappings");
  field_mappings = std::make_shared<FieldMappings>(
      mappings_it != scheme.end() && mappings_it->is_object() ? *mappings_it : Json::object());
  field_area->set_field_mappings(field_mappings);

  if (template_dir.empty()) return;
  try {
    MarkerInfo info = get_markers_info_from_dir(template_dir);
    MarkerCounts counts;
    for (const auto& [marker, entry] : info) counts[marker] = entry.count;
    marker_info = std::move(info);
    marker_counts = std::move(counts);
    template_files = scan_template_dir(template_dir);
    const auto categories_it = scheme.find("marker_categories");
    const MarkerCategories categories =
        categories_it != scheme.end() ? categories_from_json(*categories_it) : MarkerCategories();
    field_area->load_fields(marker_info, categories, qs(current_template_name));
    scanned_template_dir = template_dir;
    _set_system_default_values();
  } catch (const std::exception& e) {
    dialogs().warning(this, QStringLiteral("警告"), QStringLiteral("加载配置时扫描模板目录失败: ") + qs(e.what()));
  }
}

void MainWindow::_save_config() {
  const Json categories = _categories_as_json();
  const Json mappings = field_mappings ? *field_mappings : Json::object();
  const std::string name(ConfigManager::kDefaultConfigName);
  _store_write([&] {
    if (config_manager->get_config(name)) {
      config_manager->update_config(name, output_dir, template_dir, categories, mappings);
    } else {
      config_manager->create_config(name, output_dir, template_dir, categories, mappings);
    }
    config_manager->set_current_config(name);
  });
}

}  // namespace quernly
