/*
 * Maps C++ values to JSON text and back by compile-time dispatch. read_value and write_value try,
 * in a fixed order, a custom hook, a described record, an enumeration or a variant, then scalars,
 * optionals and containers, recursing into fields and elements. Each reader peeks with skip_ws,
 * reports a typed error through the Reader and returns false, and containers pair enter with leave
 * and close with end_array/end_object or, after a failure, settle_array/settle_object. The
 * Reader's null_as_nan flag is set per field from the field's result flag and restored afterwards.
 * read() wraps one whole document, and write and write_pretty differ only in indentation.
 */
#pragma once
// JSON documents of records: one reader and one writer for every chapter,
// driven by the declarations of describe.hpp.
//
//   hcm::Result<WorkZone> wz = json::read<WorkZone>(text);   // message with line and column
//   std::string compact = json::write(wz.value());
//   std::string indented = json::write_pretty(wz.value());
//
// Values by C++ type:
//   double, float          any JSON number; null only in result fields (NaN)
//   u8..u64, i8..i64       JSON integers within the type's range
//   bool                   true or false
//   std::string            a string (escapes decoded, UTF-8 checked)
//   char, char32_t         a string of exactly one character
//   std::optional<T>       null is none
//   std::vector<T>         an array
//   std::array<T, N>       an array of exactly N elements
//   std::pair, std::tuple  an array of their elements
//   records                an object by keys, or an array in field order
//   enumerations           the name as a string, or {"Name":null}
//   variants               externally tagged ("Unit", {"Name":{...}}) or
//                          internally tagged ({"type":"name",...})
// A type may also bring its own form with the free functions
//   bool hcm_json_read(json::Reader&, T&);  void hcm_json_write(json::Writer&, const T&);
//   std::string hcm_json_expecting(json::tag<T>);   (optional: its name in messages)
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/json/reader.hpp"
#include "hcm/utils/json/writer.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::utils::json {

// ---- kinds of types -------------------------------------------------------------

template <class T>
concept Record = requires { hcm_json_fields(tag<T>{}); };
template <class T>
concept Enumeration = requires { hcm_json_enum(tag<T>{}); };
template <class T>
concept Variant = requires { hcm_json_variant(tag<T>{}); };
// Custom is tested first in expecting, read_value and write_value, so a type that brings both
// hooks uses them even if it also declares fields, an enumeration or a variant.
template <class T>
concept Custom = requires(Reader& r, Writer& w, T& t, const T& c) {
  { hcm_json_read(r, t) } -> std::same_as<bool>;
  hcm_json_write(w, c);
};

// Each info is a constexpr value made once per type from what hcm_json_fields, hcm_json_enum or
// hcm_json_variant return for tag<T>, and the routines below read its name, fields, entries or
// alternatives.
template <Record T>
inline constexpr auto record_info = hcm_json_fields(tag<T>{});
template <Enumeration T>
inline constexpr auto enum_info = hcm_json_enum(tag<T>{});
template <Variant T>
inline constexpr auto variant_info = hcm_json_variant(tag<T>{});

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_tuple : std::false_type {};
template <class... T>
struct is_tuple<std::tuple<T...>> : std::true_type {};
// A pair counts as a tuple, so both go through std::get and tuple_size in reading, writing and
// equality.
template <class A, class B>
struct is_tuple<std::pair<A, B>> : std::true_type {};

template <class T>
constexpr bool is_char = std::is_same_v<T, char> || std::is_same_v<T, char32_t>;
// bool, char and char32_t are excluded so they reach their own branches, while signed char and
// unsigned char are distinct from char and therefore count as integers.
template <class T>
constexpr bool is_integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !is_char<T>;

// Dependent on T, so the static_asserts below fire only when their branch is actually
// instantiated.
template <class>
constexpr bool always_false = false;

// A unit alternative: an empty type without declared fields.
template <class A>
constexpr bool is_unit = std::is_empty_v<A> && !Record<A>;

// The expectation of a record: "struct Name", "struct variant V::Name".
struct Expect {
  // kind carries its own trailing space ("struct "), since str() joins kind and name with nothing
  // between.
  std::string_view kind;
  std::string_view name;
  // Empty for plain records; the variant readers set it to the alternative's type name, giving for
  // example "struct variant Shape::Circle".
  std::string_view sub = {};
  std::string str() const {
    std::string s(kind);
    s += name;
    if (!sub.empty()) {
      s += "::";
      s += sub;
    }
    return s;
  }
  // "... with N elements" (one element: "with 1 element").
  std::string with(std::size_t n) const {
    return str() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  }
};

}  // namespace detail

