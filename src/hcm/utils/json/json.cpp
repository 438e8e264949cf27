/*
 * Reads and writes one character as a one-character JSON string. The reader takes the decoded
 * string from the shared Reader and accepts it only when it holds a single code point no larger
 * than the caller's limit. Otherwise it reports the string's debug form as an invalid value. The
 * writer encodes the code point as UTF-8 and writes it as a string.
 */
#include "hcm/utils/json/json.hpp"

#include "hcm/utils/strings.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::utils::json::detail {
namespace {

// The code point of well-formed UTF-8 text holding exactly one, else -1.
long single_code_point(std::string_view s) {
  if (s.empty()) return -1;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(0);
  // For "é" (bytes 0xC3 0xA9) the lead byte is below 0xE0, so len is 2, and the two-byte case
  // yields (0x03 << 6) | 0x29 = 0xE9.
  std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (s.size() != len) return -1;
  switch (len) {
    case 1: return c;
    case 2: return ((c & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

bool read_char32(Reader& r, char32_t& v, char32_t max) {
  int c = r.skip_ws();
  if (c < 0) return r.peek_error(msg::eof_value);
  if (c != '"') return r.invalid_type("a character");
  r.eat();
  std::string s;
  if (!r.string(s)) return false;
  long cp = single_code_point(s);
  if (cp >= 0 && static_cast<char32_t>(cp) <= max) {
    v = static_cast<char32_t>(cp);
    return true;
  }
  r.invalid_value("string " + text::debug(std::string_view(s)), "a character");
  r.fix_position();
  return false;
}

void write_char32(Writer& w, char32_t c) {
  std::string s;
  append_utf8(s, c);
  w.string(s);
}

}  // namespace hcm::utils::json::detail
