#include "utils/field_file.h"

#include <QChar>

#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>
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

// A parsed value: strings keep their text, every other value is already in
// its final text form (the same at the top level and nested).
struct Value {
  bool is_string = false;
  std::string text;
};

std::string nested_text(const Value& v) { return v.is_string ? quoted_text(v.text) : v.text; }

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
      const auto members = parse_object_members();
      FieldValues values;
      for (const auto& [key, value] : members) {
        values.insert_or_assign(plain_text(key), value.is_string ? plain_text(value.text) : value.text);
      }
      result = std::move(values);
    } else {
      parse_value();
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

  Value parse_value() {
    skip_space();
    if (pos_ == s_.size()) fail("应为 JSON 值");
    const char c = s_[pos_];
    if (c == '{') {
      const auto members = parse_object_members();
      std::string text = "{";
      bool first = true;
      for (const auto& [key, value] : members) {
        if (!first) text += ", ";
        first = false;
        text += quoted_text(key);
        text += ": ";
        text += nested_text(value);
      }
      text += '}';
      return {false, std::move(text)};
    }
    if (c == '[') return parse_array();
    if (c == '"') return {true, parse_string()};
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
    if (s_.substr(pos_, 4) == "true") {
      pos_ += 4;
      return {false, "True"};
    }
    if (s_.substr(pos_, 5) == "false") {
      pos_ += 5;
      return {false, "False"};
    }
    if (s_.substr(pos_, 4) == "null") {
      pos_ += 4;
      return {false, "None"};
    }
    fail("应为 JSON 值");
  }

  // The members of an object; a repeated key keeps its first place and takes
  // the last value.
  OrderedMap<Value> parse_object_members() {
    enter();
    ++pos_;  // {
    OrderedMap<Value> members;
    skip_space();
    if (at('}')) {
      ++pos_;
      --depth_;
      return members;
    }
    for (;;) {
      skip_space();
      if (!at('"')) fail("应为用双引号括起的键名");
      std::string key = parse_string();
      skip_space();
      if (!at(':')) fail("应为 ':'");
      ++pos_;
      members.insert_or_assign(key, parse_value());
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
    return members;
  }

  Value parse_array() {
    enter();
    ++pos_;  // [
    std::string text = "[";
    skip_space();
    if (at(']')) {
      ++pos_;
    } else {
      for (bool first = true;; first = false) {
        const Value element = parse_value();
        if (!first) text += ", ";
        text += nested_text(element);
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
    text += ']';
    --depth_;
    return {false, std::move(text)};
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

  Value parse_number() {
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
    return {false, number_text(s_.substr(start, pos_ - start))};
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

std::optional<FieldValues> parse_field_json(std::string_view document) { return Parser(document).parse_document(); }

std::string quoted_text(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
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
  return out;
}

}  // namespace quernly
