// A test-only extension module that reports how the signalized
// saturation-flow iteration ended, for the convergence tests; built with
// the core tests, never installed.
#include <cstdint>
#include <string_view>
#include <tuple>

#include "hcm/signalized/signalized.hpp"
#include "zivizodo/binding/module.hpp"

namespace {

namespace b = zivizodo::binding;

// (passes, analyses ended on the pass bound, distributions ended on a step bound).
hcm::Result<std::tuple<std::int64_t, std::int64_t, std::int64_t>> trace(std::string_view text) {
  auto si = hcm::signalized::SignalizedIntersection::from_json(text);
  if (!si) return std::unexpected(si.error());
  auto t = hcm::signalized::analyze_traced(*si);
  if (!t) return std::unexpected(t.error());
  return std::tuple<std::int64_t, std::int64_t, std::int64_t>{t->passes, t->pass_limits, t->distribution_limits};
}

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "signalized_trace", nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                          nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_signalized_trace() {
  b::Ref m = b::Ref::steal(PyModule_Create(&definition));
  if (!m) return nullptr;
  if (!b::add_function(m.get(), b::function<&trace>("trace(text)", ""))) return nullptr;
  return m.release();
}
