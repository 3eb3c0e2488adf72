#pragma once
// The main window's automatic values and its Chinese date and amount
// conversions: today's date in digits or in Chinese numerals, the current
// time and a run of ideographic spaces from the clock, and the conversions a
// mapping applies to the value it brings from another field (an amount into
// the capital amount form and back, a digit date into Chinese numerals and
// back).
//
// These are the window's own set. The document engine has a different set
// under similar names (quernly::amount_to_upper, quernly::date_to_upper, ...
// in document_processor.h) that gives different texts for the same function;
// this set is the one the program uses, the engine's is the engine's own
// interface (see auto_function.h). To keep the two apart these live in the
// nested namespace quernly::window_conversions: call them qualified
// (window_conversions::amount_to_upper), never through a using-directive
// next to the engine's names.
//
// Every function is free of state and returns a text for any input; none
// fails. Text is UTF-8. Input that cannot be converted comes back unchanged
// (empty input gives empty text). The generated values of date_lower,
// date_upper and time read the clock, through quernly::now(), once per call.

#include <string>
#include <string_view>

#include "utils/auto_function.h"
#include "utils/clock.h"

namespace quernly::window_conversions {

// The value a mapping writes into a field that carries `function`, given the
// value `source_value` it brings from its source: for a generated function
// (AutoFunctionKind::GENERATED) the value of generate_auto_value, the source
// unused; for a conversion the source converted (amount_to_upper,
// amount_to_lower, lower_date_to_upper, upper_date_to_lower); for NONE the
// source value unchanged.
std::string mapped_value(AutoFunction function, std::string_view source_value, std::string_view marker);

// The value of a generated function without a source: today's date as
// "2026年04月18日" (DATE_LOWER), today's date in Chinese numerals as
// "二〇二六年四月十八日" (DATE_UPPER), the time as "09:05:30" (TIME), or U+3000
// repeated once per character of `marker` (PLACEHOLDER). Empty text for NONE
// and the four conversions.
std::string generate_auto_value(AutoFunction function, std::string_view marker);

// The same for a stored value text; empty text for a text that names no
// function (letter case counts).
std::string generate_auto_value(std::string_view auto_function, std::string_view marker);

// The date of `t` in Chinese numerals: the year digit by digit ("二〇二六"),
// month and day as numbers ("十", "十八", "二十", "三十一"), as
// "二〇二六年四月十八日".
std::string date_to_upper(const LocalTime& t);

// The first digit date in `date_str` (four digits, "-", "/" or 年, one or two
// digits, "-", "/" or 月, one or two digits; any Unicode decimal digit) in
// Chinese numerals, as "二〇二六年四月十八日". Text around the date is dropped;
// no calendar check is made. Without a date the input comes back unchanged.
std::string lower_date_to_upper(std::string_view date_str);

// A date in Chinese numerals ("二〇二六年四月十八日", "二零二六年一月一日") or in
// digits ("2026-4-18") as "2026年04月18日". A date written with 年, 月 and 日 is
// preferred to a dash or slash date anywhere in the text. Without a date the
// input comes back unchanged.
std::string upper_date_to_lower(std::string_view date_str);

// A number text ("1234.56", " 100 ", "1e3", "１２３") in the capital amount
// form ("壹仟贰佰叁拾肆元伍角陆分", "壹佰元整"). Cents are rounded to the nearest
// integer with ties to even from the double value; cents that round to 100
// carry into yuan. An amount that rounds to 0.00 gives "零元整". Comes back
// unchanged: text that is no number, a negative amount, a numeral with more
// than 15 significant digits (a double would change it), and an amount of
// 10000兆 or more.
std::string amount_to_upper(std::string_view amount);

// A capital amount ("壹佰贰拾元整", "伍角", "壹万零伍元伍角贰分") or a plain
// number text ("100") as a number text with exactly two decimals ("120.00",
// "0.50", "10005.52", "100.00"). Capital amounts are read with integers only:
// 兆, 亿 and 万 groups in that order with 仟, 佰 and 拾 inside, 零 as filler, a
// bare 拾 at the start as ten, then 元 or 圆, 角 and 分, and 整 or 正 at the
// end. Plain number texts are rounded to cents as amount_to_upper rounds
// them, so both directions agree. Comes back unchanged: text that reads as
// neither, a capital amount whose last digit could mean two amounts ("壹佰伍",
// 105 or 150), a whole part followed by 角 or 分 without 元 ("拾伍角",
// "伍万玖分"; only 零 may stand before a fraction without 元), and the
// numerals amount_to_upper leaves unchanged for their size or precision.
std::string amount_to_lower(std::string_view amount);

}  // namespace quernly::window_conversions