// What a reader message calls the expected value of type T ("f64", "a sequence").
template <class T>
std::string expecting() {
  using detail::is_char;
  // The order of branches sets precedence: a Custom type is named by its hcm_json_expecting hook
  // if it has one, else just "a value", whatever else it declares.
  if constexpr (Custom<T>) {
    if constexpr (requires { hcm_json_expecting(tag<T>{}); }) {
      return std::string(hcm_json_expecting(tag<T>{}));
    } else {
      return "a value";
    }
  } else if constexpr (Record<T>) {
    return detail::Expect{"struct ", record_info<T>.name}.str();
  } else if constexpr (Enumeration<T>) {
    return "enum " + std::string(enum_info<T>.name);
  } else if constexpr (Variant<T>) {
    // An empty tag means external tagging and the name reads like an enumeration's, while a
    // non-empty tag gives for example "internally tagged enum Shape".
    return (variant_info<T>.tag.empty() ? "enum " : "internally tagged enum ") +
           std::string(variant_info<T>.name);
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean";
  } else if constexpr (is_char<T>) {
    return "a character";
  } else if constexpr (detail::is_integer<T>) {
    // The width comes from sizeof: a 4-byte signed type gives "i32", an 8-byte unsigned type
    // "u64".
    return (std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_floating_point_v<T>) {
    // Any floating type whose size is not 4 bytes, long double included, is named "f64".
    return sizeof(T) == 4 ? "f32" : "f64";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "a string";
  } else if constexpr (detail::is_optional<T>::value) {
    // An optional is named by its inner type, so a failed std::optional<u8> read reports "u8".
    return expecting<typename T::value_type>();
  } else if constexpr (detail::is_vector<T>::value) {
    return "a sequence";
  } else if constexpr (detail::is_array<T>::value) {
    constexpr std::size_t n = std::tuple_size_v<T>;
    // std::array<int, 3> gives "an array of length 3"; only the size-0 case has its own wording.
    return n == 0 ? std::string("an empty array") : "an array of length " + std::to_string(n);
  } else if constexpr (detail::is_tuple<T>::value) {
    return "a tuple of size " + std::to_string(std::tuple_size_v<T>);
  } else {
    static_assert(detail::always_false<T>, "no JSON form for this type");
  }
}

// Declared ahead so the detail routines for containers, records and variants can recurse into
// read_value and write_value before their definitions.
template <class T>
bool read_value(Reader& r, T& v);
template <class T>
void write_value(Writer& w, const T& v);

namespace detail {

// ---- scalars ---------------------------------------------------------------------

// A number of type T that failed to read: "-Infinity" is named as such.
// Out of line, so that the way of a number that reads stays short.
template <class T>
[[gnu::cold, gnu::noinline]] bool non_finite_number(Reader& r, bool null_ok) {
  return r.non_finite_number(expecting<T>(), null_ok);
}

template <class F>
bool read_float(Reader& r, F& v) {
  int c = r.skip_ws();
  // A leading '-' or digit commits to a number; if the Reader's parse fails, the failure is
  // reported against F, passing on whether null would have been accepted here.
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number n;
    if (!r.number(n)) [[unlikely]] return non_finite_number<F>(r, r.null_as_nan);
    switch (n.kind) {
      // Integers parsed as Unsigned or Signed are converted to F, so a large u64 can lose low
      // digits in a double or float.
      case Number::Unsigned: v = static_cast<F>(n.u); break;
      case Number::Signed: v = static_cast<F>(n.i); break;
      case Number::Float: v = static_cast<F>(n.f); break;
    }
    return true;
  }
  if (c < 0) return r.peek_error(msg::eof_value);
  // null is accepted only while null_as_nan is set, which read_field does for result fields;
  // null_result_read then lets read() tell its caller that some NaN came from null.
  if (c == 'n' && r.null_as_nan) {
    r.eat();
    if (!r.literal("ull")) return false;
    r.null_result_read = true;
    v = std::numeric_limits<F>::quiet_NaN();
    return true;
  }
  // With no number, null or end of input, a nonzero non_finite_ahead picks the non-finite message;
  // anything else is a plain type mismatch.
  if (r.non_finite_ahead() != 0) return r.non_finite(expecting<F>(), r.null_as_nan);
  return r.invalid_type(expecting<F>());
}

template <class I>
bool read_integer(Reader& r, I& v) {
  int c = r.skip_ws();
  if (c < 0) return r.peek_error(msg::eof_value);
  // Only '-' or a digit can start an integer, so true, strings and null fail as a type mismatch
  // before any number is parsed.
  if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(expecting<I>());
  Number n;
  if (!r.number(n)) [[unlikely]] return non_finite_number<I>(r, false);
  bool ok = false;
  if (n.kind == Number::Unsigned) {
    // The bound is compared in u64, so nothing narrows before the check: for u8, 255 is stored and
    // 300 fails because 300 > 255.
    if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      v = static_cast<I>(n.u);
      return true;
    }
    r.invalid_value("integer `" + std::to_string(n.u) + "`", expecting<I>());
  } else if (n.kind == Number::Signed) {
    if constexpr (std::is_signed_v<I>) {
      ok = n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min());
    }
    if (ok) {
      v = static_cast<I>(n.i);
      return true;
    }
    r.invalid_value("integer `" + std::to_string(n.i) + "`", expecting<I>());
  } else {
    // A Float kind such as 1.5 is a type error that names the number's description, not a range
    // error.
    r.invalid_type(describe(n), expecting<I>());
  }
  // Every error raised after the number was consumed is followed by fix_position before returning
  // false, as in the container and record readers.
  r.fix_position();
  return false;
}

