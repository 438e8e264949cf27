#include "zivizodo/chapters.hpp"

namespace zivizodo::basicfreeways {

bool add_basic_freeways(PyObject*) { return true; }
bool add_managed_lanes(PyObject*) { return true; }

}  // namespace zivizodo::basicfreeways
