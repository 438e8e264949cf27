/*
 * Adds items to a module: the value is stolen into a Ref first so every early return releases it,
 * the name is appended to the module's __all__ list (created empty if absent), and only then set
 * as an attribute; each failure returns false with the Python error set.
 */
#include "zivizodo/binding/module.hpp"

namespace zivizodo::binding {

std::deque<std::string>& persistent_strings() {
  static auto* strings = new std::deque<std::string>();  // lives as long as the classes
  return *strings;
}

bool add_object(PyObject* module, const char* name, PyObject* value) {
  Ref owned = Ref::steal(value);
  if (!owned) return false;
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing __all__ is recovered from; any other lookup error propagates.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  if (!PyList_Check(all.get())) {
    PyErr_SetString(PyExc_TypeError, "`__all__` must be a list");
    return false;
  }
  Ref key = Ref::steal(PyUnicode_FromString(name));
  if (!key || PyList_Append(all.get(), key.get()) < 0) return false;
  return PyObject_SetAttr(module, key.get(), owned.get()) == 0;
}

bool add_function(PyObject* module, const FunctionDef& f) {
  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return false;
  return add_object(module, f.def->ml_name, PyCFunction_NewEx(f.def, nullptr, module_name.get()));
}

}  // namespace zivizodo::binding
