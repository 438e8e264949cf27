/*
 * Reads JSON text from the byte buffer `s_` of length `n_`, moving one cursor `i_` forward as
 * strings, numbers, literals and container punctuation are consumed or skipped. Every step returns
 * false on failure and records only the first failure. A syntax failure pins its position at once.
 * A data failure (invalid_type, invalid_value, invalid_length, unknown_variant) leaves the
 * position pending, so the cursor that fix_position or message later sees is the one reported.
 * Strings are decoded with their escapes and checked as UTF-8. Numbers become unsigned, signed or
 * float, with an exact fast path before falling back to from_chars. skip_value walks any value
 * without building it, calling enter and leave for each container.
 */
#include "hcm/utils/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "hcm/utils/strings.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::utils::json {
namespace {

// Takes an int, so any negative value, such as a char above 0x7F held as signed, is simply not a
// digit.
constexpr bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

// The -1 for a non-hex byte lets hex4 test all four digits at once: OR-ing the four results is
// negative when any one is -1.
int hex_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const unsigned char* p, std::size_t n) noexcept {
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) { ++i; continue; }
    std::size_t len;
    // The lead byte narrows the second byte: E0 needs A0 or more and F0 needs 90 or more (no
    // overlong forms), ED allows at most 9F (no surrogates), and F4 allows at most 8F (nothing
    // above U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // C0 and C1 are rejected by falling through to the else branch, since they could only start
    // overlong two-byte forms.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut short by the end of the range fails instead of reading past it.
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    // The third and fourth bytes only have to be continuation bytes of the form 10xxxxxx.
    for (std::size_t k = 2; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// Powers of ten that a double holds exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

// ---- failures ------------------------------------------------------------------

bool Reader::fail(std::string_view m, std::size_t index) {
  if (failed_) return false;  // the first failure stands
  failed_ = true;
  // The position is known now, so no pending flag may carry over; message() reports err_index_.
  pending_ = false;
  err_.assign(m);
  err_index_ = index;
  return false;
}

bool Reader::error(std::string_view m) { return fail(m, i_); }

// Reports the column just after the cursor, which is the byte that was peeked; at cursor 5 this is
// index 6, and at the end it stays n_.
bool Reader::peek_error(std::string_view m) { return fail(m, std::min(n_, i_ + 1)); }

// err_index_ is left unset and pending_ is raised, so the caller can consume the offending value
// before fix_position or message takes the cursor as the position.
bool Reader::data_error(std::string m) {
  if (failed_) return false;
  failed_ = true;
  pending_ = true;
  err_ = std::move(m);
  return false;
}

void Reader::fix_position() noexcept {
  if (pending_) {
    pending_ = false;
    err_index_ = i_;
  }
}

std::string Reader::message() const {
  std::size_t index = pending_ ? i_ : err_index_;
  std::size_t line = 1, line_start = 0;
  for (std::size_t k = 0; k < index; ++k) {
    if (s_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  std::string out = err_;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(index - line_start);
  return out;
}

bool Reader::invalid_type(std::string_view unexpected, std::string_view expected) {
  std::string m = "invalid type: ";
  m += unexpected;
  m += ", expected ";
  m += expected;
  return data_error(std::move(m));
}

bool Reader::invalid_value(std::string_view unexpected, std::string_view expected) {
  std::string m = "invalid value: ";
  m += unexpected;
  m += ", expected ";
  m += expected;
  return data_error(std::move(m));
}

bool Reader::invalid_length(std::size_t n, std::string_view expected) {
  std::string m = "invalid length ";
  m += std::to_string(n);
  m += ", expected ";
  m += expected;
  return data_error(std::move(m));
}

// The list of names is phrased by count: none, one, "`a` or `b`", or "one of `a`, `b`, `c`".
bool Reader::unknown_variant(std::string_view text, const std::string_view* names, std::size_t count) {
  std::string m = "unknown variant `";
  m += text;
  m += '`';
  if (count == 0) {
    m += ", there are no variants";
  } else if (count == 1) {
    m += ", expected `";
    m += names[0];
    m += '`';
  } else if (count == 2) {
    m += ", expected `";
    m += names[0];
    m += "` or `";
    m += names[1];
    m += '`';
  } else {
    m += ", expected one of ";
    for (std::size_t k = 0; k < count; ++k) {
      if (k) m += ", ";
      m += '`';
      m += names[k];
      m += '`';
    }
  }
  return data_error(std::move(m));
}

// Returns the length of a NaN, Infinity or -Infinity token at the cursor, or 0. The first prefix
// that matches decides the result.
std::size_t Reader::non_finite_ahead() const noexcept {
  std::string_view rest(reinterpret_cast<const char*>(s_ + i_), n_ - i_);
  for (std::string_view token : {"NaN", "Infinity", "-Infinity"}) {
    if (rest.starts_with(token)) {
      // The whole word: "Infinityx" is no such token.
      std::size_t n = token.size();
      if (n == rest.size()) return n;
      unsigned char c = static_cast<unsigned char>(rest[n]);
      bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
      return word ? 0 : n;
    }
  }
  return 0;
}

// The message carries the path of the value, when there is one, and the token itself. peek_error
// places it one byte past the cursor.
bool Reader::non_finite(std::string_view expected, bool null_ok) {
  std::size_t n = non_finite_ahead();
  std::string m = path_at(i_);
  if (!m.empty()) m += ": ";
  m.append(reinterpret_cast<const char*>(s_ + i_), n);
  m += " is not JSON (a JSON number is finite)";
  if (!expected.empty()) {
    m += ", expected ";
    m += expected;
    if (null_ok) m += " or null";
  }
  return peek_error(m);
}

// Rewinds to `start` to look for a token. With none, the cursor is restored and the earlier
// failure stands. With one, failed_ is cleared so that this message replaces that failure, since
// fail keeps only the first.
bool Reader::non_finite_at(std::size_t start, std::string_view expected, bool null_ok) {
  const std::size_t at = i_;
  i_ = start;
  if (non_finite_ahead() == 0) {
    i_ = at;
    return false;
  }
  failed_ = false;
  return non_finite(expected, null_ok);
}

// number_start_ is set by number() only when the integer part fails, which is where "-Infinity"
// stops.
bool Reader::non_finite_number(std::string_view expected, bool null_ok) {
  return non_finite_at(number_start_, expected, null_ok);
}

// The path of the value at `offset` ("segments[2].lanes"), found by scanning
// the text before it once more: only a failure pays for it. The text up to
// `offset` has been read, so it is well-formed JSON so far.
std::string Reader::path_at(std::size_t offset) const {
  // One frame per open container: `index` counts array elements, and `key` is the latest key seen
  // in an object.
  struct Frame {
    bool object;
    std::size_t index;
    std::string_view key;
  };
  std::vector<Frame> frames;
  bool expect_key = false;
  const char* text = reinterpret_cast<const char*>(s_);
  // The cursor's own byte is excluded, so a container opening at `offset` is not part of the path.
  for (std::size_t k = 0; k < offset && k < n_;) {
    switch (s_[k]) {
      case '{':
        frames.push_back({true, 0, {}});
        expect_key = true;
        break;
      case '[':
        frames.push_back({false, 0, {}});
        break;
      case '}':
      case ']':
        if (!frames.empty()) frames.pop_back();
        expect_key = false;
        break;
      case ',':
        if (!frames.empty()) {
          if (frames.back().object) {
            expect_key = true;
          } else {
            ++frames.back().index;
          }
        }
        break;
      case '"': {
        // Skips the whole string, stepping two bytes over each escape. k ends on the closing
        // quote, and the ++k below steps past it.
        std::size_t start = ++k;
        while (k < n_ && s_[k] != '"') k += s_[k] == '\\' ? 2 : 1;
        // Only a string in key position names the frame; a string value leaves the key unchanged.
        if (expect_key && !frames.empty() && frames.back().object) {
          frames.back().key = std::string_view(text + start, std::min(k, n_) - start);
          expect_key = false;
        }
        break;
      }
      default:
        break;
    }
    ++k;
  }
  // Frames {object, key "segments"}, {array, index 2}, {object, key "lanes"} join into
  // "segments[2].lanes".
  std::string path;
  for (const Frame& f : frames) {
    if (f.object) {
      if (!path.empty()) path += '.';
      path += f.key;
    } else {
      path += '[';
      path += std::to_string(f.index);
      path += ']';
    }
  }
  return path;
}

// Reads the offending scalar so that it can be named. The cursor ends after it, and fix_position
// pins the failure there. Containers are named without being consumed. If reading the scalar
// fails, that syntax failure stands instead.
bool Reader::invalid_type(std::string_view expected) {
  if (non_finite_ahead() != 0) return non_finite(expected, false);
  std::string unexpected;
  switch (peek()) {
    case 'n':
      eat();
      if (!literal("ull")) return false;
      unexpected = "null";
      break;
    case 't':
      eat();
      if (!literal("rue")) return false;
      unexpected = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!literal("alse")) return false;
      unexpected = "boolean `false`";
      break;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      Number num;
      if (!number(num)) return false;
      unexpected = describe(num);
      break;
    }
    case '"': {
      eat();
      std::string s;
      if (!string(s)) return false;
      unexpected = "string " + text::debug(std::string_view(s));
      break;
    }
    case '[':
      unexpected = "sequence";
      break;
    case '{':
      unexpected = "map";
      break;
    default:
      return peek_error(msg::expected_value);
  }
  // The return value is always false; it is ignored because the function returns false below
  // either way.
  invalid_type(unexpected, expected);
  fix_position();
  return false;
}

std::string describe(const Number& n) {
  std::string out;
  switch (n.kind) {
    case Number::Unsigned:
      out = "integer `" + std::to_string(n.u) + "`";
      break;
    case Number::Signed:
      out = "integer `" + std::to_string(n.i) + "`";
      break;
    case Number::Float:
      out = "floating point `";
      text::append_json_number(out, n.f);
      out += '`';
      break;
  }
  return out;
}

// ---- literals and strings --------------------------------------------------------

bool Reader::literal(std::string_view rest) {
  // Compares the remaining bytes one by one: "nul" at the end of the text fails with eof_value,
  // and "nulx" fails with expected_ident.
  for (char expected : rest) {
    if (i_ >= n_) return error(msg::eof_value);
    if (s_[i_++] != static_cast<unsigned char>(expected)) return error(msg::expected_ident);
  }
  return true;
}

bool Reader::hex4(unsigned& out) {
  // With fewer than four bytes left, the cursor jumps to the end so that the failure is reported
  // there.
  if (n_ - i_ < 4) {
    i_ = n_;
    return error(msg::eof_string);
  }
  int a = hex_value(s_[i_]), b = hex_value(s_[i_ + 1]), c = hex_value(s_[i_ + 2]),
      d = hex_value(s_[i_ + 3]);
  // The cursor moves past all four bytes before the check, so a bad digit is reported after the
  // escape.
  i_ += 4;
  if ((a | b | c | d) < 0) return error(msg::invalid_escape);
  // For example, "00e9" gives 0xE9.
  out = static_cast<unsigned>((a << 12) | (b << 8) | (c << 4) | d);
  return true;
}

// After the backslash of an escape in a string being decoded.
bool Reader::escape(std::string& out) {
  if (i_ >= n_) return error(msg::eof_string);
  switch (s_[i_++]) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return error(msg::invalid_escape);
  }
  unsigned first;
  if (!hex4(first)) return false;
  // A trailing surrogate that comes first has no leading one before it.
  if (first >= 0xDC00 && first <= 0xDFFF) return error(msg::lone_surrogate);
  // Any code point outside D800..DFFF stands alone and is appended directly.
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(out, first);
    return true;
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  if (i_ >= n_) return error(msg::eof_string);
  if (s_[i_++] != '\\') return error(msg::end_of_hex_escape);
  if (i_ >= n_) return error(msg::eof_string);
  if (s_[i_++] != 'u') return error(msg::end_of_hex_escape);
  unsigned second;
  if (!hex4(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return error(msg::lone_surrogate);
  append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
  return true;
}

// Starts after the opening quote and replaces `out`. Runs of plain bytes are appended in bulk
// between escapes, and the cursor ends past the closing quote.
bool Reader::string(std::string& out) {
  out.clear();
  std::size_t raw_start = i_, start = i_;
  bool non_ascii = false;
  for (;;) {
    while (i_ < n_) {
      unsigned char c = s_[i_];
      // Raw bytes below 0x20 must be escaped in JSON, so they stop the run and fail below.
      if (c == '"' || c == '\\' || c < 0x20) break;
      non_ascii |= c >= 0x80;
      ++i_;
    }
    if (i_ >= n_) return error(msg::eof_string);
    unsigned char c = s_[i_];
    if (c == '"') {
      out.append(reinterpret_cast<const char*>(s_ + start), i_ - start);
      ++i_;
      break;
    }
    if (c == '\\') {
      out.append(reinterpret_cast<const char*>(s_ + start), i_ - start);
      ++i_;
      if (!escape(out)) return false;
      start = i_;
      continue;
    }
    ++i_;
    return error(msg::control_character);
  }
  // Escapes are ASCII, so checking the raw text checks the decoded one.
  if (non_ascii && !valid_utf8(s_ + raw_start, i_ - 1 - raw_start)) return error(msg::invalid_code_point);
  return true;
}

// Pure ASCII text without escapes is returned as a view into the input. Anything else is decoded
// into scratch_, so the view lasts only until scratch_ is next overwritten.
bool Reader::string_view(std::string_view& out) {
  std::size_t start = i_;
  while (i_ < n_) {
    unsigned char c = s_[i_];
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i_;
  }
  if (i_ < n_ && s_[i_] == '"') {
    out = std::string_view(reinterpret_cast<const char*>(s_ + start), i_ - start);
    ++i_;
    return true;
  }
  // Escapes or non-ASCII text: decode and validate from the start.
  i_ = start;
  if (!string(scratch_)) return false;
  out = scratch_;
  return true;
}

// Validates like string, escapes and UTF-8 included, without building a copy.
bool Reader::skip_string() {
  std::size_t raw_start = i_;
  bool non_ascii = false;
  for (;;) {
    while (i_ < n_) {
      unsigned char c = s_[i_];
      if (c == '"' || c == '\\' || c < 0x20) break;
      non_ascii |= c >= 0x80;
      ++i_;
    }
    if (i_ >= n_) return error(msg::eof_string);
    unsigned char c = s_[i_];
    if (c == '"') {
      ++i_;
      break;
    }
    if (c != '\\') return error(msg::control_character);
    ++i_;
    if (i_ >= n_) return error(msg::eof_string);
    switch (s_[i_++]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        break;
      case 'u': {
        unsigned ignored;
        if (!hex4(ignored)) return false;
        break;
      }
      default:
        return error(msg::invalid_escape);
    }
  }
  if (non_ascii && !valid_utf8(s_ + raw_start, i_ - 1 - raw_start)) return error(msg::invalid_code_point);
  return true;
}

// ---- numbers ----------------------------------------------------------------------

bool Reader::number(Number& out) {
  // `start` includes any '-', because finish_float and the -Infinity check reread the text from
  // there.
  std::size_t start = i_;
  bool positive = true;
  if (peek() == '-') {
    eat();
    positive = false;
  }
  bool convert = false;
  if (!parse_integer(positive, out, convert)) {
    number_start_ = start;  // for non_finite_number: "-Infinity" fails here
    return false;
  }
  // A fraction, an exponent or an integer beyond 64 bits: convert the text.
  return !convert || finish_float(positive, start, out);
}

// The integer part; sets `convert` when the whole text has to be converted
// as a float (finish_float).
bool Reader::parse_integer(bool positive, Number& out, bool& convert) {
  // A leading zero may not be followed by a digit: "01" fails at the second digit.
  if (i_ >= n_) return error(msg::eof_value);
  unsigned char c = s_[i_++];
  std::uint64_t sig = 0;
  if (c == '0') {
    if (i_ < n_ && is_digit(s_[i_])) return peek_error(msg::invalid_number);
  } else if (c >= '1' && c <= '9') {
    sig = c - '0';
    while (i_ < n_ && is_digit(s_[i_])) {
      unsigned d = s_[i_] - '0';
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      // Checks that sig * 10 + d still fits. With sig = 1844674407370955161, d = 5 gives
      // UINT64_MAX, while d = 6 overflows and the number turns into a float.
      if (sig > (kMax - d) / 10) {
        // Beyond 64 bits: the number becomes a float.
        while (i_ < n_ && is_digit(s_[i_])) ++i_;
        out.kind = Number::Float;
        convert = true;
        // The first digit was 1 to 9 here, so the value is nonzero.
        return number_tail(positive, true, out, convert);
      }
      ++i_;
      sig = sig * 10 + d;
    }
  } else {
    return error(msg::invalid_number);
  }
  int next = peek();
  if (next == '.' || next == 'e' || next == 'E') {
    out.kind = Number::Float;
    convert = true;
    // Passing sig != 0 lets "0e99999999999" read as zero instead of out of range.
    return number_tail(positive, sig != 0, out, convert);
  }
  if (positive) {
    out.kind = Number::Unsigned;
    out.u = sig;
  } else if (sig == 0 || sig > (std::uint64_t{1} << 63)) {
    // -0 and integers below the signed range read as floats.
    out.kind = Number::Float;
    out.f = -static_cast<double>(sig);
  } else {
    out.kind = Number::Signed;
    out.i = static_cast<std::int64_t>(~sig + 1);
  }
  return true;
}

// The fraction and exponent after the integer part; validates the syntax
// and stores the exact decimal value for the fast conversion path.
bool Reader::number_tail(bool positive, bool nonzero, Number& out, bool& convert) {
  // Fraction digits update `nonzero`, so "0.000e99999999999" still counts as zero.
  if (peek() == '.') {
    eat();
    std::size_t digits = 0;
    while (i_ < n_ && is_digit(s_[i_])) {
      nonzero |= s_[i_] != '0';
      ++i_;
      ++digits;
    }
    if (digits == 0) {
      // "1." at the end of the text fails with eof_value, and "1.x" fails with invalid_number.
      return peek_error(i_ < n_ ? msg::invalid_number : msg::eof_value);
    }
  }
  int next = peek();
  if (next == 'e' || next == 'E') {
    eat();
    bool positive_exp = true;
    if (peek() == '+') {
      eat();
    } else if (peek() == '-') {
      eat();
      positive_exp = false;
    }
    if (i_ >= n_) return error(msg::eof_value);
    if (!is_digit(s_[i_++])) return error(msg::invalid_number);
    std::int64_t exp = s_[i_ - 1] - '0';
    while (i_ < n_ && is_digit(s_[i_])) {
      int d = s_[i_++] - '0';
      // Keeps exp * 10 + d within int32.
      if (exp > (std::numeric_limits<std::int32_t>::max() - d) / 10) {
        // An exponent beyond 32 bits: infinite unless the value is zero or
        // the exponent negative, in which case the number is zero.
        if (nonzero && positive_exp) return error(msg::number_out_of_range);
        while (i_ < n_ && is_digit(s_[i_])) ++i_;
        // Setting convert to false skips finish_float, so the result is a signed zero:
        // "1e-99999999999" gives 0.0 and "-0e99999999999" gives -0.0.
        out.f = positive ? 0.0 : -0.0;
        convert = false;
        return true;
      }
      exp = exp * 10 + d;
    }
  }
  return true;
}

// Runs over the full number text from `start` to the cursor, with its sign, and stores a double in
// out.f.
bool Reader::finish_float(bool positive, std::size_t start, Number& out) {
  const char* first = reinterpret_cast<const char*>(s_ + start);
  const char* last = reinterpret_cast<const char*>(s_ + i_);

  // Fast path: at most 19 significant digits and a small power of ten give
  // two exact operands and one correctly rounded operation.
  {
    const char* p = first;
    if (*p == '-') ++p;
    std::uint64_t sig = 0;
    int digits = 0, frac = 0;
    bool in_frac = false, ok = true;
    long exp10 = 0;
    for (; p != last; ++p) {
      char c = *p;
      if (c == '.') {
        in_frac = true;
        continue;
      }
      if (c == 'e' || c == 'E') {
        ++p;
        bool neg = false;
        if (*p == '+' || *p == '-') neg = *p++ == '-';
        long e = 0;
        for (; p != last; ++p) {
          // Exponents above 100000 leave the fast path to from_chars.
          if (e > 100000) { ok = false; break; }
          e = e * 10 + (*p - '0');
        }
        exp10 = neg ? -e : e;
        break;
      }
      // Leading zeros are not significant digits, but in the fraction they still count. "0.0012"
      // gives sig 12 and frac 4, so 12 / 1e4.
      if (sig == 0 && c == '0') {
        if (in_frac) ++frac;
        continue;
      }
      if (++digits > 19) { ok = false; break; }
      sig = sig * 10 + static_cast<unsigned>(c - '0');
      if (in_frac) ++frac;
    }
    long e = exp10 - frac;
    // Up to 2^53 the significand is exact as a double, and 1e22 is the largest power in the table.
    // "12.5e1" gives sig 125 with e = 1 - 1 = 0, so 125.0.
    if (ok && sig <= (std::uint64_t{1} << 53) && e >= -22 && e <= 22) {
      double v = static_cast<double>(sig);
      v = e >= 0 ? v * kExactPow10[e] : v / kExactPow10[-e];
      out.f = positive ? v : -v;
      return true;
    }
  }

  double v = 0.0;
  // The text includes any '-', so from_chars returns the signed result.
  auto r = std::from_chars(first, last, v);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double. Which one: the decimal exponent
    // of the first nonzero digit decides (overflow needs about +308,
    // underflow about -324, so the sign is enough).
    const char* p = first;
    if (*p == '-') ++p;
    long lead = 0;  // power of ten of the first nonzero digit, before the exponent
    long int_digits = 0;
    while (p != last && is_digit(*p)) { ++int_digits; ++p; }
    // first[positive ? 0 : 1] is the first integer digit. A lone "0" means the first nonzero digit
    // lies in the fraction.
    if (!(int_digits == 1 && first[positive ? 0 : 1] == '0')) {
      lead = int_digits - 1;
    } else if (p != last && *p == '.') {
      ++p;
      long k = 0;
      while (p != last && *p == '0') { ++k; ++p; }
      // "0.00012" has three zeros after the point, so lead = -4.
      lead = -(k + 1);
    }
    while (p != last && *p != 'e' && *p != 'E') ++p;
    long e = 0;
    if (p != last) {
      ++p;
      bool neg = false;
      if (*p == '+' || *p == '-') neg = *p++ == '-';
      // Clamped at 2^40 so that a long exponent cannot overflow `long`.
      for (; p != last; ++p) e = std::min(e * 10 + (*p - '0'), 1L << 40);
      if (neg) e = -e;
    }
    // "123e400" gives 2 + 400 > 0, which is out of range; "0.00012e-330" gives -4 - 330, which
    // reads as a signed zero.
    if (lead + e > 0) return error(msg::number_out_of_range);
    out.f = positive ? 0.0 : -0.0;
    return true;
  }
  out.f = v;
  return true;
}

// Called with the cursor after any '-', which the caller has consumed.
bool Reader::skip_number() {
  // After an optional '-': the same syntax as `number`, without a value.
  if (i_ >= n_) return error(msg::invalid_number);
  unsigned char c = s_[i_++];
  if (c == '0') {
    if (i_ < n_ && is_digit(s_[i_])) return peek_error(msg::invalid_number);
  } else if (c >= '1' && c <= '9') {
    while (i_ < n_ && is_digit(s_[i_])) ++i_;
  } else {
    return error(msg::invalid_number);
  }
  if (peek() == '.') {
    eat();
    std::size_t digits = 0;
    while (i_ < n_ && is_digit(s_[i_])) { ++i_; ++digits; }
    if (digits == 0) return peek_error(msg::invalid_number);
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    if (i_ >= n_) return error(msg::invalid_number);
    if (!is_digit(s_[i_++])) return error(msg::invalid_number);
    while (i_ < n_ && is_digit(s_[i_])) ++i_;
  }
  return true;
}

// ---- containers ------------------------------------------------------------------

int Reader::next_key(bool& first) {
  int c = skip_ws();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    eat();
    c = skip_ws();
  } else if (c >= 0) {
    // The comma expression records the failure and then yields -1.
    if (!first) return peek_error(msg::expected_object_comma), -1;
    first = false;
  } else {
    return peek_error(msg::eof_object), -1;
  }
  if (c == '"') {
    eat();
    return 1;
  }
  if (c == '}') return peek_error(msg::trailing_comma), -1;
  if (c >= 0) return peek_error(msg::key_must_be_string), -1;
  return peek_error(msg::eof_value), -1;
}

