#include "zivizodo/chapters.hpp"

namespace zivizodo::twolanehighways {

// The chapter's classes and functions are added here as they are built.
bool register_items(PyObject*) { return true; }

}  // namespace zivizodo::twolanehighways
