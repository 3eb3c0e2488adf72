#pragma once
// The reader of the command line's field file: a strict JSON reader (RFC 8259)
// that turns the members of the root object into field values.
//
// Every JSON value becomes text:
//   string            the string itself
//   true/false/null   "True", "False", "None"
//   integer           its digits exactly as written (no conversion, so long
//                     integers keep every digit); minus zero gives "0"
//   other numbers     the shortest text that reads back as the same double,
//                     plain from 1e-4 up to below 1e16 ("1000.0", "0.0001"),
//                     otherwise with an exponent ("1e-05", "1e+16"); beyond
//                     the double range "inf" / "-inf"
//   array, object     "[a, b]" and "{'k': v}" with the nested form of the
//                     elements: strings quoted by `quoted_text`
// The reader keeps number tokens as written, lets the last of duplicate keys
// win in the first key's place, refuses a byte-order mark, invalid UTF-8,
// control characters inside strings, NaN/Infinity, trailing commas and
// anything after the value.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "utils/document_processor.h"

namespace quernly {

// A field file that is no well-formed UTF-8 JSON text. The message names the
// line and column (both from 1, columns in characters) where reading stopped.
class JsonSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses a whole JSON text. Returns the members of the root object as field
// values in file order, or nullopt when the root is well-formed but no object.
// Throws JsonSyntaxError for anything that is no JSON text.
std::optional<FieldValues> parse_field_json(std::string_view document);

// The nested form of a string: between single quotes (double quotes when the
// text holds a single quote and no double quote); backslash and the enclosing
// quote escaped, tab/line feed/carriage return as \t \n \r, and every other
// control, format, surrogate, private-use, unassigned or separator character
// except the space as \xhh, \uhhhh or \Uhhhhhhhh.
std::string quoted_text(std::string_view text);

}  // namespace quernly