inline bool read_bool(Reader& r, bool& v) {
  int c = r.skip_ws();
  if (c < 0) return r.peek_error(msg::eof_value);
  // The first letter decides the value, and v is set before the rest of the literal is checked, so
  // a failed "trux" still leaves v true.
  if (c == 't') {
    r.eat();
    v = true;
    return r.literal("rue");
  }
  if (c == 'f') {
    r.eat();
    v = false;
    return r.literal("alse");
  }
  return r.invalid_type("a boolean");
}

inline bool read_string(Reader& r, std::string& v) {
  int c = r.skip_ws();
  if (c < 0) return r.peek_error(msg::eof_value);
  if (c != '"') return r.invalid_type("a string");
  r.eat();
  return r.string(v);
}

// One character; a char holds U+0000..U+00FF, a char32_t any code point.
bool read_char32(Reader& r, char32_t& v, char32_t max);
void write_char32(Writer& w, char32_t c);

// ---- containers ------------------------------------------------------------------

// An array read element by element: `each(index)` reads one element and
// returns false on failure. `count` limits fixed-size arrays: fewer
// elements give the invalid-length error with `expect`.
template <class Each>
bool read_array(Reader& r, std::string_view expect, std::size_t count, Each&& each) {
  int c = r.skip_ws();
  if (c < 0) return r.peek_error(msg::eof_value);
  if (c != '[') return r.invalid_type(expect);
  if (!r.enter()) return false;
  r.eat();
  bool first = true, ok = true;
  // At most count elements are read. A ']' before count reports invalid_length with the index
  // reached, so [1,2] for std::array<int, 3> reports length 2 against "an array of length 3".
  // Anything after the count-th element is left for end_array to handle.
  for (std::size_t i = 0; i < count; ++i) {
    int k = r.next_element(first);
    // A negative k means the Reader already reported an error, and zero means the array closed
    // early.
    if (k <= 0) {
      if (k == 0) r.invalid_length(i, expect);
      ok = false;
      break;
    }
    if (!each(i)) {
      ok = false;
      break;
    }
  }
  // leave pairs with the successful enter on both paths; after a failure settle_array takes the
  // place of end_array.
  r.leave();
  if (ok) {
    ok = r.end_array();
  } else {
    r.settle_array();
  }
  if (!ok) r.fix_position();
  return ok;
}

template <class T, class A>
bool read_vector(Reader& r, std::vector<T, A>& v) {
  int c = r.skip_ws();
  if (c < 0) return r.peek_error(msg::eof_value);
  if (c != '[') return r.invalid_type("a sequence");
  if (!r.enter()) return false;
  r.eat();
  // The vector is cleared only after '[' is seen, so a type error keeps the old contents, while a
  // failing element leaves the elements read so far plus a default-constructed one.
  v.clear();
  bool first = true, ok = true;
  for (;;) {
    int k = r.next_element(first);
    if (k <= 0) {
      // A zero from next_element is the closing ']', the only way to leave the loop successfully.
      ok = k == 0;
      break;
    }
    // vector<bool> gives no bool& for emplace_back to return, so each bool is read into a local
    // and pushed.
    if constexpr (std::is_same_v<T, bool>) {
      bool b = false;
      if (!read_bool(r, b)) {
        ok = false;
        break;
      }
      v.push_back(b);
    } else {
      if (!read_value(r, v.emplace_back())) {
        ok = false;
        break;
      }
    }
  }
  r.leave();
  if (ok) {
    ok = r.end_array();
  } else {
    r.settle_array();
  }
  if (!ok) r.fix_position();
  return ok;
}

template <class T>
bool read_optional(Reader& r, std::optional<T>& v) {
  // null always means none here, for any inner type; emplace() runs before the inner read, so a
  // failed read leaves the optional engaged with whatever was read.
  if (r.skip_ws() == 'n') {
    r.eat();
    v.reset();
    return r.literal("ull");
  }
  const std::size_t start = r.offset();
  // If the inner read fails, non_finite_at gets the offset where the value began and the inner
  // type's name, with true marking that null is accepted here, and its result becomes the return
  // value.
  return read_value(r, v.emplace()) || r.non_finite_at(start, expecting<T>(), true);
}

// ---- records ---------------------------------------------------------------------

template <class T, class F>
bool read_field(Reader& r, T& v, const F& f) {
  auto& m = v.*(f.member);
  // null_as_nan is saved and set from the field's result flag, then restored, so the permission
  // does not spill into sibling fields; values nested inside this field, such as elements of a
  // vector<double>, inherit it.
  const bool saved = r.null_as_nan;
  r.null_as_nan = f.result;
  bool ok;
  // A field with a codec type reads through its static read; codec is void for plain fields.
  if constexpr (!std::is_void_v<typename F::codec>) {
    ok = F::codec::read(r, m);
  } else {
    ok = read_value(r, m);
  }
  r.null_as_nan = saved;
  return ok;
}

