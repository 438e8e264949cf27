#pragma once
// Converters between Python objects and C++ values: one Caster per type,
// shared by every function, method, getter and setter.
//
//   static bool load(PyObject* o, T& out);   // on failure a Python error is set
//   static PyObject* cast(const T& v);       // new reference, or null with an error set
//
// Load messages are the bare conversion message; the argument parser adds
// "argument 'x': " to TypeErrors.
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "hcm/common/level_of_service.hpp"
#include "hcm/utils/result.hpp"
#include "zivizodo/binding/errors.hpp"
#include "zivizodo/binding/ref.hpp"

namespace zivizodo::binding {

// Records of classes built by the class builder; defined in class.hpp.
template <class T>
struct InstanceCaster;

template <class T>
struct Caster : InstanceCaster<T> {};

inline bool type_error_object(PyObject* o, const char* target) {
  PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to '%s'", Py_TYPE(o)->tp_name, target);
  return false;
}

template <>
struct Caster<double> {
  static bool load(PyObject* o, double& out) {
    if (PyFloat_CheckExact(o)) {
      out = PyFloat_AS_DOUBLE(o);
      return true;
    }
    // Any value with a float value: int, bool, objects with __float__ or
    // __index__. The interpreter's own message ("must be real number, not
    // str") is kept.
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) return false;
    out = v;
    return true;
  }
  static PyObject* cast(double v) { return PyFloat_FromDouble(v); }
};

template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
struct Caster<T> {
  static bool overflow() {
    PyErr_SetString(PyExc_OverflowError, kOverflowMessage.data());
    return false;
  }
  static bool load(PyObject* o, T& out) {
    Ref index;
    if (!PyLong_Check(o)) {
      // Integers must be Python integers (or define __index__): a float is a
      // TypeError "'float' object cannot be interpreted as an integer".
      index = Ref::steal(PyNumber_Index(o));
      if (!index) return false;
      o = index.get();
    }
    if constexpr (std::is_signed_v<T>) {
      int over = 0;
      long long v = PyLong_AsLongLongAndOverflow(o, &over);
      if (v == -1 && PyErr_Occurred()) return false;
      if (over != 0 || v < static_cast<long long>(std::numeric_limits<T>::min()) ||
          v > static_cast<long long>(std::numeric_limits<T>::max()))
        return overflow();
      out = static_cast<T>(v);
    } else {
      int over = 0;
      long long v = PyLong_AsLongLongAndOverflow(o, &over);
      if (v == -1 && PyErr_Occurred()) return false;
      if (over < 0 || (over == 0 && v < 0)) return overflow();
      if (over > 0) {
        unsigned long long u = PyLong_AsUnsignedLongLong(o);
        if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
          PyErr_Clear();
          return overflow();
        }
        if (u > std::numeric_limits<T>::max()) return overflow();
        out = static_cast<T>(u);
        return true;
      }
      if (static_cast<unsigned long long>(v) > std::numeric_limits<T>::max()) return overflow();
      out = static_cast<T>(v);
    }
    return true;
  }
  static PyObject* cast(T v) {
    if constexpr (std::is_signed_v<T>)
      return PyLong_FromLongLong(v);
    else
      return PyLong_FromUnsignedLongLong(v);
  }
};

template <>
struct Caster<bool> {
  static bool load(PyObject* o, bool& out) {
    if (o == Py_True) { out = true; return true; }
    if (o == Py_False) { out = false; return true; }
    return type_error_object(o, "bool");
  }
  static PyObject* cast(bool v) { return Py_NewRef(v ? Py_True : Py_False); }
};

// A view into the str object's UTF-8 buffer: valid while the argument lives,
// which is the whole call.
template <>
struct Caster<std::string_view> {
  static bool load(PyObject* o, std::string_view& out) {
    if (!PyUnicode_Check(o)) return type_error_object(o, "str");
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) return false;
    out = std::string_view(s, static_cast<size_t>(n));
    return true;
  }
  static PyObject* cast(std::string_view v) {
    return PyUnicode_DecodeUTF8(v.data(), static_cast<Py_ssize_t>(v.size()), "replace");
  }
};

template <>
struct Caster<std::string> {
  static bool load(PyObject* o, std::string& out) {
    std::string_view v;
    if (!Caster<std::string_view>::load(o, v)) return false;
    out.assign(v);
    return true;
  }
  static PyObject* cast(const std::string& v) { return Caster<std::string_view>::cast(v); }
};

// A single character (the plain level-of-service letters) as a one-letter str.
template <>
struct Caster<char> {
  static bool load(PyObject* o, char& out) {
    std::string_view v;
    if (!Caster<std::string_view>::load(o, v)) return false;
    if (v.size() != 1) {
      PyErr_SetString(PyExc_ValueError, "expected a single character");
      return false;
    }
    out = v[0];
    return true;
  }
  static PyObject* cast(char c) { return PyUnicode_FromOrdinal(static_cast<unsigned char>(c)); }
};

// Any single character (a plain level-of-service letter) as a one-character str.
template <>
struct Caster<char32_t> {
  static bool load(PyObject* o, char32_t& out) {
    if (!PyUnicode_Check(o)) return type_error_object(o, "char");
    if (PyUnicode_GET_LENGTH(o) != 1) {
      PyErr_SetString(PyExc_ValueError, "expected a single character");
      return false;
    }
    out = static_cast<char32_t>(PyUnicode_READ_CHAR(o, 0));
    return true;
  }
  static PyObject* cast(char32_t c) { return PyUnicode_FromOrdinal(static_cast<int>(c)); }
};

