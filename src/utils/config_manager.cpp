/*
 * Keeps configuration schemes, templates, presets and preferences in memory and mirrors each group
 * to its own JSON file in one folder. The constructor loads the four groups; a change edits memory
 * first and then writes the group's whole file, except that scheme edits wait for save() while
 * automatic saving is off. Window, theme and last-used id settings live inside the current scheme,
 * so they need one to be selected. Workspace state is the exception: it is read from and written
 * to disk on each call. Records are handed out as shared handles, so an edit through a handle
 * changes the stored record too.
 */
#include "utils/config_manager.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include "platform/paths.h"
#include "platform/process.h"
#include "utils/clock.h"

namespace quernly {

namespace {

using Json = store::Json;
using Record = std::shared_ptr<Json>;

// The keys update_settings accepts, in the order it knows them.
constexpr std::array<std::string_view, 11> kSettingsKeys{
    "output_auto_open",
    "preset_auto_save",
    "preset_auto_save_interval",
    "window_x",
    "window_y",
    "window_width",
    "window_height",
    "window_maximized",
    "theme",
    "exit_auto_save",
    "auto_run_on_template_open",
};

bool is_settings_key(std::string_view key) {
  return std::find(kSettingsKeys.begin(), kSettingsKeys.end(), key) != kSettingsKeys.end();
}

using store::map_or_empty;
using store::text_member;
using store::text_or_null;

// Index of the first object in `list` whose `id` is the text `id`.
std::optional<std::size_t> find_by_id(const std::vector<Record>& list, const std::string& id) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    // An entry without a text id is passed over, so it can be neither updated nor deleted through
    // its id.
    const std::string* own = text_member(*list[i], "id");
    if (own && *own == id) return i;
  }
  return std::nullopt;
}

// A record id for the moment `t` that no object of `list` has yet: a moment
// already taken moves on by one microsecond until the id is free.
std::string unique_record_id(const std::vector<Record>& list, TimePoint t) {
  std::set<std::string, std::less<>> taken;
  for (const auto& entry : list) {
    if (const std::string* id = text_member(*entry, "id")) taken.insert(*id);
  }
  // Floored to whole microseconds, the same unit as the step below. With the ids of moments m and
  // m+1 taken, the loop returns the id of m+2.
  auto moment = std::chrono::floor<std::chrono::microseconds>(t);
  for (;;) {
    std::string id = store::record_id(moment);
    if (!taken.contains(id)) return id;
    moment += std::chrono::microseconds(1);
  }
}

// The objects of `list` that `keep` admits, sorted by the text under
// `stamp_key`, greatest first; equal stamps keep their stored order, and an
// entry without a stamp text sorts as the empty text.
template <class Keep>
std::vector<Record> sorted_by_stamp(const std::vector<Record>& list, std::string_view stamp_key, Keep keep) {
  std::vector<std::pair<std::string, Record>> keyed;
  for (const auto& entry : list) {
    // Entries that are not objects are left out of the view but stay in the stored list, so the
    // next save writes them back.
    if (!entry->is_object() || !keep(*entry)) continue;
    const std::string* stamp = text_member(*entry, stamp_key);
    keyed.emplace_back(stamp ? *stamp : std::string(), entry);
  }
  // The stamps are compared as text, so they must be in a form whose text order is time order.
  // Stamps "b", "" and "b" come out as the two "b" entries in stored order, then the one without a
  // stamp.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Record> out;
  out.reserve(keyed.size());
  for (auto& item : keyed) out.push_back(std::move(item.second));
  return out;
}

std::string now_stamp() { return store::time_stamp(now()); }

// Entries of a loaded list, each behind its own handle.
std::vector<Record> to_records(const Json& list) {
  // Each entry is copied out of the loaded document, so a record can outlive that document and be
  // edited in place without touching its neighbours.
  std::vector<Record> out;
  out.reserve(list.size());
  for (const auto& entry : list) out.push_back(std::make_shared<Json>(entry));
  return out;
}

// The inverse of to_records: copies the current content behind each handle, in stored order, so
// edits made through a shared handle are part of the next write.
Json to_list(const std::vector<Record>& records) {
  Json list = Json::array();
  for (const auto& entry : records) list.push_back(*entry);
  return list;
}

}  // namespace

