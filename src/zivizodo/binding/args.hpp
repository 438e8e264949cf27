#pragma once
// Argument matching for the fast-call convention: positions and keywords are
// matched against the names of the text signature; missing, surplus, unknown
// and duplicated arguments are TypeErrors naming the function.
#include <string>
#include <string_view>
#include <vector>

#include "zivizodo/binding/python.hpp"

namespace zivizodo::binding {

struct Signature {
  std::string qualname;                // "f" or "Class.method", for messages
  std::string text;                    // "f(a, b=None)", as shown by the interpreter
  std::vector<std::string> names;      // parameter names, in order
  std::vector<bool> optional;          // has a default (None or a literal)
  std::vector<bool> none_default;      // the default is None: a None argument counts as omitted
  std::vector<PyObject*> interned;     // interned names, for fast keyword matching
  size_t required = 0;                 // number of leading required parameters

  // "f(a, b=None)"; `qualname` defaults to the name before the parenthesis.
  // A leading "$self" or "$type" parameter is skipped.
  static Signature parse(std::string_view text, std::string qualname = {});

  // The docstring: the signature line, "--", an empty line, then `doc`.
  std::string docstring(std::string_view doc) const;
};

// Matches the call's arguments to the signature's parameters. `out` receives
// one borrowed object per parameter, or null where it was omitted (a
// parameter whose default is None counts as omitted when given None; one with
// a literal default keeps the None for its converter to refuse). Returns
// false with a TypeError set.
bool match_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, PyObject** out);

}  // namespace zivizodo::binding
