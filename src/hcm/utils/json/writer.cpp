#include "hcm/utils/json/writer.hpp"

namespace hcm::utils::json {
namespace {

// The escape of each byte that needs one; 'u' means \u00xx.
constexpr char escape_of(unsigned char c) noexcept {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return c < 0x20 ? 'u' : 0;
  }
}

}  // namespace

void Writer::string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char e = escape_of(c);
    if (e == 0) continue;
    // Flushes the unchanged run since the last escape; for a\tb this appends a, then \t, and b is
    // appended after the loop.
    out_.append(s.data() + start, i - start);
    start = i + 1;
    out_ += '\\';
    out_ += e;
    if (e == 'u') {
      out_ += "00";
      out_ += kHex[c >> 4];
      out_ += kHex[c & 0xF];
    }
  }
  out_.append(s.data() + start, s.size() - start);
  out_ += '"';
}

}  // namespace hcm::utils::json