// Returns 1 when an element starts at the cursor (not consumed), 0 at ']' (not consumed), and -1
// after recording a failure. A comma before the first element fails as expected_list_comma.
int Reader::next_element(bool& first) {
  int c = skip_ws();
  if (c < 0) return peek_error(msg::eof_list), -1;
  if (c == ']') return 0;
  if (c == ',' && !first) {
    eat();
    c = skip_ws();
    if (c == ']') return peek_error(msg::trailing_comma), -1;
    if (c < 0) return peek_error(msg::eof_value), -1;
    return 1;
  }
  if (first) {
    first = false;
    return 1;
  }
  return peek_error(msg::expected_list_comma), -1;
}

bool Reader::colon() {
  int c = skip_ws();
  if (c == ':') {
    eat();
    return true;
  }
  return peek_error(c >= 0 ? msg::expected_colon : msg::eof_object);
}

// A ',' where '}' was due is reported as a trailing comma.
bool Reader::end_object() {
  int c = skip_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return peek_error(msg::trailing_comma);
  return peek_error(c >= 0 ? msg::trailing_characters : msg::eof_object);
}

bool Reader::end_array() {
  int c = skip_ws();
  if (c == ']') {
    eat();
    return true;
  }
  // The comma is consumed to look past it: a ']' after it makes a trailing comma, and anything
  // else means more elements.
  if (c == ',') {
    eat();
    return peek_error(skip_ws() == ']' ? msg::trailing_comma : msg::trailing_characters);
  }
  return peek_error(c >= 0 ? msg::trailing_characters : msg::eof_list);
}