template <class T, class F>
void write_field(Writer& w, const T& v, const F& f) {
  if constexpr (!std::is_void_v<typename F::codec>) {
    F::codec::write(w, v.*(f.member));
  } else {
    write_value(w, v.*(f.member));
  }
}

// A member whose key names field I: duplicate check, colon, value.
template <class T, std::size_t I, std::size_t N>
bool read_member(Reader& r, T& v, std::array<bool, N>& seen) {
  constexpr const auto& f = std::get<I>(record_info<T>.fields);
  // Each key may appear once: a second occurrence fails on the field's seen flag before its colon
  // or value is read.
  if (seen[I]) return r.data_error("duplicate field `" + std::string(f.key) + "`");
  seen[I] = true;
  return r.colon() && read_field(r, v, f);
}

// The members of an object, after '{' and up to the '}' (not consumed).
template <class T>
bool read_record_members(Reader& r, T& v) {
  constexpr const auto& info = record_info<T>;
  constexpr std::size_t N = info.size;
  std::array<bool, N> seen{};
  bool first = true;
  for (;;) {
    int k = r.next_key(first);
    if (k < 0) return false;
    if (k == 0) break;
    std::string_view key;
    if (!r.string_view(key)) return false;
    int status = -1;  // -1: no such field
    // The fold compares key with each declared key in field order and stops at the first match, so
    // status becomes 1 or 0 from read_member; with no match it stays -1.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((std::get<I>(info.fields).key == key ? (status = read_member<T, I>(r, v, seen), true)
                                                  : false) ||
             ...);
    }(std::make_index_sequence<N>{});
    if (status == 0) return false;
    // Unknown keys are not errors: their value is parsed and skipped.
    if (status < 0 && !(r.colon() && r.skip_value())) return false;
  }
  // An optional field is never missing in an object: it reads as none.
  bool ok = true;
  // Required fields are checked in field order after the members, stopping at the first absent one
  // so the message names the earliest; fields not marked required may be absent and keep whatever
  // v already held.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(([&] {
       constexpr const auto& f = std::get<I>(info.fields);
       using M = typename std::remove_cvref_t<decltype(f)>::member_type;
       if (f.required && !is_optional<M>::value && !seen[I]) {
         ok = r.data_error("missing field `" + std::string(f.key) + "`");
       }
       return !ok;
     }() || ...));
  }(std::make_index_sequence<N>{});
  return ok;
}

// The elements of an array in field order, after '[' and up to the ']'.
template <class T>
bool read_record_elements(Reader& r, T& v, const Expect& expect, bool& first) {
  // Fields are taken from the array in declaration order, and first is shared with the caller so a
  // tagged variant can continue after its name element. Once ']' is seen, later fields keep their
  // values unless required. For example, ["a"] for a two-field record with both fields required
  // reports length 1 against "struct P with 2 elements".
  constexpr const auto& info = record_info<T>;
  bool ended = false, ok = true;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(([&] {
       constexpr const auto& f = std::get<I>(info.fields);
       if (!ended) {
         int k = r.next_element(first);
         if (k < 0) return !(ok = false);
         // ended stays set, so next_element is never called again after the ']'.
         ended = k == 0;
       }
       if (!ended) {
         ok = read_field(r, v, f);
       } else if (f.required) {
         ok = r.invalid_length(I, expect.with(info.size));
       }
       return !ok;
     }() || ...));
  }(std::make_index_sequence<info.size>{});
  return ok;
}

template <class T>
bool read_record(Reader& r, T& v, const Expect& expect) {
  int c = r.skip_ws();
  if (c < 0) return r.peek_error(msg::eof_value);
  bool ok;
  // An object is read by keys and an array by field order; both pair enter with leave and end with
  // end_object/end_array on success or the settle form on failure.
  if (c == '{') {
    if (!r.enter()) return false;
    r.eat();
    ok = read_record_members(r, v);
    r.leave();
    if (ok) {
      ok = r.end_object();
    } else {
      r.settle_object();
    }
  } else if (c == '[') {
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    ok = read_record_elements(r, v, expect, first);
    r.leave();
    if (ok) {
      ok = r.end_array();
    } else {
      r.settle_array();
    }
  } else {
    return r.invalid_type(expect.str());
  }
  if (!ok) r.fix_position();
  return ok;
}

// Whether the field is left out of the document: where its codec has
// omit(value) and that says so.
template <class T, class F>
bool omitted(const T& v, const F& f) {
  // If codec is void or has no omit, the requires-expression is simply false and every field is
  // written.
  if constexpr (requires { { F::codec::omit(v.*(f.member)) } -> std::same_as<bool>; }) {
    return F::codec::omit(v.*(f.member));
  } else {
    return false;
  }
}

