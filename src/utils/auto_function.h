#pragma once
// The automatic value functions a field can carry, and their stored value
// texts. Records and the document engine carry the value text, never the
// member name.

#include <array>
#include <optional>
#include <string_view>

namespace quernly {

enum class AutoFunction {
  NONE,
  DATE_LOWER,
  DATE_UPPER,
  TIME,
  PLACEHOLDER,
  AMOUNT_TO_UPPER,
  AMOUNT_TO_LOWER,
  DATE_TO_UPPER,
  DATE_TO_LOWER,
};

inline constexpr std::array<std::pair<AutoFunction, std::string_view>, 9> kAutoFunctionValues{{
    {AutoFunction::NONE, "none"},
    {AutoFunction::DATE_LOWER, "date_lower"},
    {AutoFunction::DATE_UPPER, "date_upper"},
    {AutoFunction::TIME, "time"},
    {AutoFunction::PLACEHOLDER, "placeholder"},
    {AutoFunction::AMOUNT_TO_UPPER, "amount_to_upper"},
    {AutoFunction::AMOUNT_TO_LOWER, "amount_to_lower"},
    {AutoFunction::DATE_TO_UPPER, "date_to_upper"},
    {AutoFunction::DATE_TO_LOWER, "date_to_lower"},
}};

constexpr std::string_view auto_function_value(AutoFunction f) {
  for (const auto& [member, text] : kAutoFunctionValues) {
    if (member == f) return text;
  }
  return "none";
}

// The member whose value text equals `text` exactly (letter case counts).
constexpr std::optional<AutoFunction> auto_function_from_value(std::string_view text) {
  for (const auto& [member, value] : kAutoFunctionValues) {
    if (value == text) return member;
  }
  return std::nullopt;
}

}  // namespace quernly
