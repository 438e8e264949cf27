#pragma once
// Python classes over core records. Each instance holds a borrow cell and
// exactly one record. A class is declared in one chain:
//
//   Class<BasicFreeways>("BasicFreeways")
//       .init<&make>("BasicFreeways(ffs=None, lanes=None)", "doc")
//       .method<&run>("run_analysis($self)", "doc")      // Rec& -> exclusive borrow
//       .getter<&BasicFreeways::speed>("speed", "doc")   // shared borrow
//       .property<&get_phf, &set_phf>("phf", "phf")      // setter argument name for messages
//       .repr<&repr>()
//
// Methods taking `const Rec&` borrow the object shared, `Rec&` exclusively;
// a conflict raises RuntimeError "Already borrowed" / "Already mutably
// borrowed". A long computation is declared `.method<&run, Gil::release>`:
// it runs with the interpreter lock released while the object stays
// borrowed exclusively, so other threads run meanwhile and any of them that
// touches the object gets "Already mutably borrowed".
#include <deque>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zivizodo/binding/function.hpp"

namespace zivizodo::binding {

struct InstanceHeader {
  PyObject_HEAD
  // 0: free; n > 0: n shared borrows; -1: borrowed exclusively.
  // Read and written only with the interpreter lock held (a borrow is taken
  // before a `Gil::release` call lets go of the lock and given back after it
  // is re-acquired), so the lock orders every access and no atomics are
  // needed.
  Py_ssize_t borrow;
};

template <class Rec>
struct Instance : InstanceHeader {
  Rec rec;
};

// The class object of a record type, once built (kept for the process).
template <class Rec>
inline PyTypeObject* class_type = nullptr;

class SharedBorrow {
 public:
  explicit SharedBorrow(PyObject* self) : h_(reinterpret_cast<InstanceHeader*>(self)) {
    if (h_->borrow < 0) {
      set_error(Exc::Runtime, "Already mutably borrowed");
      h_ = nullptr;
    } else {
      ++h_->borrow;
    }
  }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  ~SharedBorrow() {
    if (h_) --h_->borrow;
  }
  explicit operator bool() const { return h_ != nullptr; }
  // Leaves the object borrowed for good (see `with_borrow`).
  void abandon() { h_ = nullptr; }

 private:
  InstanceHeader* h_;
};

class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(PyObject* self) : h_(reinterpret_cast<InstanceHeader*>(self)) {
    if (h_->borrow != 0) {
      set_error(Exc::Runtime, h_->borrow < 0 ? "Already mutably borrowed" : "Already borrowed");
      h_ = nullptr;
    } else {
      h_->borrow = -1;
    }
  }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  ~ExclusiveBorrow() {
    if (h_) h_->borrow = 0;
  }
  explicit operator bool() const { return h_ != nullptr; }
  // Leaves the object borrowed for good (see `with_borrow`).
  void abandon() { h_ = nullptr; }

 private:
  InstanceHeader* h_;
};

template <class Rec>
Rec& record_of(PyObject* self) {
  return reinterpret_cast<Instance<Rec>*>(self)->rec;
}

// A new instance holding `rec`.
template <class Rec, class R>
PyObject* new_instance(PyTypeObject* type, R&& rec) {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  auto* inst = reinterpret_cast<Instance<Rec>*>(self);
  inst->borrow = 0;
  new (&inst->rec) Rec(std::forward<R>(rec));
  return self;
}

template <class Rec>
struct InstanceCaster {
  static bool load(PyObject* o, Rec& out) {
    PyTypeObject* type = class_type<Rec>;
    if (!type || !PyObject_TypeCheck(o, type))
      return type_error_object(o, type ? type->tp_name : "object");
    SharedBorrow b(o);
    if (!b) return false;
    out = record_of<Rec>(o);
    return true;
  }
  template <class R>
  static PyObject* cast(R&& rec) {
    if (!class_type<Rec>) return set_error(Exc::Runtime, "class is not registered");
    return new_instance<Rec>(class_type<Rec>, std::forward<R>(rec));
  }
};

template <class F>
struct MethodTraits;
template <class R, class Self, class... A>
struct MethodTraits<R (*)(Self, A...)> {
  static_assert(std::is_reference_v<Self>, "a method takes its record by reference");
  using Rec = std::remove_cvref_t<Self>;
  static constexpr bool exclusive = !std::is_const_v<std::remove_reference_t<Self>>;
  using Values = std::tuple<std::decay_t<A>...>;
  static constexpr size_t arity = sizeof...(A);
};