std::optional<std::string> record_text(const store::Json& record, const char* key) {
  return store::text_copy(record, key);
}

std::optional<std::string> record_text(const TemplateInfo& record, const char* key) {
  // A lookup that found nothing yields a null handle; accepting it here lets a caller pass such a
  // result straight on.
  if (!record) return std::nullopt;
  return record_text(*record, key);
}

// A preset without the member counts as an ordinary one. The value is tested for truthiness
// instead of being required to be a boolean, so other kinds of value in the file do not make this
// fail.
bool is_template_preset(const Json& record) {
  if (!record.is_object()) return false;
  const auto it = record.find("is_template");
  return it != record.end() && store::is_truthy(*it);
}

// ---- Construction and files ------------------------------------------------

ConfigManager::ConfigManager(std::optional<std::string> base_dir) {
  // Without a given base the store lives in src/config under the program's own folder, independent
  // of the working directory.
  const std::string base = base_dir ? *base_dir : platform::join_path(platform::executable_dir(), "src");
  config_dir_ = platform::join_path(base, "config");
  config_file_ = platform::join_path(config_dir_, "configs.json");
  templates_file_ = platform::join_path(config_dir_, "templates.json");
  presets_file_ = platform::join_path(config_dir_, "presets.json");
  workspace_file_ = platform::join_path(config_dir_, "workspace.json");
  preferences_file_ = platform::join_path(config_dir_, "preferences.json");

  // The order matters: the paths above must be set before any of these calls, and the folder must
  // exist before it is searched for leftovers. Loading comes last and fills the members that the
  // rest of the class works on.
  _ensure_config_dir();
  _remove_stale_temp_files();
  _load_configs();
  _load_templates();
  _load_presets();
  _load_preferences();
}

void ConfigManager::_ensure_config_dir() {
  if (!platform::exists(config_dir_)) platform::create_directories(config_dir_);
}

void ConfigManager::_remove_stale_temp_files() {
  // Every save writes a temporary file beside its store file and renames it
  // into place; a save that was killed midway leaves its temporary file
  // behind. Those of this folder's store files go, once they are old enough
  // that no other running copy of the program can still be writing them.
  platform::remove_stale_temp_files(config_dir_,
                                    {platform::file_name(config_file_), platform::file_name(templates_file_),
                                     platform::file_name(presets_file_), platform::file_name(workspace_file_),
                                     platform::file_name(preferences_file_)},
                                    now(), kStaleTempFileAge);
}

void ConfigManager::_load_configs() {
  // Everything is reset first, so a missing file leaves an empty store that may be written freely,
  // and a repeated load keeps nothing from the earlier one.
  configs_.clear();
  current_config_.reset();
  configs_unreadable_ = false;
  const store::StoreFile file = store::read_store_file(config_file_);
  if (file.state == store::FileState::MISSING) return;

  // Every member the store works on must have its kind; otherwise the file
  // is treated as unreadable, so no later operation can trip over it.
  const Json& top = file.value;
  // Both members are optional: an object without "configs" or "current_config" is usable. One
  // scheme that is not an object, or a current name that is neither text nor null, rejects the
  // whole file rather than a part of it.
  bool usable = file.state == store::FileState::READ && top.is_object();
  if (usable) {
    const auto configs = top.find("configs");
    if (configs != top.end()) {
      usable = configs->is_object() &&
               std::all_of(configs->begin(), configs->end(), [](const Json& s) { return s.is_object(); });
    }
    const auto current = top.find("current_config");
    if (current != top.end() && !current->is_null() && !current->is_string()) usable = false;
  }
  if (!usable) {
    // Nothing is loaded, but the flag makes the next _save_configs move the existing file aside
    // before it writes, so content that could not be used is not overwritten.
    configs_unreadable_ = true;
    return;
  }
  if (const auto configs = top.find("configs"); configs != top.end()) {
    for (auto it = configs->begin(); it != configs->end(); ++it) {
      configs_.insert_or_assign(it.key(), std::make_shared<Json>(it.value()));
    }
  }
  if (const auto current = top.find("current_config"); current != top.end() && current->is_string()) {
    // The name is not checked against the loaded schemes; _current_scheme treats a name without a
    // scheme as no selection.
    current_config_ = current->get<std::string>();
  }
}

