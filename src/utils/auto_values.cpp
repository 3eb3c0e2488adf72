// Field classification, system default values and the engine's automatic
// value functions: dates and times from the clock seam, placeholders, and the
// amount and date conversions.

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "utils/auto_function.h"
#include "utils/clock.h"
#include "utils/document_processor.h"
#include "utils/text_utils.h"

namespace quernly {

namespace {

// A marker name that holds one of these terms names a date, a time or a
// running number. The lists are tried whole and in this order.
constexpr std::array<std::string_view, 10> kDateTerms{
    "日期", "今天", "当前日期", "签订日期", "生成日期", "创建日期", "填写日期", "发布日期", "有效期", "截止日期",
};
constexpr std::array<std::string_view, 2> kTimeTerms{"时间", "当前时间"};
constexpr std::array<std::string_view, 3> kNumberingTerms{"序号", "编号", "流水号"};

// The capital digits for 0..9.
constexpr std::array<std::string_view, 10> kCapitalDigits{
    "零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖",
};

constexpr std::string_view kIdeographicSpace = "\u3000";
constexpr std::string_view kUpperSuffix = " (大写)";

// The name is taken as written. A byte search is a character search here:
// in UTF-8 no character's encoding occurs inside another's.
template <std::size_t N>
bool holds_any(std::string_view name, const std::array<std::string_view, N>& terms) {
  for (const auto term : terms) {
    if (name.find(term) != std::string_view::npos) return true;
  }
  return false;
}

bool names_date(std::string_view name) { return holds_any(name, kDateTerms); }
bool names_time(std::string_view name) { return holds_any(name, kTimeTerms); }
bool names_numbering(std::string_view name) { return holds_any(name, kNumberingTerms); }

std::string today_text(const LocalTime& t) { return format_date_cn(t); }

std::string placeholder_for(std::string_view marker) {
  const std::size_t n = marker.empty() ? 2 : code_point_count(marker);
  std::string out;
  out.reserve(n * kIdeographicSpace.size());
  for (std::size_t i = 0; i < n; ++i) out += kIdeographicSpace;
  return out;
}

// Adds `digit` to a decimal exponent that saturates instead of overflowing;
// any exponent this large is far beyond the range of a double anyway.
void add_exponent_digit(long long& exponent, int digit) {
  constexpr long long kCap = 1'000'000'000LL;
  if (exponent < kCap) exponent = exponent * 10 + digit;
}

}  // namespace

// --- Classification and defaults ------------------------------------------------

MarkerCategories classify_markers(const std::vector<std::string>& marker_names) {
  MarkerCategories categories;
  for (const auto& name : marker_names) {
    const bool automatic = names_date(name) || names_time(name) || names_numbering(name);
    categories.insert_or_assign(name, automatic ? FieldType::SYSTEM_AUTO : FieldType::REQUIRED);
  }
  return categories;
}

std::string get_system_default_value(std::string_view marker) {
  // Date terms win over time terms: "日期时间" gets the date.
  if (names_date(marker)) return today_text(to_local(now()));
  if (names_time(marker)) return format_time(to_local(now()));
  return {};
}

// --- Number texts -------------------------------------------------------------

bool parse_number_text(std::string_view text, double& value) {
  const std::string_view body = trim_unicode_space(text);
  std::size_t pos = 0;
  // The character at `pos` without moving; U+0000 at the end, which no rule
  // below accepts. `after` receives the position past it.
  std::size_t after = 0;
  const auto peek = [&]() -> char32_t {
    after = pos;
    return pos < body.size() ? next_code_point(body, after) : U'\0';
  };

  // The numeral rewritten in ASCII for std::from_chars, which takes no '+'.
  std::string ascii;
  ascii.reserve(body.size());

  bool negative = false;
  if (const char32_t c = peek(); c == U'+' || c == U'-') {
    negative = c == U'-';
    if (negative) ascii.push_back('-');
    pos = after;
  }

  // Mantissa: digits with at most one point among them. The power of ten of
  // the first non-zero digit is kept to tell overflow from underflow below.
  bool seen_point = false;
  bool seen_nonzero = false;
  int mantissa_digits = 0;
  long long integer_digits = 0;     // digits before the point, from the first non-zero one
  long long zeros_after_point = 0;  // zeros after the point before the first non-zero digit
  for (;;) {
    const char32_t c = peek();
    if (c == U'.' && !seen_point) {
      seen_point = true;
      ascii.push_back('.');
      pos = after;
      continue;
    }
    const int d = decimal_digit_value(c);
    if (d < 0) break;
    ++mantissa_digits;
    if (d != 0) seen_nonzero = true;
    if (seen_nonzero && !seen_point) ++integer_digits;
    if (!seen_nonzero && seen_point) ++zeros_after_point;
    ascii.push_back(static_cast<char>('0' + d));
    pos = after;
  }
  if (mantissa_digits == 0) return false;
  const long long leading_magnitude = integer_digits > 0 ? integer_digits - 1 : -(zeros_after_point + 1);

  // Optional exponent: e or E, an optional sign, at least one digit.
  long long exponent = 0;
  if (const char32_t c = peek(); c == U'e' || c == U'E') {
    ascii.push_back('e');
    pos = after;
    bool exponent_negative = false;
    if (const char32_t s = peek(); s == U'+' || s == U'-') {
      exponent_negative = s == U'-';
      if (exponent_negative) ascii.push_back('-');
      pos = after;
    }
    int exponent_digits = 0;
    for (int d = decimal_digit_value(peek()); d >= 0; d = decimal_digit_value(peek())) {
      ++exponent_digits;
      add_exponent_digit(exponent, d);
      ascii.push_back(static_cast<char>('0' + d));
      pos = after;
    }
    if (exponent_digits == 0) return false;
    if (exponent_negative) exponent = -exponent;
  }

  // Anything left over (inner white space, separators, letters) makes the
  // text no number.
  if (pos != body.size()) return false;

  double parsed = 0.0;
  const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), parsed, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Out of range only happens with a non-zero mantissa: the numeral is
    // beyond double precision. Infinity when too large, a zero of the same
    // sign when too small.
    const double limit =
        seen_nonzero && leading_magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    value = negative ? -limit : limit;
    return true;
  }
  if (ec != std::errc() || end != ascii.data() + ascii.size()) return false;
  value = parsed;
  return true;
}