// Runs `fn` under a borrow of `self`. A thread that the finalising
// interpreter ends during the call (see `guarded`) unwinds without the lock,
// so it must not write the borrow cell: the object stays borrowed, as its
// call never returns. `guarded` converts every C++ exception, so only that
// unwind gets here.
template <class Borrow, class Fn>
PyObject* with_borrow(PyObject* self, Fn&& fn) {
  Borrow b(self);
  if (!b) return nullptr;
  try {
    return guarded(std::forward<Fn>(fn));
  } catch (...) {
    if (ending_thread()) b.abandon();
    throw;
  }
}

// A method: borrow the object, convert the arguments, call `F` (with the
// interpreter lock released for `Gil::release`), convert the result, give
// the borrow back. Only the call itself runs without the lock.
template <auto F, Gil L = Gil::hold>
struct MethodThunk {
  using Traits = MethodTraits<decltype(F)>;
  using Rec = typename Traits::Rec;
  using Borrow = std::conditional_t<Traits::exclusive, ExclusiveBorrow, SharedBorrow>;
  // Without the lock nothing else may read the record, so it must be held
  // exclusively.
  static_assert(L == Gil::hold || Traits::exclusive, "a method that releases the interpreter lock takes Rec&");
  static inline Signature sig;
  static inline std::string doc;

  static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[Traits::arity + 1];
    if (!match_arguments(sig, args, nargs, kwnames, slots)) return nullptr;
    return with_borrow<Borrow>(self, [&]() -> PyObject* {
      typename Traits::Values values{};
      if (!load_arguments(sig, slots, values)) return nullptr;
      Rec& rec = record_of<Rec>(self);
      auto bound = [&rec](auto&&... a) -> decltype(auto) { return F(rec, std::forward<decltype(a)>(a)...); };
      return invoke_and_cast<L>(bound, values);
    });
  }
  static PyObject* call_noargs(PyObject* self, PyObject*) {
    return with_borrow<Borrow>(self, [&]() -> PyObject* {
      Rec& rec = record_of<Rec>(self);
      std::tuple<> none;
      return invoke_and_cast<L>([&rec]() -> decltype(auto) { return F(rec); }, none);
    });
  }
};

// Getter: a data member pointer or `T f(const Rec&)`.
template <auto G>
struct GetterThunk {
  template <class Rec>
  static PyObject* get_as(PyObject* self) {
    return with_borrow<SharedBorrow>(self, [&]() -> PyObject* {
      const Rec& rec = record_of<Rec>(self);
      if constexpr (std::is_member_object_pointer_v<decltype(G)>)
        return cast_result(rec.*G);
      else
        return cast_result(G(rec));
    });
  }
  static PyObject* get(PyObject* self, void*);
};

template <class T>
struct MemberRecord;
template <class T, class Rec>
struct MemberRecord<T Rec::*> {
  using type = Rec;
  using value = T;
};

template <auto G>
PyObject* GetterThunk<G>::get(PyObject* self, void*) {
  if constexpr (std::is_member_object_pointer_v<decltype(G)>)
    return get_as<typename MemberRecord<decltype(G)>::type>(self);
  else
    return get_as<typename MethodTraits<decltype(G)>::Rec>(self);
}

// Setter: a data member pointer (plain assignment) or `void/Result<void>
// f(Rec&, T)`. `closure` is the argument name used in conversion messages.
// The value converts before the object is borrowed, so a value whose
// conversion reads the same object succeeds.
template <auto S>
struct SetterThunk {
  template <class T>
  static bool load_value(PyObject* value, T& v, const char* arg_name) {
    if (Caster<T>::load(value, v)) return true;
    prefix_type_error(arg_name);
    return false;
  }
  static int set(PyObject* self, PyObject* value, void* closure) {
    if (value == nullptr) {
      set_error(Exc::Attribute, "can't delete attribute");
      return -1;
    }
    const char* arg_name = static_cast<const char*>(closure);
    PyObject* r = nullptr;
    if constexpr (std::is_member_object_pointer_v<decltype(S)>) {
      using Rec = typename MemberRecord<decltype(S)>::type;
      using T = typename MemberRecord<decltype(S)>::value;
      T v{};
      if (!load_value(value, v, arg_name)) return -1;
      r = with_borrow<ExclusiveBorrow>(self, [&]() -> PyObject* {
        record_of<Rec>(self).*S = std::move(v);
        Py_RETURN_NONE;
      });
    } else {
      using Traits = MethodTraits<decltype(S)>;
      using Rec = typename Traits::Rec;
      using T = std::tuple_element_t<0, typename Traits::Values>;
      T v{};
      if (!load_value(value, v, arg_name)) return -1;
      r = with_borrow<ExclusiveBorrow>(self, [&]() -> PyObject* {
        Rec& rec = record_of<Rec>(self);
        std::tuple<T> values{std::move(v)};
        return invoke_and_cast([&rec](T&& x) -> decltype(auto) { return S(rec, std::move(x)); }, values);
      });
    }
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
  }
};

