#include "utils/workspace_record.h"

#include <utility>

#include "utils/auto_function.h"

namespace quernly {

namespace {

using Json = store::Json;

// The maps of markers below are filled from the members of an object or an
// OrderedMap, whose keys are unique, so each member is appended without a
// look-up (store::append_new_member) to an object with room for them all
// (store::object_with_room): saving and restoring a workspace takes time in
// proportion to its number of markers.

// The members of a card's field data that the workspace keeps.
constexpr const char* kWorkspaceFieldDataMembers[] = {"auto_function", "auto_params", "placeholder_spaces"};

// Of each entry of the cards' field data, the members the workspace keeps;
// an entry that is no map is kept as an empty one.
Json workspace_field_data(const Json& data) {
  if (!data.is_object()) return Json::object();
  Json out = store::object_with_room(data.size());
  for (const auto& [marker, entry] : data.items()) {
    Json kept = Json::object();
    for (const char* key : kWorkspaceFieldDataMembers) {
      if (entry.is_object() && entry.contains(key)) kept[key] = entry.at(key);
    }
    store::append_new_member(out, marker, std::move(kept));
  }
  return out;
}

// Stored workspace field data read back member by member (see
// workspace_from_json).
Json field_data_from_workspace(const Json& stored) {
  if (!stored.is_object()) return Json::object();
  Json out = store::object_with_room(stored.size());
  for (const auto& [marker, entry] : stored.items()) {
    if (!entry.is_object()) continue;
    Json kept = Json::object();
    if (const auto f = entry.find("auto_function");
        f != entry.end() && f->is_string() && auto_function_from_value(f->get_ref<const std::string&>())) {
      kept["auto_function"] = *f;
    }
    if (const auto params = entry.find("auto_params"); params != entry.end() && params->is_object()) {
      kept["auto_params"] = *params;
    }
    if (const auto spaces = entry.find("placeholder_spaces"); spaces != entry.end() && spaces->is_number()) {
      kept["placeholder_spaces"] = *spaces;
    }
    if (!kept.empty()) store::append_new_member(out, marker, std::move(kept));
  }
  return out;
}

Json values_to_json(const FieldValues& values) {
  Json out = store::object_with_room(values.size());
  for (const auto& [marker, value] : values) store::append_new_member(out, marker, value);
  return out;
}

// The object under `key`, or an empty one.
Json map_member(const Json& stored, const char* key) {
  const auto it = stored.find(key);
  return it != stored.end() && it->is_object() ? *it : Json::object();
}

}  // namespace

Json workspace_to_json(const WorkspaceRecord& record) {
  return workspace_to_json(record.template_dir, record.output_dir, values_to_json(record.field_values),
                           record.field_mappings, categories_to_json(record.marker_categories), record.field_orders,
                           record.current_template_id, record.current_preset_id,
                           record.field_data ? workspace_field_data(*record.field_data) : Json(nullptr));
}

Json workspace_to_json(const std::optional<std::string>& template_dir, const std::optional<std::string>& output_dir,
                       const Json& field_values, const Json& field_mappings, const Json& marker_categories,
                       const Json& field_orders, const std::optional<std::string>& current_template_id,
                       const std::optional<std::string>& current_preset_id, const Json& field_data) {
  Json state = Json::object();
  state["template_dir"] = store::text_or_null(template_dir);
  state["output_dir"] = store::text_or_null(output_dir);
  state["field_values"] = store::map_or_empty(field_values);
  state["field_mappings"] = store::map_or_empty(field_mappings);
  state["marker_categories"] = store::map_or_empty(marker_categories);
  state["field_orders"] = store::map_or_empty(field_orders);
  state["current_template_id"] = store::text_or_null(current_template_id);
  state["current_preset_id"] = store::text_or_null(current_preset_id);
  if (!field_data.is_null()) state["field_data"] = store::map_or_empty(field_data);
  return state;
}

WorkspaceRecord workspace_from_json(const Json& stored) {
  WorkspaceRecord record;
  if (!stored.is_object()) return record;
  record.template_dir = store::text_copy(stored, "template_dir");
  record.output_dir = store::text_copy(stored, "output_dir");
  const Json values = map_member(stored, "field_values");
  for (const auto& [marker, value] : values.items()) {
    if (value.is_string()) record.field_values[marker] = value.get<std::string>();
  }
  record.field_mappings = map_member(stored, "field_mappings");
  record.marker_categories = categories_from_json(map_member(stored, "marker_categories"));
  record.field_orders = map_member(stored, "field_orders");
  record.current_template_id = store::text_copy(stored, "current_template_id");
  record.current_preset_id = store::text_copy(stored, "current_preset_id");
  if (const auto data = stored.find("field_data"); data != stored.end()) {
    record.field_data = field_data_from_workspace(*data);
  }
  return record;
}

Json categories_to_json(const MarkerCategories& categories) {
  Json out = store::object_with_room(categories.size());
  for (const auto& [marker, category] : categories) {
    store::append_new_member(out, marker, std::string(field_type_value(category)));
  }
  return out;
}

MarkerCategories categories_from_json(const Json& stored) {
  MarkerCategories out;
  if (!stored.is_object()) return out;
  for (const auto& [marker, value] : stored.items()) {
    FieldType type = FieldType::REQUIRED;  // kept when the text names no type
    if (value.is_string()) field_type_from_value(value.get_ref<const std::string&>(), type);
    out[marker] = type;
  }
  return out;
}

}  // namespace quernly
