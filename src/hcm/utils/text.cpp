/*
 * Turns doubles and characters into text for messages and JSON. The number forms start from the
 * shortest round-trip digits of std::to_chars. display writes them in plain notation. debug
 * switches to exponent form for very small or large magnitudes and adds .0 to whole numbers. fixed
 * rounds to a set count of decimals, and append_json_number writes JSON numbers. NaN and the
 * infinities read NaN, inf and -inf, but null in JSON. The char and string debug overloads quote
 * their text and escape quotes, backslashes and control characters.
 */
#include "hcm/utils/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "hcm/utils/strings.hpp"

namespace hcm::utils::text {
namespace {

// Text for the values that have no digits. Returns false for finite values.
bool non_finite(std::string& out, double x) {
  if (std::isnan(x)) { out = "NaN"; return true; }
  if (std::isinf(x)) { out = x < 0 ? "-inf" : "inf"; return true; }
  return false;
}

// Plain notation of the shortest round-trip digits: the digits of the
// shortest exponent form, placed around the point and padded with zeros
// (1e300 prints as 1 followed by 300 zeros, not its exact binary expansion).
std::string plain_shortest(double x) {
  std::array<char, 64> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
  std::string_view s(buf.data(), static_cast<size_t>(r.ptr - buf.data()));
  std::string out;
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  auto e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars does not accept a leading '+', so it is skipped; a '-' is read as part of the
  // exponent.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
  const int n = static_cast<int>(digits.size());
  // For 1.5e-3: digits 15 and exponent -3 give two zeros after 0., so the result is 0.0015.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent + 1 >= n) {
    out += digits;
    out.append(static_cast<size_t>(exponent + 1 - n), '0');
  } else {
    // Otherwise the point splits the digits: 1.25e1 gives 12 and 5, so the result is 12.5.
    out.append(digits, 0, static_cast<size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<size_t>(exponent + 1));
  }
  return out;
}

// Shortest digits in exponent form, with the exponent written without a
// plus sign and without leading zeros: 1e16, 1.5e-7.
std::string exponent_shortest(double x) {
  std::array<char, 64> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
  std::string_view s(buf.data(), static_cast<size_t>(r.ptr - buf.data()));
  auto e = s.find('e');
  std::string out(s.substr(0, e));
  out += 'e';
  std::string_view exp = s.substr(e + 1);
  if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
  bool negative = false;
  if (!exp.empty() && exp.front() == '-') { negative = true; exp.remove_prefix(1); }
  while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
  if (negative) out += '-';
  out += exp;
  return out;
}

std::string with_fraction(std::string s) {
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string display(double x) {
  std::string out;
  if (non_finite(out, x)) return out;
  return plain_shortest(x);
}

std::string debug(double x) {
  std::string out;
  if (non_finite(out, x)) return out;
  double a = std::fabs(x);
  // At the limits, 0.0001 prints plain as 0.0001, 0.00001 prints 1e-5, and 1e16 prints 1e16. Zero
  // stays plain and gains the fraction, giving 0.0.
  if (a != 0.0 && (a < 1e-4 || a >= 1e16)) return exponent_shortest(x);
  return with_fraction(plain_shortest(x));
}

std::string fixed(double x, int decimals) {
  std::string out;
  if (non_finite(out, x)) return out;
  if (decimals < 0) decimals = 0;
  std::array<char, 400 + 64> buf;
  // Decimals are capped at 60. The buffer holds the largest doubles, which have 309 integer digits
  // in fixed notation, together with those decimals, the sign and the point.
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed,
                         decimals > 60 ? 60 : decimals);
  return std::string(buf.data(), r.ptr);
}

void append_json_number(std::string& out, double x) {
  if (!std::isfinite(x)) { out += "null"; return; }
  double a = std::fabs(x);
  // Outside [1e-5, 1e16) the exponent form keeps the text short: 1e20 writes 1e20, not 21 digits.
  // In between, fixed notation without a precision gives the shortest round-trip digits, and whole
  // numbers gain .0, so 3 writes 3.0.
  if (a != 0.0 && (a < 1e-5 || a >= 1e16)) { out += exponent_shortest(x); return; }
  std::array<char, 64> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
  bool has_point = false;
  for (char* p = buf.data(); p != r.ptr; ++p) has_point |= (*p == '.');
  out.append(buf.data(), r.ptr);
  if (!has_point) out += ".0";
}

std::string debug(char32_t c) {
  std::string out = "'";
  switch (c) {
    case U'\'': out += "\\'"; break;
    case U'\\': out += "\\\\"; break;
    case U'\t': out += "\\t"; break;
    case U'\n': out += "\\n"; break;
    case U'\r': out += "\\r"; break;
    default:
      if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
        out += hex;
      } else {
        append_utf8(out, c);
      }
  }
  out += '\'';
  return out;
}

// A char holds U+0000..U+00FF (Latin-1), as the JSON reader stores it.
std::string debug(char c) { return debug(static_cast<char32_t>(static_cast<unsigned char>(c))); }

std::string debug(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    unsigned code = 0;
    if (c < 0x20 || c == 0x7f) {
      code = c;
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      // C1 control characters U+0080..U+009F (two bytes in UTF-8).
      code = static_cast<unsigned char>(s[i + 1]);
      ++i;
    } else {
      // Every other byte, including the rest of any multi-byte UTF-8 sequence, is copied
      // unchanged.
      out += static_cast<char>(c);
      continue;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "\\u{%x}", code);
    out += hex;
  }
  out += '"';
  return out;
}

}  // namespace hcm::utils::text