// Loads a file that holds one list of records under `key`: no file means an
// empty list, any other shape marks the file unreadable.
static void load_record_list(const std::string& path, const char* key, std::vector<Record>& records, bool& unreadable) {
  records.clear();
  unreadable = false;
  const store::StoreFile file = store::read_store_file(path);
  if (file.state == store::FileState::MISSING) return;
  const Json& top = file.value;
  // An object without the key is a valid empty list. The entries themselves are not checked,
  // unlike the schemes in _load_configs, so code that walks the records must cope with entries
  // that are not objects.
  const bool usable =
      file.state == store::FileState::READ && top.is_object() && (!top.contains(key) || top[key].is_array());
  if (!usable) {
    unreadable = true;
    return;
  }
  if (top.contains(key)) records = to_records(top[key]);
}

void ConfigManager::_load_templates() {
  load_record_list(templates_file_, "templates", templates_, templates_unreadable_);
}

void ConfigManager::_load_presets() { load_record_list(presets_file_, "presets", presets_, presets_unreadable_); }

// Three outcomes: no file gives the built-in defaults, a readable object is taken as it stands
// without adding missing defaults, and anything else gives an empty set marked for setting aside.
// The defaults stay in memory until a preference is saved.
void ConfigManager::_load_preferences() {
  preferences_unreadable_ = false;
  const store::StoreFile file = store::read_store_file(preferences_file_);
  if (file.state == store::FileState::MISSING) {
    preferences_ = Json::object();
    preferences_["theme"] = "dark";
    preferences_["output_auto_open"] = true;
    preferences_["exit_auto_save"] = true;
    preferences_["auto_run_on_template_open"] = true;
    return;
  }
  if (file.state == store::FileState::READ && file.value.is_object()) {
    preferences_ = file.value;
    return;
  }
  // With an empty object, get_preference answers with the default its caller passes, not with the
  // values used for a missing file.
  preferences_ = Json::object();
  preferences_unreadable_ = true;
}

// Writes one store file, first moving aside existing content that could not be read. The flag
// belongs to the caller and is cleared once nothing is left to preserve, so later saves replace
// the file directly.
void ConfigManager::_write_held_file(const std::string& path, const Json& value, bool& set_aside_pending) {
  if (set_aside_pending) {
    // A link stays in place: the file it names is set aside beside itself,
    // and the write below follows the link to create that file anew.
    const std::string target = platform::resolve_links(path, platform::FileAction::WriteFile);
    // Checked before the move: if this throws, the file is still in its place and the flag is
    // still set, so a later save tries again.
    store::check_not_read_only(target);
    // Only a file has content to keep; anything else at the path (a folder)
    // stays, and the write below reports it.
    if (platform::is_regular_file(target)) {
      // The flag is cleared only after the move has returned. If the write below then fails, the
      // old content is already aside and the next save does not move anything a second time.
      store::set_aside_file(target, now());
      set_aside_pending = false;
    } else if (!platform::exists(target)) {
      // The file has gone since it was loaded, for example because the user deleted it, so there
      // is nothing left to keep.
      set_aside_pending = false;
    }
  }
  store::write_store_file(path, value);
}

// Builds the file anew from memory, with exactly these two top-level members. A further member
// would have to be added both here and in _load_configs to survive a load and a save.
void ConfigManager::_save_configs() {
  Json top = Json::object();
  Json configs = Json::object();
  for (const auto& [name, scheme] : configs_) configs[name] = *scheme;
  top["configs"] = std::move(configs);
  top["current_config"] = text_or_null(current_config_);
  _write_held_file(config_file_, top, configs_unreadable_);
}

void ConfigManager::_save_templates() {
  Json top = Json::object();
  top["templates"] = to_list(templates_);
  _write_held_file(templates_file_, top, templates_unreadable_);
}