template <class T>
void write_record_members(Writer& w, const T& v, bool first) {
  // first is captured by reference and cleared only after a field is actually written, so an
  // omitted leading field does not use up the first position.
  const auto member = [&](const auto& f) {
    if (omitted(v, f)) return;
    w.key(f.key, first);
    write_field(w, v, f);
    first = false;
  };
  std::apply([&](const auto&... f) { (member(f), ...); }, record_info<T>.fields);
}

template <class T>
void write_record(Writer& w, const T& v) {
  w.begin_object();
  write_record_members(w, v, true);
  // The empty flag comes from the declared field count.
  w.end_object(record_info<T>.size == 0);
}

// ---- enumerations and variants ---------------------------------------------------

template <class Names>
int find_name(const Names& names, std::string_view s) {
  for (std::size_t k = 0; k < names.size(); ++k) {
    // Linear search in declaration order; with duplicate names the first one wins.
    if (names[k] == s) return static_cast<int>(k);
  }
  return -1;
}

// The name of a variant given as a string (after its opening quote) or as
// the key of the one-member object form; -1 on failure.
template <class Names>
int read_variant_name(Reader& r, const Names& names) {
  std::string_view s;
  if (!r.string_view(s)) return -1;
  int k = find_name(names, s);
  if (k < 0) {
    // An unknown name reports the list of known names, and -1 is returned after fixing the
    // position.
    r.unknown_variant(s, names.data(), names.size());
    r.fix_position();
  }
  return k;
}

// The key of {"Name": ...}, after the '{'.
template <class Names>
int read_variant_key(Reader& r, const Names& names) {
  int c = r.skip_ws();
  if (c == '"') {
    r.eat();
    return read_variant_name(r, names);
  }
  // The comma expressions return -1 once peek_error has recorded the message; a '}' right after
  // '{' is an empty object with no name to read.
  if (c < 0) return r.peek_error(msg::eof_value), -1;
  if (c == '}') return r.peek_error(msg::expected_value), -1;
  return r.peek_error(msg::key_must_be_string), -1;
}

// The null of a unit value.
inline bool read_unit(Reader& r) {
  int c = r.skip_ws();
  if (c < 0) return r.peek_error(msg::eof_value);
  if (c != 'n') return r.invalid_type("unit");
  r.eat();
  return r.literal("ull");
}

// The '}' that closes the one-member object form.
inline bool close_variant_object(Reader& r) {
  int c = r.skip_ws();
  if (c == '}') {
    r.eat();
    return true;
  }
  return r.error(c < 0 ? msg::eof_object : msg::expected_value);
}

// Reads a value named by an externally tagged name: `as_string(k)` for
// "Name", `as_object(k)` for the payload of {"Name": payload}.
template <class Names, class AsString, class AsObject>
bool read_external(Reader& r, const Names& names, AsString&& as_string, AsObject&& as_object) {
  int c = r.skip_ws();
  if (c == '"') {
    r.eat();
    int k = read_variant_name(r, names);
    // as_string runs only for a known name.
    return k >= 0 && as_string(static_cast<std::size_t>(k));
  }
  if (c == '{') {
    if (!r.enter()) return false;
    r.eat();
    int k = read_variant_key(r, names);
    // Short-circuiting stops at the first failure of key, colon or payload; on success,
    // close_variant_object requires the single '}', so a second key fails.
    if (k < 0 || !r.colon() || !as_object(static_cast<std::size_t>(k))) return false;
    r.leave();
    return close_variant_object(r);
  }
  return r.peek_error(c < 0 ? msg::eof_value : msg::expected_value);
}

template <class E>
bool read_enum(Reader& r, E& v) {
  constexpr const auto& info = enum_info<E>;
  // static constexpr, so the array of entry names is built once at compile time for each
  // enumeration.
  static constexpr auto names = [] {
    std::array<std::string_view, info.entries.size()> n{};
    for (std::size_t k = 0; k < n.size(); ++k) n[k] = info.entries[k].name;
    return n;
  }();
  return read_external(
      r, names,
      [&](std::size_t k) {
        v = info.entries[k].value;
        return true;
      },
      [&](std::size_t k) {
        // The object form {"Name": payload} also requires the payload to be null.
        v = info.entries[k].value;
        return read_unit(r);
      });
}

template <class E>
std::string_view enum_name(E v) {
  // A value with no declared entry yields an empty view, and write_value writes that as a string.
  for (const auto& e : enum_info<E>.entries) {
    if (e.value == v) return e.name;
  }
  return {};
}

template <class V>
inline constexpr auto variant_names = [] {
  constexpr const auto& info = variant_info<V>;
  std::array<std::string_view, info.alts.size()> n{};
  for (std::size_t k = 0; k < n.size(); ++k) n[k] = info.alts[k].name;
  return n;
}();