template <auto F>
struct ReprThunk {
  static PyObject* call(PyObject* self) {
    using Rec = typename MethodTraits<decltype(F)>::Rec;
    return with_borrow<SharedBorrow>(self, [&]() -> PyObject* { return cast_result(F(record_of<Rec>(self))); });
  }
};

// `==` from a record predicate `bool f(const Rec&, const Rec&)`, both
// objects under a shared borrow. An object of another class is not
// implemented (Python then falls back to identity); `!=` is the negation of
// `==` evaluated through Python's protocol; orderings are not implemented.
// A class with `==` and no hash is unhashable.
template <auto F>
struct EqThunk {
  using Rec = typename MethodTraits<decltype(F)>::Rec;
  static PyObject* call(PyObject* self, PyObject* other, int op) {
    if (op == Py_NE) {
      Ref eq = Ref::steal(PyObject_RichCompare(self, other, Py_EQ));
      if (!eq) return nullptr;
      int truth = PyObject_IsTrue(eq.get());
      if (truth < 0) return nullptr;
      return Py_NewRef(truth ? Py_False : Py_True);
    }
    if (op != Py_EQ || !PyObject_TypeCheck(other, class_type<Rec>)) Py_RETURN_NOTIMPLEMENTED;
    SharedBorrow a(self);
    if (!a) return nullptr;
    SharedBorrow b(other);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
      return Py_NewRef(F(record_of<Rec>(self), record_of<Rec>(other)) ? Py_True : Py_False);
    });
  }
};

template <auto F>
struct InitThunk {
  using Traits = FnTraits<decltype(F)>;
  static inline Signature sig;
  static PyObject* call(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // Constructors arrive with a tuple and a dict; lay them out as a vector
    // call so the one argument matcher serves them too.
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
    std::vector<PyObject*> stack(static_cast<size_t>(nargs + nkw) + 1);
    for (Py_ssize_t i = 0; i < nargs; ++i) stack[static_cast<size_t>(i)] = PyTuple_GET_ITEM(args, i);
    Ref kwnames;
    if (nkw > 0) {
      kwnames = Ref::steal(PyTuple_New(nkw));
      if (!kwnames) return nullptr;
      Py_ssize_t pos = 0, k = 0;
      PyObject *key, *value;
      while (PyDict_Next(kwargs, &pos, &key, &value)) {
        PyTuple_SET_ITEM(kwnames.get(), k, Py_NewRef(key));
        stack[static_cast<size_t>(nargs + k)] = value;
        ++k;
      }
    }
    PyObject* slots[Traits::arity + 1];
    if (!match_arguments(sig, stack.data(), nargs, kwnames.get(), slots)) return nullptr;
    kwnames.reset();  // the slots borrow from the call's own arguments
    return guarded([&]() -> PyObject* {
      typename Traits::Values values{};
      if (!load_arguments(sig, slots, values)) return nullptr;
      auto made = std::apply(F, std::move(values));
      using M = decltype(made);
      if constexpr (ResultTraits<M>::is_result) {
        if (!made) return ResultTraits<M>::error(made.error());
        return new_instance<typename M::value_type>(type, std::move(*made));
      } else {
        return new_instance<M>(type, std::move(made));
      }
    });
  }
};

template <class Rec>
void dealloc_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<Instance<Rec>*>(self)->rec.~Rec();
  type->tp_free(self);
  Py_DECREF(type);
}

// Strings that PyMethodDef / PyGetSetDef point to must outlive the class.
std::deque<std::string>& persistent_strings();
inline const char* persist(std::string s) { return persistent_strings().emplace_back(std::move(s)).c_str(); }

template <class Rec>
class Class {
 public:
  explicit Class(const char* name) : name_(name) {}

