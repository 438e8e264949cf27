// The module entry point: builds the module once per process, in the fixed
// registration order, and refuses a second interpreter.
#include <atomic>
#include <cstdint>

#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo {
namespace {

// Exposed to Python as the module's __version__ string, set last in initialize.
constexpr const char* kVersion = "0.3.2";

// Installed as the module's __doc__ near the end of initialize. g_definition leaves its docstring
// slot null, so this text is the only module docstring Python sees.
constexpr const char* kModuleDoc =
    "Traffic analysis module implementing Highway Capacity Manual (HCM) 7th Edition methodologies.\n"
    "\n"
    "Provides capacity and level-of-service analysis following Highway Capacity Manual\n"
    "procedures, with one set of classes per HCM chapter.\n"
    "\n"
    "Main Classes:\n"
    "- SubSegment, Segment, TwoLaneHighways: HCM Chapter 15 (two-lane highways)\n"
    "- BasicFreeways, ManagedLanes: HCM Chapter 12 (basic freeway, multilane highway, and basic managed lane segments)\n"
    "- WeavingSegment: HCM Chapter 13 (freeway weaving segments)\n"
    "- RampSegment: HCM Chapter 14 (freeway merge and diverge segments)\n"
    "- FreewayFacility: HCM Chapter 10 (freeway facilities core methodology)\n"
    "- FreewayReliability: HCM Chapter 11 (freeway reliability analysis)\n"
    "- UrbanFacility: HCM Chapter 16 (urban street facilities)\n"
    "- UrbanReliability: HCM Chapter 17 (urban street reliability and ATDM)\n"
    "- UrbanSegment: HCM Chapter 18 (urban street segments)\n"
    "- SignalizedIntersection: HCM Chapter 19 (signalized intersections)\n"
    "- Twsc: HCM Chapter 20 (two-way STOP-controlled intersections)\n"
    "- Awsc: HCM Chapter 21 (all-way STOP-controlled intersections)\n"
    "- Roundabouts: HCM Chapter 22 (roundabouts)\n"
    "- Interchange: HCM Chapter 23 (interchange ramp terminals)\n"
    "- ExclusivePedestrianFacility, SharedUsePathPedestrian, OffStreetBicycleFacility: HCM Chapter 24 "
    "(off-street pedestrian and bicycle facilities)\n"
    "\n"
    "Constraint Functions:\n"
    "- get_constraints(): Get all parameter constraints as JSON\n"
    "- validate_input(): Validate input parameters against HCM/AASHTO constraints\n"
    "\n"
    "Example Usage:\n"
    ">>> from wendacor import Segment, TwoLaneHighways\n"
    ">>> seg = Segment(passing_type=1, length=2.5, grade=3.0, spl=55.0)\n"
    ">>> highway = TwoLaneHighways([seg])\n";

// The interpreter that first imported the module (-1: none yet).
std::atomic<std::int64_t> g_interpreter{-1};
// The module object, once an import has succeeded; kept for the process.
PyObject* g_module = nullptr;

// Fills a freshly created module with each chapter's classes and functions, then the docstring and
// version. The && chain short-circuits: at the first false step the later ones never run, and
// whatever was already added stays on a module that the caller then drops. The chain's order is
// the module's registration order.
bool initialize(PyObject* m) {
  // A false return has to come with a Python exception already set, because PyInit_wendacor then
  // returns null without raising one of its own.
  return freeway_facilities::add_freeway_facility(m) && freeway_facilities::add_managed_lane_facility(m) &&
         freeway_facilities::add_planning_facility(m) && freeway_reliability::add_freeway_reliability(m) &&
         freeway_reliability::add_functions(m) && basicfreeways::add_basic_freeways(m) &&
         basicfreeways::add_managed_lanes(m) && weaving::add_weaving_segment(m) && weaving::add_functions(m) &&
         merge_diverge::register_items(m) && twolanehighways::register_items(m) &&
         urban_facilities::register_items(m) && urban_reliability::register_items(m) &&
         urban_segments::register_items(m) && signalized::register_items(m) && twsc::register_items(m) &&
         awsc::register_items(m) && roundabouts::register_items(m) && ramp_terminals::register_items(m) &&
         offstreet_pedbike::register_items(m) && support::register_items(m) &&
         binding::add_object(m, "__doc__", PyUnicode_FromString(kModuleDoc)) &&
         binding::add_object(m, "__version__", PyUnicode_FromString(kVersion));
}

// m_size 0 (not -1): a re-import after the module left sys.modules calls
// the entry point again, which hands back the same module object.
PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT, "wendacor", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace zivizodo

// CPython calls this on import. Only one interpreter per process can load the module: the first
// interpreter ID to arrive is latched in g_interpreter, and imports from any other interpreter are
// refused with ImportError. Later imports from the latched interpreter get the cached module back
// instead of a rebuilt one.
PyMODINIT_FUNC PyInit_wendacor() {
  using namespace zivizodo;
  PyInterpreterState* state = PyInterpreterState_Get();
  std::int64_t id = PyInterpreterState_GetID(state);
  // An ID of -1 is an error only when an exception is pending. Otherwise the value passes on, even
  // though -1 is also g_interpreter's "none yet" marker.
  if (id == -1 && PyErr_Occurred()) return nullptr;
  std::int64_t expected = -1;
  // compare_exchange_strong stores id only while the slot still holds -1; on failure it copies the
  // stored ID into expected. Example: the first import from interpreter 0 stores 0. A later import
  // from interpreter 0 fails the exchange, but expected becomes 0, which equals id, so it
  // proceeds. An import from interpreter 3 sees 0 != 3 and is refused. The latched ID is never
  // reset.
  if (!g_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError, "the wendacor module does not support subinterpreters");
    return nullptr;
  }
  // g_module is set only after initialize has fully succeeded, so a cached module is complete.
  // Py_NewRef gives the importer its own reference while the cache keeps its own.
  if (g_module) return Py_NewRef(g_module);
  // The Ref takes ownership of PyModule_Create's new reference, so any early return below releases
  // the module.
  binding::Ref module = binding::Ref::steal(PyModule_Create(&g_definition));
  // PyModule_Create has already set an exception when it returns null.
  if (!module) return nullptr;
  // g_module stays null on this path, so a later import from the same interpreter, already
  // latched, builds the module again from scratch.
  if (!initialize(module.get())) return nullptr;  // the fresh module is dropped
  // The cache takes a second reference that is never released, which keeps the module alive for
  // the rest of the process.
  g_module = Py_NewRef(module.get());
  // release hands the Ref's own reference to CPython as the init function's result, so the module
  // ends up with two references: the caller's and the cache's.
  return module.release();
}
