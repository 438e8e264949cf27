#pragma once
// Wrapping C++ functions as Python callables. A function is declared with
// its text signature and docstring; its C++ parameter types pick the
// converters, its return type the result conversion:
//
//   function<&changes_chapter>("hcm_version_changes_chapter(version, chapter)", "doc")
//
// Parameters with a default in the signature must be std::optional in C++
// and arrive as std::nullopt when omitted. A None default ("x=None") takes
// None as omitted; a literal default ("flag=False", "width=0.0") refuses None
// like any other value its type does not accept.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zivizodo/binding/args.hpp"
#include "zivizodo/binding/cast.hpp"

namespace zivizodo::binding {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Return = R;
  using Args = std::tuple<A...>;
  using Values = std::tuple<std::decay_t<A>...>;
  static constexpr size_t arity = sizeof...(A);
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};

// Converts the matched arguments in parameter order; the first failure is
// raised (TypeErrors prefixed with the parameter name).
template <class Values>
bool load_arguments(const Signature& sig, PyObject* const* slots, Values& values) {
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      auto& out = std::get<I>(values);
      using T = std::decay_t<decltype(out)>;
      PyObject* o = slots[I];
      if (o == nullptr) return true;  // omitted optional: stays std::nullopt
      bool ok = false;
      if constexpr (is_optional<T>::value) {
        // A literal default ("flag=False"): the value must be a T, None included.
        if (sig.optional[I] && !sig.none_default[I]) {
          typename T::value_type v{};
          ok = Caster<typename T::value_type>::load(o, v);
          if (ok) out = std::move(v);
        } else {
          ok = Caster<T>::load(o, out);
        }
      } else {
        ok = Caster<T>::load(o, out);
      }
      if (!ok) {
        prefix_type_error(sig.names[I]);
        return false;
      }
      return true;
    }() && ...);
  }(std::make_index_sequence<std::tuple_size_v<Values>>{});
}

// Checks at declaration that the C++ parameters agree with the signature.
template <class Values>
void check_signature(const Signature& sig) {
  constexpr size_t n = std::tuple_size_v<Values>;
  bool ok = sig.names.size() == n;
  if (ok) {
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((ok = ok && (!sig.optional[I] || is_optional<std::tuple_element_t<I, Values>>::value)), ...);
    }(std::make_index_sequence<n>{});
  }
  if (!ok) {
    // A declaration fault of the binding itself; surfaces at import.
    std::fprintf(stderr, "wendacor: signature %s does not match its C++ function\n", sig.text.c_str());
    std::abort();
  }
}

// Inside a `catch (...)` handler: whether the exception caught is the
// forced unwind that ends a thread (pthread_exit). That unwind is not a C++
// exception and carries no C++ object: `std::current_exception()` gives a
// null pointer for it, and a non-null one for every C++ exception. Catching
// it by its tag type instead (`abi::__forced_unwind&`) would bind a
// reference to the object it does not have. A handler that meets it must
// rethrow it.
inline bool ending_thread() noexcept { return !std::current_exception(); }

// Runs a call, turning C++ exceptions (only allocation failure is expected)
// into Python exceptions. A container asked for more than it can ever hold
// throws length_error: an allocation failure too. The handlers run with the
// interpreter lock held: a call that released it (`Gil::release`) has
// re-acquired it before the exception left the call.
//
// One unwind is not an error and passes every handler: while the interpreter
// finalises, a thread that takes the lock back (a daemon thread whose call
// returns after the main thread has exited, or whose argument's Python code
// let go of the lock) is ended by the interpreter with pthread_exit, which
// unwinds the thread's stack as a forced unwind. Let through, the thread ends
// quietly, as a daemon thread running Python code does; swallowed by the
// catch-all, it would abort the process. It is no C++ exception (see
// `ending_thread`), so only the catch-all meets it.
template <class Fn>
PyObject* guarded(Fn&& fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::length_error&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return set_error(Exc::Runtime, e.what());
  } catch (...) {
    if (ending_thread()) throw;
    return set_error(Exc::Runtime, "unknown C++ exception");
  }
}

// What a call does with the interpreter lock while its C++ function runs:
// keep it (the default), or release it so other Python threads run
// meanwhile. A releasing call converts its arguments before releasing and
// its result (or error) after re-acquiring; the C++ function in between
// sees C++ values only.
enum class Gil { hold, release };