void ConfigManager::_save_presets() {
  Json top = Json::object();
  top["presets"] = to_list(presets_);
  _write_held_file(presets_file_, top, presets_unreadable_);
}

// The preferences are written as the object that was loaded, so keys this class does not know are
// kept.
void ConfigManager::_save_preferences() { _write_held_file(preferences_file_, preferences_, preferences_unreadable_); }

// The gate for creating, updating, deleting and selecting schemes. Settings and remembered ids
// bypass it and call _save_configs directly, which also writes any scheme edits still waiting.
void ConfigManager::_save_configs_if_auto() {
  if (auto_save_) _save_configs();
}

// ---- Configuration schemes -----------------------------------------------

void ConfigManager::enable_auto_save(bool enabled) { auto_save_ = enabled; }

bool ConfigManager::create_config(const std::string& name, const std::string& output_dir,
                                  const std::string& template_dir, const Json& marker_categories,
                                  const Json& field_mappings) {
  // An existing name is refused before anything changes; replacing a scheme's values is the task
  // of update_config. The new scheme is not made the current one.
  if (configs_.contains(name)) return false;
  auto scheme = std::make_shared<Json>(Json::object());
  Json& s = *scheme;
  s["name"] = name;
  s["output_dir"] = output_dir;
  s["template_dir"] = template_dir;
  // A null argument stands for "not given" and becomes an empty object; any other value is stored
  // as passed.
  s["marker_categories"] = marker_categories.is_null() ? Json::object() : marker_categories;
  s["field_mappings"] = field_mappings.is_null() ? Json::object() : field_mappings;
  s["last_used"] = now_stamp();
  configs_.insert_or_assign(name, std::move(scheme));
  _save_configs_if_auto();
  return true;
}

bool ConfigManager::update_config(const std::string& name, const std::optional<std::string>& output_dir,
                                  const std::optional<std::string>& template_dir, const Json& marker_categories,
                                  const Json& field_mappings) {
  // An absent text or a null value leaves that member as it is, so emptying a map takes an empty
  // object, not null. The last_used stamp is renewed even when no other member was given.
  ConfigScheme* found = configs_.find(name);
  if (!found) return false;
  // Edits the stored object itself rather than a copy, so handles returned earlier by get_config
  // show the new values.
  Json& s = **found;
  if (output_dir) s["output_dir"] = *output_dir;
  if (template_dir) s["template_dir"] = *template_dir;
  if (!marker_categories.is_null()) s["marker_categories"] = marker_categories;
  if (!field_mappings.is_null()) s["field_mappings"] = field_mappings;
  s["last_used"] = now_stamp();
  _save_configs_if_auto();
  return true;
}

bool ConfigManager::delete_config(const std::string& name) {
  if (!configs_.erase(name)) return false;
  // Deleting the current scheme also clears the selection; otherwise the saved file would name a
  // scheme that no longer exists. Handles already given out keep the deleted object alive but are
  // no longer saved.
  if (current_config_ && *current_config_ == name) current_config_.reset();
  _save_configs_if_auto();
  return true;
}

// Gives the stored handle, or null for an unknown name. Changes made through it reach the file
// with the next save of the schemes.
ConfigScheme ConfigManager::get_config(const std::string& name) const {
  const ConfigScheme* found = configs_.find(name);
  return found ? *found : nullptr;
}

std::vector<ConfigScheme> ConfigManager::get_all_configs() const {
  std::vector<ConfigScheme> out;
  out.reserve(configs_.size());
  for (const auto& [name, scheme] : configs_) out.push_back(scheme);
  return out;
}

std::vector<std::string> ConfigManager::get_config_names() const { return configs_.keys(); }

bool ConfigManager::set_current_config(const std::string& name) {
  // Only an existing scheme can be selected; an unknown name leaves the earlier selection and its
  // stamp untouched.
  ConfigScheme* found = configs_.find(name);
  if (!found) return false;
  current_config_ = name;
  (**found)["last_used"] = now_stamp();
  _save_configs_if_auto();
  return true;
}

ConfigScheme ConfigManager::get_current_config() const { return _current_scheme(); }

void ConfigManager::save() { _save_configs(); }

