#pragma once
// The automatic value functions a field can carry: one table names each
// function once, with its stored value text, the label the field card's
// chooser shows for it and the kind of function it is. Records and the
// document engine carry the value text, never the member name.
//
// Code that acts on a function reads the stored text once into the member
// (auto_function_from_value) and then switches over the member or over its
// kind, with no `default:`, so that the compiler names every switch a new
// member is missing from. A new function is a member with its row below and
// its value in each of the two sets of automatic values, which give
// different texts for the same function. The program computes its values
// with one of them, the window's (window_conversions::mapped_value in
// chinese_conversions.cpp): the card's chooser and the main window's mapping
// push, function change and automatic run on opening a template follow the
// table through it. The other, the document engine's (calculate_auto_value
// in auto_values.cpp), is part of the engine's own interface, kept and
// tested as such; no caller in the program uses it (the command line takes
// only the engine's date and time defaults, get_system_default_value).

#include <array>
#include <cstddef>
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

// What a function does with the value a mapping brings to its field.
enum class AutoFunctionKind {
  // No function: a mapping's value is taken as it is.
  NONE,
  // A value of the function's own, from the clock or from the marker's
  // length; a mapping's value is not used.
  GENERATED,
  // A conversion of the value a mapping brings; without one there is
  // nothing to convert.
  CONVERSION,
};

struct AutoFunctionInfo {
  AutoFunction function;
  std::string_view value;  // the stored text
  std::string_view label;  // the chooser's item, UTF-8
  AutoFunctionKind kind;
};

// One row per member, in member order: the chooser lists its items in this
// order.
inline constexpr std::array<AutoFunctionInfo, 9> kAutoFunctions{{
    {AutoFunction::NONE, "none", "无", AutoFunctionKind::NONE},
    {AutoFunction::DATE_LOWER, "date_lower", "当日小写日期", AutoFunctionKind::GENERATED},
    {AutoFunction::DATE_UPPER, "date_upper", "当日大写日期", AutoFunctionKind::GENERATED},
    {AutoFunction::TIME, "time", "当前时间", AutoFunctionKind::GENERATED},
    {AutoFunction::PLACEHOLDER, "placeholder", "占位符", AutoFunctionKind::GENERATED},
    {AutoFunction::AMOUNT_TO_UPPER, "amount_to_upper", "小写金额转大写", AutoFunctionKind::CONVERSION},
    {AutoFunction::AMOUNT_TO_LOWER, "amount_to_lower", "大写金额转小写", AutoFunctionKind::CONVERSION},
    {AutoFunction::DATE_TO_UPPER, "date_to_upper", "小写日期转大写", AutoFunctionKind::CONVERSION},
    {AutoFunction::DATE_TO_LOWER, "date_to_lower", "大写日期转小写", AutoFunctionKind::CONVERSION},
}};

namespace auto_function_detail {

constexpr bool rows_in_member_order() {
  for (std::size_t i = 0; i < kAutoFunctions.size(); ++i) {
    if (static_cast<std::size_t>(kAutoFunctions[i].function) != i) return false;
  }
  return true;
}

constexpr bool values_distinct() {
  for (std::size_t i = 0; i < kAutoFunctions.size(); ++i) {
    for (std::size_t j = i + 1; j < kAutoFunctions.size(); ++j) {
      if (kAutoFunctions[i].value == kAutoFunctions[j].value) return false;
    }
  }
  return true;
}

}  // namespace auto_function_detail

static_assert(auto_function_detail::rows_in_member_order(), "one row per AutoFunction member, in member order");
static_assert(auto_function_detail::values_distinct(), "each AutoFunction has a value text of its own");

// The row of `f`; the row of NONE for a value outside the enumeration.
constexpr const AutoFunctionInfo& auto_function_info(AutoFunction f) {
  const auto index = static_cast<std::size_t>(f);
  return index < kAutoFunctions.size() ? kAutoFunctions[index] : kAutoFunctions[0];
}

constexpr std::string_view auto_function_value(AutoFunction f) { return auto_function_info(f).value; }

constexpr AutoFunctionKind auto_function_kind(AutoFunction f) { return auto_function_info(f).kind; }

// The member whose value text equals `text` exactly (letter case counts).
// Any other text, the member names included, names no function.
constexpr std::optional<AutoFunction> auto_function_from_value(std::string_view text) {
  for (const AutoFunctionInfo& row : kAutoFunctions) {
    if (row.value == text) return row.function;
  }
  return std::nullopt;
}

}  // namespace quernly
