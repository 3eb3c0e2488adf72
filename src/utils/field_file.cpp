#include "utils/field_file.h"

#include <QChar>

#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/text_utils.h"

namespace quernly {

namespace {

// Strings are kept as UTF-8. A \u escape of a surrogate that has no partner
// is kept as the three-byte form of that code point (as in WTF-8), so that the
// nested form can show it as \udxxx; plain texts turn it into U+FFFD.

void append_code_unit(std::string& out, char32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    append_utf8(out, cp);
  }
}

// Like next_code_point, but also decodes the three-byte form of a surrogate.
char32_t next_code_unit(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 == 0xED && pos + 2 < s.size()) {
    const auto b1 = static_cast<unsigned char>(s[pos + 1]);
    const auto b2 = static_cast<unsigned char>(s[pos + 2]);
    if (b1 >= 0xA0 && b1 <= 0xBF && (b2 & 0xC0) == 0x80) {
      pos += 3;
      return 0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
    }
  }
  return next_code_point(s, pos);
}

// `text` with every lone surrogate replaced by U+FFFD.
std::string plain_text(std::string_view text) {
  if (text.find('\xED') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = next_code_unit(text, pos);
    append_utf8(out, (cp >= 0xD800 && cp <= 0xDFFF) ? char32_t{0xFFFD} : cp);
  }
  return out;
}

bool is_printable(char32_t cp) {
  if (cp == ' ') return true;
  switch (QChar::category(cp)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Separator_Space:
      return false;
    default:
      return true;
  }
}

void append_hex_escape(std::string& out, char32_t cp) {
  char buffer[16];
  if (cp < 0x100) {
    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(cp));
  } else if (cp < 0x10000) {
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(cp));
  } else {
    std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(cp));
  }
  out += buffer;
}

// Appends the nested form of `text` (see quoted_text) to `out`.
void append_quoted(std::string& out, std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = (has_single && !has_double) ? '"' : '\'';
  out.push_back(quote);
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = next_code_unit(text, pos);
    if (cp == '\\' || cp == static_cast<char32_t>(quote)) {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x80) {
      if (cp < 0x20 || cp == 0x7F) {
        append_hex_escape(out, cp);
      } else {
        out.push_back(static_cast<char>(cp));
      }
    } else if (is_printable(cp)) {
      append_utf8(out, cp);
    } else {
      append_hex_escape(out, cp);
    }
  }
  out.push_back(quote);
}

// The nested texts of the values being read, written once into one buffer in
// reading order. The text of a value is a chain of pieces of that buffer: one
// piece as a rule, since each value is written where its parent's text goes
// on. A repeated key in an object is the exception: its last value, written
// later, takes the first key's place, so the object's members are chained in
// their final order instead of moving any text. Chaining costs the same
// whatever the length of the texts, and a text is copied out of the buffer
// only once, so the whole read takes time in proportion to the file's size
// at any depth.
class NestedTexts {
 public:
  struct Chain {
    std::size_t head = kNone;
    std::size_t tail = kNone;
  };

  void write(Chain& chain, std::string_view text) {
    const std::size_t begin = buffer_.size();
    buffer_ += text;
    add(chain, begin);
  }

  void write_quoted(Chain& chain, std::string_view text) {
    const std::size_t begin = buffer_.size();
    append_quoted(buffer_, text);
    add(chain, begin);
  }

  // Puts `next` after `chain`. `next` is used up: its pieces now belong to
  // `chain`.
  void join(Chain& chain, const Chain& next) {
    if (next.head == kNone) return;
    if (chain.head == kNone) {
      chain = next;
      return;
    }
    Piece& last = pieces_[chain.tail];
    const Piece& first = pieces_[next.head];
    if (last.end == first.begin) {
      last.end = first.end;
      last.next = first.next;
      if (next.tail != next.head) chain.tail = next.tail;
    } else {
      last.next = next.head;
      chain.tail = next.tail;
    }
  }

  std::string text(const Chain& chain) const {
    std::string out;
    if (chain.head == kNone) return out;
    std::size_t size = 0;
    for (std::size_t i = chain.head;; i = pieces_[i].next) {
      size += pieces_[i].end - pieces_[i].begin;
      if (i == chain.tail) break;
    }
    out.reserve(size);
    for (std::size_t i = chain.head;; i = pieces_[i].next) {
      out.append(buffer_, pieces_[i].begin, pieces_[i].end - pieces_[i].begin);
      if (i == chain.tail) break;
    }
    return out;
  }

