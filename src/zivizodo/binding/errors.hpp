#pragma once
// Errors of the binding layer: a Python exception kind with its message, as a
// value, so binding functions can return them the way the core returns its
// failure messages.
#include <expected>
#include <string>
#include <string_view>

#include "zivizodo/binding/python.hpp"

namespace zivizodo::binding {

enum class Exc { Value, Type, Index, Overflow, Runtime, Attribute, Memory, Import };

struct PyError {
  Exc kind;
  std::string message;
};

template <class T>
using PyResult = std::expected<T, PyError>;

inline std::unexpected<PyError> raise(Exc kind, std::string message) {
  return std::unexpected<PyError>(PyError{kind, std::move(message)});
}

inline PyObject* exception_type(Exc kind) {
  switch (kind) {
    case Exc::Value: return PyExc_ValueError;
    case Exc::Type: return PyExc_TypeError;
    case Exc::Index: return PyExc_IndexError;
    case Exc::Overflow: return PyExc_OverflowError;
    case Exc::Runtime: return PyExc_RuntimeError;
    case Exc::Attribute: return PyExc_AttributeError;
    case Exc::Memory: return PyExc_MemoryError;
    case Exc::Import: return PyExc_ImportError;
  }
  return PyExc_RuntimeError;
}

// Sets the Python error; returns null for `return set_error(...)`.
inline PyObject* set_error(Exc kind, std::string_view message) {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text) {
    PyErr_SetObject(exception_type(kind), text);
    Py_DECREF(text);
  }
  return nullptr;
}
inline PyObject* set_error(const PyError& e) { return set_error(e.kind, e.message); }

// Turns a pending TypeError into "argument 'name': <message>"; any other
// pending error stays as it is.
void prefix_type_error(std::string_view argument_name);

inline constexpr std::string_view kOverflowMessage = "out of range integral type conversion attempted";

}  // namespace zivizodo::binding
