#pragma once
// Adding items to the module: every class, function and attribute name is
// appended to __all__, then set as a module attribute.
#include "zivizodo/binding/class.hpp"
#include "zivizodo/binding/function.hpp"

namespace zivizodo::binding {

// Takes a new reference to `value` (null: the error already set is kept and
// false returned). Returns false with an error set on failure.
bool add_object(PyObject* module, const char* name, PyObject* value);

bool add_function(PyObject* module, const FunctionDef& f);

template <class Rec>
bool add_class(PyObject* module, Class<Rec>& cls) {
  return add_object(module, cls.name(), cls.build());
}

}  // namespace zivizodo::binding