// Releases the interpreter lock for its lifetime; the destructor re-acquires
// it. While the interpreter finalises, re-acquiring ends the thread instead:
// a forced unwind starts in the destructor (see `guarded`), so the
// destructor may throw. It must then not be running for another exception's
// unwind, which would terminate the process: `call_unlocked` holds a C++
// exception aside until the lock is back.
class GilRelease {
 public:
  GilRelease() noexcept : state_(PyEval_SaveThread()) {}
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;
  ~GilRelease() noexcept(false) { PyEval_RestoreThread(state_); }

 private:
  PyThreadState* state_;
};

// Runs `fn` with the interpreter lock released and returns its result. A C++
// exception out of `fn` is rethrown once the lock is back (a forced unwind,
// which ends the thread, is never held: see `guarded`).
template <class Fn>
auto call_unlocked(Fn&& fn) -> decltype(fn()) {
  using R = decltype(fn());
  std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> result;
  std::exception_ptr failure;
  {
    GilRelease unlocked;
    try {
      if constexpr (std::is_void_v<R>)
        fn();
      else
        result.emplace(fn());
    } catch (...) {
      failure = std::current_exception();
      if (!failure) throw;  // the forced unwind: see `ending_thread`
    }
  }
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) return std::move(*result);
}

// Whether a value of type T may point into a Python object's memory (a
// `std::string_view` argument views the str it came from): such a value
// must not be read with the lock released.
template <class T>
struct views_python_memory : std::false_type {};
template <>
struct views_python_memory<std::string_view> : std::true_type {};
template <class T>
struct views_python_memory<std::optional<T>> : views_python_memory<T> {};
template <class T, class A>
struct views_python_memory<std::vector<T, A>> : views_python_memory<T> {};
template <class... Ts>
struct views_python_memory<std::tuple<Ts...>> : std::disjunction<views_python_memory<Ts>...> {};

template <Gil L = Gil::hold, class Fn, class Values>
PyObject* invoke_and_cast(Fn&& fn, Values& values) {
  using R = decltype(std::apply(fn, std::move(values)));
  auto call = [&]() -> R {
    if constexpr (L == Gil::release) {
      static_assert(!views_python_memory<Values>::value,
                    "a call that releases the interpreter lock takes owned arguments (std::string, "
                    "not std::string_view)");
      static_assert(!std::is_reference_v<R>, "a call that releases the interpreter lock returns a value");
      return call_unlocked([&]() -> R { return std::apply(fn, std::move(values)); });
    } else {
      return std::apply(fn, std::move(values));
    }
  };
  if constexpr (std::is_void_v<R>) {
    call();
    Py_RETURN_NONE;
  } else {
    return cast_result(call());
  }
}

template <auto F>
struct FunctionThunk {
  using Traits = FnTraits<decltype(F)>;
  static inline Signature sig;
  static inline std::string doc;

  static PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[Traits::arity + 1];
    if (!match_arguments(sig, args, nargs, kwnames, slots)) return nullptr;
    return guarded([&]() -> PyObject* {
      typename Traits::Values values{};
      if (!load_arguments(sig, slots, values)) return nullptr;
      return invoke_and_cast(F, values);
    });
  }
  static inline PyMethodDef def{};
  static PyObject* call_noargs(PyObject*, PyObject*) {
    return guarded([&]() -> PyObject* {
      std::tuple<> none;
      return invoke_and_cast(F, none);
    });
  }
};

// The method definition of a thunk (FunctionThunk or MethodThunk): the
// no-argument convention when it takes no parameters, fast-call otherwise.
template <class Thunk>
PyMethodDef method_def(const char* name, const char* doc, int extra_flags = 0) {
  PyMethodDef def{};
  def.ml_name = name;
  def.ml_doc = doc;
  if constexpr (Thunk::Traits::arity == 0) {
    def.ml_meth = &Thunk::call_noargs;
    def.ml_flags = METH_NOARGS | extra_flags;
  } else {
    def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Thunk::call));
    def.ml_flags = METH_FASTCALL | METH_KEYWORDS | extra_flags;
  }
  return def;
}

// A module-level function, ready to be added with `add_function`. The
// method definition has static storage: function objects point to it.
struct FunctionDef {
  PyMethodDef* def;
};

template <auto F>
FunctionDef function(std::string_view signature, std::string_view doc) {
  using T = FunctionThunk<F>;
  T::sig = Signature::parse(signature);
  check_signature<typename T::Traits::Values>(T::sig);
  T::doc = T::sig.docstring(doc);
  T::def = method_def<T>(T::sig.qualname.c_str(), T::doc.c_str());
  return FunctionDef{&T::def};
}

}  // namespace zivizodo::binding
