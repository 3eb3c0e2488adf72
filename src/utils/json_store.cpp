#include "utils/json_store.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "utils/text_utils.h"

namespace quernly::store {

namespace {

namespace fs = std::filesystem;

// Deeper nesting than this is refused when reading, so that no later write
// or copy of the value can run out of stack.
constexpr std::size_t kMaxDepth = 512;

// Length of the well-formed UTF-8 sequence that starts at `i`, or 0 when the
// bytes there are not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (b0 == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (b0 == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (b0 == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

void write_indent(int depth, std::string& out) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

void write_string(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD in place of a byte that is not UTF-8
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out.push_back('"');
}

void write_value(const Json& v, int depth, std::string& out) {
  using T = Json::value_t;
  switch (v.type()) {
    case T::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        out += "\r\n";
        write_indent(depth + 1, out);
        write_string(it.key(), out);
        out += ": ";
        write_value(it.value(), depth + 1, out);
      }
      out += "\r\n";
      write_indent(depth, out);
      out.push_back('}');
      return;
    }
    case T::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        out += "\r\n";
        write_indent(depth + 1, out);
        write_value(item, depth + 1, out);
      }
      out += "\r\n";
      write_indent(depth, out);
      out.push_back(']');
      return;
    }
    case T::string:
      write_string(v.get_ref<const std::string&>(), out);
      return;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case T::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case T::number_float: {
      // JSON has no text for a number that is not finite: it is written as null.
      const double d = v.get<double>();
      out += std::isfinite(d) ? double_text(d) : "null";
      return;
    }
    case T::binary: {
      const auto& bytes = v.get_binary();
      if (bytes.has_subtype() && bytes.subtype() == kLongIntegerSubtype) {
        out.append(bytes.begin(), bytes.end());
      } else {
        out += "null";
      }
      return;
    }
    case T::null:
    case T::discarded:
      out += "null";
      return;
  }
  out += "null";
}

// The places of an object's members, found by key. The keys are those the
// object itself holds, so the index keeps no copy of them: it holds member
// positions, hashed and compared by the key at that position. Lookups take a
// key (heterogeneous lookup); positions only go in. The object's member list
// stays where it is while the object is read (ordered_json keeps it on the
// heap), though it may grow and move its members.
class MemberIndex {
 public:
  explicit MemberIndex(const Json::object_t& members) : places_(members.size() * 2, ByKey{&members}, ByKey{&members}) {
    for (std::size_t place = 0; place < members.size(); ++place) places_.insert(place);
  }

  // The position of the member whose key is `key`, or nothing.
  std::optional<std::size_t> find(std::string_view key) const {
    const auto it = places_.find(key);
    if (it == places_.end()) return std::nullopt;
    return *it;
  }

  // Adds the member at `place`, whose key no other member has.
  void add(std::size_t place) { places_.insert(place); }

 private:
  // Hash and equality of positions by the key at each, and of a key with a
  // position.
  struct ByKey {
    using is_transparent = void;
    const Json::object_t* members;

    std::string_view key_at(std::size_t place) const { return members->data()[place].first; }
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    std::size_t operator()(std::size_t place) const { return (*this)(key_at(place)); }
    bool operator()(std::size_t a, std::size_t b) const { return key_at(a) == key_at(b); }
    bool operator()(std::string_view key, std::size_t place) const { return key == key_at(place); }
    bool operator()(std::size_t place, std::string_view key) const { return key_at(place) == key; }
  };

  std::unordered_set<std::size_t, ByKey, ByKey> places_;
};

// Builds the value of a store file from the parser's events, as nlohmann's
// own parse would: members in the order read, and a key read again keeps its
// first place and takes the later value. An integer beyond the 64-bit range,
// which the parser hands over as a double together with its text, is kept as
// its digits instead (kLongIntegerSubtype). A list or object nested deeper
// than kMaxDepth stops the parse, so that no later write or copy of the value
// can run out of stack.
//
// ordered_json finds a key by going through the members from the first, so
// filling an object by key takes time in the square of its size. The reader
// finds a key's member itself instead: in a small object by that same
// search, in a larger one through an index of its members that it keeps while
// the object is being read, so that a file reads in time in proportion to its
// size.
class StoreReader final : public nlohmann::json_sax<Json> {
 public:
  explicit StoreReader(Json& root) : root_(root) {}

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override { return add(value); }