// Calls f(std::integral_constant<size_t, I>) for the alternative index I == index.
template <class V, class F>
bool with_alternative(std::size_t index, F&& f) {
  // The fold expands over every index of V and calls f only for the one equal to index, so f is
  // instantiated for each alternative but runs once; an index outside the variant leaves ok false.
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool ok = false;
    (void)((I == index ? (ok = f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
    return ok;
  }(std::make_index_sequence<std::variant_size_v<V>>{});
}

template <class V>
bool read_external_variant(Reader& r, V& v) {
  constexpr const auto& info = variant_info<V>;
  return read_external(
      r, variant_names<V>,
      [&](std::size_t k) {
        // alt.index maps the declared name to the variant's position, so the declared order of
        // names need not follow the alternatives.
        const Alternative& alt = info.alts[k];
        return with_alternative<V>(alt.index, [&](auto I) {
          using A = std::variant_alternative_t<I, V>;
          // The plain-string form is valid only for a unit alternative; other alternatives are
          // still emplaced default-constructed before the type error names their kind.
          v.template emplace<I>();
          if constexpr (is_unit<A>) return true;
          return r.invalid_type("unit variant", alt.kind == AltKind::Newtype ? "newtype variant"
                                                                              : "struct variant");
        });
      },
      [&](std::size_t k) {
        const Alternative& alt = info.alts[k];
        return with_alternative<V>(alt.index, [&](auto I) {
          using A = std::variant_alternative_t<I, V>;
          A& a = v.template emplace<I>();
          if constexpr (is_unit<A>) {
            (void)a;
            return read_unit(r);
          } else if constexpr (!Record<A>) {
            return read_value(r, a);
          } else {
            // A record alternative declared Newtype is read as a whole value under the key; other
            // records go through read_record with a struct-variant expectation.
            if (alt.kind == AltKind::Newtype) return read_value(r, a);
            return read_record(r, a, Expect{"struct variant ", info.name, alt.type_name});
          }
        });
      });
}

template <class V>
bool read_tagged_variant(Reader& r, V& v);

template <class V>
void write_variant(Writer& w, const V& v) {
  constexpr const auto& info = variant_info<V>;
  const Alternative* alt = nullptr;
  for (const auto& a : info.alts) {
    // The last alternative whose index matches is the one used.
    if (a.index == v.index()) alt = &a;
  }
  if (alt == nullptr) {  // valueless after a failed assignment
    w.null();
    return;
  }
  std::visit(
      [&](const auto& a) {
        using A = std::remove_cvref_t<decltype(a)>;
        // A non-record, non-unit payload is always written as {"Name": value}, even when info.tag
        // is set.
        if constexpr (!Record<A> && !is_unit<A>) {
          // A newtype payload of a non-record type.
          w.begin_object();
          w.key(alt->name, true);
          write_value(w, a);
          w.end_object(false);
        } else if (!info.tag.empty()) {
          w.begin_object();
          w.key(info.tag, true);
          w.string(alt->name);
          if constexpr (Record<A>) write_record_members(w, a, false);
          w.end_object(false);
        } else if constexpr (is_unit<A>) {
          w.string(alt->name);
        } else {
          // Only a record under an external tag reaches here, written as {"Name": {...}}.
          w.begin_object();
          w.key(alt->name, true);
          write_value(w, a);
          w.end_object(false);
        }
      },
      v);
}

// ---- equality ----------------------------------------------------------------------

template <class T>
bool equal(const T& a, const T& b);

}  // namespace detail

// ---- the two entry points per direction ---------------------------------------------------

template <class T>
bool read_value(Reader& r, T& v) {
  if constexpr (Custom<T>) {
    return hcm_json_read(r, v);
  } else if constexpr (Record<T>) {
    return detail::read_record(r, v, detail::Expect{"struct ", record_info<T>.name});
  } else if constexpr (Enumeration<T>) {
    return detail::read_enum(r, v);
  } else if constexpr (Variant<T>) {
    if constexpr (variant_info<T>.tag.empty()) {
      return detail::read_external_variant(r, v);
    } else {
      return detail::read_tagged_variant(r, v);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    return detail::read_bool(r, v);
  } else if constexpr (std::is_same_v<T, char>) {
    // A char is read as a code point up to 0xFF and stored as that byte, so "é" (U+00E9) becomes
    // the single byte 0xE9, not its UTF-8 form.
    char32_t c = 0;
    if (!detail::read_char32(r, c, 0xFF)) return false;
    v = static_cast<char>(static_cast<unsigned char>(c));
    return true;
  } else if constexpr (std::is_same_v<T, char32_t>) {
    return detail::read_char32(r, v, 0x10FFFF);
  } else if constexpr (detail::is_integer<T>) {
    return detail::read_integer(r, v);
  } else if constexpr (std::is_floating_point_v<T>) {
    return detail::read_float(r, v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::read_string(r, v);
  } else if constexpr (detail::is_optional<T>::value) {
    return detail::read_optional(r, v);
  } else if constexpr (detail::is_vector<T>::value) {
    return detail::read_vector(r, v);
  } else if constexpr (detail::is_array<T>::value) {
    // Kept in a static so the expectation for T is formatted only on its first read.
    static const std::string expect = expecting<T>();
    return detail::read_array(r, expect, v.size(), [&](std::size_t i) { return read_value(r, v[i]); });
  } else if constexpr (detail::is_tuple<T>::value) {
    static const std::string expect = expecting<T>();
    return detail::read_array(r, expect, std::tuple_size_v<T>, [&](std::size_t i) {
      // Maps the runtime index i to the matching compile-time element through a fold, the same way
      // with_alternative does.
      return [&]<std::size_t... I>(std::index_sequence<I...>) {
        bool ok = false;
        (void)((I == i ? (ok = read_value(r, std::get<I>(v)), true) : false) || ...);
        return ok;
      }(std::make_index_sequence<std::tuple_size_v<T>>{});
    });
  } else {
    static_assert(detail::always_false<T>, "no JSON form for this type");
    return false;
  }
}

template <class T>
void write_value(Writer& w, const T& v) {
  if constexpr (Custom<T>) {
    hcm_json_write(w, v);
  } else if constexpr (Record<T>) {
    detail::write_record(w, v);
  } else if constexpr (Enumeration<T>) {
    w.string(detail::enum_name(v));
  } else if constexpr (Variant<T>) {
    detail::write_variant(w, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_same_v<T, char>) {
    // Widening through unsigned char makes bytes 0x80..0xFF become U+0080..U+00FF, the inverse of
    // the read branch.
    detail::write_char32(w, static_cast<unsigned char>(v));
  } else if constexpr (std::is_same_v<T, char32_t>) {
    detail::write_char32(w, v);
  } else if constexpr (detail::is_integer<T>) {
    w.integer(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    // float is widened to double because the Writer takes one number form.
    w.number(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (detail::is_optional<T>::value) {
    if (v) {
      write_value(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (detail::is_vector<T>::value || detail::is_array<T>::value) {
    w.begin_array();
    bool first = true;
    for (const auto& e : v) {
      w.element(first);
      // vector<bool> elements are proxies, so they go straight to boolean.
      if constexpr (std::is_same_v<T, std::vector<bool>>) {
        w.boolean(e);
      } else {
        write_value(w, e);
      }
      first = false;
    }
    // first is still true only if nothing was written, which tells end_array that the array is
    // empty.
    w.end_array(first);
  } else if constexpr (detail::is_tuple<T>::value) {
    w.begin_array();
    bool first = true;
    std::apply([&](const auto&... e) { ((w.element(first), write_value(w, e), first = false), ...); }, v);
    w.end_array(first);
  } else {
    static_assert(detail::always_false<T>, "no JSON form for this type");
  }
}

// Internally tagged: {"type":"name", members...} or ["name", members...];
// the tag may stand anywhere among the members of the object form.
template <class V>
bool detail::read_tagged_variant(Reader& r, V& v) {
  constexpr const auto& info = variant_info<V>;
  const auto& names = variant_names<V>;
  int c = r.skip_ws();
  if (c < 0) return r.peek_error(msg::eof_value);
  if (c != '{' && c != '[') return r.invalid_type(expecting<V>());
  if (!r.enter()) return false;
  r.eat();
  bool ok = true;
  int k = -1;
  // Requires the tag's value to be a string naming a known alternative, and stores its position
  // among the names in k.
  auto read_name = [&] {
    int d = r.skip_ws();
    if (d < 0) return r.peek_error(msg::eof_value);
    if (d != '"') return r.invalid_type("variant identifier");
    r.eat();
    k = read_variant_name(r, names);
    return k >= 0;
  };
  if (c == '{') {
    // Find the tag first, then read the members as the alternative's record.
    const std::size_t start = r.offset();
    bool first = true;
    for (;;) {
      int n = r.next_key(first);
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      std::string_view key;
      if (!r.string_view(key)) {
        ok = false;
        break;
      }
      if (key == info.tag) {
        // A second tag key is a duplicate even when it names the same alternative.
        if (k >= 0) {
          ok = r.data_error("duplicate field `" + std::string(info.tag) + "`");
          break;
        }
        if (!r.colon() || !read_name()) {
          ok = false;
          break;
        }
      } else if (!r.colon() || !r.skip_value()) {
        ok = false;
        break;
      }
    }
    // An object that ends without the tag key is reported as missing that field.
    if (ok && k < 0) ok = r.data_error("missing field `" + std::string(info.tag) + "`");
    if (ok) {
      // After rewinding, the record reader meets the tag key again and, unless a field shares its
      // name, skips it as an unknown key.
      r.rewind(start);
      const Alternative& alt = info.alts[static_cast<std::size_t>(k)];
      ok = with_alternative<V>(alt.index, [&](auto I) {
        using A = std::variant_alternative_t<I, V>;
        A& a = v.template emplace<I>();
        if constexpr (Record<A>) {
          return read_record_members(r, a);
        } else {
          (void)a;
          // A non-record alternative has no members to read, so the rest of the object is skipped.
          return r.skip_members();
        }
      });
    }
    r.leave();
    if (ok) {
      ok = r.end_object();
    } else {
      r.settle_object();
    }
  } else {
    bool first = true;
    // In the array form the first element must be the name, so an empty array is reported as
    // missing the tag.
    int n = r.next_element(first);
    if (n < 0) {
      ok = false;
    } else if (n == 0) {
      ok = r.data_error("missing field `" + std::string(info.tag) + "`");
    } else {
      ok = read_name();
    }
    if (ok) {
      const Alternative& alt = info.alts[static_cast<std::size_t>(k)];
      ok = with_alternative<V>(alt.index, [&](auto I) {
        using A = std::variant_alternative_t<I, V>;
        A& a = v.template emplace<I>();
        std::size_t used = 0;
        if constexpr (Record<A>) {
          // first is shared, so the field elements continue after the name element rather than
          // starting a new array.
          if (!read_record_elements(r, a, Expect{"struct variant ", info.name, alt.type_name}, first)) {
            return false;
          }
          used = record_info<A>.size;
        } else {
          (void)a;
        }
        // Values beyond the alternative's members.
        std::size_t extra = 0;
        // Trailing values are skipped and counted so the error gives the full length, not counting
        // the name: a two-field record in ["Name",1,2,3] reports 3 against "2 elements in
        // sequence".
        for (;;) {
          int m = r.next_element(first);
          if (m < 0) return false;
          if (m == 0) break;
          if (!r.skip_value()) return false;
          ++extra;
        }
        if (extra == 0) return true;
        return r.invalid_length(used + extra, std::to_string(used) +
                                                  (used == 1 ? " element in sequence" : " elements in sequence"));
      });
    }
    r.leave();
    if (ok) {
      ok = r.end_array();
    } else {
      r.settle_array();
    }
  }
  if (!ok) r.fix_position();
  return ok;
}

template <class T>
bool detail::equal(const T& a, const T& b) {
  if constexpr (Record<T>) {
    return std::apply([&](const auto&... f) { return (equal(a.*(f.member), b.*(f.member)) && ...); },
                      record_info<T>.fields);
  } else if constexpr (std::is_floating_point_v<T>) {
    // NaN equals NaN here, so a result read from null compares equal to an expected NaN.
    return a == b || (std::isnan(a) && std::isnan(b));
  } else if constexpr (is_optional<T>::value) {
    return a.has_value() == b.has_value() && (!a || equal(*a, *b));
  } else if constexpr (is_vector<T>::value || is_array<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if constexpr (std::is_same_v<T, std::vector<bool>>) {
        if (a[i] != b[i]) return false;
      } else if (!equal(a[i], b[i])) {
        return false;
      }
    }
    return true;
  } else if constexpr (is_tuple<T>::value) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (equal(std::get<I>(a), std::get<I>(b)) && ...);
    }(std::make_index_sequence<std::tuple_size_v<T>>{});
  } else if constexpr (Variant<T>) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) {
          using A = std::remove_cvref_t<decltype(x)>;
          // Unit alternatives carry no data, so matching indices are enough.
          if constexpr (is_unit<A>) {
            return true;
          } else {
            // The indices matched above, so b holds the same alternative as a.
            return equal(x, std::get<A>(b));
          }
        },
        a);
  } else {
    // Everything else, such as strings, integers, enumerations and custom types, uses operator==.
    return a == b;
  }
}

// ---- public API ----------------------------------------------------------------------------

// Reads a whole document: one value, then only white space. The failure
// message ends with " at line L column C". `null_result` tells whether some
// result float was read from null (as NaN): a reader that gives such nulls
// their meaning can pass over a document without one.
template <class T>
Result<T> read(std::string_view text, bool& null_result) {
  Reader r(text);
  // The value is default-constructed in place and then filled, and end_document then requires only
  // white space after it.
  Result<T> value{std::in_place};
  const bool ok = read_value(r, *value) && r.end_document();
  // null_result is set on both success and failure.
  null_result = r.null_result_read;
  if (!ok) {
    // fix_position is called before the message is taken, as on every failing read path.
    r.fix_position();
    return fail(r.message());
  }
  return value;
}

// The same, for a reader that does not ask.
template <class T>
Result<T> read(std::string_view text) {
  bool null_result = false;
  return read<T>(text, null_result);
}

namespace detail {
template <class T>
std::string write_text(const T& v, bool indented) {
  std::string out;
  // The Writer builds the text in out, which is returned once the single top-level value is
  // written.
  Writer w(out, indented);
  write_value(w, v);
  return out;
}
}  // namespace detail

// Compact: no white space anywhere.
template <class T>
std::string write(const T& v) {
  return detail::write_text(v, false);
}

// Two-space indented.
template <class T>
std::string write_pretty(const T& v) {
  return detail::write_text(v, true);
}

// Field-by-field equality for tests: floats compare equal when both NaN.
template <class T>
bool equal(const T& a, const T& b) {
  return detail::equal(a, b);
}

// The declared name of an enumeration value ("Urban").
template <Enumeration E>
std::string_view name(E v) {
  return detail::enum_name(v);
}

}  // namespace hcm::utils::json
