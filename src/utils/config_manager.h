#pragma once
// The configuration store: everything the program remembers between runs, in
// five JSON files of one folder.
//
//   configs.json      configuration schemes and the name of the current one
//   templates.json    the template library
//   presets.json      the presets
//   workspace.json    the saved workspace (read anew whenever asked for)
//   preferences.json  the global preferences
//
// The store reads the first four files once, at construction, and writes a
// file again whenever an operation changes what it holds; only the scheme
// operations wait for the auto-save switch.
//
// Records are JSON objects (nlohmann ordered_json) that keep their member
// order and any member the store does not know. The store hands out its own
// records behind shared handles, never copies: a change a caller makes through
// a handle reaches the file with that file's next save.
//
// Reading never fails: a missing file gives that file's empty state, and so
// does an unreadable one (not UTF-8, a byte-order mark, no single JSON value,
// a top-level value or member of the wrong kind). An unreadable file is moved
// aside in the store folder ("templates.json.unreadable-YYYYMMDD-HHMMSS")
// just before the first save over it, so its content is never lost. The four
// files held in memory are judged when loaded; workspace.json is judged at
// each save of the workspace, from the file there at that moment (anything
// but an object is no workspace).
//
// Writing: every save replaces the whole file atomically; a store file that
// is a symbolic link stays one, and the file it names is replaced. A save
// that cannot write throws platform::FileError (a std::system_error) whose
// what() names the failure, the path and the system's reason once; the
// in-memory change made before the save stays and is written by the next
// successful save. A file marked read-only (no write permission bits) or one
// the user may not write is never replaced.
//
// At construction the store removes the temporary files that killed saves
// left in its folder, once they are old enough (kStaleTempFileAge).

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/auto_function.h"
#include "utils/json_store.h"
#include "utils/ordered_map.h"
#include "utils/workspace_record.h"

namespace quernly {

// Mapping rule types. Exported with the store; no operation applies them.
enum class MappingRuleType {
  CUSTOM,
  AMOUNT_TO_UPPER,
  AMOUNT_TO_LOWER,
  DATE_TO_UPPER,
  DATE_TO_LOWER,
};

inline constexpr std::array<std::pair<MappingRuleType, std::string_view>, 5> kMappingRuleTypeValues{{
    {MappingRuleType::CUSTOM, "custom"},
    {MappingRuleType::AMOUNT_TO_UPPER, "amount_to_upper"},
    {MappingRuleType::AMOUNT_TO_LOWER, "amount_to_lower"},
    {MappingRuleType::DATE_TO_UPPER, "date_to_upper"},
    {MappingRuleType::DATE_TO_LOWER, "date_to_lower"},
}};

constexpr std::string_view mapping_rule_type_value(MappingRuleType t) {
  for (const auto& [member, text] : kMappingRuleTypeValues) {
    if (member == t) return text;
  }
  return "custom";
}

// The member whose value text equals `text` exactly (letter case counts).
constexpr std::optional<MappingRuleType> mapping_rule_type_from_value(std::string_view text) {
  for (const auto& [member, value] : kMappingRuleTypeValues) {
    if (value == text) return member;
  }
  return std::nullopt;
}

// A stored record, shared with the store. A null handle stands for "none".
using ConfigScheme = std::shared_ptr<store::Json>;
using TemplateInfo = std::shared_ptr<store::Json>;
using PresetInfo = std::shared_ptr<store::Json>;

// The text under `key` of a stored record; nothing when the handle is null,
// the record is no object, or the member is absent or holds no text.
std::optional<std::string> record_text(const store::Json& record, const char* key);
std::optional<std::string> record_text(const TemplateInfo& record, const char* key);

// Whether a preset record is a template preset: its `is_template` is true by
// store::is_truthy. A record that is no object is none.
bool is_template_preset(const store::Json& record);

// Maps built afresh for the caller (changing them changes nothing stored).
using AppSettings = store::Json;
using WindowState = store::Json;
using WorkspaceState = store::Json;
using GlobalPreferences = store::Json;

class ConfigManager {
 public:
  using Json = store::Json;

  // The default scheme name that ask_config_name offers.
  static constexpr std::string_view kDefaultConfigName = "默认配置";
  // How long a save's temporary file must have stood unchanged before the
  // start of a store removes it as left over from a killed save. A running
  // save writes its file within seconds and holds a lock on it meanwhile.
  static constexpr std::chrono::seconds kStaleTempFileAge{10 * 60};
  // The name of the library record that holds the working state on exit.
  static constexpr std::string_view kLastUsedTemplateName = "上次使用";

  // The store folder is `config` in `base_dir` (taken as given; a relative
  // path counts from the working folder), or `config` in the folder `src`
  // beside the executable when `base_dir` is none. The folder is created with
  // its missing parents when nothing stands there; when that fails,
  // std::system_error reaches the caller. Construction writes no file; it
  // only removes the stale temporary files of killed saves.
  explicit ConfigManager(std::optional<std::string> base_dir = std::nullopt);