std::string two_decimal_form(double value) {
  // std::to_chars rounds from the exact binary value, ties to even, and never
  // looks at the C locale. The largest double needs 309 integer digits.
  std::array<char, 400> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 2);
  if (ec != std::errc()) return {};
  return std::string(buf.data(), end);
}

// --- Conversions --------------------------------------------------------------

std::string number_to_chinese_upper(std::string_view text) {
  // ASCII digit bytes never occur inside a multi-byte UTF-8 sequence, so a
  // byte walk replaces exactly the digits and keeps everything else as it is.
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      out += kCapitalDigits[static_cast<std::size_t>(c - '0')];
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string amount_to_upper(std::string_view value) {
  if (is_blank(value)) return {};
  double number = 0.0;
  // A numeral beyond double precision has no two-decimal form worth writing;
  // it comes back as typed, like any other text that is not an amount.
  if (parse_number_text(value, number) && std::isfinite(number)) {
    return two_decimal_form(number) + std::string(kUpperSuffix);
  }
  return std::string(value);
}

std::string amount_to_lower(std::string_view value) {
  if (is_blank(value)) return {};
  double number = 0.0;
  if (parse_number_text(value, number)) return std::string(value);
  return "0";
}

std::string date_to_upper(std::string_view date_str) { return number_to_chinese_upper(date_str); }

std::string date_to_lower(std::string_view /*date_str*/) { return today_text(to_local(now())); }

// --- Automatic values ----------------------------------------------------------

std::string calculate_auto_value(std::string_view auto_function, std::string_view input_value,
                                 std::string_view marker) {
  // One reading serves every function, so a date and a time computed by the
  // same call always describe the same moment.
  const LocalTime t = to_local(now());

  const auto function = auto_function_from_value(auto_function);
  if (!function) return {};
  switch (*function) {
    case AutoFunction::DATE_LOWER:
      return today_text(t);
    case AutoFunction::DATE_UPPER:
      return number_to_chinese_upper(today_text(t));
    case AutoFunction::TIME:
      return format_time(t);
    case AutoFunction::PLACEHOLDER:
      return placeholder_for(marker);
    case AutoFunction::AMOUNT_TO_UPPER:
      return amount_to_upper(input_value);
    case AutoFunction::AMOUNT_TO_LOWER:
      return amount_to_lower(input_value);
    case AutoFunction::DATE_TO_UPPER:
      return date_to_upper(input_value);
    case AutoFunction::DATE_TO_LOWER:
      // Today's date whatever the input holds; taken from the reading above.
      return today_text(t);
    case AutoFunction::NONE:
      return {};
  }
  return {};
}

}  // namespace quernly
