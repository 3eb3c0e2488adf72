// Field classification, system default values, the automatic value functions
// and the number-text helpers behind the amount conversions.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "utils/auto_function.h"
#include "utils/clock.h"
#include "utils/document_processor.h"

namespace quernly {
namespace {

using namespace std::chrono;

constexpr const char* kToday = "2024年05月07日";
constexpr const char* kTodayUpper = "贰零贰肆年零伍月零柒日";
constexpr const char* kNow = "09:05:03";
constexpr const char* kUpper = " (大写)";

// 7 May 2024, 09:05:03.250 UTC.
TimePoint fixed_moment() {
  return sys_days{year{2024} / May / 7} + hours{9} + minutes{5} + seconds{3} + milliseconds{250};
}

// Categories as (name, type name) pairs, so that failures print readably.
std::vector<std::pair<std::string, std::string>> readable(const MarkerCategories& categories) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, type] : categories) out.emplace_back(name, quernly::field_type_value(type));
  return out;
}

// Local time is UTC and the clock stands still at fixed_moment() unless a
// test says otherwise.
class AutoValuesTest : public fixture::FixedClockTest {
 protected:
  AutoValuesTest() : FixedClockTest(fixed_moment) {}
};

// --- Classification and defaults ------------------------------------------------

struct MarkerCase {
  const char* name;
  FieldType type;
  const char* default_value;  // expected default: kToday, kNow or ""
};

const MarkerCase kMarkerCases[] = {
    // Date terms, anywhere in the name.
    {"日期", FieldType::SYSTEM_AUTO, kToday},
    {"签订日期", FieldType::SYSTEM_AUTO, kToday},
    {"今天", FieldType::SYSTEM_AUTO, kToday},
    {"有效期至", FieldType::SYSTEM_AUTO, kToday},
    {"合同截止日期说明", FieldType::SYSTEM_AUTO, kToday},
    {"截止日期 ", FieldType::SYSTEM_AUTO, kToday},  // trailing space: still holds 日期
    // Time terms.
    {"时间", FieldType::SYSTEM_AUTO, kNow},
    {"当前时间", FieldType::SYSTEM_AUTO, kNow},
    {"签到时间点", FieldType::SYSTEM_AUTO, kNow},
    // A name with both gets the date, whichever comes first.
    {"日期时间", FieldType::SYSTEM_AUTO, kToday},
    {"时间日期", FieldType::SYSTEM_AUTO, kToday},
    // Numbering terms: automatic, but no default.
    {"合同编号", FieldType::SYSTEM_AUTO, ""},
    {"序号", FieldType::SYSTEM_AUTO, ""},
    {"流水号", FieldType::SYSTEM_AUTO, ""},
    // Everything else is filled in by the user.
    {"客户名称", FieldType::REQUIRED, ""},
    {"日 期", FieldType::REQUIRED, ""},   // broken by a space
    {"时　间", FieldType::REQUIRED, ""},  // broken by an ideographic space
    {"Date", FieldType::REQUIRED, ""},
    {"time", FieldType::REQUIRED, ""},
    {"日", FieldType::REQUIRED, ""},
    {"期限", FieldType::REQUIRED, ""},
    {"号码", FieldType::REQUIRED, ""},
    {"", FieldType::REQUIRED, ""},
};

TEST_F(AutoValuesTest, ClassifiesAndDefaultsEachMarkerByItsName) {
  for (const auto& c : kMarkerCases) {
    SCOPED_TRACE(std::string("marker [") + c.name + "]");
    const auto categories = classify_markers(std::vector<std::string>{c.name});
    ASSERT_EQ(categories.size(), 1u);
    const FieldType* type = categories.find(c.name);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(quernly::field_type_value(*type), quernly::field_type_value(c.type));
    EXPECT_EQ(get_system_default_value(c.name), c.default_value);
  }
}

TEST_F(AutoValuesTest, ClassificationKeepsTheOrderOfItsArgument) {
  EXPECT_TRUE(classify_markers(std::vector<std::string>{}).empty());
  EXPECT_TRUE(classify_markers(MarkerCounts{}).empty());

  const std::vector<std::pair<std::string, std::string>> expected{
      {"乙方", "REQUIRED"}, {"签订日期", "SYSTEM_AUTO"}, {"甲方", "REQUIRED"}, {"编号", "SYSTEM_AUTO"}};

  // Marker counts of one template and the marker info of a folder serve alike:
  // only the keys are read.
  const MarkerCounts counts{{"乙方", 3}, {"签订日期", 1}, {"甲方", 2}, {"编号", 1}};
  EXPECT_EQ(readable(classify_markers(counts)), expected);

  MarkerInfo info;
  for (const auto& [name, count] : counts) info[name] = MarkerInfoEntry{count, {"a.docx"}};
  EXPECT_EQ(readable(classify_markers(info)), expected);

  // Earlier categories do not count: classifying them again looks at the names.
  MarkerCategories stale{{"乙方", FieldType::OPTIONAL},
                         {"签订日期", FieldType::REQUIRED},
                         {"甲方", FieldType::SYSTEM_AUTO},
                         {"编号", FieldType::OPTIONAL}};
  EXPECT_EQ(readable(classify_markers(stale)), expected);
}