  // A copy would share its records with the original; moving is fine.
  ConfigManager(const ConfigManager&) = delete;
  ConfigManager& operator=(const ConfigManager&) = delete;
  ConfigManager(ConfigManager&&) = default;
  ConfigManager& operator=(ConfigManager&&) = default;

  // The store's fields.
  const std::string& config_dir() const { return config_dir_; }
  const std::string& config_file() const { return config_file_; }
  const std::string& templates_file() const { return templates_file_; }
  const std::string& presets_file() const { return presets_file_; }
  const std::string& workspace_file() const { return workspace_file_; }
  const std::string& preferences_file() const { return preferences_file_; }
  const OrderedMap<ConfigScheme>& configs() const { return configs_; }
  const std::optional<std::string>& current_config() const { return current_config_; }
  // Every entry of the loaded lists, also entries that are not objects (kept
  // and written back, skipped by every operation).
  const std::vector<TemplateInfo>& templates() const { return templates_; }
  const std::vector<PresetInfo>& presets() const { return presets_; }
  const GlobalPreferences& preferences() const { return preferences_; }
  bool auto_save() const { return auto_save_; }

  // ---- Configuration schemes (configs.json) -------------------------------
  // create/update/delete/set_current write configs.json only while auto-save
  // is on; the settings and id setters write whenever a current scheme
  // exists; save() always writes.

  void enable_auto_save(bool enabled = true);

  // Adds a scheme after all others (a null map becomes {}); false when the
  // name is taken. The new scheme does not become current.
  bool create_config(const std::string& name, const std::string& output_dir, const std::string& template_dir,
                     const Json& marker_categories = nullptr, const Json& field_mappings = nullptr);

  // Replaces each given (non-null) part, then renews `last_used`; false when
  // no scheme has the name.
  bool update_config(const std::string& name, const std::optional<std::string>& output_dir = std::nullopt,
                     const std::optional<std::string>& template_dir = std::nullopt,
                     const Json& marker_categories = nullptr, const Json& field_mappings = nullptr);

  // Removes a scheme; clears current_config when it named it.
  bool delete_config(const std::string& name);

  ConfigScheme get_config(const std::string& name) const;
  std::vector<ConfigScheme> get_all_configs() const;
  std::vector<std::string> get_config_names() const;

  // Makes a stored scheme current and renews its `last_used`.
  bool set_current_config(const std::string& name);

  // The scheme current_config names, or null. The empty text is a name like
  // any other, for reading and writing alike.
  ConfigScheme get_current_config() const;

  void save();

  // Returns `default_name` unchanged; stands where a windowed caller would ask
  // the user for a scheme name.
  std::optional<std::string> ask_config_name(const std::string& default_name = std::string(kDefaultConfigName)) const;

  // ---- Scheme-bound settings ----------------------------------------------

  // output_auto_open, preset_auto_save, preset_auto_save_interval,
  // exit_auto_save, auto_run_on_template_open: the current scheme's values
  // where it has the key, else true, true, 30, true, true.
  AppSettings get_settings() const;

  // Stores the pairs of `settings` (an object, taken in its order) whose key
  // is one of the eleven settings keys into the current scheme and writes
  // configs.json; other keys are ignored. False without a current scheme.
  bool update_settings(const Json& settings);

  // window_x, window_y, window_width, window_height (null when absent) and
  // window_maximized (false when absent).
  WindowState get_window_state() const;
  void save_window_state(int x, int y, int width, int height, bool maximized);

  // The current scheme's `theme` whatever it holds, else "dark".
  Json get_theme() const;
  // Only "dark" and "light" (exact text) are taken.
  bool set_theme(const std::string& theme);

  // The id setters store their value (none as null) in the current scheme and
  // write configs.json; without a current scheme they do nothing. The getters
  // answer none when the key is absent or holds no text, or without a
  // current scheme.
  void set_last_template_id(const std::optional<std::string>& template_id);
  std::optional<std::string> get_last_template_id() const;
  void set_last_preset_id(const std::optional<std::string>& preset_id);
  std::optional<std::string> get_last_preset_id() const;
  void set_selected_template_id(const std::optional<std::string>& template_id);
  std::optional<std::string> get_selected_template_id() const;

  // ---- Template library (templates.json, written at every change) ---------

  // Appends a new record. `name` defaults to the last path component of
  // `template_dir`; `file_count` counts the folder's entries whose names end
  // in ".docx" (letter case counts; 0 when nothing exists at the path). When
  // the folder cannot be listed, std::system_error reaches the caller and
  // nothing is added.
  TemplateInfo add_template(const std::string& template_dir,
                            const std::optional<std::string>& output_dir = std::nullopt,
                            const std::optional<std::string>& name = std::nullopt,
                            const Json& marker_categories = nullptr, const Json& field_data = nullptr);

  // Copies every member of `updates` (an object) into the record, then renews
  // `last_used`; null when no record has the id.
  TemplateInfo update_template(const std::string& template_id, const Json& updates = Json::object());

  bool delete_template(const std::string& template_id);

  // All records, most recently used first; equal stamps keep their stored
  // order, and a record without a `last_used` text comes last.
  std::vector<TemplateInfo> get_templates() const;

  TemplateInfo rename_template(const std::string& template_id, const std::string& new_name);

