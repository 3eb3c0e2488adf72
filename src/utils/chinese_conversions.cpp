// The main window's clock values and its Chinese date and amount conversions.

#include "utils/chinese_conversions.h"

#include <QRegularExpression>
#include <QString>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/auto_function.h"
#include "utils/document_processor.h"
#include "utils/text_utils.h"

namespace quernly::window_conversions {

namespace {

// --- Character tables -----------------------------------------------------------

// Chinese numerals of dates, 0..9, and the ten.
constexpr std::array<std::string_view, 10> kDateNumerals{
    "〇", "一", "二", "三", "四", "五", "六", "七", "八", "九",
};
constexpr std::string_view kTen = "十";

// Capital digits of amounts, 0..9.
constexpr std::array<std::string_view, 10> kCapitalDigits{
    "零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖",
};
// Units of the positions inside a group of four digits, and the big units of
// the groups.
constexpr std::array<std::string_view, 4> kUnits{"", "拾", "佰", "仟"};
constexpr std::array<std::string_view, 4> kBigUnits{"", "万", "亿", "兆"};

constexpr std::string_view kIdeographicSpace = "\u3000";

// The smallest whole amount with no big unit for its leading group.
constexpr std::uint64_t kWholeLimit = 10'000'000'000'000'000ULL;  // 10^16

// A double keeps any decimal numeral of this many significant digits; a
// numeral with more may come back from it as a different amount.
constexpr int kMaxSignificantDigits = 15;

// --- Dates --------------------------------------------------------------------------

// A month or day number 0..99 in Chinese numerals: 〇..九, 十, 十一..十九,
// 二十, 二十一, ... 九十九.
std::string date_number(int n) {
  if (n < 10) return std::string(kDateNumerals[static_cast<std::size_t>(n)]);
  const auto tens = static_cast<std::size_t>(n / 10);
  const auto ones = static_cast<std::size_t>(n % 10);
  std::string out;
  if (tens > 1) out += kDateNumerals[tens];
  out += kTen;
  if (ones > 0) out += kDateNumerals[ones];
  return out;
}

// A year written digit by digit in date numerals ("二〇二六").
std::string year_numerals(const std::vector<int>& digits) {
  std::string out;
  for (const int d : digits) out += kDateNumerals[static_cast<std::size_t>(d)];
  return out;
}

// The digits of a date found in a text, by their decimal values.
struct DateDigits {
  std::vector<int> year;  // four digits
  int month = 0;
  int day = 0;
};

// The decimal values of the digits of `text`; nothing when a character is no
// decimal digit.
std::optional<std::vector<int>> digit_values(const QString& text) {
  std::vector<int> out;
  for (const char32_t cp : text.toUcs4()) {
    const int d = decimal_digit_value(cp);
    if (d < 0) return std::nullopt;
    out.push_back(d);
  }
  return out;
}

std::optional<int> number_of(const QString& digits) {
  const auto values = digit_values(digits);
  if (!values || values->empty()) return std::nullopt;
  int n = 0;
  for (const int d : *values) n = n * 10 + d;
  return n;
}

// The first match of a date pattern in `text`. \d is any Unicode decimal
// digit; the matched characters are checked to be decimal digits again
// before their values are used.
std::optional<DateDigits> find_date(const QString& text, const QRegularExpression& pattern) {
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  auto year = digit_values(match.captured(1));
  const auto month = number_of(match.captured(2));
  const auto day = number_of(match.captured(3));
  if (!year || year->size() != 4 || !month || !day) return std::nullopt;
  return DateDigits{std::move(*year), *month, *day};
}

// Four digits, "-", "/" or 年, one or two digits, "-", "/" or 月, one or two
// digits; searched anywhere.
const QRegularExpression& loose_date_pattern() {
  static const QRegularExpression pattern(QStringLiteral("(\\d{4})[-/年](\\d{1,2})[-/月](\\d{1,2})"),
                                          QRegularExpression::UseUnicodePropertiesOption);
  return pattern;
}

// Four digits, 年, one or two digits, 月, one or two digits, 日.
const QRegularExpression& full_date_pattern() {
  static const QRegularExpression pattern(QStringLiteral("(\\d{4})年(\\d{1,2})月(\\d{1,2})日"),
                                          QRegularExpression::UseUnicodePropertiesOption);
  return pattern;
}

// An optional 一..九, 十, an optional 一..九: a number from 10 to 99.
const QRegularExpression& tens_numeral_pattern() {
  static const QRegularExpression pattern(QStringLiteral("([一二三四五六七八九]?)十([一二三四五六七八九]?)"));
  return pattern;
}

// The value of a one-character date numeral: 〇 and 零 give 0, 一..九 1..9;
// -1 for anything else.
int date_numeral_value(char32_t cp) {
  if (cp == U'〇' || cp == U'零') return 0;
  for (std::size_t i = 1; i < kDateNumerals.size(); ++i) {
    std::size_t pos = 0;
    if (next_code_point(kDateNumerals[i], pos) == cp) return static_cast<int>(i);
  }
  return -1;
}

// Every tens numeral of `text` as its two-digit value, then every remaining
// single numeral as its digit: "二〇二六年十二月三十一日" becomes
// "2026年12月31日".
QString numerals_to_digits(const QString& text) {
  QString with_tens;
  qsizetype from = 0;
  auto matches = tens_numeral_pattern().globalMatch(text);
  while (matches.hasNext()) {
    const QRegularExpressionMatch m = matches.next();
    with_tens += text.mid(from, m.capturedStart() - from);
    const QString lead = m.captured(1);
    const QString trail = m.captured(2);
    const int tens = lead.isEmpty() ? 1 : date_numeral_value(lead.at(0).unicode());
    const int ones = trail.isEmpty() ? 0 : date_numeral_value(trail.at(0).unicode());
    with_tens += QStringLiteral("%1").arg(tens * 10 + ones, 2, 10, QLatin1Char('0'));
    from = m.capturedEnd();
  }
  with_tens += text.mid(from);

  QString out;
  out.reserve(with_tens.size());
  for (const QChar c : with_tens) {
    const int d = date_numeral_value(c.unicode());
    out += d >= 0 ? QChar(u'0' + d) : c;
  }
  return out;
}

// --- Amounts --------------------------------------------------------------------------

// Significant digits of a numeral that parse_number_text accepted: the digits
// of the mantissa from the first non-zero one to the last non-zero one
// ("0.0120" and "1.2e5" have two). Zero has none.
int significant_digits(std::string_view numeral) {
  const std::string_view body = trim_unicode_space(numeral);
  int seen = 0;
  int first_nonzero = -1;
  int last_nonzero = -1;
  for (std::size_t pos = 0; pos < body.size();) {
    const char32_t cp = next_code_point(body, pos);
    if (cp == U'e' || cp == U'E') break;
    const int d = decimal_digit_value(cp);
    if (d < 0) continue;  // sign or point
    if (d != 0) {
      if (first_nonzero < 0) first_nonzero = seen;
      last_nonzero = seen;
    }
    ++seen;
  }
  return first_nonzero < 0 ? 0 : last_nonzero - first_nonzero + 1;
}

// An amount split into whole yuan and cents.
struct Cents {
  bool negative = false;  // below zero, even when it rounds to 0.00
  std::uint64_t whole = 0;
  int cents = 0;  // 0..99
};

// Reads a plain number text as an amount: the whole part is the magnitude
// truncated toward zero; the cents are the rest times 100, computed in double
// precision and rounded to the nearest integer, ties to even; cents that round
// to 100 carry into the whole part. Nothing when the text is no finite
// number, has more significant digits than a double keeps, or its whole part
// reaches 10^16.
std::optional<Cents> read_plain_amount(std::string_view text) {
  double number = 0.0;
  if (!parse_number_text(text, number) || !std::isfinite(number)) return std::nullopt;
  if (significant_digits(text) > kMaxSignificantDigits) return std::nullopt;
  Cents out;
  out.negative = number < 0.0;  // "-0" is zero, not negative
  const double magnitude = std::fabs(number);
  const double whole = std::trunc(magnitude);
  if (whole >= static_cast<double>(kWholeLimit)) return std::nullopt;
  out.whole = static_cast<std::uint64_t>(whole);
  out.cents = static_cast<int>(std::nearbyint((magnitude - whole) * 100.0));
  if (out.cents >= 100) {
    out.whole += 1;
    out.cents -= 100;
  }
  if (out.whole >= kWholeLimit) return std::nullopt;
  return out;
}

// The whole yuan in capital digits with their units, before "元". A group of
// four zeros gets no big unit; a run of zeros before a non-zero digit is
// written as one 零.
std::string capital_whole(std::uint64_t whole) {
  const std::string digits = std::to_string(whole);
  const std::size_t n = digits.size();
  std::string out;
  bool pending_zero = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t position = n - 1 - i;
    const std::size_t unit = position % 4;
    const std::size_t group = position / 4;
    const auto digit = static_cast<std::size_t>(digits[i] - '0');
    if (digit == 0) {
      pending_zero = true;
      if (unit == 0 && group > 0) {
        // The group's own four digits end here; they were not all zero when
        // anything was written since the group began.
        const std::size_t group_start = i >= 3 ? i - 3 : 0;
        if (digits.find_first_not_of('0', group_start) < i) out += kBigUnits[group];
      }
      continue;
    }
    if (pending_zero) {
      out += kCapitalDigits[0];
      pending_zero = false;
    }
    out += kCapitalDigits[digit];
    out += kUnits[unit];
    if (unit == 0 && group > 0) out += kBigUnits[group];
  }
  return out;
}

// --- Reading capital amounts ------------------------------------------------------------

// The kind of the character read last, for the checks of the reader below.
enum class Prev { Start, Digit, Zero, Ten, Unit, BigUnit, Yuan, Jiao, Fen };

int capital_digit_value(char32_t cp) {
  for (std::size_t i = 0; i < kCapitalDigits.size(); ++i) {
    std::size_t pos = 0;
    if (next_code_point(kCapitalDigits[i], pos) == cp) return static_cast<int>(i);
  }
  return -1;
}

int unit_value(char32_t cp) {
  switch (cp) {
    case U'拾':
      return 10;
    case U'佰':
      return 100;
    case U'仟':
      return 1000;
    default:
      return 0;
  }
}

std::uint64_t big_unit_value(char32_t cp) {
  switch (cp) {
    case U'万':
      return 10'000ULL;
    case U'亿':
      return 100'000'000ULL;
    case U'兆':
      return 1'000'000'000'000ULL;
    default:
      return 0;
  }
}

// Reads a capital amount with integers only. Nothing when the text is not
// one. The groups of 兆, 亿 and 万 come in that order, each holding at most
// one digit per unit with the units 仟, 佰, 拾 in falling order; 零 fills
// gaps; a bare 拾 at the start counts as 壹拾. Then 元 or 圆, the tenths
// digit with 角, the hundredths digit with 分, and 整 or 正 as the last
// character. A group with nothing in it is read only straight after a higher
// big unit ("壹亿万元整", an older form of 壹亿元整).
std::optional<Cents> read_capital_amount(std::string_view text) {
  const std::string_view body = trim_unicode_space(text);
  enum class Phase { Whole, Yuan, Jiao, Fen, End };
  Phase phase = Phase::Whole;
  Prev prev = Prev::Start;
  bool any_digit = false;

  std::uint64_t total = 0;              // the closed groups
  int group = 0;                        // the open group, 0..9999
  int smallest_unit = 10000;            // the smallest unit used in the open group
  std::uint64_t last_big = UINT64_MAX;  // the last big unit read
  int pending = -1;                     // a non-zero digit waiting for its unit
  Prev before_pending = Prev::Start;
  int fraction_digit = -1;  // a digit after 元 or 角 waiting for 角 or 分; 0 for 零
  int tenths = 0;
  int hundredths = 0;

  // Closes the open group. A digit with no unit after it is the ones digit of
  // its group only when 拾 or 零 comes right before it or it stands alone;
  // "壹佰伍" or "壹万伍" may mean 150 or 15000 and is refused.
  const auto close_group = [&]() {
    if (pending < 0) return true;
    if (before_pending != Prev::Start && before_pending != Prev::Ten && before_pending != Prev::Zero) {
      return false;
    }
    group += pending;
    pending = -1;
    return true;
  };
  // Ends the whole part where a fraction, 元 or 整 begins.
  const auto end_whole = [&]() {
    if (!close_group()) return false;
    total += static_cast<std::uint64_t>(group);
    group = 0;
    return true;
  };
  // The digit that 角 or 分 takes.
  const auto fraction_digit_for = [&]() -> int {
    if (phase == Phase::Whole) {
      // Without 元 the fraction stands alone, with at most 零 before it
      // ("伍角", "零角伍分"); a whole part that 元 does not close ("拾伍角",
      // "伍万玖分") makes no capital amount.
      if (total != 0 || group != 0 || last_big != UINT64_MAX || smallest_unit != 10000) return -1;
      int d = -1;
      if (pending >= 0) {
        d = pending;
        pending = -1;
      } else if (prev == Prev::Zero) {
        d = 0;
      }
      if (d < 0 || !end_whole()) return -1;
      return d;
    }
    const int d = fraction_digit;
    fraction_digit = -1;
    return d;
  };

  for (std::size_t pos = 0; pos < body.size();) {
    const char32_t cp = next_code_point(body, pos);
    if (phase == Phase::End) return std::nullopt;  // 整 ends the text

    if (const int d = capital_digit_value(cp); d >= 0) {
      any_digit = true;
      if (phase == Phase::Whole) {
        if (pending >= 0) return std::nullopt;  // two digits without a unit
        if (d == 0) {
          prev = Prev::Zero;
        } else {
          pending = d;
          before_pending = prev;
          prev = Prev::Digit;
        }
      } else {
        if (phase == Phase::Fen || fraction_digit > 0) return std::nullopt;
        fraction_digit = d;
        prev = d == 0 ? Prev::Zero : Prev::Digit;
      }
      continue;
    }

    if (const int u = unit_value(cp); u > 0) {
      if (phase != Phase::Whole) return std::nullopt;
      if (pending < 0) {
        if (u != 10 || prev != Prev::Start) return std::nullopt;
        pending = 1;  // a leading bare 拾: 拾伍 is 15
      }
      if (u >= smallest_unit) return std::nullopt;
      group += pending * u;
      pending = -1;
      smallest_unit = u;
      any_digit = true;
      prev = u == 10 ? Prev::Ten : Prev::Unit;
      continue;
    }

    if (const std::uint64_t big = big_unit_value(cp); big > 0) {
      if (phase != Phase::Whole || big >= last_big) return std::nullopt;
      const bool empty_group = group == 0 && pending < 0;
      if (empty_group && prev != Prev::BigUnit) return std::nullopt;
      if (!close_group()) return std::nullopt;
      total += static_cast<std::uint64_t>(group) * big;
      group = 0;
      smallest_unit = 10000;
      last_big = big;
      prev = Prev::BigUnit;
      continue;
    }

    switch (cp) {
      case U'元':
      case U'圆':
        if (phase != Phase::Whole || !end_whole() || !any_digit) return std::nullopt;
        phase = Phase::Yuan;
        prev = Prev::Yuan;
        break;
      case U'角': {
        if (phase != Phase::Whole && phase != Phase::Yuan) return std::nullopt;
        const int d = fraction_digit_for();
        if (d < 0) return std::nullopt;
        tenths = d;
        phase = Phase::Jiao;
        prev = Prev::Jiao;
        break;
      }
      case U'分': {
        if (phase == Phase::Fen || phase == Phase::End) return std::nullopt;
        const int d = fraction_digit_for();
        if (d < 0) return std::nullopt;
        hundredths = d;
        phase = Phase::Fen;
        prev = Prev::Fen;
        break;
      }
      case U'整':
      case U'正':
        if (phase == Phase::Whole && !end_whole()) return std::nullopt;
        if (fraction_digit > 0) return std::nullopt;  // "壹元伍整": 伍 of what?
        phase = Phase::End;
        break;
      default:
        return std::nullopt;
    }
  }

  if (phase == Phase::Whole && !end_whole()) return std::nullopt;
  if (!any_digit || fraction_digit > 0) return std::nullopt;
  Cents out;
  out.whole = total;
  out.cents = tenths * 10 + hundredths;
  return out;
}

std::string two_decimals(const Cents& amount) {
  std::string out;
  if (amount.negative && (amount.whole > 0 || amount.cents > 0)) out += '-';
  out += std::to_string(amount.whole);
  out += '.';
  out += static_cast<char>('0' + amount.cents / 10);
  out += static_cast<char>('0' + amount.cents % 10);
  return out;
}

}  // namespace

