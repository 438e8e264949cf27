#include "zivizodo/chapters.hpp"

namespace zivizodo::freeway_facilities {

// The facility classes are added here as they are built.
bool add_freeway_facility(PyObject*) { return true; }
bool add_managed_lane_facility(PyObject*) { return true; }
bool add_planning_facility(PyObject*) { return true; }

}  // namespace zivizodo::freeway_facilities
