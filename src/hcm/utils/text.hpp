#pragma once
// Text forms of numbers and strings for messages and reprs. Every message
// builds its numbers with these, never with printf defaults or iostreams.
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

namespace hcm::utils::text {

// Shortest text that reads back to the same value, never in exponent form,
// no fraction when integral: 30, 0.25, -10, NaN, inf, -inf.
std::string display(double x);

// At least one fractional digit; exponent form below 1e-4 and from 1e16 up
// (in magnitude): 30.0, 0.25, 1e-5, 1.5e16, NaN, inf.
std::string debug(double x);

// Exactly `decimals` digits after the point: fixed(2.0, 2) == "2.00".
std::string fixed(double x, int decimals);

// Shortest round-trip text for JSON: plain with at least one fractional digit
// from 1e-5 to below 1e16, exponent form outside (1e16, 1.5e-7); "null" for
// NaN and infinities. Appends to `out`.
void append_json_number(std::string& out, double x);

// Double-quoted, with \" \\ \t \n \r escaped and other control characters
// as \u{hex}.
std::string debug(std::string_view s);

// A single character (a plain level-of-service letter) in single quotes:
// 'C'; \' \\ \t \n \r escaped, other control characters as \u{hex}.
std::string debug(char c);
std::string debug(char32_t c);

inline std::string display(std::integral auto x) { return std::to_string(x); }
inline std::string debug(std::integral auto x) { return std::to_string(x); }
inline std::string display(bool b) { return b ? "true" : "false"; }
inline std::string debug(bool b) { return b ? "true" : "false"; }

// Some(...) or None, the value inside in its debug form.
template <class T>
std::string debug(const std::optional<T>& v) {
  if (!v) return "None";
  return "Some(" + debug(*v) + ")";
}

}  // namespace hcm::utils::text
