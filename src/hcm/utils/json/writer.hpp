#pragma once
// The JSON writer: appends one document to a string, compact ({"a":1.0})
// or two-space indented (every member and element on its own line,
// "key": value, empty containers as [] and {}, no final line break).
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "hcm/utils/text.hpp"

namespace hcm::utils::json {

class Writer {
 public:
  Writer(std::string& out, bool pretty) noexcept : out_(out), pretty_(pretty) {}

  void null() { out_ += "null"; }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  // Shortest round-trip text; null when not finite.
  void number(double x) { text::append_json_number(out_, x); }
  template <class I>
  void integer(I x) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    out_.append(buf, r.ptr);
  }
  // A JSON string: \" \\ \b \f \n \r \t escaped, other control characters
  // as \u00xx, everything else as is.
  void string(std::string_view s);

  // Containers: `first` is true for the first member or element; `empty`
  // tells the closing call whether any was written.
  void begin_object() { open('{'); }
  void key(std::string_view k, bool first) {
    separate(first);
    string(k);
    if (pretty_) {
      out_ += ": ";
    } else {
      out_ += ':';
    }
  }
  void end_object(bool empty) { close('}', empty); }
  void begin_array() { open('['); }
  void element(bool first) { separate(first); }
  void end_array(bool empty) { close(']', empty); }

  bool pretty() const noexcept { return pretty_; }
  std::string& out() noexcept { return out_; }

 private:
  void open(char c) {
    ++indent_;
    out_ += c;
  }
  void close(char c, bool empty) {
    --indent_;
    if (pretty_ && !empty) newline();
    out_ += c;
  }
  void separate(bool first) {
    if (!first) out_ += ',';
    if (pretty_) newline();
  }
  void newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(indent_) * 2, ' ');
  }

  std::string& out_;
  bool pretty_;
  int indent_ = 0;
};

}  // namespace hcm::utils::json