  bool number_float(number_float_t value, const string_t& text) override {
    if (auto digits = json_integer_text(text)) {
      return add(Json::binary(std::vector<std::uint8_t>(digits->begin(), digits->end()), kLongIntegerSubtype));
    }
    return add(value);
  }

  // The parser allows its strings and binary values to be moved from.
  bool string(string_t& value) override { return add(std::move(value)); }
  bool binary(binary_t& value) override { return add(std::move(value)); }

  bool start_object(std::size_t /*elements*/) override { return open(Json::value_t::object); }
  bool start_array(std::size_t /*elements*/) override { return open(Json::value_t::array); }

  // A finished object's index goes with it.
  bool end_object() override {
    open_.pop_back();
    return true;
  }

  bool end_array() override {
    open_.pop_back();
    return true;
  }

  bool key(string_t& name) override {
    member_ = &slot(open_.back(), std::move(name));
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const Json::exception& /*error*/) override {
    return false;
  }

 private:
  // Up to this many members an object's keys are searched one by one, as
  // cheap as an index for the small objects that records are made of; an
  // object that grows beyond it gets an index.
  static constexpr std::size_t kSearchedMembers = 16;

  // A list or object being read; an object beyond kSearchedMembers members
  // has its index.
  struct Open {
    Json* value;
    std::unique_ptr<MemberIndex> index;
  };

  // The member's slot for the key `name` in the object `open`: a new one at
  // the end, or the one an earlier member of that key holds; the value read
  // next is stored there. A new key is appended directly
  // (append_new_member), since the search here has found no member of it.
  static Json& slot(Open& open, std::string&& name) {
    auto& members = open.value->get_ref<Json::object_t&>();
    if (!open.index && members.size() >= kSearchedMembers) open.index = std::make_unique<MemberIndex>(members);
    if (open.index) {
      if (const auto place = open.index->find(name)) return members.data()[*place].second;
    } else {
      for (auto& member : members) {
        if (member.first == name) return member.second;
      }
    }
    Json& member = append_new_member(*open.value, std::move(name), nullptr);
    if (open.index) open.index->add(members.size() - 1);
    return member;
  }

  // Stores a value where the next one goes: the root, the end of the
  // innermost open list, or the slot of the key just read. Returns it.
  template <class Value>
  Json& place(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return root_;
    }
    Json& parent = *open_.back().value;
    if (parent.is_array()) {
      parent.get_ref<Json::array_t&>().emplace_back(std::forward<Value>(value));
      return parent.back();
    }
    *member_ = Json(std::forward<Value>(value));
    return *member_;
  }

  template <class Value>
  bool add(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }

  bool open(Json::value_t kind) {
    if (open_.size() == kMaxDepth) return false;
    open_.push_back({&place(kind), nullptr});
    return true;
  }

  Json& root_;
  // The lists and objects being read, innermost last. Only the innermost one
  // grows, so the places of the others, and the slot of the key just read,
  // stay put.
  std::vector<Open> open_;
  Json* member_ = nullptr;
};

// Checks the text of a store file by the rules of StoreReader without
// building its value, and notes the kind of the top-level value.
class StoreTextCheck final : public nlohmann::json_sax<Json> {
 public:
  // The kind StoreReader gives the top-level value; discarded until one is read.
  Json::value_t top_kind() const { return top_kind_; }

  bool null() override { return seen(Json::value_t::null); }
  bool boolean(bool /*value*/) override { return seen(Json::value_t::boolean); }
  bool number_integer(number_integer_t /*value*/) override { return seen(Json::value_t::number_integer); }
  bool number_unsigned(number_unsigned_t /*value*/) override { return seen(Json::value_t::number_unsigned); }

  bool number_float(number_float_t /*value*/, const string_t& text) override {
    return seen(json_integer_text(text) ? Json::value_t::binary : Json::value_t::number_float);
  }

