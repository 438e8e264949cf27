#pragma once
// Failures are values: a procedure returns either its value or the message
// that reaches the caller unchanged.
#include <expected>
#include <string>

namespace hcm {

template <class T>
using Result = std::expected<T, std::string>;

using Failure = std::unexpected<std::string>;

// Shorthand for `return fail("message");`
inline Failure fail(std::string message) { return Failure(std::move(message)); }

}  // namespace hcm
