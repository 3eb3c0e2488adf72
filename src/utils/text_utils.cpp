/*
 * Decodes, trims, filters and joins UTF-8 text and lays out numbers as text. Counting, trimming
 * and the XML filter all walk the text through next_code_point, so they agree on where a character
 * ends and read each broken byte as one U+FFFD. The blank test rests on the trimming, and the
 * filter writes its characters back through append_utf8. Nothing is shared between calls; trimming
 * returns a view into the caller's bytes, which must outlive it.
 */
#include "utils/text_utils.h"

#include <QChar>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quernly {

// `pos` must be below text.size(), as the first byte is read unchecked. The lead byte gives the
// length and the top bits, and each further byte adds six: E4 B8 AD starts with 4, becomes 0x138,
// then 0x4E2D.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + static_cast<std::size_t>(len) > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + static_cast<std::size_t>(i));
    if ((b & 0xC0) != 0x80) {
      // Stepping over the lead byte alone lets the byte that broke the sequence be read afresh: E4
      // 41 gives U+FFFD and then "A".
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Well-formed bytes can still carry a forbidden value: one written longer than needed (C0 80
  // gives 0, below the two-byte minimum 0x80), a surrogate, or one past U+10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(len);
  return cp;
}

// The inverse of the decoder: 0x4E2D is written as E4 B8 AD. `cp` is not checked, so the caller
// must pass a valid code point.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) next_code_point(text, pos);
  return n;
}

bool is_unicode_space(char32_t cp) {
  // The information separators 0x1C..0x1F count as white space too, as in
  // the usual string-stripping rules.
  if (cp >= 0x1C && cp <= 0x1F) return true;
  return QChar::isSpace(cp);
}

int decimal_digit_value(char32_t cp) {
  if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
  if (cp < 0x80) return -1;
  // The category test comes first because characters such as superscript two have a digit value
  // too, but are not decimal digits.
  if (QChar::category(cp) != QChar::Number_DecimalDigit) return -1;
  return QChar::digitValue(cp);
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  // Decoding only runs forwards, so the end is found by passing over the whole rest and
  // remembering the position after the last character that is not white space. For "a b " `end`
  // goes to 1, then 3, and the inner space stays. Text of white space only leaves `end` at
  // `begin`, an empty view.
  for (std::size_t pos = begin; pos < text.size();) {
    if (!is_unicode_space(next_code_point(text, pos))) end = pos;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

std::size_t count_byte(std::string_view text, char c) {
  std::size_t count = 0;
  const char* const end = text.data() + text.size();
  // The loop's ++at steps past the byte just found; without it memchr would find the same one
  // again. The break skips that step when nothing is left.
  for (const char* at = text.data(); at < end; ++at, ++count) {
    at = static_cast<const char*>(std::memchr(at, c, static_cast<std::size_t>(end - at)));
    if (!at) break;
  }
  return count;
}

std::string sanitize_for_xml(std::string_view text) {
  std::string out;
  // A starting size only: an invalid byte grows into the three bytes of U+FFFD.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b >= 0x20 && b < 0x80) {  // the common case, copied as it stands
      out.push_back(static_cast<char>(b));
      ++pos;
      continue;
    }
    const char32_t cp = next_code_point(text, pos);
    if (cp == '\t' || cp == '\n' || cp == '\r') {
      out.push_back(static_cast<char>(cp));
    } else if (cp == 0x0B || cp == 0x0C) {
      out.push_back('\n');
    } else if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF) {
      // forbidden in XML 1.0: dropped
    } else {
      append_utf8(out, cp);
    }
  }
  return out;
}

bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> json_integer_text(std::string_view token) {
  if (token.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  if (token == "-0") return std::string("0");
  return std::string(token);
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (const std::string_view part : parts) out.append(part);
  return out;
}

std::string join_texts(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

std::string double_text(double value) {
  // Handled first because the split at "e" below needs the scientific form that only finite
  // numbers have.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // The shortest digits that read back as `value`, in scientific form
  // ("d.ddde+XX"), then laid out again.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  // Taking the sign off first is what keeps it for minus zero: "-0e+00" ends as "-0.0".
  if (scientific.front() == '-') {
    out.push_back('-');
    scientific.remove_prefix(1);
  }
  const auto e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  std::string_view exponent_text = scientific.substr(e + 1);
  // std::from_chars accepts a leading minus but no plus.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  if (exponent < -4 || exponent >= 16) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    out += "0.";
    // The exponent counts the first digit's place after the point, so one zero fewer is needed:
    // 1e-4 gets three, giving "0.0001".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // 30 arrives as digits "3" with exponent 1, so two digits are due before the point: one zero
    // is added, then ".0". 1234.5 arrives as "12345" with exponent 3 and is cut after four digits.
    const auto int_digits = static_cast<std::size_t>(exponent) + 1;  // digits before the point
    if (int_digits >= digits.size()) {
      out += digits;
      out.append(int_digits - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_digits);
      out.push_back('.');
      out.append(digits, int_digits);
    }
  }
  return out;
}

}  // namespace quernly
