#pragma once
// The saved workspace as a typed record, and the one place that knows its
// stored form in workspace.json: the keys, their order, and how a stored
// object of the wrong shape reads back. The store writes and reads the file
// (ConfigManager); the window fills the record and takes it apart.
//
// Stored form, keys in this order:
//   template_dir          text, null for none
//   output_dir            text, null for none
//   field_values          marker -> text
//   field_mappings        source marker -> {"target": marker}
//   marker_categories     marker -> category value text ("REQUIRED", ...)
//   field_orders          {"requiredGroup": [markers...], "autoGroup": [...]}
//   current_template_id   text, null for none
//   current_preset_id     text, null for none
//   field_data            only when given: marker -> {"auto_function",
//                         "auto_params", "placeholder_spaces"}
//   saved_at              the time of the save, added by the store; never read
//
// Categories are stored in every store file (library records, schemes, the
// workspace) as the value text of their FieldType; the two conversions below
// serve them all.

#include <optional>
#include <string>

#include "utils/document_processor.h"
#include "utils/json_store.h"

namespace quernly {

struct WorkspaceRecord {
  std::optional<std::string> template_dir;
  std::optional<std::string> output_dir;
  FieldValues field_values;
  // Source marker -> mapping, kept as handed over (also entries that map
  // nothing).
  store::Json field_mappings = store::Json::object();
  MarkerCategories marker_categories;
  store::Json field_orders = store::Json::object();
  std::optional<std::string> current_template_id;
  std::optional<std::string> current_preset_id;
  // Marker -> the card's field data. Of each entry only the members that
  // decide how the card behaves are stored: its automatic function, that
  // function's parameters and the placeholder spaces (the card's value is
  // kept with the field values, its mapping source with the mappings). None:
  // the key is not written, and a workspace written before the cards'
  // functions were kept reads back so.
  std::optional<store::Json> field_data;

  bool operator==(const WorkspaceRecord&) const = default;
};

// The stored object of `record`, without `saved_at`.
store::Json workspace_to_json(const WorkspaceRecord& record);

// The stored object from members already in stored form (the store's
// named-argument save): each text, none as null; each map, an absent or
// empty one (by store::is_truthy) as {}; `field_data` as the maps are, but
// only when it is not null. Without `saved_at`.
store::Json workspace_to_json(const std::optional<std::string>& template_dir,
                              const std::optional<std::string>& output_dir, const store::Json& field_values,
                              const store::Json& field_mappings, const store::Json& marker_categories,
                              const store::Json& field_orders, const std::optional<std::string>& current_template_id,
                              const std::optional<std::string>& current_preset_id, const store::Json& field_data);

// A stored object read back as a record. Nothing of the wrong shape is taken,
// and nothing fails: a value that is not an object reads as an empty record;
// a text member that is absent or no text reads as none; a map member that is
// absent or no object as an empty map; of the field values only the texts
// are taken; a category that names no field type, or is no text, reads as
// REQUIRED; the mappings and field orders are taken as stored. Of the field
// data (none when the key is absent, an empty map when it is no object) an
// entry that is no object is passed over, and so is each member of the wrong
// kind (a function that is none of the automatic functions' value texts,
// parameters that are no object, spaces that are no number) and every other
// member; an entry left with nothing is passed over.
WorkspaceRecord workspace_from_json(const store::Json& stored);

// Categories as stored: each as the value text of its field type.
store::Json categories_to_json(const MarkerCategories& categories);
// Stored categories as field types: a value that names no field type, or is
// no text, becomes REQUIRED; a value that is not an object gives none.
MarkerCategories categories_from_json(const store::Json& stored);

}  // namespace quernly