  bool string(string_t& /*value*/) override { return seen(Json::value_t::string); }
  bool binary(binary_t& /*value*/) override { return seen(Json::value_t::binary); }
  bool start_object(std::size_t /*elements*/) override { return open(Json::value_t::object); }
  bool start_array(std::size_t /*elements*/) override { return open(Json::value_t::array); }

  bool end_object() override {
    --depth_;
    return true;
  }

  bool end_array() override {
    --depth_;
    return true;
  }

  bool key(string_t& /*name*/) override { return true; }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const Json::exception& /*error*/) override {
    return false;
  }

 private:
  bool seen(Json::value_t kind) {
    if (depth_ == 0) top_kind_ = kind;
    return true;
  }

  bool open(Json::value_t kind) {
    if (depth_ == kMaxDepth) return false;
    seen(kind);
    ++depth_;
    return true;
  }

  std::size_t depth_ = 0;
  Json::value_t top_kind_ = Json::value_t::discarded;
};

// Reads the bytes of the file at `path` into `text`: MISSING when nothing
// exists there, UNREADABLE when it cannot be opened or read (a folder, no
// permission), else READ.
FileState read_file_bytes(const std::string& path, std::string& text) {
  if (!platform::exists(path)) return FileState::MISSING;
  try {
    text = platform::read_file(path);
  } catch (const std::system_error&) {
    return FileState::UNREADABLE;
  }
  return FileState::READ;
}

// Whether `text` may be read as a store file, checked before it is parsed:
// UTF-8 without byte-order mark, valid throughout, with no NUL byte. JSON
// allows a NUL nowhere but escaped in a string; the parser takes one for the
// end of the text, so a value, a NUL and more would read as that value alone,
// and the next save would lose what follows it.
bool is_store_text(std::string_view text) {
  return !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos && is_valid_utf8(text);
}

// The text of a time stamp, taken from the front piece by piece.
class StampReader {
 public:
  explicit StampReader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool peek_digit() const { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; }