TEST_F(AutoValuesTest, DefaultValuesFollowTheClockAndLocalTime) {
  EXPECT_EQ(get_system_default_value("日期"), "2024年05月07日");
  EXPECT_EQ(get_system_default_value("时间"), "09:05:03");

  // Each call reads the clock anew.
  set_clock([] { return TimePoint{sys_days{year{1999} / December / 31} + hours{23} + minutes{59} + seconds{9}}; });
  EXPECT_EQ(get_system_default_value("今天"), "1999年12月31日");
  EXPECT_EQ(get_system_default_value("当前时间"), "23:59:09");

  // The date and time are local: 20:00 UTC on 6 May is 04:00 on 7 May at UTC+8.
  set_tz("CST-8");
  set_clock([] { return TimePoint{sys_days{year{2024} / May / 6} + hours{20}}; });
  EXPECT_EQ(get_system_default_value("签订日期"), "2024年05月07日");
  EXPECT_EQ(get_system_default_value("时间"), "04:00:00");
}

// --- calculate_auto_value ------------------------------------------------------

struct AutoCase {
  const char* function;
  const char* input;
  const char* marker;
  const char* expected;
};

const AutoCase kAutoCases[] = {
    {"date_lower", "", "", kToday},
    {"date_lower", "2000-01-01", "日期", kToday},  // input and marker are not read
    {"date_upper", "", "", kTodayUpper},
    {"date_upper", "123", "甲方", kTodayUpper},
    {"time", "", "", kNow},
    {"time", "12:00:00", "时间", kNow},
    // Placeholder: one ideographic space per code point of the marker.
    {"placeholder", "", "甲方签字", "\u3000\u3000\u3000\u3000"},
    {"placeholder", "", "", "\u3000\u3000"},
    {"placeholder", "", "\U00020000名", "\u3000\u3000"},  // beyond U+FFFF counts once
    {"placeholder", "", "a b", "\u3000\u3000\u3000"},     // spaces count
    {"placeholder", "", "X", "\u3000"},
    {"placeholder", "whatever", "甲方", "\u3000\u3000"},
    // The four conversions take the input.
    {"amount_to_upper", "", "", ""},
    {"amount_to_upper", "", "金额", ""},
    {"amount_to_upper", "1234.5", "金额", "1234.50 (大写)"},
    {"amount_to_upper", "壹佰元", "", "壹佰元"},
    {"amount_to_lower", "12.50", "", "12.50"},
    {"amount_to_lower", "壹佰元整", "", "0"},
    {"amount_to_lower", "   ", "", ""},
    {"date_to_upper", "2024-05-07", "", "贰零贰肆-零伍-零柒"},
    {"date_to_upper", "  ", "", "  "},
    {"date_to_lower", "二〇二四年五月七日", "", kToday},
    {"date_to_lower", "", "", kToday},
    // No function, or a text that is not exactly one of the value texts.
    {"none", "1234", "甲方", ""},
    {"", "1234", "甲方", ""},
    {"DATE_LOWER", "", "", ""},
    {"Date_Lower", "", "", ""},
    {"PLACEHOLDER", "", "甲方", ""},
    {"date_lower ", "", "", ""},
    {" time", "", "", ""},
    {"amount_to_upper\n", "5", "", ""},
    {"date", "", "", ""},
    {"日期", "", "", ""},
};

TEST_F(AutoValuesTest, CalculatesEachAutomaticFunction) {
  for (const auto& c : kAutoCases) {
    SCOPED_TRACE(std::string("function [") + c.function + "] input [" + c.input + "] marker [" + c.marker + "]");
    EXPECT_EQ(calculate_auto_value(c.function, c.input, c.marker), c.expected);
  }
  // Input and marker may be left out.
  EXPECT_EQ(calculate_auto_value("date_lower"), kToday);
  EXPECT_EQ(calculate_auto_value("amount_to_upper"), "");
  EXPECT_EQ(calculate_auto_value("placeholder"), "\u3000\u3000");
  EXPECT_EQ(calculate_auto_value("none"), "");
}