// Never fails and records nothing: it consumes a '}' if one comes next and otherwise leaves the
// cursor where it is.
void Reader::settle_object() noexcept {
  if (skip_ws() == '}') eat();
}

// Also steps past a comma and the whitespace after it.
void Reader::settle_array() noexcept {
  int c = skip_ws();
  if (c == ']') {
    eat();
  } else if (c == ',') {
    eat();
    skip_ws();
  }
}

bool Reader::end_document() {
  // Only whitespace may follow the document.
  if (skip_ws() >= 0) return peek_error(msg::trailing_characters);
  return true;
}

// Skips every remaining member and returns true at '}', which it leaves for end_object.
bool Reader::skip_members() {
  bool first = true;
  for (;;) {
    int k = next_key(first);
    if (k <= 0) return k == 0;
    std::string_view key;
    if (!string_view(key) || !colon() || !skip_value()) return false;
  }
}

// Each byte of `open` is '[' or '{' for one open container. Every push follows enter() and every
// pop is paired with leave().
bool Reader::skip_value() {
  // Iterative, with the open brackets on a stack of their own; each still
  // counts against the nesting limit.
  std::string open;
  for (;;) {
    int c = skip_ws();
    bool opened = false;
    switch (c) {
      case -1:
        return peek_error(msg::eof_value);
      case 'n':
        eat();
        if (!literal("ull")) return false;
        break;
      case 't':
        eat();
        if (!literal("rue")) return false;
        break;
      case 'f':
        eat();
        if (!literal("alse")) return false;
        break;
      case '-': {
        const std::size_t start = i_;
        eat();
        // A failure after '-' is checked again for "-Infinity" from the '-' on, so that the
        // message can name the token.
        if (!skip_number()) return non_finite_at(start, {}, false);
        break;
      }
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if (!skip_number()) return false;
        break;
      case '"':
        eat();
        if (!skip_string()) return false;
        break;
      case '[':
      case '{':
        if (!enter()) return false;
        eat();
        open += static_cast<char>(c);
        opened = true;
        break;
      default:
        // A bare NaN or Infinity where a value belongs gets its own message.
        if (non_finite_ahead() != 0) return non_finite({}, false);
        return peek_error(msg::expected_value);
    }
    if (open.empty()) return true;
    // Right after an opening bracket no comma is allowed: "[,1]" falls through to the next round
    // and fails there as expected_value.
    bool accept_comma = !opened;
    for (;;) {
      char frame = open.back();
      c = skip_ws();
      if (c == ',' && accept_comma) {
        eat();
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        eat();
        leave();
        open.pop_back();
        if (open.empty()) return true;
        // Once a nested container closes, its parent expects a comma or its own closing bracket
        // next.
        accept_comma = true;
        continue;
      }
      if (c < 0) return peek_error(frame == '[' ? msg::eof_list : msg::eof_object);
      if (accept_comma) {
        return peek_error(frame == '[' ? msg::expected_list_comma : msg::expected_object_comma);
      }
      // Leaving with accept_comma false means the first element of a container that has just
      // opened.
      break;
    }
    // In an object, every member value is preceded by a key and a colon; "{"a":1}" reads the key
    // "a" and the colon here, then the value 1 in the next round.
    if (open.back() == '{') {
      c = skip_ws();
      if (c != '"') return peek_error(c >= 0 ? msg::key_must_be_string : msg::eof_object);
      eat();
      if (!skip_string()) return false;
      if (!colon()) return false;
    }
  }
}

}  // namespace hcm::utils::json