  bool take(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Exactly `count` ASCII digits as a number.
  bool digits(int count, int& out) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (!peek_digit()) return false;
      value = value * 10 + (text_[pos_++] - '0');
    }
    out = value;
    return true;
  }

  // One or more digits: the first six as microseconds, the rest dropped.
  bool fraction(int& micros) {
    if (!peek_digit()) return false;
    int value = 0;
    int n = 0;
    while (peek_digit()) {
      if (n < 6) {
        value = value * 10 + (text_[pos_] - '0');
        ++n;
      }
      ++pos_;
    }
    for (; n < 6; ++n) value *= 10;
    micros = value;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

bool read_zone(StampReader& r) {
  if (r.take('Z')) return true;
  if (!r.take('+') && !r.take('-')) return false;
  int hours = 0;
  int minutes = 0;
  if (!r.digits(2, hours) || hours > 23) return false;
  if (r.at_end()) return true;
  r.take(':');
  return r.digits(2, minutes) && minutes <= 59;
}

bool read_time(StampReader& r, LocalTime& t) {
  if (!r.digits(2, t.hour)) return false;
  // "HH:MM:SS" or "HHMMSS": the first separator decides the form.
  const bool extended = r.peek() == ':';
  const auto more = [&] { return extended ? r.peek() == ':' : r.peek_digit(); };
  const auto part = [&](int& field) {
    if (extended) r.take(':');
    return r.digits(2, field);
  };
  if (more()) {
    if (!part(t.minute)) return false;
    if (more()) {
      if (!part(t.second)) return false;
      if ((r.take('.') || r.take(',')) && !r.fraction(t.microsecond)) return false;
    }
  }
  if (!r.at_end() && !read_zone(r)) return false;
  return r.at_end() && t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

}  // namespace

std::string dump_store_json(const Json& value) {
  std::string out;
  write_value(value, 0, out);
  return out;
}

std::string format_fixed_shortest(double value) {
  char buf[512];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out(buf, res.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::optional<Json> parse_store_text(std::string_view text) {
  if (!is_store_text(text)) return std::nullopt;
  Json value;
  StoreReader reader(value);
  if (!Json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  return value;
}

std::optional<Json::value_t> store_text_kind(std::string_view text) {
  if (!is_store_text(text)) return std::nullopt;
  StoreTextCheck check;
  if (!Json::sax_parse(text.begin(), text.end(), &check)) return std::nullopt;
  return check.top_kind();
}

StoreFile read_store_file(const std::string& path) {
  std::string text;
  const FileState state = read_file_bytes(path, text);
  if (state != FileState::READ) return {state, {}};
  auto value = parse_store_text(text);
  if (!value) return {FileState::UNREADABLE, {}};
  return {FileState::READ, std::move(*value)};
}

StoreFileKind check_store_file(const std::string& path) {
  std::string text;
  const FileState state = read_file_bytes(path, text);
  if (state != FileState::READ) return {state};
  const auto kind = store_text_kind(text);
  if (!kind) return {FileState::UNREADABLE};
  return {FileState::READ, *kind};
}

void check_not_read_only(const std::string& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  // A device, a FIFO or a socket (also at the end of links) is no store file;
  // the rename of an atomic write would put a file in its place.
  if (!ec && fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st)) {
    throw platform::FileError::not_regular_file(path);
  }
  // The user's own right to write the file decides next; the mark below
  // binds also the superuser, whom permissions do not stop.
  platform::check_may_write(path);
  if (ec || !fs::is_regular_file(st)) return;
  constexpr auto kWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  if ((st.permissions() & kWrite) == fs::perms::none) {
    throw platform::FileError(platform::FileAction::WriteFile, std::make_error_code(std::errc::permission_denied),
                              path);
  }
}

void write_store_file(const std::string& path, const Json& value) {
  // A file marked read-only, one the user may not write, or a node that is
  // no regular file is never replaced, whoever runs the program; the rename
  // of an atomic write would otherwise go past the mark.
  check_not_read_only(path);
  platform::write_file_atomic(path, dump_store_json(value));
}

std::string set_aside_file(const std::string& path, TimePoint when) {
  const LocalTime t = to_local(when);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, ".unreadable-%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  const std::string base = path + stamp;
  std::string target = base;
  std::error_code ec;
  for (int n = 1; fs::exists(fs::symlink_status(target, ec)); ++n) target = base + "-" + std::to_string(n);
  fs::rename(path, target, ec);
  if (ec) throw platform::FileError(platform::FileAction::MoveFile, ec, path);
  return target;
}

std::string record_id(TimePoint t) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(t).time_since_epoch();
  const auto secs = floor<seconds>(micros);
  const double value = static_cast<double>(secs.count()) + static_cast<double>((micros - secs).count()) / 1e6;
  return format_fixed_shortest(value);
}

std::string time_stamp(TimePoint t) {
  const LocalTime lt = to_local(t);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", lt.year, lt.month, lt.day, lt.hour, lt.minute,
                        lt.second);
  if (lt.microsecond != 0) std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%06d", lt.microsecond);
  return buf;
}

std::optional<LocalTime> parse_iso_date_time(std::string_view text) {
  StampReader r(text);
  LocalTime t;
  if (!r.digits(4, t.year)) return std::nullopt;
  if (r.take('-')) {
    if (!r.digits(2, t.month) || !r.take('-') || !r.digits(2, t.day)) return std::nullopt;
  } else if (!r.digits(2, t.month) || !r.digits(2, t.day)) {
    return std::nullopt;
  }
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month)) {
    return std::nullopt;
  }
  if (r.at_end()) return t;
  if (!r.take('T') && !r.take(' ')) return std::nullopt;
  if (!read_time(r, t)) return std::nullopt;
  return t;
}

bool is_truthy(const Json& value) {
  using T = Json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      return false;
    case T::boolean:
      return value.get<bool>();
    case T::number_integer:
      return value.get<std::int64_t>() != 0;
    case T::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case T::number_float:
      return value.get<double>() != 0.0;
    case T::string:
      return !value.get_ref<const std::string&>().empty();
    case T::array:
    case T::object:
      return !value.empty();
    case T::binary:
      return true;
  }
  return true;
}

}  // namespace quernly::store