TEST_F(AutoValuesTest, CalculateReadsTheClockOncePerCall) {
  // A clock that moves one day forward at every reading: a second reading
  // would show in the result or in the count.
  std::atomic<int> reads{0};
  set_clock([&reads] { return fixed_moment() + days{reads.fetch_add(1)}; });
  for (const char* function : {"none", "date_lower", "date_upper", "time", "placeholder", "amount_to_upper",
                               "amount_to_lower", "date_to_upper", "date_to_lower", "bogus"}) {
    SCOPED_TRACE(function);
    reads = 0;
    calculate_auto_value(function, "1", "甲");
    EXPECT_EQ(reads.load(), 1);
  }
  reads = 0;
  EXPECT_EQ(calculate_auto_value("date_to_lower", "2020年01月01日"), kToday);
  reads = 0;
  EXPECT_EQ(calculate_auto_value("date_upper"), kTodayUpper);
}

TEST(AutoFunctionTable, NamesEachFunctionOnceWithItsValueTextAndKind) {
  using K = AutoFunctionKind;
  const struct {
    AutoFunction function;
    const char* value;
    AutoFunctionKind kind;
  } expected[] = {
      {AutoFunction::NONE, "none", K::NONE},
      {AutoFunction::DATE_LOWER, "date_lower", K::GENERATED},
      {AutoFunction::DATE_UPPER, "date_upper", K::GENERATED},
      {AutoFunction::TIME, "time", K::GENERATED},
      {AutoFunction::PLACEHOLDER, "placeholder", K::GENERATED},
      {AutoFunction::AMOUNT_TO_UPPER, "amount_to_upper", K::CONVERSION},
      {AutoFunction::AMOUNT_TO_LOWER, "amount_to_lower", K::CONVERSION},
      {AutoFunction::DATE_TO_UPPER, "date_to_upper", K::CONVERSION},
      {AutoFunction::DATE_TO_LOWER, "date_to_lower", K::CONVERSION},
  };
  ASSERT_EQ(kAutoFunctions.size(), std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE(e.value);
    EXPECT_EQ(auto_function_value(e.function), e.value);
    EXPECT_EQ(auto_function_from_value(e.value), e.function);
    EXPECT_EQ(auto_function_kind(e.function), e.kind);
  }
  // Only the exact value texts name a function: neither member names nor
  // the chooser's labels do.
  for (const char* text : {"", "NONE", "Date_Lower", "time ", "无", "当前时间"}) {
    EXPECT_FALSE(auto_function_from_value(text).has_value()) << text;
  }
}

// --- Conversions --------------------------------------------------------------

TEST(NumberToChineseUpper, ReplacesAsciiDigitsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"0123456789", "零壹贰叁肆伍陆柒捌玖"},
      {"2024年05月07日", "贰零贰肆年零伍月零柒日"},
      {"A-1.5/x", "A-壹.伍/x"},
      {"", ""},
      {"二〇二四年", "二〇二四年"},
      {"１２３", "１２３"},              // full-width digits stay
      {"\u0663\u0664", "\u0663\u0664"},  // other decimal digits stay
      {"零壹", "零壹"},
      // clang-format off
      {std::string("\xff" "1\xe4", 3), std::string("\xff" "壹\xe4")},  // stray bytes kept as they are
      // clang-format on
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(number_to_chinese_upper(input), expected);
  }
}

TEST_F(AutoValuesTest, DateConversions) {
  const std::pair<const char*, const char*> upper[] = {
      {"2024年5月7日", "贰零贰肆年伍月柒日"},
      {"2024-05-07", "贰零贰肆-零伍-零柒"},
      {"二〇二四年", "二〇二四年"},
      {"   ", "   "},
      {"\u3000", "\u3000"},
      {"", ""},
      {"abc", "abc"},
  };
  for (const auto& [input, expected] : upper) {
    SCOPED_TRACE(input);
    EXPECT_EQ(date_to_upper(input), expected);
  }

  for (const char* input : {"二〇二四年五月七日", "", "2000年01月01日", "garbage"}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(date_to_lower(input), kToday);
  }
  set_clock([] { return TimePoint{sys_days{year{2031} / January / 2}}; });
  EXPECT_EQ(date_to_lower("2024年05月07日"), "2031年01月02日");
}

struct AmountCase {
  std::string input;
  std::string upper;  // amount_to_upper
  std::string lower;  // amount_to_lower
};