std::optional<std::string> ConfigManager::ask_config_name(const std::string& default_name) const {
  return default_name;
}

// ---- Scheme-bound settings -------------------------------------------------

ConfigScheme ConfigManager::_current_scheme() const {
  // The scheme is looked up by name on each call instead of being held as a handle, so a deleted
  // scheme cannot linger as the current one. Null means that nothing is selected or that the
  // selected name has no scheme.
  if (!current_config_) return nullptr;
  const ConfigScheme* found = configs_.find(*current_config_);
  return found ? *found : nullptr;
}

// The result holds exactly the keys of `defaults`, each with the scheme's value or else the
// fallback. With only window_x stored as 40, get_window_state gives 40 for it, null for the other
// three numbers and false for window_maximized.
Json ConfigManager::_scheme_values(std::span<const std::pair<std::string_view, Json>> defaults) const {
  const ConfigScheme scheme = _current_scheme();
  Json out = Json::object();
  for (const auto& [key, fallback] : defaults) {
    const std::string k(key);
    // Presence decides, not kind: a stored null or a value of an unexpected kind is returned as it
    // is, so callers must check what they get.
    if (scheme && scheme->is_object() && scheme->contains(k)) {
      out[k] = scheme->at(k);
    } else {
      out[k] = fallback;
    }
  }
  return out;
}

// Works without a current scheme too, in which case the values are all defaults. Reading does not
// write these defaults into the scheme.
AppSettings ConfigManager::get_settings() const {
  const std::pair<std::string_view, Json> defaults[] = {
      {"output_auto_open", true}, {"preset_auto_save", true},          {"preset_auto_save_interval", 30},
      {"exit_auto_save", true},   {"auto_run_on_template_open", true},
  };
  return _scheme_values(defaults);
}

// False means that there is no current scheme to hold the values, and nothing is written.
// Otherwise the file is saved at once, whatever the automatic saving switch says, even if no key
// was accepted.
bool ConfigManager::update_settings(const Json& settings) {
  const ConfigScheme scheme = _current_scheme();
  if (!scheme) return false;
  if (settings.is_object()) {
    for (auto it = settings.begin(); it != settings.end(); ++it) {
      // Unknown keys are dropped silently, which keeps members such as "name" or "field_mappings"
      // out of reach of a settings update. The values are not checked.
      if (is_settings_key(it.key())) (*scheme)[it.key()] = it.value();
    }
  }
  _save_configs();
  return true;
}

// Null for a position or size tells the caller that none has been stored, which no number could do
// unambiguously.
WindowState ConfigManager::get_window_state() const {
  const std::pair<std::string_view, Json> defaults[] = {
      {"window_x", nullptr},      {"window_y", nullptr},       {"window_width", nullptr},
      {"window_height", nullptr}, {"window_maximized", false},
  };
  return _scheme_values(defaults);
}

void ConfigManager::save_window_state(int x, int y, int width, int height, bool maximized) {
  // Each key set here must also be in kSettingsKeys, or update_settings would drop it. Without a
  // current scheme the call has no effect, as the result is not passed on.
  Json pairs = Json::object();
  pairs["window_x"] = x;
  pairs["window_y"] = y;
  pairs["window_width"] = width;
  pairs["window_height"] = height;
  pairs["window_maximized"] = maximized;
  update_settings(pairs);
}

Json ConfigManager::get_theme() const {
  const ConfigScheme scheme = _current_scheme();
  // This is the scheme's theme, separate from the "theme" entry in the global preferences. The
  // value may be something other than the two names set_theme admits, since update_settings stores
  // it unchecked.
  if (scheme && scheme->is_object() && scheme->contains("theme")) return scheme->at("theme");
  return "dark";
}

bool ConfigManager::set_theme(const std::string& theme) {
  // False can therefore mean either a name outside these two or, from update_settings, that no
  // scheme is selected.
  if (theme != "dark" && theme != "light") return false;
  Json pairs = Json::object();
  pairs["theme"] = theme;
  return update_settings(pairs);
}