// A level of service, returned as its one-letter str ("A" to "F").
template <>
struct Caster<hcm::common::LevelOfService> {
  static PyObject* cast(hcm::common::LevelOfService los) { return Caster<char>::cast(hcm::common::name(los).front()); }
};

template <class T>
struct Caster<std::optional<T>> {
  static bool load(PyObject* o, std::optional<T>& out) {
    if (o == Py_None) {
      out.reset();
      return true;
    }
    T v{};
    if (!Caster<T>::load(o, v)) return false;
    out = std::move(v);
    return true;
  }
  static PyObject* cast(const std::optional<T>& v) {
    if (!v) Py_RETURN_NONE;
    return Caster<T>::cast(*v);
  }
};

// A new list of the elements of `items`, each converted as a T.
template <class T, class Items>
PyObject* list_of(const Items& items) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    PyObject* item = Caster<T>::cast(items[i]);
    if (!item) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// Any sequence but a str; returned as a list. Its elements 0 .. len() - 1
// are read by index; an IndexError before the last ends the sequence there,
// as it ends iteration. Nothing obliges len() to tell the truth, so it
// reserves at most kReserve elements and the vector grows as elements are
// read: a huge length costs nothing until the elements exist.
template <class T>
struct Caster<std::vector<T>> {
  static constexpr Py_ssize_t kReserve = 4096;
  static bool load(PyObject* o, std::vector<T>& out) {
    if (PyUnicode_Check(o) || !PySequence_Check(o)) return type_error_object(o, "Sequence");
    Py_ssize_t n = PySequence_Size(o);
    if (n < 0) return false;
    out.clear();
    out.reserve(static_cast<size_t>(n < kReserve ? n : kReserve));
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref item = Ref::steal(PySequence_GetItem(o, i));
      if (!item) {
        if (!PyErr_ExceptionMatches(PyExc_IndexError)) return false;
        PyErr_Clear();
        break;
      }
      T v{};
      bool ok = Caster<T>::load(item.get(), v);
      item.reset();  // released with the lock, before the vector may grow (see ref.hpp)
      if (!ok) return false;
      out.push_back(std::move(v));
    }
    return true;
  }
  static PyObject* cast(const std::vector<T>& v) { return list_of<T>(v); }
};

// A fixed-length array, returned as a list like a vector.
template <class T, size_t N>
struct Caster<std::array<T, N>> {
  static PyObject* cast(const std::array<T, N>& v) { return list_of<T>(v); }
};

// A tuple of exactly the element count (a list is refused), and returned as a tuple.
template <class... Ts>
struct Caster<std::tuple<Ts...>> {
  static bool load(PyObject* o, std::tuple<Ts...>& out) {
    if (!PyTuple_Check(o)) return type_error_object(o, "tuple");
    const Py_ssize_t n = PyTuple_GET_SIZE(o);
    if (n != static_cast<Py_ssize_t>(sizeof...(Ts))) {
      PyErr_Format(PyExc_ValueError, "expected tuple of length %zu, but got tuple of length %zd", sizeof...(Ts), n);
      return false;
    }
    return [&]<size_t... I>(std::index_sequence<I...>) {
      return (Caster<Ts>::load(PyTuple_GET_ITEM(o, static_cast<Py_ssize_t>(I)), std::get<I>(out)) && ...);
    }(std::index_sequence_for<Ts...>{});
  }
  static PyObject* cast(const std::tuple<Ts...>& v) {
    Ref tuple = Ref::steal(PyTuple_New(sizeof...(Ts)));
    if (!tuple) return nullptr;
    bool ok = [&]<size_t... I>(std::index_sequence<I...>) {
      return ((set_item<I>(tuple.get(), std::get<I>(v))) && ...);
    }(std::index_sequence_for<Ts...>{});
    return ok ? tuple.release() : nullptr;
  }
  template <size_t I, class U>
  static bool set_item(PyObject* tuple, const U& value) {
    PyObject* item = Caster<U>::cast(value);
    if (!item) return false;
    PyTuple_SET_ITEM(tuple, I, item);
    return true;
  }
};

template <class A, class B>
struct Caster<std::pair<A, B>> {
  static PyObject* cast(const std::pair<A, B>& v) {
    return Caster<std::tuple<A, B>>::cast(std::tuple<A, B>(v.first, v.second));
  }
};

// An object made by the binding itself (a new reference, or null with an
// error set), passed through unchanged.
template <>
struct Caster<Ref> {
  static PyObject* cast(const Ref& v) { return Py_XNewRef(v.get()); }
};

// Results: core failures become ValueError, binding failures their own kind.
template <class T>
PyObject* cast_result(T&& v);

template <class T>
struct ResultTraits {
  static constexpr bool is_result = false;
};
template <class T>
struct ResultTraits<std::expected<T, std::string>> {
  static constexpr bool is_result = true;
  static PyObject* error(const std::string& e) { return set_error(Exc::Value, e); }
};
template <class T>
struct ResultTraits<std::expected<T, PyError>> {
  static constexpr bool is_result = true;
  static PyObject* error(const PyError& e) { return set_error(e); }
};

template <class T>
PyObject* cast_result(T&& v) {
  using D = std::decay_t<T>;
  if constexpr (ResultTraits<D>::is_result) {
    if (!v) return ResultTraits<D>::error(v.error());
    if constexpr (std::is_void_v<typename D::value_type>) {
      Py_RETURN_NONE;
    } else {
      return Caster<std::decay_t<typename D::value_type>>::cast(std::move(*v));
    }
  } else {
    return Caster<D>::cast(std::forward<T>(v));
  }
}

}  // namespace zivizodo::binding