  template <auto F>
  Class& init(std::string_view signature, std::string_view doc) {
    using T = InitThunk<F>;
    T::sig = Signature::parse(signature);
    check_signature<typename T::Traits::Values>(T::sig);
    doc_ = T::sig.docstring(doc);
    new_ = reinterpret_cast<void*>(&T::call);
    return *this;
  }

  // `Gil::release` for a long computation: see MethodThunk.
  template <auto F, Gil L = Gil::hold>
  Class& method(std::string_view signature, std::string_view doc) {
    return add_method<MethodThunk<F, L>>(signature, doc, 0);
  }

  // A static method: `F` is a plain function, as for module functions.
  template <auto F>
  Class& static_method(std::string_view signature, std::string_view doc) {
    return add_method<FunctionThunk<F>>(signature, doc, METH_STATIC);
  }

  template <auto G>
  Class& getter(const char* name, const char* doc = nullptr) {
    getsets_.push_back(PyGetSetDef{persist(name), &GetterThunk<G>::get, nullptr, doc ? persist(doc) : nullptr, nullptr});
    return *this;
  }

  // A settable attribute; `arg_name` names the value in conversion errors.
  template <auto G, auto S>
  Class& property(const char* name, const char* arg_name, const char* doc = nullptr) {
    getsets_.push_back(PyGetSetDef{persist(name), &GetterThunk<G>::get, &SetterThunk<S>::set,
                                   doc ? persist(doc) : nullptr, const_cast<char*>(persist(arg_name))});
    return *this;
  }

  template <auto F>
  Class& repr() {
    repr_ = reinterpret_cast<void*>(&ReprThunk<F>::call);
    return *this;
  }
  template <auto F>
  Class& eq() {
    richcompare_ = reinterpret_cast<void*>(&EqThunk<F>::call);
    return *this;
  }
  template <auto F>
  Class& str() {
    str_ = reinterpret_cast<void*>(&ReprThunk<F>::call);
    return *this;
  }

  // Builds the class object once per process; later calls return it.
  // Returns a new reference, or null with an error set.
  PyObject* build() {
    if (class_type<Rec>) return Py_NewRef(reinterpret_cast<PyObject*>(class_type<Rec>));
    auto* methods = new std::vector<PyMethodDef>(methods_);
    methods->push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    auto* getsets = new std::vector<PyGetSetDef>(getsets_);
    getsets->push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<Rec>)});
    slots.push_back({Py_tp_methods, methods->data()});
    slots.push_back({Py_tp_getset, getsets->data()});
    if (new_) slots.push_back({Py_tp_new, new_});
    if (!doc_.empty()) slots.push_back({Py_tp_doc, const_cast<char*>(persist(doc_))});
    if (repr_) slots.push_back({Py_tp_repr, repr_});
    if (str_) slots.push_back({Py_tp_str, str_});
    if (richcompare_) slots.push_back({Py_tp_richcompare, richcompare_});
    slots.push_back({0, nullptr});
    PyType_Spec type_spec{};
    type_spec.name = persist("wendacor." + std::string(name_));
    type_spec.basicsize = static_cast<int>(sizeof(Instance<Rec>));
    type_spec.itemsize = 0;
    type_spec.flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
    type_spec.slots = slots.data();
    PyObject* type = PyType_FromSpec(&type_spec);
    if (!type) return nullptr;
    class_type<Rec> = reinterpret_cast<PyTypeObject*>(Py_NewRef(type));  // kept for the process
    return type;
  }

  const char* name() const { return name_; }

 private:
  // Declares thunk `T` as the method named in `signature` ("name($self, a)");
  // its argument errors name it "Class.name".
  template <class T>
  Class& add_method(std::string_view signature, std::string_view doc, int extra_flags) {
    std::string_view method_name = signature.substr(0, signature.find('('));
    T::sig = Signature::parse(signature, std::string(name_) + "." + std::string(method_name));
    check_signature<typename T::Traits::Values>(T::sig);
    T::doc = T::sig.docstring(doc);
    methods_.push_back(method_def<T>(persist(std::string(method_name)), T::doc.c_str(), extra_flags));
    return *this;
  }

  const char* name_;
  std::string doc_;
  void* new_ = nullptr;
  void* repr_ = nullptr;
  void* str_ = nullptr;
  void* richcompare_ = nullptr;
  std::vector<PyMethodDef> methods_;
  std::vector<PyGetSetDef> getsets_;
};

}  // namespace zivizodo::binding
