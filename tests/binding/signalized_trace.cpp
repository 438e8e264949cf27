// A test-only extension module that reports how the signalized
// saturation-flow iteration ended, for the convergence tests, and which
// fields of an analysed record its document reads back otherwise, for the
// read-back law; built with the core tests, never installed.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "hcm/signalized/signalized.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/text.hpp"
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

// ---- the record read back from an analysed record's document ----------------

using hcm::utils::json::detail::is_optional;
using hcm::utils::json::detail::is_vector;

std::string shown(double x) { return hcm::utils::text::debug(x); }

// Every member of `a` and `b` alike, field by field through the record
// declarations: floats by value with the sign of zero, a NaN equal to a NaN
// only, an absent value to an absent one.
template <class T>
void compare(const T& a, const T& b, const std::string& where, std::vector<std::string>& out) {
  if constexpr (std::is_same_v<T, double>) {
    const bool same = std::isnan(a) ? std::isnan(b) : (a == b && std::signbit(a) == std::signbit(b));
    if (!same) out.push_back(where + ": " + shown(a) + " read back as " + shown(b));
  } else if constexpr (is_optional<T>::value) {
    if (a && b) {
      compare(*a, *b, where, out);
    } else if (a.has_value() != b.has_value()) {
      out.push_back(where + (a ? ": a value read back as absent" : ": absent read back as a value"));
    }
  } else if constexpr (is_vector<T>::value) {
    if (a.size() != b.size()) {
      out.push_back(where + ": " + std::to_string(a.size()) + " items read back as " + std::to_string(b.size()));
    }
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
      compare(a[i], b[i], where + "[" + std::to_string(i) + "]", out);
    }
  } else if constexpr (hcm::utils::json::Record<T>) {
    const auto member = [&](const auto& f) {
      compare(a.*f.member, b.*f.member, where + "." + std::string(f.key), out);
    };
    std::apply([&](const auto&... f) { (member(f), ...); }, hcm::utils::json::record_info<T>.fields);
  } else {
    if (!(a == b)) out.push_back(where + ": differs");
  }
}

// The fields of the analysed record that the record read from its document
// answers otherwise. Refused documents fail with the analysis's message.
hcm::Result<std::vector<std::string>> readback_differences(std::string_view text) {
  auto si = hcm::signalized::SignalizedIntersection::from_json(text);
  if (!si) return std::unexpected(si.error());
  if (auto ok = hcm::signalized::analyze(*si); !ok) return std::unexpected(ok.error());
  auto back = hcm::signalized::SignalizedIntersection::from_json(hcm::signalized::to_json(*si));
  if (!back) return std::unexpected(back.error());
  std::vector<std::string> out;
  compare(*si, *back, "", out);
  return out;
}

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "signalized_trace", nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                          nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_signalized_trace() {
  b::Ref m = b::Ref::steal(PyModule_Create(&definition));
  if (!m) return nullptr;
  if (!b::add_function(m.get(), b::function<&trace>("trace(text)", ""))) return nullptr;
  if (!b::add_function(m.get(), b::function<&readback_differences>("readback_differences(text)", ""))) return nullptr;
  return m.release();
}
