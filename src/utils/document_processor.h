#pragma once
// The template document engine: checks .docx templates, counts and replaces
// their {markers}, scans template folders, classifies markers and computes
// default and automatic values.
//
// Every function is free of state: a call opens what it needs, works in memory
// and lets go of every file before it returns, so calls may run on any thread.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "utils/ordered_map.h"

namespace quernly {

// The field type of a marker. The value strings equal the member names and
// are the form stored in configuration files.
enum class FieldType { SYSTEM_AUTO, REQUIRED, OPTIONAL };

std::string_view field_type_value(FieldType t);
// The member whose value string equals `text`; false when none does, `out`
// then left as it was.
bool field_type_from_value(std::string_view text, FieldType& out);

// Marker name -> occurrences in one template, in order of first appearance.
using MarkerCounts = OrderedMap<int>;

// One marker over a template folder.
struct MarkerInfoEntry {
  int count = 0;                   // occurrences over the readable templates
  std::vector<std::string> files;  // file names holding it, each once
  friend bool operator==(const MarkerInfoEntry&, const MarkerInfoEntry&) = default;
};
using MarkerInfo = OrderedMap<MarkerInfoEntry>;

// Marker name -> field type.
using MarkerCategories = OrderedMap<FieldType>;

// Marker name -> replacement text; the order is the order of replacement.
using FieldValues = OrderedMap<std::string>;

// The four kinds of engine failure. Callers show only the message.
enum class ErrorKind { NotFound, Value, Permission, General };

class EngineError : public std::runtime_error {
 public:
  EngineError(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// Finds the markers of one text: "{name}" where the name is one or more
// characters other than "}", left to right without overlap.
std::vector<std::string> find_markers(std::string_view text);

// --- Template checks and counting -------------------------------------------

// True when a file exists at `file_path` and another program holds it so that
// it cannot be used. Never fails.
bool is_file_locked(const std::string& file_path);

MarkerCounts get_marker_counts(const std::string& template_path);
std::vector<std::string> get_markers(const std::string& template_path);

// --- Replacement ---------------------------------------------------------------

// Writes a filled copy of `template_path` to `output_path`: every marker with a
// value in `marker_values` is replaced, keeping the formatting of the run that
// held it. The template is only read. Returns the names of the entries left
// because they cross the boundary of a hyperlink, as PreparedTemplate::fill
// does.
std::vector<std::string> replace_markers(const std::string& template_path, const FieldValues& marker_values,
                                         const std::string& output_path);

// One template read once, to be counted and then filled, as get_marker_counts
// followed by replace_markers would do, without reading and parsing the
// package twice (the command line's batch works this way).
class PreparedTemplate {
 public:
  // Checks and reads the template, and counts its markers, with the errors
  // and messages of get_marker_counts.
  explicit PreparedTemplate(const std::string& template_path);
  ~PreparedTemplate();
  PreparedTemplate(PreparedTemplate&&) noexcept;
  PreparedTemplate& operator=(PreparedTemplate&&) noexcept;

  const MarkerCounts& marker_counts() const { return counts_; }

  // Fills the document read at construction and saves it to `output_path`:
  // the output checks, replacement and save of replace_markers, with its
  // errors and messages. The template's own checks are not repeated: the
  // constructor made them. May be called once. Returns the names of the
  // entries with occurrences that were left as they are because their
  // characters lie partly inside and partly outside a hyperlink: ordered by
  // the paragraph where each was first left, entries of one paragraph in the
  // order of `marker_values`.
  std::vector<std::string> fill(const FieldValues& marker_values, const std::string& output_path);

  struct State;

 private:
  std::unique_ptr<State> state_;
  MarkerCounts counts_;
};

// --- Folder scans -------------------------------------------------------------

std::vector<std::string> scan_template_dir(const std::string& directory);
MarkerInfo get_markers_info_from_dir(const std::string& directory);
OrderedMap<int> get_markers_from_dir(const std::string& directory);
std::vector<std::string> get_doc_files_in_dir(const std::string& directory);

// --- Classification and defaults ------------------------------------------------

MarkerCategories classify_markers(const std::vector<std::string>& marker_names);
template <class V>
MarkerCategories classify_markers(const OrderedMap<V>& markers) {
  return classify_markers(markers.keys());
}
std::string get_system_default_value(std::string_view marker);

// --- Automatic values -------------------------------------------------------------

std::string calculate_auto_value(std::string_view auto_function, std::string_view input_value = {},
                                 std::string_view marker = {});
std::string number_to_chinese_upper(std::string_view text);
std::string amount_to_upper(std::string_view value);
std::string amount_to_lower(std::string_view value);
std::string date_to_upper(std::string_view date_str);
std::string date_to_lower(std::string_view date_str);

// The two-decimal form of `value`: fixed point, exactly two decimals, rounded
// to nearest from the exact binary value with ties to even ("-0.00" keeps its
// sign).
std::string two_decimal_form(double value);

// Reads a number text: optional white space, sign, digits (any Unicode decimal
// digit) with at most one point, optional exponent. False when `text` is none.
bool parse_number_text(std::string_view text, double& value);

}  // namespace quernly