// Remembers an id in the current scheme and saves at once; without a scheme it does nothing. It
// writes directly because the id keys are not in kSettingsKeys and update_settings would ignore
// them.
void ConfigManager::_set_scheme_id(std::string_view key, const std::optional<std::string>& value) {
  const ConfigScheme scheme = _current_scheme();
  if (!scheme) return;
  (*scheme)[std::string(key)] = text_or_null(value);
  _save_configs();
}

// No scheme, no such member and a member that is not text all read as no id. The id is not checked
// against the templates or presets, so it may name a record that has since been deleted.
std::optional<std::string> ConfigManager::_get_scheme_id(std::string_view key) const {
  const ConfigScheme scheme = _current_scheme();
  if (!scheme) return std::nullopt;
  const std::string* id = text_member(*scheme, key);
  return id ? std::optional<std::string>(*id) : std::nullopt;
}

void ConfigManager::set_last_template_id(const std::optional<std::string>& template_id) {
  _set_scheme_id("last_template_id", template_id);
}

std::optional<std::string> ConfigManager::get_last_template_id() const { return _get_scheme_id("last_template_id"); }

void ConfigManager::set_last_preset_id(const std::optional<std::string>& preset_id) {
  _set_scheme_id("last_preset_id", preset_id);
}

std::optional<std::string> ConfigManager::get_last_preset_id() const { return _get_scheme_id("last_preset_id"); }

void ConfigManager::set_selected_template_id(const std::optional<std::string>& template_id) {
  _set_scheme_id("selected_template_id", template_id);
}

std::optional<std::string> ConfigManager::get_selected_template_id() const {
  return _get_scheme_id("selected_template_id");
}

// ---- Template library ------------------------------------------------------

TemplateInfo ConfigManager::add_template(const std::string& template_dir, const std::optional<std::string>& output_dir,
                                         const std::optional<std::string>& name, const Json& marker_categories,
                                         const Json& field_data) {
  // Counted first: a folder that cannot be listed adds nothing.
  long long file_count = 0;
  // A folder that does not exist is still added, with a count of 0. The suffix match is
  // case-sensitive: "a.docx" counts, "a.DOCX" does not.
  if (platform::exists(template_dir)) {
    for (const std::string& entry : platform::list_directory(template_dir)) {
      if (entry.ends_with(".docx")) ++file_count;
    }
  }

  // One reading of the clock serves the id and both stamps, so created_at and last_used start out
  // equal. If the id has to move on to a free microsecond, the stamps still show the original
  // moment.
  const TimePoint t = now();
  auto record = std::make_shared<Json>(Json::object());
  Json& r = *record;
  r["id"] = unique_record_id(templates_, t);
  r["name"] = name ? *name : platform::file_name(template_dir);
  r["directory"] = template_dir;
  // An absent and an empty output folder are stored alike, as empty text, so the member is present
  // in every record added here.
  r["output_directory"] = (output_dir && !output_dir->empty()) ? *output_dir : std::string();
  r["marker_categories"] = map_or_empty(marker_categories);
  r["field_data"] = map_or_empty(field_data);
  r["file_count"] = file_count;
  const std::string stamp = store::time_stamp(t);
  r["last_used"] = stamp;
  r["created_at"] = stamp;
  // The record must join the list before the save, because _save_templates writes the list as it
  // stands.
  templates_.push_back(record);
  _save_templates();
  return record;
}

TemplateInfo ConfigManager::update_template(const std::string& template_id, const Json& updates) {
  const auto index = find_by_id(templates_, template_id);
  if (!index) return nullptr;
  TemplateInfo record = templates_[*index];
  if (updates.is_object()) {
    // Merges at the top level: a given member replaces the stored one whole, and members not named
    // stay. Keys are not filtered, so "id" can be replaced as well. A last_used among the updates
    // is overridden by the stamp set after the loop.
    for (auto it = updates.begin(); it != updates.end(); ++it) (*record)[it.key()] = it.value();
  }
  (*record)["last_used"] = now_stamp();
  _save_templates();
  return record;
}

bool ConfigManager::delete_template(const std::string& template_id) {
  const auto index = find_by_id(templates_, template_id);
  if (!index) return false;
  // Only the library entry goes; the template's folder on disk is not touched. The cast gives the
  // signed offset that iterator arithmetic expects.
  templates_.erase(templates_.begin() + static_cast<std::ptrdiff_t>(*index));
  _save_templates();
  return true;
}

