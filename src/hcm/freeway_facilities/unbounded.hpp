#pragma once
// The results a facility document carries as null.
//
// The writer writes a result that is not a finite number as null, and the
// reader takes null in a result as NaN. A facility's results are a function
// of its inputs, so the document's inputs say what each such null stood
// for: an infinite demand or d/c where the demands overflow a double, an
// infinite capacity where a factor does, an infinite speed where FFS x SAF
// does, or a value with no number (NaN). The restore_unbounded function of
// each facility class analyses a copy of the record read and gives each NaN
// result the value that is not finite at the same place of the copy.
//
// The helpers below walk the result floats (HCM_RESULT fields) of a record
// and of the records and lists inside it, in declaration order.
#include <cmath>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <vector>

#include "hcm/utils/json/json.hpp"

namespace hcm::freeway_facilities::unbounded {

namespace json = utils::json;

// Whether a value of type T can hold a float: a double, a record, or a list
// of either.
template <class T>
constexpr bool holds_floats = std::is_same_v<T, double> || json::Record<T>;
template <class T, class A>
constexpr bool holds_floats<std::vector<T, A>> = holds_floats<T>;

// Calls visit(a, b) for every result float `a` of `read` with the float `b`
// at the same place of `other` (const or not). A list whose length differs
// between the two is passed over whole: its places do not correspond.
template <class A, class B, class Visit>
void each_result(A& read, B& other, bool result, Visit& visit) {
  using T = std::remove_const_t<A>;
  static_assert(std::is_same_v<T, std::remove_const_t<B>>);
  if constexpr (std::is_same_v<T, double>) {
    if (result) visit(read, other);
  } else if constexpr (json::detail::is_vector<T>::value) {
    if constexpr (holds_floats<typename T::value_type>) {
      if (read.size() != other.size()) return;
      for (std::size_t i = 0; i < read.size(); ++i) each_result(read[i], other[i], result, visit);
    }
  } else if constexpr (json::Record<T>) {
    std::apply([&](const auto&... f) { (each_result(read.*(f.member), other.*(f.member), f.result, visit), ...); },
               json::record_info<T>.fields);
  }
}

// Each NaN result of `read` takes the value at the same place of `analysed`
// where that value is not finite (inf, -inf or NaN). A finite value there
// would contradict the document, which wrote null, so the NaN stays.
template <class R>
void take_unbounded(R& read, const R& analysed) {
  auto visit = [](double& a, const double& b) {
    if (std::isnan(a) && !std::isfinite(b)) a = b;
  };
  each_result(read, analysed, false, visit);
}

}  // namespace hcm::freeway_facilities::unbounded