const AmountCase kAmountCases[] = {
    // Number texts.
    {"1234.5", "1234.50 (大写)", "1234.5"},
    {"12.50", "12.50 (大写)", "12.50"},
    {" 88 ", "88.00 (大写)", " 88 "},
    {"\u30007\u3000", "7.00 (大写)", "\u30007\u3000"},
    {"\t\n 7 \u00a0", "7.00 (大写)", "\t\n 7 \u00a0"},
    {"0.125", "0.12 (大写)", "0.125"},
    {"-3", "-3.00 (大写)", "-3"},
    {"+5", "5.00 (大写)", "+5"},
    {"1e3", "1000.00 (大写)", "1e3"},
    {"2.5E-1", "0.25 (大写)", "2.5E-1"},
    {".5", "0.50 (大写)", ".5"},
    {"5.", "5.00 (大写)", "5."},
    {"１２３", "123.00 (大写)", "１２３"},
    {"-0.001", "-0.00 (大写)", "-0.001"},
    {"0", "0.00 (大写)", "0"},
    {"1e-400", "0.00 (大写)", "1e-400"},  // too small: zero
    // Too large for double precision: a number text, but no amount to write.
    {"1e400", "1e400", "1e400"},
    {"-1e400", "-1e400", "-1e400"},
    // Blank texts.
    {"", "", ""},
    {"   ", "", ""},
    {"\u3000\u3000", "", ""},
    {"\u00a0", "", ""},
    // Other texts.
    {"1,000", "1,000", "0"},
    {"壹佰元", "壹佰元", "0"},
    {"壹佰元整", "壹佰元整", "0"},
    {" abc ", " abc ", "0"},
    {"¥100", "¥100", "0"},
    {"1 000", "1 000", "0"},
    {"１．５", "１．５", "0"},
    {"inf", "inf", "0"},
    {"nan", "nan", "0"},
    {"1_000", "1_000", "0"},
};

TEST(AmountConversions, UpperAndLower) {
  for (const auto& c : kAmountCases) {
    SCOPED_TRACE("input [" + c.input + "]");
    EXPECT_EQ(amount_to_upper(c.input), c.upper);
    EXPECT_EQ(amount_to_lower(c.input), c.lower);
  }
}

// --- Number texts -------------------------------------------------------------

struct NumberCase {
  std::string text;
  bool is_number;
  double value;  // checked only for numbers, bit for bit (zero keeps its sign)
};

constexpr double kInf = std::numeric_limits<double>::infinity();

const NumberCase kNumberCases[] = {
    // Signs, points, exponents.
    {"0", true, 0.0},
    {"42", true, 42.0},
    {"-42", true, -42.0},
    {"+42", true, 42.0},
    {"-0", true, -0.0},
    {"3.25", true, 3.25},
    {".5", true, 0.5},
    {"5.", true, 5.0},
    {"-.5", true, -0.5},
    {"+.5e-1", true, 0.05},
    {"1e3", true, 1000.0},
    {"1E+3", true, 1000.0},
    {"2.5e-3", true, 0.0025},
    {"007", true, 7.0},
    {"0.1000000000000000055511151231257827", true, 0.1},
    {"1.7976931348623157e308", true, 1.7976931348623157e308},
    {"4.9e-324", true, 4.9e-324},  // smallest subnormal
    // Unicode decimal digits count as their ASCII values, exponent included.
    {"１２３", true, 123.0},
    {"１.５", true, 1.5},
    {"\u0661\u0662", true, 12.0},          // Arabic-Indic
    {"\u0967\u0966", true, 10.0},          // Devanagari
    {"\U0001D7CF\U0001D7D0", true, 12.0},  // mathematical bold digits, beyond U+FFFF
    {"1e\uFF12", true, 100.0},
    // White space at both ends, in the Unicode sense.
    {"  7  ", true, 7.0},
    {"\u30007\u3000", true, 7.0},
    {"\u00a0-7\t\r\n", true, -7.0},
    {"\u20037\u2028", true, 7.0},
    // Beyond double precision.
    {"1e400", true, kInf},
    {"-1e400", true, -kInf},
    {"0.01e311", true, kInf},
    {"1e99999999999999999999999", true, kInf},
    {"1.7976931348623159e308", true, kInf},
    {"1e-400", true, 0.0},
    {"-1e-400", true, -0.0},
    {"1000e-330", true, 0.0},
    {"1e-99999999999999999999999", true, 0.0},
    {"0e99999999999999999999999", true, 0.0},
    {"0.0001e312", true, 1e308},
    // Not numbers.
    {"", false, 0},
    {"   ", false, 0},
    {"+", false, 0},
    {"-", false, 0},
    {".", false, 0},
    {"-.", false, 0},
    {"e5", false, 0},
    {".e5", false, 0},
    {"1e", false, 0},
    {"1e+", false, 0},
    {"1e1.5", false, 0},
    {"1.2.3", false, 0},
    {"--1", false, 0},
    {"+-1", false, 0},
    {"- 1", false, 0},
    {"1 000", false, 0},
    {"1\u3000000", false, 0},
    {"1,000", false, 0},
    {"1_000", false, 0},
    {"１．５", false, 0},  // full-width point
    // clang-format off
    {"1\uFF45" "3", false, 0},  // full-width e
    // clang-format on
    {"\uFF0B1", false, 0},  // full-width plus
    {"\u22121", false, 0},  // minus sign
    {"¥100", false, 0},
    {"100元", false, 0},
    {"壹佰", false, 0},
    {"二〇二四", false, 0},
    {"inf", false, 0},
    {"-inf", false, 0},
    {"Infinity", false, 0},
    {"nan", false, 0},
    {"NaN", false, 0},
    {"0x10", false, 0},
    {"1f", false, 0},
    {"\u00bd", false, 0},  // vulgar fraction: a number, not a decimal digit
    {"\u2460", false, 0},  // circled digit one
    {std::string("1\0", 2), false, 0},
    // clang-format off
    {"\xff" "1", false, 0},
    // clang-format on
    {"1\xe3\x80", false, 0},  // truncated UTF-8
};

