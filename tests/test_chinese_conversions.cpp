// The main window's clock values and its Chinese date and amount conversions.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "test_support.h"
#include "utils/auto_function.h"
#include "utils/chinese_conversions.h"
#include "utils/clock.h"

namespace quernly {
namespace {

using namespace std::chrono;
namespace wc = window_conversions;

struct TextCase {
  const char* input;
  const char* expected;
};

// Runs `convert` over a table, naming the failing input.
template <class Convert, std::size_t N>
void expect_table(Convert convert, const TextCase (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("input: \"") + c.input + "\"");
    EXPECT_EQ(convert(c.input), c.expected);
  }
}

// 18 April 2026, 09:05:30.250 UTC.
TimePoint fixed_moment() {
  return sys_days{year{2026} / April / 18} + hours{9} + minutes{5} + seconds{30} + milliseconds{250};
}

LocalTime local_date(int y, int m, int d) {
  LocalTime t;
  t.year = y;
  t.month = m;
  t.day = d;
  return t;
}

// Local time is UTC and the clock stands still at fixed_moment() unless a
// test says otherwise.
class WindowClockValuesTest : public fixture::FixedClockTest {
 protected:
  WindowClockValuesTest() : FixedClockTest(fixed_moment) {}
};

// --- Clock values -------------------------------------------------------------------------

TEST_F(WindowClockValuesTest, EachFunctionGivesItsValueOrEmptyText) {
  const std::string sp = "\u3000";
  struct Case {
    const char* function;
    const char* marker;
    std::string expected;
  };
  const Case cases[] = {
      {"date_lower", "日期", "2026年04月18日"},
      {"date_upper", "日期", "二〇二六年四月十八日"},
      {"time", "时间", "09:05:30"},
      // One ideographic space per character of the marker, counted by code
      // points (a character beyond U+FFFF counts once).
      {"placeholder", "签名", sp + sp},
      {"placeholder", "甲方签字", sp + sp + sp + sp},
      {"placeholder", "A", sp},
      {"placeholder", "𠀀名", sp + sp},
      {"placeholder", "", ""},
      // The conversions need a value to convert: nothing from the clock.
      {"amount_to_upper", "金额", ""},
      {"amount_to_lower", "金额", ""},
      {"date_to_upper", "日期", ""},
      {"date_to_lower", "日期", ""},
      {"none", "日期", ""},
      // Only the exact value texts name a function.
      {"DATE_LOWER", "日期", ""},
      {"date_lower ", "日期", ""},
      {"", "日期", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " / " + c.marker);
    EXPECT_EQ(wc::generate_auto_value(c.function, c.marker), c.expected);
  }
}

TEST_F(WindowClockValuesTest, UsesLocalTime) {
  // 20:30 UTC is already the next morning eight hours east. A POSIX TZ rule
  // needs no time zone database.
  set_tz("CST-8");
  set_clock([] { return sys_days{year{2026} / April / 18} + hours{20} + minutes{30}; });
  EXPECT_EQ(wc::generate_auto_value("date_lower", "x"), "2026年04月19日");
  EXPECT_EQ(wc::generate_auto_value("date_upper", "x"), "二〇二六年四月十九日");
  EXPECT_EQ(wc::generate_auto_value("time", "x"), "04:30:00");
}

TEST_F(WindowClockValuesTest, ReadsTheClockOncePerCall) {
  int reads = 0;
  set_clock([&reads] {
    ++reads;
    return fixed_moment();
  });
  for (const char* function : {"date_lower", "date_upper", "time"}) {
    reads = 0;
    wc::generate_auto_value(function, "x");
    EXPECT_EQ(reads, 1) << function;
  }
}

TEST_F(WindowClockValuesTest, AMappedValueIsTheSourceConvertedGeneratedOrAsItIs) {
  const std::string sp = "\u3000";
  struct Case {
    AutoFunction function;
    const char* source;
    std::string expected;
  };
  const Case cases[] = {
      {AutoFunction::NONE, "1234.5", "1234.5"},
      {AutoFunction::NONE, "", ""},
      // The generated values ignore the source.
      {AutoFunction::DATE_LOWER, "2020-01-01", "2026年04月18日"},
      {AutoFunction::DATE_UPPER, "2020-01-01", "二〇二六年四月十八日"},
      {AutoFunction::TIME, "1234.5", "09:05:30"},
      {AutoFunction::PLACEHOLDER, "1234.5", sp + sp},
      // The conversions convert it.
      {AutoFunction::AMOUNT_TO_UPPER, "1234.5", "壹仟贰佰叁拾肆元伍角"},
      {AutoFunction::AMOUNT_TO_LOWER, "壹佰贰拾元整", "120.00"},
      {AutoFunction::DATE_TO_UPPER, "2026-4-8", "二〇二六年四月八日"},
      {AutoFunction::DATE_TO_LOWER, "二〇二六年四月十八日", "2026年04月18日"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(auto_function_value(c.function)) + " / " + c.source);
    EXPECT_EQ(wc::mapped_value(c.function, c.source, "签名"), c.expected);
  }
}

TEST_F(WindowClockValuesTest, TheGeneratedValueOfAMemberIsThatOfItsValueText) {
  for (const AutoFunctionInfo& row : kAutoFunctions) {
    SCOPED_TRACE(std::string(row.value));
    EXPECT_EQ(wc::generate_auto_value(row.function, "甲方签字"), wc::generate_auto_value(row.value, "甲方签字"));
  }
}

// --- Dates in Chinese numerals --------------------------------------------------------------

TEST(WindowDateToUpper, WritesTheYearDigitByDigitAndMonthAndDayAsNumbers) {
  struct Case {
    LocalTime date;
    const char* expected;
  };
  const Case cases[] = {
      // clang-format off
      {local_date(2026, 4, 18), "二〇二六年四月十八日"},
      {local_date(2026, 10, 10), "二〇二六年十月十日"},
      {local_date(2026, 1, 20), "二〇二六年一月二十日"},
      {local_date(2026, 12, 31), "二〇二六年十二月三十一日"},
      {local_date(2030, 11, 5), "二〇三〇年十一月五日"},
      {local_date(2000, 1, 1), "二〇〇〇年一月一日"},
      {local_date(1999, 9, 9), "一九九九年九月九日"},
      {local_date(2026, 2, 11), "二〇二六年二月十一日"},
      {local_date(2026, 3, 19), "二〇二六年三月十九日"},
      {local_date(2026, 5, 21), "二〇二六年五月二十一日"},
      {local_date(2026, 6, 29), "二〇二六年六月二十九日"},
      {local_date(2026, 7, 30), "二〇二六年七月三十日"},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(wc::date_to_upper(c.date), c.expected);
  }
}

TEST(WindowLowerDateToUpper, ConvertsTheFirstDigitDate) {
  const TextCase cases[] = {
      {"", ""},
      // The accepted forms.
      {"2026年4月18日", "二〇二六年四月十八日"},
      {"2026年04月18日", "二〇二六年四月十八日"},
      {"2026-4-18", "二〇二六年四月十八日"},
      {"2026-04-18", "二〇二六年四月十八日"},
      {"2026/4/18", "二〇二六年四月十八日"},
      {"2026/04/18", "二〇二六年四月十八日"},
      {"2026-4/18", "二〇二六年四月十八日"},  // each separator stands alone
      {"2026/4/8", "二〇二六年四月八日"},
      {"2026年4月18", "二〇二六年四月十八日"},
      // Text around the date is dropped; the first date counts.
      {"签于2026-10-20", "二〇二六年十月二十日"},
      {"自2026-1-2至2027-3-4", "二〇二六年一月二日"},
      {"12026-4-188", "二〇二六年四月十八日"},
      // White space at both ends, U+3000 included.
      {"  2026-4-18  ", "二〇二六年四月十八日"},
      {"\u30002026-4-18\u3000", "二〇二六年四月十八日"},
      // No calendar check.
      {"2026-25-40", "二〇二六年二十五月四十日"},
      {"2026-0-5", "二〇二六年〇月五日"},
      {"2026-99-00", "二〇二六年九十九月〇日"},
      // Any Unicode decimal digit, by its value: full width, Arabic-Indic,
      // mathematical bold (beyond U+FFFF).
      {"２０２６年４月１８日", "二〇二六年四月十八日"},
      {"٢٠٢٦-٤-١٨", "二〇二六年四月十八日"},
      {"𝟐𝟎𝟐𝟔-𝟒-𝟏𝟖", "二〇二六年四月十八日"},
      // No date: the input comes back as it was, white space and all.
      {"2026.4.18", "2026.4.18"},
      {"  没有日期  ", "  没有日期  "},
      {"26-4-18", "26-4-18"},
      {"2026-4-", "2026-4-"},
      // Superscript and circled digits are no decimal digits.
      {"²⁰²⁶-4-18", "²⁰²⁶-4-18"},
      {"②⓪②⑥-4-18", "②⓪②⑥-4-18"},
  };
  expect_table(wc::lower_date_to_upper, cases);
}

TEST(WindowLowerDateToUpper, KeepsInvalidUtf8WhenNoDateIsFound) {
  const std::string input = "abc\xff\xfe";
  EXPECT_EQ(wc::lower_date_to_upper(input), input);
}

TEST(WindowUpperDateToLower, ConvertsChineseNumeralAndDigitDates) {
  const TextCase cases[] = {
      {"", ""},
      {"二〇二六年四月十八日", "2026年04月18日"},
      {"二〇二六年四月二十日", "2026年04月20日"},
      {"二〇二六年十二月三十一日", "2026年12月31日"},
      {"二零二六年一月一日", "2026年01月01日"},
      {"二〇二六年十月三十日", "2026年10月30日"},
      {"二〇二六年四月十日", "2026年04月10日"},
      {"二〇二六年一十月二十五日", "2026年10月25日"},  // 一十 is ten
      {"签订于二〇二六年四月十八日。", "2026年04月18日"},
      // Digit dates too.
      {"2026-4-18", "2026年04月18日"},
      {"2026/4/18", "2026年04月18日"},
      {"２０２６年４月１８日", "2026年04月18日"},
      {"2026年4月18", "2026年04月18日"},
      // A date with 年, 月 and 日 wins even when a dash date comes first.
      {"2025-1-2，二〇二六年四月十八日", "2026年04月18日"},
      // No date: unchanged.
      {"十月", "十月"},
      {"今天", "今天"},
      {"二〇二六年", "二〇二六年"},
  };
  expect_table(wc::upper_date_to_lower, cases);
}

// Every day of a common and a leap year goes into Chinese numerals and back,
// from the clock's date and from its digit form.
TEST(WindowDateConversions, EveryDayOfTheYearConvertsBothWays) {
  for (const int y : {2024, 2026}) {
    for (sys_days day = sys_days{year{y} / January / 1}; day < sys_days{year{y + 1} / January / 1}; day += days{1}) {
      const year_month_day ymd{day};
      const LocalTime t = local_date(y, static_cast<int>(unsigned{ymd.month()}), static_cast<int>(unsigned{ymd.day()}));
      const std::string digits = format_date_cn(t);
      const std::string upper = wc::date_to_upper(t);
      SCOPED_TRACE(digits);
      EXPECT_EQ(wc::lower_date_to_upper(digits), upper);
      EXPECT_EQ(wc::upper_date_to_lower(upper), digits);
    }
  }
}

// --- Amounts ------------------------------------------------------------------------------------

TEST(WindowAmountToUpper, WritesTheCapitalAmountForm) {
  const TextCase cases[] = {
      {"", ""},
      {"0", "零元整"},
      {"-0", "零元整"},
      {"0.00", "零元整"},
      {"0e5", "零元整"},
      {"1", "壹元整"},
      {"10", "壹拾元整"},
      {"1010", "壹仟零壹拾元整"},
      {"10001", "壹万零壹元整"},
      {"100000", "壹拾万元整"},
      {"100001", "壹拾万零壹元整"},
      {"100010000", "壹亿零壹万元整"},
      {"1234.56", "壹仟贰佰叁拾肆元伍角陆分"},
      {"1234.5", "壹仟贰佰叁拾肆元伍角"},
      {"1.05", "壹元零伍分"},
      {"100.10", "壹佰元壹角"},
      {"0.5", "伍角"},
      {"0.05", "伍分"},
      {"0.015", "贰分"},
      {"2.675", "贰元陆角柒分"},  // the double product is just below 67.5
      {"1.005", "壹元整"},
      {"0.994", "玖角玖分"},
      {"999999999999999", "玖佰玖拾玖兆玖仟玖佰玖拾玖亿玖仟玖佰玖拾玖万玖仟玖佰玖拾玖元整"},
      {"10000000000000000", "10000000000000000"},
      {"1e3", "壹仟元整"},
      {" 100 ", "壹佰元整"},
      {"+5", "伍元整"},
      {"１２３", "壹佰贰拾叁元整"},
      {"abc", "abc"},
      {"12,345", "12,345"},

      // A group of four zeros gets no big unit of its own: 100000000 is
      // "壹亿元整", not "壹亿万元整", and 10^12 is "壹兆元整", not
      // "壹兆亿万元整".
      {"100000000", "壹亿元整"},
      {"1000000000000", "壹兆元整"},
      {"100000001", "壹亿零壹元整"},
      {"120000000", "壹亿贰仟万元整"},
      {"100000010000", "壹仟亿零壹万元整"},
      {"10000000000001", "壹拾兆零壹元整"},
      {"100000000.5", "壹亿元伍角"},
      {"9.99e15", "玖仟玖佰玖拾兆元整"},

      // An amount that rounds to 0.00 is zero yuan, not empty text that would
      // blank the field as if nothing had been typed.
      {"0.005", "零元整"},  // half a cent goes to the even 0
      {"0.001", "零元整"},

      // Cents that round to 100 carry into yuan: no tenths digit of ten is
      // left over, and the amount is converted, not kept as typed.
      {"0.995", "壹元整"},
      {"1.995", "贰元整"},
      {"1.999", "贰元整"},
      {"9999.995", "壹万元整"},

      // A negative amount has no capital form and stays as typed, never
      // empty text that would wipe the field.
      {"-5", "-5"},
      {"-0.5", "-0.5"},
      {"-0.001", "-0.001"},

      // More than 15 significant digits: a double would turn the numeral
      // into a different amount ("1234567890123456.78" into
      // 1234567890123456.75), so it stays as typed.
      {"1234567890123456.78", "1234567890123456.78"},
      {"9999999999999999", "9999999999999999"},
      {"123456789012.3456", "123456789012.3456"},
      // Trailing and leading zeros are no significant digits.
      {"000001234.5000000000000000", "壹仟贰佰叁拾肆元伍角"},

      // Too large for 兆, or no finite number at all.
      {"1e16", "1e16"},
      {"1e400", "1e400"},
      {"inf", "inf"},
      {"nan", "nan"},
      {"  ", "  "},
      {"1 000", "1 000"},
      {"壹佰元整", "壹佰元整"},
  };
  expect_table(wc::amount_to_upper, cases);
}

TEST(WindowAmountToLower, ReadsCapitalAmountsAndNumberTexts) {
  const TextCase cases[] = {
      {"", ""},
      {"壹佰元整", "100.00"},
      {"壹万元", "10000.00"},
      {"壹佰贰拾元整", "120.00"},
      {"伍角", "0.50"},
      {"伍分", "0.05"},
      {"壹元伍角贰分", "1.52"},
      {"壹元零伍分", "1.05"},
      {"壹佰元壹角", "100.10"},
      {"壹万伍仟元", "15000.00"},
      {"壹亿零壹万元整", "100010000.00"},
      {"壹仟零壹拾元整", "1010.00"},
      {"壹拾万零壹元整", "100001.00"},
      {"零元整", "0.00"},
      {"壹仟贰佰叁拾肆元伍角陆分", "1234.56"},
      {"玖佰玖拾玖兆玖仟玖佰玖拾玖亿玖仟玖佰玖拾玖万玖仟玖佰玖拾玖元玖角玖分", "999999999999999.99"},
      // The older form with a big unit for every group.
      {"壹亿万元整", "100000000.00"},
      {"壹兆亿万元整", "1000000000000.00"},
      // 圆 for 元, 正 for 整, a leading bare 拾, 整 after the fraction, a
      // whole amount without 元, 零 before 角, white space at both ends.
      {"壹佰圆正", "100.00"},
      {"拾伍元", "15.00"},
      {"拾万元整", "100000.00"},
      {"壹元伍角整", "1.50"},
      {"壹佰", "100.00"},
      {"壹元零角伍分", "1.05"},
      {"  壹佰元整\u3000", "100.00"},
      {"壹佰零万元", "1000000.00"},  // a stray 零 is skipped
      // Plain number text gives its two-decimal form, rounded as
      // amount_to_upper rounds.
      {"100", "100.00"},
      {"1234.5", "1234.50"},
      {" 12 ", "12.00"},
      {"１２３", "123.00"},
      {"1e3", "1000.00"},
      {"0.015", "0.02"},
      {"2.675", "2.67"},
      {"1.995", "2.00"},
      {"-5", "-5.00"},
      {"-0", "0.00"},
      {"1234567890123456.78", "1234567890123456.78"},
      {"1e400", "1e400"},
      // Unreadable: unchanged.
      {"abc", "abc"},
      {"人民币壹佰元整", "人民币壹佰元整"},
      {"元整", "元整"},
      {"整", "整"},
      {"  ", "  "},
      {"壹壹元", "壹壹元"},
      {"壹零元", "壹零元"},
      {"壹仟壹仟元", "壹仟壹仟元"},
      {"壹拾壹佰元", "壹拾壹佰元"},
      {"壹万亿元", "壹万亿元"},
      {"万元", "万元"},
      {"零万元", "零万元"},
      {"壹拾拾元", "壹拾拾元"},
      {"壹元整伍角", "壹元整伍角"},
      {"壹元伍", "壹元伍"},
      {"壹元伍整", "壹元伍整"},
      {"壹角伍角", "壹角伍角"},
      {"壹分伍角", "壹分伍角"},
      {"角", "角"},
      {"壹佰元 整", "壹佰元 整"},
      {"壹佰元元", "壹佰元元"},
      // A last digit without its unit could mean two amounts.
      {"壹佰伍", "壹佰伍"},
      {"壹万伍元", "壹万伍元"},
      {"壹亿伍万元", "壹亿伍万元"},
      // 角 and 分 follow 元, or stand alone with at most 零 before them; a
      // whole part without 元 before them makes no capital amount.
      {"拾伍角", "拾伍角"},
      {"玖仟伍角", "玖仟伍角"},
      {"伍万玖分", "伍万玖分"},
      {"壹佰伍分", "壹佰伍分"},
      {"拾角", "拾角"},
      {"壹万零伍角", "壹万零伍角"},
      {"零角伍分", "0.05"},
      {"零伍分", "0.05"},
      {"伍角伍分", "0.55"},
  };
  expect_table(wc::amount_to_lower, cases);
}

// The capital form read back gives the amount rounded to two decimals, and so
// does the plain number text itself.
TEST(WindowAmountConversions, LowerOfUpperIsTheAmountRoundedToTwoDecimals) {
  const TextCase cases[] = {
      {"0", "0.00"},
      {"0.01", "0.01"},
      {"0.1", "0.10"},
      {"0.5", "0.50"},
      {"1", "1.00"},
      {"1.05", "1.05"},
      {"10", "10.00"},
      {"15", "15.00"},
      {"100.1", "100.10"},
      {"1010", "1010.00"},
      {"1234.56", "1234.56"},
      {"10001", "10001.00"},
      {"100000", "100000.00"},
      {"100001", "100001.00"},
      {"100000000", "100000000.00"},
      {"100000001", "100000001.00"},
      {"100010000", "100010000.00"},
      {"1000000000000", "1000000000000.00"},
      {"1000000000001", "1000000000001.00"},
      {"20030004005.06", "20030004005.06"},
      {"999999999999999", "999999999999999.00"},
      {"12345.678", "12345.68"},
      {"2.675", "2.67"},
      {"0.015", "0.02"},
      {"0.005", "0.00"},
      {"0.995", "1.00"},
      {"1.995", "2.00"},
      {"9999.995", "10000.00"},
      {"1e3", "1000.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("amount: ") + c.input);
    EXPECT_EQ(wc::amount_to_lower(wc::amount_to_upper(c.input)), c.expected);
    EXPECT_EQ(wc::amount_to_lower(c.input), c.expected);
  }
}

// Amounts with many zeros in every place, up to the 15 significant digits a
// double keeps: each capital form reads back to the exact amount, and no
// group of four zeros writes its big unit.
TEST(WindowAmountConversions, RoundTripsAmountsFullOfZeros) {
  std::mt19937_64 random(20260418);
  for (int i = 0; i < 3000; ++i) {
    const int whole_digits = 1 + static_cast<int>(random() % 13);
    std::string whole;
    for (int k = 0; k < whole_digits; ++k) {
      const bool zero = random() % 2 == 0;
      whole += zero ? '0' : static_cast<char>('1' + random() % 9);
    }
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    std::string cents;
    for (int k = 0; k < 2; ++k) cents += random() % 2 == 0 ? '0' : static_cast<char>('1' + random() % 9);
    const std::string amount = whole + "." + cents;
    const std::string upper = wc::amount_to_upper(amount);
    SCOPED_TRACE(amount + " -> " + upper);
    EXPECT_EQ(wc::amount_to_lower(upper), amount);
    EXPECT_EQ(upper.find("亿万"), std::string::npos);
    EXPECT_EQ(upper.find("兆亿"), std::string::npos);
    EXPECT_EQ(upper.find("兆万"), std::string::npos);
    EXPECT_EQ(upper.find("零零"), std::string::npos);
  }
}

}  // namespace
}  // namespace quernly
