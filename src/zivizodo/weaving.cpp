#include "zivizodo/chapters.hpp"

namespace zivizodo::weaving {

bool add_weaving_segment(PyObject*) { return true; }
bool add_functions(PyObject*) { return true; }

}  // namespace zivizodo::weaving