// --- Automatic values -------------------------------------------------------------------

std::string mapped_value(AutoFunction function, std::string_view source_value, std::string_view marker) {
  switch (function) {
    case AutoFunction::NONE:
      return std::string(source_value);
    // The generated values ignore the source. Each reads the clock once, so
    // a date and a time always describe one moment.
    case AutoFunction::DATE_LOWER:
      return format_date_cn(to_local(now()));
    case AutoFunction::DATE_UPPER:
      return date_to_upper(to_local(now()));
    case AutoFunction::TIME:
      return format_time(to_local(now()));
    case AutoFunction::PLACEHOLDER: {
      std::string out;
      const std::size_t n = code_point_count(marker);
      for (std::size_t i = 0; i < n; ++i) out += kIdeographicSpace;
      return out;
    }
    case AutoFunction::AMOUNT_TO_UPPER:
      return amount_to_upper(source_value);
    case AutoFunction::AMOUNT_TO_LOWER:
      return amount_to_lower(source_value);
    case AutoFunction::DATE_TO_UPPER:
      return lower_date_to_upper(source_value);
    case AutoFunction::DATE_TO_LOWER:
      return upper_date_to_lower(source_value);
  }
  return std::string(source_value);
}

std::string generate_auto_value(AutoFunction function, std::string_view marker) {
  switch (auto_function_kind(function)) {
    case AutoFunctionKind::GENERATED:
      return mapped_value(function, {}, marker);
    case AutoFunctionKind::NONE:
    case AutoFunctionKind::CONVERSION:
      // Nothing of its own: "none", and the conversions, which need a value
      // to convert.
      return {};
  }
  return {};
}