std::vector<TemplateInfo> ConfigManager::get_templates() const {
  // Most recently used first. The sorted list is a new vector, so the stored order stays as it
  // was, but its handles are the stored records.
  return sorted_by_stamp(templates_, "last_used", [](const Json&) { return true; });
}

TemplateInfo ConfigManager::rename_template(const std::string& template_id, const std::string& new_name) {
  const auto index = find_by_id(templates_, template_id);
  if (!index) return nullptr;
  // The handle shares the stored record, so setting the name through it is enough for the save to
  // include it.
  TemplateInfo record = templates_[*index];
  (*record)["name"] = new_name;
  (*record)["last_used"] = now_stamp();
  _save_templates();
  return record;
}

TemplateInfo ConfigManager::get_or_create_last_used_template(const std::string& template_dir,
                                                             const std::string& output_dir,
                                                             const Json& marker_categories, const Json& field_data) {
  // The record is recognised by its reserved name, and the first match is reused in place. Its id
  // and created_at stay, so ids remembered elsewhere still find it; if it is renamed, the next
  // call adds a new one.
  for (const TemplateInfo& record : templates_) {
    const std::string* name = text_member(*record, "name");
    if (!name || *name != kLastUsedTemplateName) continue;
    Json& r = *record;
    r["directory"] = template_dir;
    r["output_directory"] = output_dir;
    r["marker_categories"] = map_or_empty(marker_categories);
    r["field_data"] = map_or_empty(field_data);
    r["last_used"] = now_stamp();
    _save_templates();
    return record;
  }
  return add_template(template_dir, output_dir, std::string(kLastUsedTemplateName), marker_categories, field_data);
}

// ---- Presets ---------------------------------------------------------------

PresetInfo ConfigManager::add_preset(const std::string& name, const Json& fields, bool is_template) {
  // As in add_template, one moment gives the id and both stamps. `fields` is stored as passed,
  // with no replacement for null.
  const TimePoint t = now();
  auto record = std::make_shared<Json>(Json::object());
  Json& r = *record;
  r["id"] = unique_record_id(presets_, t);
  r["name"] = name;
  r["fields"] = fields;
  r["is_template"] = is_template;
  const std::string stamp = store::time_stamp(t);
  r["created_at"] = stamp;
  r["modified_at"] = stamp;
  presets_.push_back(record);
  _save_presets();
  return record;
}

PresetInfo ConfigManager::update_preset(const std::string& preset_id, const Json& fields,
                                        const std::optional<std::string>& name) {
  const auto index = find_by_id(presets_, preset_id);
  if (!index) return nullptr;
  PresetInfo record = presets_[*index];
  // Null means "leave the fields alone", so clearing them takes an empty value of the kind in use.
  // The modified_at stamp is renewed in any case, which moves the preset to the front of the lists
  // sorted by it.
  if (!fields.is_null()) (*record)["fields"] = fields;
  if (name) (*record)["name"] = *name;
  (*record)["modified_at"] = now_stamp();
  _save_presets();
  return record;
}

bool ConfigManager::delete_preset(const std::string& preset_id) {
  const auto index = find_by_id(presets_, preset_id);
  if (!index) return false;
  presets_.erase(presets_.begin() + static_cast<std::ptrdiff_t>(*index));
  _save_presets();
  return true;
}

std::vector<PresetInfo> ConfigManager::get_presets(bool include_templates) const {
  // With `include_templates` false, this list and get_preset_templates split the object records
  // between them: each appears in exactly one of the two.
  return sorted_by_stamp(presets_, "modified_at",
                         [&](const Json& r) { return include_templates || !is_template_preset(r); });
}

std::vector<PresetInfo> ConfigManager::get_preset_templates() const {
  return sorted_by_stamp(presets_, "modified_at", [](const Json& r) { return is_template_preset(r); });
}

// ---- Workspace state -------------------------------------------------------

