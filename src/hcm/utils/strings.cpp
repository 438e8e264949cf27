/*
 * Holds the UTF-8 helpers. trim_unicode decodes whole sequences inward from each end and stops at
 * the first that is not a White_Space code point. append_utf8 encodes one code point in one to
 * four bytes. The case mappers change only ASCII letters, leaving every other byte as it is.
 */
#include "hcm/utils/strings.hpp"

#include <cstdint>

namespace hcm::utils {
namespace {

constexpr bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

// Length of the UTF-8 sequence that starts with `lead`, 1 for a stray byte.
constexpr size_t sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if ((lead & 0xe0) == 0xc0) return 2;
  if ((lead & 0xf0) == 0xe0) return 3;
  if ((lead & 0xf8) == 0xf0) return 4;
  return 1;
}

char32_t decode(std::string_view s, size_t pos, size_t len) noexcept {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1fu) << 6) | (b(1) & 0x3fu);
    case 3: return ((b(0) & 0x0fu) << 12) | ((b(1) & 0x3fu) << 6) | (b(2) & 0x3fu);
    default: return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3fu) << 12) | ((b(2) & 0x3fu) << 6) | (b(3) & 0x3fu);
  }
}

}  // namespace

std::string_view trim_unicode(std::string_view s) noexcept {
  // Leading: decode forward.
  size_t start = 0;
  while (start < s.size()) {
    size_t len = sequence_length(static_cast<unsigned char>(s[start]));
    // A sequence cut off by the end of the text stops the trim, so decode never reads past the
    // end.
    if (start + len > s.size() || !is_white_space(decode(s, start, len))) break;
    start += len;
  }
  // Trailing: find the start of the last sequence by skipping continuation bytes.
  size_t end = s.size();
  while (end > start) {
    size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(s[lead]) & 0xc0) == 0x80 && end - lead < 4) --lead;
    size_t len = sequence_length(static_cast<unsigned char>(s[lead]));
    // The lead's length must reach exactly to end; otherwise these bytes are not one whole
    // sequence and the trim stops.
    if (lead + len != end || !is_white_space(decode(s, lead, len))) break;
    end = lead;
  }
  return s.substr(start, end - start);
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+0080..U+07FF take two bytes, the high five bits after the 110 marker and the low six after
    // 10; U+00E9 gives C3 A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace hcm::utils