  // Refreshes the first record named "上次使用" with the given folders and
  // maps, or adds it when there is none.
  TemplateInfo get_or_create_last_used_template(const std::string& template_dir, const std::string& output_dir,
                                                const Json& marker_categories = nullptr,
                                                const Json& field_data = nullptr);

  // ---- Presets (presets.json, written at every change) --------------------

  PresetInfo add_preset(const std::string& name, const Json& fields, bool is_template = false);
  // Replaces `fields` when not null, then `name` when given, then renews
  // `modified_at`; null when no record has the id.
  PresetInfo update_preset(const std::string& preset_id, const Json& fields = nullptr,
                           const std::optional<std::string>& name = std::nullopt);
  bool delete_preset(const std::string& preset_id);
  // Most recently changed first; stable for equal stamps.
  std::vector<PresetInfo> get_presets(bool include_templates = true) const;
  std::vector<PresetInfo> get_preset_templates() const;

  // ---- Workspace state (workspace.json, no copy in memory) ----------------

  // The stored form and how it reads back belong to WorkspaceRecord
  // (workspace_record.h); the store adds `saved_at` last at every save.

  // Writes a new state to workspace.json, replacing a file that reads as a
  // workspace and setting aside one that does not (see the top): the four
  // texts (none as null), the four maps (an absent or empty one as {}), then
  // `field_data` as the maps are, but only when it is given (not null), then
  // `saved_at`.
  void save_workspace_state(const std::optional<std::string>& template_dir = std::nullopt,
                            const std::optional<std::string>& output_dir = std::nullopt,
                            const Json& field_values = nullptr, const Json& field_mappings = nullptr,
                            const Json& marker_categories = nullptr, const Json& field_orders = nullptr,
                            const std::optional<std::string>& current_template_id = std::nullopt,
                            const std::optional<std::string>& current_preset_id = std::nullopt,
                            const Json& field_data = nullptr);

  // The object workspace.json holds, read anew; none when the file is
  // missing, unreadable or holds no object.
  std::optional<WorkspaceState> get_workspace_state() const;

  // The typed form of the two above. Writes `record` to workspace.json
  // (workspace_to_json), then `saved_at`, as save_workspace_state does.
  void save_workspace_record(const WorkspaceRecord& record);
  // The saved workspace read back as a record (workspace_from_json); none when
  // get_workspace_state answers none or an empty object.
  std::optional<WorkspaceRecord> get_workspace_record() const;

  // Deletes workspace.json when it exists; std::system_error when it cannot.
  void clear_workspace_state();

  // ---- Global preferences (preferences.json) ------------------------------

  // The stored value (null included) or `default_value` when the key is absent.
  Json get_preference(const std::string& key, const Json& default_value = nullptr) const;
  // Stores the value (in place, or appended) and writes preferences.json.
  void set_preference(const std::string& key, const Json& value);
  // A copy of the whole map.
  GlobalPreferences get_all_preferences() const;
  // Copies every member of `preferences` (an object) in its order, then
  // writes preferences.json.
  void update_preferences(const Json& preferences);

 private:
  void _ensure_config_dir();
  // Removes the temporary files that interrupted saves left in the store
  // folder (see kStaleTempFileAge); never fails.
  void _remove_stale_temp_files();
  void _load_configs();
  void _load_templates();
  void _load_presets();
  void _load_preferences();
  void _save_configs();
  void _save_templates();
  void _save_presets();
  void _save_preferences();
  // Adds `saved_at` to a stored workspace object and writes it to
  // workspace.json; a file there that does not read as a workspace is moved
  // aside first.
  void _write_workspace_state(WorkspaceState state);

  // Writes a store file. While `set_aside_pending`, the file there was found
  // unreadable and is moved aside first; the flag is cleared once no file is
  // left to move.
  void _write_held_file(const std::string& path, const Json& value, bool& set_aside_pending);
  void _save_configs_if_auto();
  // The scheme that scheme-bound setters and getters act on, or null.
  ConfigScheme _current_scheme() const;
  // An object with each key of `defaults`, in their order: the current
  // scheme's value when it has the key, else the default.
  Json _scheme_values(std::span<const std::pair<std::string_view, Json>> defaults) const;
  // Stores one key in the current scheme and writes configs.json; nothing
  // without a current scheme.
  void _set_scheme_id(std::string_view key, const std::optional<std::string>& value);
  std::optional<std::string> _get_scheme_id(std::string_view key) const;

  std::string config_dir_;
  std::string config_file_;
  std::string templates_file_;
  std::string presets_file_;
  std::string workspace_file_;
  std::string preferences_file_;
  OrderedMap<ConfigScheme> configs_;
  std::optional<std::string> current_config_;
  std::vector<TemplateInfo> templates_;
  std::vector<PresetInfo> presets_;
  GlobalPreferences preferences_ = Json::object();
  bool auto_save_ = false;

  // Files found unreadable at load, to be moved aside before their next save.
  bool configs_unreadable_ = false;
  bool templates_unreadable_ = false;
  bool presets_unreadable_ = false;
  bool preferences_unreadable_ = false;
};

}  // namespace quernly
