#pragma once
// Reading and writing the configuration store's JSON files.
//
// The files have one fixed text form, so that a record written by this
// program always looks the same on disk: two-space indentation, one member
// per line, members in their stored order, non-ASCII text as is, CR LF line
// ends and no line end after the closing brace, UTF-8 without byte-order mark.
// nlohmann's own dump differs in line ends, escapes and number forms, hence
// the writer here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "utils/clock.h"

namespace quernly::store {

using Json = nlohmann::ordered_json;

// Integers beyond the 64-bit range, which nlohmann would read as doubles
// (losing digits), are kept as read: the reader holds one as a binary value
// of this subtype whose bytes are its decimal text ("-" first when
// negative), and the writer writes those bytes back as the number. Such a
// value counts as true (it is never zero); code that asks for a number does
// not take it for one.
inline constexpr std::uint64_t kLongIntegerSubtype = 0x51'4C'49'4E;  // "QLIN"

// The file text of `value`. Integers are written in plain decimal, every
// digit of a long integer read from a file too (kLongIntegerSubtype); other
// numbers in their shortest form that reads back as the same number, with
// ".0" when they have no fraction (30.0 stays 30.0), in exponent form only
// below 1e-4 and from 1e16 on (1e-05, 1e+16); numbers that are not finite are
// written as null. In strings,
// quotation mark, backslash and the control characters are escaped (\n \r \t
// \b \f, others as \u00xx in lower case); everything else is written as is.
// Bytes of a string that are not valid UTF-8 are written as U+FFFD, so the
// file always reads back.
std::string dump_store_json(const Json& value);

// Shortest form of a double that reads back as the same number, always with a
// decimal point and never with an exponent: 1718000000.5, 30.0.
std::string format_fixed_shortest(double value);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The one JSON value that `text` holds, or nothing when the text cannot serve
// as a store file: it begins with a byte-order mark, is not valid UTF-8,
// holds a NUL byte anywhere (also after a complete value), holds no value
// (empty or white space only), or is not exactly one valid JSON value with
// optional white space around it (a number beyond the double range, such as
// 1e400 or an integer of more than 308 digits, makes it invalid), or nests
// lists and objects more than 512 deep. Integers keep every digit
// (kLongIntegerSubtype); of a key that occurs twice in an object, the member
// keeps its first place and takes the last value. Takes time in proportion
// to the text's length, however many members an object has.
std::optional<Json> parse_store_text(std::string_view text);

// The kind of the one value `text` holds by the rules of parse_store_text
// (a long integer is binary), found without building the value; nothing when
// parse_store_text gives nothing.
std::optional<Json::value_t> store_text_kind(std::string_view text);

// The state of a store file after an attempt to read it.
enum class FileState {
  MISSING,     // nothing exists at the path
  UNREADABLE,  // something exists but gives no usable JSON value
  READ,        // `value` holds the file's value
};

struct StoreFile {
  FileState state = FileState::MISSING;
  Json value;
};

// Reads the store file at `path` by the rules of parse_store_text. A path
// that exists but cannot be opened or read (a folder, no permission) counts
// as unreadable. Never throws for file-system reasons.
StoreFile read_store_file(const std::string& path);

struct StoreFileKind {
  FileState state = FileState::MISSING;
  Json::value_t kind = Json::value_t::null;  // the value's kind when READ
};

// What read_store_file would find at `path`, with the kind of the value
// instead of the value (store_text_kind): cheaper where only the kind counts.
StoreFileKind check_store_file(const std::string& path);

// Writes `value` over the file at `path` atomically: the new text goes to a
// file beside it, which then replaces the old one, so a failed save leaves
// the last complete file. A symbolic link at `path` stays and the file it
// names is replaced. A regular file that carries no write permission at all
// counts as read-only and is not replaced, nor is one the user may not write,
// nor a device, a FIFO or a socket (check_not_read_only).
// Throws platform::FileError (a std::system_error) whose text names the
// failure, the path and the system's reason on failure.
void write_store_file(const std::string& path, const Json& value);

// Moves the file at `path` aside within its folder under a name that shows
// what it was and when: "<name>.unreadable-YYYYMMDD-HHMMSS" in local time of
// `when`, followed by "-1", "-2", ... when that name is taken. Returns the new
// path. Throws std::system_error when the move fails.
std::string set_aside_file(const std::string& path, TimePoint when);

// A record id for the moment `t`: POSIX time in seconds with microsecond
// resolution, in its shortest decimal form with a point (1718000000.123456,
// 1718000000.5, 1718000000.0).
std::string record_id(TimePoint t);

// A time stamp for the moment `t`: local ISO 8601 without zone, with ".ffffff"
// only when the microseconds are not zero (2024-06-10T09:30:05.250000,
// 2024-06-10T09:30:05).
std::string time_stamp(TimePoint t);

// A date and time read from a stored time stamp: what time_stamp writes, and
// the other ISO 8601 forms a record edited by hand may hold. The fields are
// taken as written: a zone, when the text carries one, is accepted and left
// out (no conversion).
//
// Accepted: a date YYYY-MM-DD or YYYYMMDD, optionally followed by "T" (or a
// space) and a time HH, HH:MM, HH:MM:SS or HHMM, HHMMSS, the seconds with an
// optional fraction of any length after "." or "," (the first six digits
// kept as microseconds), and then optionally a zone "Z", ±HH, ±HH:MM or
// ±HHMM. A date alone is midnight. Anything else, and any field out of its
// range, gives nothing.
std::optional<LocalTime> parse_iso_date_time(std::string_view text);

// Throws platform::FileError (permission denied) when a regular file stands
// at `path` (or at the file a link there names) that carries no write
// permission at all, the mark of a read-only file, or that the user may not
// write (platform::check_may_write); and platform::FileError::not_regular_file
// ("不是普通文件: <path>") when a device, a FIFO or a socket stands there, which
// is kept like a read-only file. Other states of the path pass.
void check_not_read_only(const std::string& path);

// The truth of a stored value: null, false, a number equal to zero, empty
// text, an empty list and an empty object are false; everything else (a long
// integer of kLongIntegerSubtype included) is true.
bool is_truthy(const Json& value);

// The text held under `key` of an object; null when `record` is no object or
// the member is absent or holds something other than text.
inline const std::string* text_member(const Json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// A copy of text_member's text, or none.
inline std::optional<std::string> text_copy(const Json& record, std::string_view key) {
  const std::string* text = text_member(record, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Appends the member `key`: `value` to the object `object` and returns the
// member's value. The caller knows that `object` holds no member of that key,
// as when it is filled from the members of another object or map, whose keys
// are unique; nothing checks it. ordered_json's own insertion (operator[],
// emplace) first looks the key up among all the members before it, so an
// object filled by it key by key takes time in the square of its size; this
// appends to the member list directly, as that insertion does once it has
// found no member of the key.
inline Json& append_new_member(Json& object, std::string key, Json value) {
  auto& members = object.get_ref<Json::object_t&>();
  members.emplace_back(std::move(key), std::move(value));
  return members.back().second;
}

// An empty object with room for `members` members, to be filled by
// append_new_member. A member's key is const, so a member list that grows
// copies every member already in it, values and all; with room made first,
// filling it copies nothing.
inline Json object_with_room(std::size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

// A map as a store file keeps it: the value itself when it is true by
// is_truthy, else a new empty object.
inline Json map_or_empty(const Json& value) { return is_truthy(value) ? value : Json::object(); }

// A text as a store file keeps it: none as null.
inline Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace quernly::store
