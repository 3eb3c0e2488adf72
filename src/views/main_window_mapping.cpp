// Field value events, the mappings between fields with their automatic
// conversions, and the automatic run when a library template is opened.

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "utils/auto_function.h"
#include "utils/chinese_conversions.h"
#include "utils/json_store.h"
#include "views/dialogs.h"
#include "views/field_area.h"
#include "views/main_window.h"
#include "views/main_window_support.h"
#include "views/mapping_dialog.h"

namespace quernly {

using main_window_support::qs;
using main_window_support::ss;

// ---- Field value events and mappings ---------------------------------------------------

void MainWindow::_on_field_value_changed(const QString& marker, const QString& value) {
  current_values[ss(marker)] = ss(value);
}

void MainWindow::_on_field_value_editing_finished(const QString& marker, const QString& value) {
  current_values[ss(marker)] = ss(value);
  _apply_mappings_with_auto_functions(marker);
}

void MainWindow::_on_auto_function_changed(const QString& marker, const QString& func) {
  // The field's source: the first mapping, in map order, that targets it.
  const std::string target = ss(marker);
  std::optional<std::string> source;
  if (field_mappings) {
    for (const auto& [from, mapping] : field_mappings->items()) {
      if (mapping_target(mapping) == target) {
        source = from;
        break;
      }
    }
  }
  if (source && current_values.contains(*source)) {
    // The push reads the new function from the card, so the target is
    // derived again from its source.
    _apply_mappings_with_auto_functions(qs(*source));
    return;
  }
  // Without a usable source only the card changes; current_values keeps its
  // entry. A text that names no function changes nothing.
  const std::optional<AutoFunction> function = auto_function_from_value(ss(func));
  if (!function) return;
  switch (auto_function_kind(*function)) {
    case AutoFunctionKind::NONE:
      field_area->set_field_value(marker, QString());
      return;
    case AutoFunctionKind::GENERATED: {
      const std::string value = window_conversions::generate_auto_value(*function, target);
      if (!value.empty()) field_area->set_field_value(marker, qs(value));
      return;
    }
    case AutoFunctionKind::CONVERSION:
      // Nothing to convert: the card keeps its text.
      return;
  }
}

void MainWindow::_on_placeholder_changed(const QString& marker, int spaces) {
  // No card raises this notice; the window changes nothing when it arrives.
  (void)marker;
  (void)spaces;
}

void MainWindow::_apply_mappings_with_auto_functions(const QString& source_marker) {
  const std::string source = ss(source_marker);
  if (!field_mappings || !field_mappings->is_object()) return;
  const auto mapping = field_mappings->find(source);
  if (mapping == field_mappings->end()) return;
  const std::optional<std::string> target = mapping_target(*mapping);
  if (!target) return;
  // Every target that has a card takes the value, also one nothing was
  // typed into or recorded for yet (a new user's first session); a target
  // that is no marker of the last scan has no card and takes nothing.
  if (!field_area->has_card(qs(*target))) return;

  const std::string* recorded = current_values.find(source);
  const std::string source_value = recorded ? *recorded : std::string();

  // The target's function, read from its card now; a target without one, or
  // with a text that names no function, takes the source value as it is.
  const FieldDataMap data = field_area->get_all_field_data();
  const std::string* func = nullptr;
  if (data.is_object()) {
    if (const auto entry = data.find(*target); entry != data.end()) func = store::text_member(*entry, "auto_function");
  }
  const std::optional<AutoFunction> function = func ? auto_function_from_value(*func) : std::nullopt;
  const std::string value =
      function ? window_conversions::mapped_value(*function, source_value, *target) : source_value;
  current_values[*target] = value;
  field_area->set_field_value(qs(*target), qs(value));
}

void MainWindow::_open_mapping_dialog(const QString& source_marker) {
  QStringList markers;
  for (const auto& [marker, count] : marker_counts) markers << qs(marker);
  if (!field_mappings) field_mappings = make_field_mappings();
  MappingDialog dialog(source_marker, markers, field_mappings, this);
  if (!dialogs().exec_dialog(dialog)) return;

  // A mapping may move its target into the other zone: the workspace is
  // saved once, after the values and the mappings are in place.
  WorkspaceSaveHold hold(*this);
  const std::string source = ss(source_marker);
  const nlohmann::ordered_json& result = dialog.get_result();
  if (result.is_string() && result.get<std::string>() == "delete") {
    // The former target keeps its zone and its text.
    if (field_mappings->contains(source)) field_mappings->erase(source);
  } else if (const std::optional<std::string> target = mapping_target(result)) {
    (*field_mappings)[source] = result;
    if (current_values.contains(source)) _apply_mappings_with_auto_functions(source_marker);
    field_area->move_field_to_auto_zone(qs(*target));
  }
  field_area->set_field_mappings(field_mappings);
  // The mappings changed even when no card moved (a deleted mapping): the
  // workspace keeps them, written once when the hold ends.
  _save_workspace_state();
}

void MainWindow::_on_unmap_clicked(const QString& marker) {
  // Saved once, when the card is back in its zone and the mappings are set.
  WorkspaceSaveHold hold(*this);
  const std::string target = ss(marker);
  if (field_mappings && field_mappings->is_object()) {
    std::vector<std::string> sources;
    for (const auto& [from, mapping] : field_mappings->items()) {
      if (mapping_target(mapping) == target) sources.push_back(from);
    }
    for (const std::string& from : sources) field_mappings->erase(from);
  }
  field_area->move_field_back_to_original_zone(marker);
  field_area->set_field_mappings(field_mappings);
  _save_workspace_state();
}

void MainWindow::_auto_execute_fields(const FieldDataMap& field_data) {
  if (!field_data.is_object()) return;
  for (const auto& [marker, entry] : field_data.items()) {
    if (!entry.is_object()) continue;
    // An entry without a function text has none; a text that names no
    // function gives no value either.
    const std::string* func = store::text_member(entry, "auto_function");
    const std::optional<AutoFunction> function = func ? auto_function_from_value(*func) : AutoFunction::NONE;
    if (!function) continue;
    switch (auto_function_kind(*function)) {
      // Nothing runs for no function, nor for a conversion: a conversion takes
      // its value from its mapping, never from a run of its own, and
      // recomputing it here would overwrite the converted text.
      case AutoFunctionKind::NONE:
      case AutoFunctionKind::CONVERSION:
        continue;
      case AutoFunctionKind::GENERATED:
        break;
    }
    // The window's own set, so one function always gives one format.
    const std::string value = window_conversions::generate_auto_value(*function, marker);
    if (!value.empty()) field_area->set_field_value(qs(marker), qs(value));
  }
}

}  // namespace quernly