std::string generate_auto_value(std::string_view auto_function, std::string_view marker) {
  const std::optional<AutoFunction> function = auto_function_from_value(auto_function);
  return function ? generate_auto_value(*function, marker) : std::string();
}

// --- Dates ---------------------------------------------------------------------------------

std::string date_to_upper(const LocalTime& t) {
  std::vector<int> year;
  for (const char c : std::to_string(t.year)) {
    if (c >= '0' && c <= '9') year.push_back(c - '0');
  }
  return year_numerals(year) + "年" + date_number(t.month) + "月" + date_number(t.day) + "日";
}

std::string lower_date_to_upper(std::string_view date_str) {
  if (date_str.empty()) return {};
  const std::string_view trimmed = trim_unicode_space(date_str);
  const QString text = QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size()));
  const auto date = find_date(text, loose_date_pattern());
  if (!date) return std::string(date_str);
  return year_numerals(date->year) + "年" + date_number(date->month) + "月" + date_number(date->day) + "日";
}

std::string upper_date_to_lower(std::string_view date_str) {
  if (date_str.empty()) return {};
  const QString text = numerals_to_digits(QString::fromUtf8(date_str.data(), static_cast<qsizetype>(date_str.size())));
  auto date = find_date(text, full_date_pattern());
  if (!date) date = find_date(text, loose_date_pattern());
  if (!date) return std::string(date_str);
  std::string out;
  for (const int d : date->year) out += static_cast<char>('0' + d);
  const auto two_digits = [](int n) {
    return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
  };
  return out + "年" + two_digits(date->month) + "月" + two_digits(date->day) + "日";
}