  // Forgets every text (keeping the buffer's room for the next ones).
  void clear() {
    buffer_.clear();
    pieces_.clear();
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The bytes [begin, end) of the buffer; `next` is the chain's next piece.
  struct Piece {
    std::size_t begin;
    std::size_t end;
    std::size_t next;
  };

  // Adds the bytes written from `begin` to the buffer's end to `chain`,
  // lengthening its last piece when they follow it.
  void add(Chain& chain, std::size_t begin) {
    if (chain.tail != kNone && pieces_[chain.tail].end == begin) {
      pieces_[chain.tail].end = buffer_.size();
      return;
    }
    pieces_.push_back({begin, buffer_.size(), kNone});
    const std::size_t index = pieces_.size() - 1;
    if (chain.head == kNone) {
      chain.head = index;
    } else {
      pieces_[chain.tail].next = index;
    }
    chain.tail = index;
  }

  std::string buffer_;
  std::vector<Piece> pieces_;
};

// Numbers: an integer keeps every digit as written; any other number is read
// as a double.
std::string number_text(std::string_view token) {
  if (auto integer = json_integer_text(token)) return std::move(*integer);

  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: work out from the power of ten of the first
    // significant digit whether the value is too large or too small.
    const bool negative = token.front() == '-';
    std::size_t i = negative ? 1 : 0;
    long long int_digits = 0;
    long long first_significant = -1;  // index among all mantissa digits
    long long index = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i, ++index, ++int_digits) {
      if (first_significant < 0 && token[i] != '0') first_significant = index;
    }
    if (i < token.size() && token[i] == '.') {
      for (++i; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i, ++index) {
        if (first_significant < 0 && token[i] != '0') first_significant = index;
      }
    }
    long long exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
      ++i;
      bool exp_negative = false;
      if (token[i] == '+' || token[i] == '-') exp_negative = token[i++] == '-';
      for (; i < token.size(); ++i) {
        if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (token[i] - '0');
      }
      if (exp_negative) exponent = -exponent;
    }
    const long long power = int_digits - 1 - first_significant + exponent;
    if (first_significant >= 0 && power >= 0) {
      value = std::numeric_limits<double>::infinity();
    } else {
      value = 0.0;
    }
    if (negative) value = -value;
  }
  (void)ptr;
  return double_text(value);
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::optional<FieldValues> parse_document() {
    validate_encoding();
    skip_space();
    if (pos_ == s_.size()) fail("文件为空，应为 JSON 值");
    std::optional<FieldValues> result;
    if (s_[pos_] == '{') {
      // The member texts by key as written (a repeated key keeps its first
      // place and takes the last value), then by plain key: keys that differ
      // only in lone surrogates become one plain key, which takes its place
      // and value from the keys as written.
      OrderedMap<std::string> members;
      parse_members([&](const std::string& key) {
        skip_space();
        std::string text;
        if (at('"')) {
          text = plain_text(parse_string());
        } else {
          NestedTexts::Chain chain;
          parse_value(chain);
          text = texts_.text(chain);
          texts_.clear();
        }
        members.insert_or_assign(key, std::move(text));
      });
      FieldValues values;
      for (auto& [key, text] : members) values.insert_or_assign(plain_text(key), std::move(text));
      result = std::move(values);
    } else {
      NestedTexts::Chain ignored;
      parse_value(ignored);
    }
    skip_space();
    if (pos_ != s_.size()) fail("JSON 值之后还有多余的内容");
    return result;
  }

 private:
  static constexpr int kMaxDepth = 1000;

  [[noreturn]] void fail(std::string_view what) const { fail_at(pos_, what); }

  [[noreturn]] void fail_at(std::size_t at, std::string_view what) const {
    // Line and column of byte `at`: CR LF, CR and LF each end a line; columns
    // count characters.
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < at && i < s_.size();) {
      const char c = s_[i];
      if (c == '\n' || c == '\r') {
        ++line;
        column = 1;
        i += (c == '\r' && i + 1 < s_.size() && s_[i + 1] == '\n') ? 2 : 1;
      } else {
        next_code_point(s_, i);
        ++column;
      }
    }
    throw JsonSyntaxError("JSON 语法错误: 第 " + std::to_string(line) + " 行第 " + std::to_string(column) +
                          " 列: " + std::string(what));
  }

  void validate_encoding() {
    for (std::size_t i = 0; i < s_.size();) {
      const auto b = static_cast<unsigned char>(s_[i]);
      if (b < 0x80) {
        ++i;
        continue;
      }
      const std::size_t start = i;
      const char32_t cp = next_code_point(s_, i);
      if (cp == 0xFFFD && i - start == 1) fail_at(start, "文件不是有效的 UTF-8 文本");
    }
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") {
      throw JsonSyntaxError("JSON 语法错误: 文件以 UTF-8 字节顺序标记 (BOM) 开头，请保存为不带 BOM 的 UTF-8");
    }
  }

  void skip_space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

  void enter() {
    if (++depth_ > kMaxDepth) fail("数组或对象的嵌套超过 " + std::to_string(kMaxDepth) + " 层");
  }

  // Reads one value and writes its nested text to `out`.
  void parse_value(NestedTexts::Chain& out) {
    skip_space();
    if (pos_ == s_.size()) fail("应为 JSON 值");
    const char c = s_[pos_];
    if (c == '{') return parse_object(out);
    if (c == '[') return parse_array(out);
    if (c == '"') return texts_.write_quoted(out, parse_string());
    if (c == '-' || (c >= '0' && c <= '9')) return texts_.write(out, parse_number());
    if (s_.substr(pos_, 4) == "true") {
      pos_ += 4;
      return texts_.write(out, "True");
    }
    if (s_.substr(pos_, 5) == "false") {
      pos_ += 5;
      return texts_.write(out, "False");
    }
    if (s_.substr(pos_, 4) == "null") {
      pos_ += 4;
      return texts_.write(out, "None");
    }
    fail("应为 JSON 值");
  }

  // Reads an object from its '{', calling `member(key)` for each member with
  // the position just after the key's ':'; `member` reads the value.
  template <class Member>
  void parse_members(Member&& member) {
    enter();
    ++pos_;  // {
    skip_space();
    if (at('}')) {
      ++pos_;
      --depth_;
      return;
    }
    for (;;) {
      skip_space();
      if (!at('"')) fail("应为用双引号括起的键名");
      std::string key = parse_string();
      skip_space();
      if (!at(':')) fail("应为 ':'");
      ++pos_;
      member(std::move(key));
      skip_space();
      if (at(',')) {
        ++pos_;
        continue;
      }
      if (at('}')) {
        ++pos_;
        break;
      }
      fail("应为 ',' 或 '}'");
    }
    --depth_;
  }

  // A nested object: "{'k': v, ...}". Each member ("'k': v", after ", "
  // unless it is the first) is written as it is read; a repeated key keeps its
  // first place and takes the last value, so the members are chained in
  // their final order once the object is read.
  void parse_object(NestedTexts::Chain& out) {
    texts_.write(out, "{");
    std::vector<NestedTexts::Chain> members;
    std::unordered_map<std::string, std::size_t> places;
    parse_members([&](std::string key) {
      const auto [it, added] = places.try_emplace(std::move(key), members.size());
      NestedTexts::Chain text;
      if (it->second != 0) texts_.write(text, ", ");
      texts_.write_quoted(text, it->first);
      texts_.write(text, ": ");
      parse_value(text);
      if (added) {
        members.push_back(text);
      } else {
        members[it->second] = text;
      }
    });
    for (const auto& text : members) texts_.join(out, text);
    texts_.write(out, "}");
  }

  void parse_array(NestedTexts::Chain& out) {
    enter();
    ++pos_;  // [
    texts_.write(out, "[");
    skip_space();
    if (at(']')) {
      ++pos_;
    } else {
      for (bool first = true;; first = false) {
        if (!first) texts_.write(out, ", ");
        parse_value(out);
        skip_space();
        if (at(',')) {
          ++pos_;
          continue;
        }
        if (at(']')) {
          ++pos_;
          break;
        }
        fail("应为 ',' 或 ']'");
      }
    }
    texts_.write(out, "]");
    --depth_;
  }

  int hex_value(char c) const {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u" at pos_ (which points at the backslash).
  bool read_u_escape(std::size_t at_pos, char32_t& unit) const {
    if (at_pos + 6 > s_.size() || s_[at_pos] != '\\' || s_[at_pos + 1] != 'u') return false;
    unit = 0;
    for (std::size_t k = 2; k < 6; ++k) {
      const int h = hex_value(s_[at_pos + k]);
      if (h < 0) return false;
      unit = (unit << 4) | static_cast<char32_t>(h);
    }
    return true;
  }

  std::string parse_string() {
    const std::size_t start = pos_;
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) fail_at(start, "字符串缺少结尾的双引号");
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "字符串中含有未转义的控制字符 U+%04X", static_cast<unsigned>(c));
        fail(buffer);
      }
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      if (pos_ + 1 >= s_.size()) fail_at(start, "字符串缺少结尾的双引号");
      const char e = s_[pos_ + 1];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          char32_t unit = 0;
          if (!read_u_escape(pos_, unit)) fail("无效的 \\u 转义，应为 \\u 加四位十六进制数字");
          pos_ += 6;
          char32_t low = 0;
          if (unit >= 0xD800 && unit <= 0xDBFF && read_u_escape(pos_, low) && low >= 0xDC00 && low <= 0xDFFF) {
            pos_ += 6;
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          } else {
            append_code_unit(out, unit);
          }
          continue;
        }
        default: {
          std::size_t next = pos_ + 1;
          next_code_point(s_, next);
          fail("无效的转义序列 '" + std::string(s_.substr(pos_, next - pos_)) + "'");
        }
      }
      pos_ += 2;
    }
  }

  std::string parse_number() {
    const std::size_t start = pos_;
    const auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (at('-')) ++pos_;
    if (!digit()) fail("无效的数字");
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (at('.')) {
      ++pos_;
      if (!digit()) fail("无效的数字：小数点后应为数字");
      while (digit()) ++pos_;
    }
    if (at('e') || at('E')) {
      ++pos_;
      if (at('+') || at('-')) ++pos_;
      if (!digit()) fail("无效的数字：指数应为数字");
      while (digit()) ++pos_;
    }
    return number_text(s_.substr(start, pos_ - start));
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  NestedTexts texts_;
};

}  // namespace

std::optional<FieldValues> parse_field_json(std::string_view document) { return Parser(document).parse_document(); }

std::string quoted_text(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

}  // namespace quernly
