#pragma once
// The registration steps of the chapter binding modules, called by the
// module definition in its fixed order. Each adds its items (appending each
// name to __all__, then setting the attribute) and stops at its first
// failure: false with the Python error set. (`register` is a C++ keyword,
// hence `register_items`.)
#include "zivizodo/binding/python.hpp"

namespace zivizodo {

namespace freeway_facilities {
bool add_freeway_facility(PyObject* module);
bool add_managed_lane_facility(PyObject* module);
bool add_planning_facility(PyObject* module);
}  // namespace freeway_facilities

namespace freeway_reliability {
bool add_freeway_reliability(PyObject* module);
// planning_reliability, shoulder_lane_caf, shoulder_lane_default_capacity_veh_h_ln,
// ramp_metered_merge_caf, alinea_metering_rate
bool add_functions(PyObject* module);
}  // namespace freeway_reliability

namespace basicfreeways {
bool add_basic_freeways(PyObject* module);
bool add_managed_lanes(PyObject* module);
}  // namespace basicfreeways

namespace weaving {
bool add_weaving_segment(PyObject* module);
// cross_weave_gp_capacity, service_flow_rate_ideal, service_volumes
bool add_functions(PyObject* module);
}  // namespace weaving

namespace merge_diverge { bool register_items(PyObject* module); }
namespace twolanehighways { bool register_items(PyObject* module); }
namespace urban_facilities { bool register_items(PyObject* module); }
namespace urban_reliability { bool register_items(PyObject* module); }
namespace urban_segments { bool register_items(PyObject* module); }
namespace signalized { bool register_items(PyObject* module); }
namespace twsc { bool register_items(PyObject* module); }
namespace awsc { bool register_items(PyObject* module); }
namespace roundabouts { bool register_items(PyObject* module); }
namespace ramp_terminals { bool register_items(PyObject* module); }
namespace offstreet_pedbike { bool register_items(PyObject* module); }
namespace support { bool register_items(PyObject* module); }

}  // namespace zivizodo
