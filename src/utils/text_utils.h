#pragma once
// Small helpers for UTF-8 text.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quernly {

// Decodes the code point at `pos` and advances `pos` past it. An invalid
// sequence yields U+FFFD and advances one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t cp);

// Number of code points (a character beyond U+FFFF counts once).
std::size_t code_point_count(std::string_view text);

// True when `a` and `b` are equal once ASCII letters are folded to lower
// case; other bytes compare as they are.
bool equals_ascii_ignore_case(std::string_view a, std::string_view b);

// White space in the Unicode sense (takes in U+3000 and the no-break space).
bool is_unicode_space(char32_t cp);

// The value 0..9 of a Unicode decimal digit (general category Nd); -1 for any
// other character.
int decimal_digit_value(char32_t cp);

// `text` without white space at both ends.
std::string_view trim_unicode_space(std::string_view text);

// True when `text` is empty or made of white space only.
bool is_blank(std::string_view text);

// How many times the byte `c` occurs in `text` (found with memchr, which
// reads many bytes at a time).
std::size_t count_byte(std::string_view text, char c);

// The text of a well-formed JSON number token (RFC 8259) that has neither a
// fraction nor an exponent: its digits exactly as written, "-" first when
// negative, and "0" for minus zero; nothing for a token with a fraction or an
// exponent. The JSON readers that keep every digit of a long integer (the
// command line's field file, the configuration store) take an integer's text
// from here instead of from a double.
std::optional<std::string> json_integer_text(std::string_view token);

// The text of a double: the shortest digits that read back as the same
// number. From 1e-4 up to below 1e16 (by magnitude) it is written plain, with
// at least one digit after the point ("30.0", "0.0001",
// "1234567890123456.0"); otherwise as one digit, the further digits after a
// point, and an exponent with its sign and at least two digits ("1e-05",
// "2.5e-07", "1e+16", "1.5e+300"). Minus zero keeps its sign ("-0.0"). A
// number that is not finite is "nan", "inf" or "-inf". The configuration
// store and the field file's nested form both write a number that has a
// fraction or an exponent this way.
std::string double_text(double value);

// The texts one after another, built in one string. Lines made of a short
// literal and computed texts use it: GCC 12 at -O3 warns falsely
// (-Wrestrict) about `"[" + std::to_string(n)` and the like.
std::string concat(std::initializer_list<std::string_view> parts);

// Makes `text` safe to place in an XML 1.0 document: vertical tab and form
// feed become a line feed, other control characters that XML forbids and the
// non-characters U+FFFE/U+FFFF are dropped, invalid UTF-8 becomes U+FFFD.
std::string sanitize_for_xml(std::string_view text);

// `items` in order, with `separator` between each two.
std::string join_texts(const std::vector<std::string>& items, std::string_view separator);

}  // namespace quernly