void ConfigManager::save_workspace_state(const std::optional<std::string>& template_dir,
                                         const std::optional<std::string>& output_dir, const Json& field_values,
                                         const Json& field_mappings, const Json& marker_categories,
                                         const Json& field_orders,
                                         const std::optional<std::string>& current_template_id,
                                         const std::optional<std::string>& current_preset_id, const Json& field_data) {
  // Both public ways of saving go through the same writer, so the stamp and the handling of an
  // unusable file are the same for each.
  _write_workspace_state(workspace_to_json(template_dir, output_dir, field_values, field_mappings, marker_categories,
                                           field_orders, current_template_id, current_preset_id, field_data));
}

void ConfigManager::save_workspace_record(const WorkspaceRecord& record) {
  _write_workspace_state(workspace_to_json(record));
}

void ConfigManager::_write_workspace_state(WorkspaceState state) {
  // The state was taken by value, so the stamp is added to this method's own object, just before
  // it is written.
  state["saved_at"] = now_stamp();
  // workspace.json is held nowhere in memory, and the user may edit it while
  // the program runs, so whether it reads is decided now, from the file that
  // is there. Its kind is all that counts, so its value is not built.
  const store::StoreFileKind there = store::check_store_file(workspace_file_);
  // A missing file needs no move, and a readable object is simply replaced; a file holding an
  // array, for instance, is set aside. The flag is local because the question is decided afresh
  // for each write.
  bool set_aside = there.state == store::FileState::UNREADABLE ||
                   (there.state == store::FileState::READ && there.kind != Json::value_t::object);
  _write_held_file(workspace_file_, state, set_aside);
}

std::optional<WorkspaceState> ConfigManager::get_workspace_state() const {
  store::StoreFile file = store::read_store_file(workspace_file_);
  // A missing file, an unreadable one and one that is not an object give the same answer. Reading
  // leaves the file where it is; only a later save sets it aside.
  if (file.state != store::FileState::READ || !file.value.is_object()) return std::nullopt;
  // The value is a member of a local object, so it is not moved automatically on return; the
  // explicit move avoids copying the whole document.
  return std::move(file.value);
}

std::optional<WorkspaceRecord> ConfigManager::get_workspace_record() const {
  const std::optional<WorkspaceState> state = get_workspace_state();
  // An empty object counts as no saved workspace here, while get_workspace_state still returns it.
  if (!state || state->empty()) return std::nullopt;
  return workspace_from_json(*state);
}

void ConfigManager::clear_workspace_state() {
  // Nothing to remove counts as success, so clearing twice is fine.
  if (!platform::exists(workspace_file_)) return;
  // std::filesystem::remove also deletes an empty folder, so a folder at this path is refused
  // first with the error for a directory.
  if (platform::is_directory(workspace_file_)) {
    throw platform::FileError(platform::FileAction::RemoveFile, EISDIR, workspace_file_);
  }
  std::error_code ec;
  // The overload with an error code does not throw filesystem_error for a failed removal, so
  // callers meet the same FileError as for the folder case. A file that vanished since the check
  // above sets no error.
  std::filesystem::remove(workspace_file_, ec);
  if (ec) throw platform::FileError(platform::FileAction::RemoveFile, ec, workspace_file_);
}

// ---- Global preferences ----------------------------------------------------

Json ConfigManager::get_preference(const std::string& key, const Json& default_value) const {
  const auto it = preferences_.find(key);
  // The default applies only when the key is absent; a stored null is returned as null.
  return it == preferences_.end() ? default_value : *it;
}

void ConfigManager::set_preference(const std::string& key, const Json& value) {
  // Memory is changed before the write, so the new value is already in force for get_preference if
  // the save throws.
  preferences_[key] = value;
  _save_preferences();
}

GlobalPreferences ConfigManager::get_all_preferences() const { return preferences_; }

void ConfigManager::update_preferences(const Json& preferences) {
  if (preferences.is_object()) {
    // A shallow merge: a nested object replaces the stored one entirely, and keys not given stay.
    // An argument that is not an object changes no value, though the file is still written, once
    // for the whole batch.
    for (auto it = preferences.begin(); it != preferences.end(); ++it) preferences_[it.key()] = it.value();
  }
  _save_preferences();
}

}  // namespace quernly
