#pragma once
// Option-text helpers: ASCII case mapping and Unicode white-space trimming.
#include <string>
#include <string_view>

namespace hcm::utils {

// Remove every Unicode White_Space character at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view s) noexcept;

// Appends the UTF-8 encoding of code point `cp`.
void append_utf8(std::string& out, char32_t cp);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

}  // namespace hcm::utils
