#pragma once
// The JSON reader: one forward pass over the text, no intermediate tree.
// Codecs (json.hpp) read values straight into records through the token
// functions below. Every function that can fail returns false and leaves
// the message in the reader; the first failure ends the reading.
//
// Positions: lines are 1-based; a column counts the bytes before the
// position on its line, so an error about a byte already consumed is
// reported at the count of consumed bytes ("error", column 0 when nothing
// of the line was read) and an error about the byte ahead at that byte's
// 1-based column ("peek_error"). Errors about a value's meaning rather than
// its syntax (wrong type, missing field, ...) are raised without a position
// ("data_error"); the nearest container or scalar reader fills it in
// (fix_position) once it has settled on its closing bracket, so that they
// point just past the value they concern.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hcm::utils::json {

// Messages of the reader's own syntax errors.
namespace msg {
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace msg

// A JSON number as read: an integer that fits 64 bits keeps its exact value.
struct Number {
  enum Kind : unsigned char { Unsigned, Signed, Float } kind = Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

class Reader {
 public:
  // Nested arrays and objects allowed: 128 levels read, opening the 129th fails.
  static constexpr int kDepthLimit = 128;

  explicit Reader(std::string_view text) noexcept
      : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {}

  // ---- state --------------------------------------------------------------
  bool failed() const noexcept { return failed_; }
  // The message with " at line L column C" appended.
  std::string message() const;
  std::size_t offset() const noexcept { return i_; }
  // Back to an earlier offset (a value read twice: first to find a tag).
  void rewind(std::size_t offset) noexcept { i_ = offset; }

  // ---- failures (each returns false) ----------------------------------------
  bool error(std::string_view m);       // at the consumed position
  bool peek_error(std::string_view m);  // at the byte ahead
  bool data_error(std::string m);       // position filled in later
  void fix_position() noexcept;         // a pending position becomes the consumed one

  // "invalid type: <what stands ahead>, expected <expected>": reads the
  // value ahead far enough to name it. An unexpected byte is "expected value".
  bool invalid_type(std::string_view expected);
  // "invalid type: <unexpected>, expected <expected>", position pending.
  bool invalid_type(std::string_view unexpected, std::string_view expected);
  bool invalid_value(std::string_view unexpected, std::string_view expected);
  bool invalid_length(std::size_t n, std::string_view expected);
  bool unknown_variant(std::string_view text, const std::string_view* names, std::size_t count);
  // A non-finite number ahead ("NaN", "Infinity", "-Infinity", as some
  // writers put them into JSON): non_finite_ahead gives the length of such a
  // token (0: none, nothing consumed), non_finite fails naming the field at
  // this position and what it takes instead ("expected f64 or null").
  std::size_t non_finite_ahead() const noexcept;
  bool non_finite(std::string_view expected, bool null_ok);
  // After a failed read of the value at `start`: where that value is such a
  // token, its message (non_finite) replaces the reader's. Always false, so
  // that the check costs nothing on the way of a value that reads.
  bool non_finite_at(std::size_t start, std::string_view expected, bool null_ok);
  // The same after a failed `number`, at the number's start.
  bool non_finite_number(std::string_view expected, bool null_ok);

  // ---- bytes ------------------------------------------------------------------
  // Skips white space; returns the next byte, not consumed, or -1 at the end.
  int skip_ws() noexcept {
    while (i_ < n_) {
      unsigned char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++i_;
    }
    return -1;
  }
  int peek() const noexcept { return i_ < n_ ? s_[i_] : -1; }
  void eat() noexcept { ++i_; }

  // ---- nesting ---------------------------------------------------------------------
  // Called with '[' or '{' ahead, before consuming it.
  bool enter() {
    if (++depth_ > kDepthLimit) return peek_error(msg::recursion_limit);
    return true;
  }
  void leave() noexcept { --depth_; }

  // ---- tokens -------------------------------------------------------------------
  // The rest of a literal after its first byte has been consumed ("ull").
  bool literal(std::string_view rest);
  // A string after its opening quote: decoded into `out` (cleared first).
  bool string(std::string& out);
  // A string after its opening quote, as a view into the text when it holds
  // no escape, otherwise into scratch space valid until the next call.
  bool string_view(std::string_view& out);
  // A number whose first byte ('-' or a digit) is ahead.
  bool number(Number& out);
  // Skips one well-formed value of any kind (for keys that name no field).
  bool skip_value();
  // Skips the members of an object after its '{', up to the '}' (not consumed).
  bool skip_members();

  // Objects and arrays, after the opening bracket has been consumed.
  // next_key: 1 when a key's opening quote is ahead, 0 at '}' (not consumed).
  // next_element: 1 when an element is ahead, 0 at ']' (not consumed).
  // Both return -1 on failure and take `first` true for the first call.
  int next_key(bool& first);
  int next_element(bool& first);
  bool colon();
  // After the last member or element: the closing bracket, or the error.
  bool end_object();
  bool end_array();
  // The same steps after a failure inside the container, with no error of
  // their own, so that a pending position lands where it is due.
  void settle_object() noexcept;
  void settle_array() noexcept;
  // After the document: only white space may follow.
  bool end_document();

  // Set while a result float is read: null reads as NaN.
  bool null_as_nan = false;
  // Set once a result float has been read from null.
  bool null_result_read = false;

 private:
  bool parse_integer(bool positive, Number& out, bool& convert);
  bool number_tail(bool positive, bool nonzero, Number& out, bool& convert);
  bool finish_float(bool positive, std::size_t start, Number& out);
  bool hex4(unsigned& out);
  bool escape(std::string& out);
  bool skip_string();
  bool skip_number();
  bool fail(std::string_view m, std::size_t index);
  std::string path_at(std::size_t offset) const;

  const unsigned char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
  int depth_ = 0;

  bool failed_ = false;
  bool pending_ = false;
  std::size_t err_index_ = 0;
  std::size_t number_start_ = 0;  // where the last failed `number` began
  std::string err_;
  std::string scratch_;
};

// The text of a number as an "invalid type" error names it:
// integer `5`, floating point `1.5`.
std::string describe(const Number& n);

}  // namespace hcm::utils::json
