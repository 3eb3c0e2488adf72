#pragma once
// Conversion of text in other encodings to UTF-8, through the system's
// character set converters (iconv).

#include <string>
#include <string_view>

namespace quernly::platform {

enum class DecodeResult {
  Ok,
  UnknownEncoding,  // the system has no converter for the encoding's name
  InvalidText,      // the bytes are no complete, valid text in that encoding
};

// Converts `bytes`, text in the encoding named `encoding` (an IANA name such
// as "UTF-16LE", "ISO-8859-1", "windows-1252" or "GBK"), to UTF-8 in `out`.
// Nothing is dropped or replaced: a byte sequence that the encoding does not
// define, or one cut short at the end, fails the whole conversion.
DecodeResult decode_to_utf8(std::string_view bytes, const std::string& encoding, std::string& out);

}  // namespace quernly::platform
