/*
 * Parses a text signature such as "f(a, b=None)" into parameter names, default flags and interned
 * name objects, then uses that record to match each fast call's positional and keyword arguments
 * into one slot per parameter. Signature::parse runs once per bound callable. match_arguments runs
 * on every call and uses the interned names made there, comparing by identity first and by text
 * second. prefix_type_error rewrites a pending TypeError so its message names the argument whose
 * conversion failed.
 */
#include "zivizodo/binding/args.hpp"

#include "zivizodo/binding/errors.hpp"
#include "zivizodo/binding/ref.hpp"

namespace zivizodo::binding {
namespace {

// Only spaces and newlines are stripped; tabs and other whitespace stay part of a name.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

Signature Signature::parse(std::string_view text, std::string qualname) {
  Signature sig;
  sig.text = std::string(text);
  auto open = text.find('(');
  auto close = text.rfind(')');
  sig.qualname = qualname.empty() ? std::string(text.substr(0, open)) : std::move(qualname);
  std::string_view params = text.substr(open + 1, close - open - 1);
  bool seen_optional = false;
  // Each pass cuts one comma-separated piece off the front: "f(a, b=None)" gives "a" as required,
  // then "b" as optional with a None default. The markers "$self", "/" and "*" are dropped and get
  // no slot.
  while (!trim(params).empty()) {
    auto comma = params.find(',');
    std::string_view p = trim(params.substr(0, comma));
    params = comma == std::string_view::npos ? std::string_view{} : params.substr(comma + 1);
    if (p.starts_with('$') || p == "/" || p == "*") continue;
    auto eq = p.find('=');
    bool opt = eq != std::string_view::npos;
    sig.names.emplace_back(trim(p.substr(0, eq)));
    sig.optional.push_back(opt);
    sig.none_default.push_back(opt && trim(p.substr(eq + 1)) == "None");
    seen_optional |= opt;
    // required counts only the parameters before the first one with a default; a parameter without
    // a default that comes later is still enforced through `optional`.
    if (!seen_optional) ++sig.required;
  }
  // Interning lets a keyword string that the interpreter has also interned match by pointer in
  // match_arguments.
  for (const auto& n : sig.names) {
    PyObject* s = PyUnicode_InternFromString(n.c_str());
    sig.interned.push_back(s);  // kept for the life of the process
  }
  return sig;
}

std::string Signature::docstring(std::string_view doc) const {
  std::string out = text;
  out += "\n--\n\n";
  out += doc;
  return out;
}

bool match_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, PyObject** out) {
  const size_t n = sig.names.size();
  // Surplus positional arguments fail before anything is stored; with no parameters at all the
  // message says "takes no arguments".
  if (static_cast<size_t>(nargs) > n) {
    if (n == 0)
      PyErr_Format(PyExc_TypeError, "%s() takes no arguments (%zd given)", sig.qualname.c_str(), nargs);
    else
      PyErr_Format(PyExc_TypeError, "%s() takes at most %zu positional argument%s (%zd given)",
                   sig.qualname.c_str(), n, n == 1 ? "" : "s", nargs);
    return false;
  }
  // Positional arguments fill the first nargs slots, and the rest start null so that omitted
  // parameters can be told apart later.
  for (size_t i = 0; i < n; ++i) out[i] = i < static_cast<size_t>(nargs) ? args[i] : nullptr;

  if (kwnames) {
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    // In the vectorcall layout, keyword values follow the positional ones, so the value for
    // kwnames[k] is args[nargs + k].
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      size_t found = n;
      for (size_t i = 0; i < n; ++i)
        if (sig.interned[i] == key) { found = i; break; }
      if (found == n) {
        // This is the fallback for keyword strings that are not the interned object.
        // PyUnicode_Compare also returns -1 for "less than", so -1 is an error only when an
        // exception is pending.
        for (size_t i = 0; i < n; ++i) {
          int eq = PyUnicode_Compare(sig.interned[i], key);
          if (eq == -1 && PyErr_Occurred()) return false;
          if (eq == 0) { found = i; break; }
        }
      }
      if (found == n) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.qualname.c_str(), key);
        return false;
      }
      // A keyword naming a slot already filled is a duplicate. For example, f(1, a=2) against
      // "f(a, b=None)" fails because found is 0 and nargs is 1.
      if (out[found] != nullptr || found < static_cast<size_t>(nargs)) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.qualname.c_str(),
                     sig.names[found].c_str());
        return false;
      }
      out[found] = args[nargs + k];
    }
  }
  // None is turned into null only after the required check, so a None passed for a required
  // parameter is kept and reaches its converter.
  for (size_t i = 0; i < n; ++i) {
    if (out[i] == nullptr && !sig.optional[i]) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", sig.qualname.c_str(),
                   sig.names[i].c_str(), i + 1);
      return false;
    }
    if (out[i] == Py_None && sig.none_default[i]) out[i] = nullptr;
  }
  return true;
}

void prefix_type_error(std::string_view argument_name) {
  // Only TypeErrors are rewritten; any other exception passes through untouched. The pending error
  // is fetched and normalized so its value can be turned into text.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  Ref t = Ref::steal(type), v = Ref::steal(value), tb = Ref::steal(trace);
  Ref text = Ref::steal(v ? PyObject_Str(v.get()) : nullptr);
  // If the old message cannot be turned into text, that new error is cleared and an empty message
  // is used instead.
  if (!text) {
    PyErr_Clear();
    text = Ref::steal(PyUnicode_FromString(""));
  }
  // The name is copied into a std::string because %s needs a null-terminated string, which a view
  // may not be.
  std::string name(argument_name);
  PyErr_Format(PyExc_TypeError, "argument '%s': %U", name.c_str(), text.get());
}

}  // namespace zivizodo::binding
