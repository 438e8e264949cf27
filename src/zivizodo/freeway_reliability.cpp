#include "zivizodo/chapters.hpp"

namespace zivizodo::freeway_reliability {

bool add_freeway_reliability(PyObject*) { return true; }
bool add_functions(PyObject*) { return true; }

}  // namespace zivizodo::freeway_reliability