// --- Amounts -------------------------------------------------------------------------------

std::string amount_to_upper(std::string_view amount) {
  if (amount.empty()) return {};
  const auto read = read_plain_amount(amount);
  // A negative amount has no capital form; like any text that is not an
  // amount it stays as typed rather than blanking the field.
  if (!read || read->negative) return std::string(amount);
  if (read->whole == 0 && read->cents == 0) return "零元整";

  std::string out;
  if (read->whole > 0) out = capital_whole(read->whole) + "元";
  if (read->cents == 0) return out + "整";
  const auto tenths = static_cast<std::size_t>(read->cents / 10);
  const auto hundredths = static_cast<std::size_t>(read->cents % 10);
  if (tenths > 0) {
    out += kCapitalDigits[tenths];
    out += "角";
  } else if (read->whole > 0) {
    out += kCapitalDigits[0];
  }
  if (hundredths > 0) {
    out += kCapitalDigits[hundredths];
    out += "分";
  }
  return out;
}

std::string amount_to_lower(std::string_view amount) {
  if (amount.empty()) return {};
  double ignored = 0.0;
  // A plain number text is read as amount_to_upper reads it, or not at all.
  const auto read = parse_number_text(amount, ignored) ? read_plain_amount(amount) : read_capital_amount(amount);
  if (!read) return std::string(amount);
  return two_decimals(*read);
}

}  // namespace quernly::window_conversions