TEST(ParseNumberText, Grammar) {
  for (const auto& c : kNumberCases) {
    SCOPED_TRACE("text [" + c.text + "]");
    double value = 12345.0;
    const bool ok = parse_number_text(c.text, value);
    ASSERT_EQ(ok, c.is_number);
    if (!ok) continue;
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(std::signbit(value), std::signbit(c.value));
  }
}

struct TwoDecimalCase {
  double value;
  const char* expected;
};

const TwoDecimalCase kTwoDecimalCases[] = {
    // Exact ties go to the even digit.
    {0.125, "0.12"},
    {0.375, "0.38"},
    {0.625, "0.62"},
    {-0.125, "-0.12"},
    {123456789.125, "123456789.12"},
    // Otherwise the exact binary value decides.
    {2.675, "2.67"},  // just below 2.675
    {1.005, "1.00"},  // just below 1.005
    {0.005, "0.01"},  // just above 0.005
    {0.015, "0.01"},  // just below 0.015
    {-0.005, "-0.01"},
    {0.999, "1.00"},
    {9.999, "10.00"},
    // A zero result keeps the sign of a negative value.
    {-0.001, "-0.00"},
    {-0.0, "-0.00"},
    {0.0, "0.00"},
    {0.001, "0.00"},
    // Plain fixed point, no grouping, no exponent.
    {1234.5, "1234.50"},
    {-3.0, "-3.00"},
    {1e20, "100000000000000000000.00"},
    {1e22, "10000000000000000000000.00"},
    {4.9e-324, "0.00"},
};

TEST(TwoDecimalForm, RoundsFromTheExactBinaryValue) {
  for (const auto& c : kTwoDecimalCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(two_decimal_form(c.value), c.expected);
  }
}

TEST(TwoDecimalForm, LargestDoubleIsWrittenInFull) {
  const std::string text = two_decimal_form(std::numeric_limits<double>::max());
  EXPECT_EQ(text.size(), 309u + 3u);
  EXPECT_EQ(text.substr(0, 17), "17976931348623157");
  EXPECT_EQ(text.substr(text.size() - 3), ".00");
  EXPECT_EQ(text.find_first_not_of("0123456789."), std::string::npos);
  EXPECT_EQ(two_decimal_form(std::numeric_limits<double>::lowest()), "-" + text);
}

TEST(TwoDecimalForm, IgnoresTheCLocale) {
  // A locale whose decimal point is a comma must not reach the amount text.
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8", "nl_NL.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name)) {
      chosen = name;
      break;
    }
  }
  if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed";
  EXPECT_EQ(two_decimal_form(1234.5), "1234.50");
  EXPECT_EQ(amount_to_upper("0.375"), std::string("0.38") + kUpper);
  double value = 0;
  EXPECT_TRUE(parse_number_text("2.5", value));
  EXPECT_EQ(value, 2.5);
  EXPECT_FALSE(parse_number_text("2,5", value));
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
}  // namespace quernly
