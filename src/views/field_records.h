#pragma once
// The records that field editing produces and the rest of the program keeps:
// the field data of one marker, the field values, the card order of the two
// zones and the mappings between fields.
//
// Records that the store writes as they are handed over (field data, card
// orders, mappings) are JSON objects that keep their member order; typed maps
// (field values, marker counts, categories) are quernly::OrderedMap.
//
//   FieldDataEntry  {"value", "template_name", "auto_function", "auto_params",
//                    "placeholder_spaces", "mapped_from", "mapping_rule"}
//   FieldDataMap    marker -> FieldDataEntry, in card-creation order
//   FieldOrders     {"requiredGroup": [markers...], "autoGroup": [markers...]}
//   FieldMapping    {"target": marker}
//   FieldMappings   source marker -> FieldMapping, in insertion order; one
//                   object shared by the main window and the field area

#include <QMetaType>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/document_processor.h"

namespace quernly {

using FieldDataEntry = nlohmann::ordered_json;
using FieldDataMap = nlohmann::ordered_json;
using FieldOrders = nlohmann::ordered_json;
using FieldMapping = nlohmann::ordered_json;
using FieldMappings = nlohmann::ordered_json;
using FieldMappingsHandle = std::shared_ptr<FieldMappings>;

// The two keys of a FieldOrders record.
inline constexpr const char* kRequiredGroup = "requiredGroup";
inline constexpr const char* kAutoGroup = "autoGroup";

// A new, empty field-mappings map.
inline FieldMappingsHandle make_field_mappings() { return std::make_shared<FieldMappings>(FieldMappings::object()); }

// The `target` of a mapping entry; nothing when the entry is not an object
// with a text `target`. Such an entry maps nothing and is passed over.
inline std::optional<std::string> mapping_target(const FieldMapping& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto it = entry.find("target");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The markers of one list of a FieldOrders record, in list order. A missing
// key, a value that is not a list and list items that are not texts count as
// nothing.
inline std::vector<std::string> field_order_list(const FieldOrders& orders, const char* key) {
  std::vector<std::string> out;
  if (!orders.is_object()) return out;
  const auto it = orders.find(key);
  if (it == orders.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Registers FieldType with Qt's meta-type system under its qualified name, so
// that signals carrying it can be queued and spied. Safe to call repeatedly.
void register_field_meta_types();

}  // namespace quernly

Q_DECLARE_METATYPE(quernly::FieldType)
