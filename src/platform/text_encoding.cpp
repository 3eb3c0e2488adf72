#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>

namespace quernly::platform {

DecodeResult decode_to_utf8(std::string_view bytes, const std::string& encoding, std::string& out) {
  out.clear();
  iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return DecodeResult::UnknownEncoding;

  // iconv takes a non-const input pointer but never writes through it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::size_t used = 0;
  out.resize(bytes.size() + bytes.size() / 2 + 64);
  DecodeResult result = DecodeResult::Ok;
  bool flushing = false;  // the input is consumed; the shift state is reset last
  for (;;) {
    char* to = out.data() + used;
    std::size_t to_left = out.size() - used;
    const std::size_t n =
        flushing ? iconv(cd, nullptr, nullptr, &to, &to_left) : iconv(cd, &in, &in_left, &to, &to_left);
    used = static_cast<std::size_t>(to - out.data());
    if (n != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      flushing = true;
      continue;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    result = DecodeResult::InvalidText;  // EILSEQ, or EINVAL: a sequence cut short
    break;
  }
  iconv_close(cd);
  out.resize(result == DecodeResult::Ok ? used : 0);
  return result;
}

}  // namespace quernly::platform
