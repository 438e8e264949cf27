#pragma once
// Owned Python references: every new reference the binding layer holds lives
// in a Ref, so no error path leaks or releases twice.
//
// Releasing a reference may run Python code (the object's finaliser), and
// Python code may let go of the interpreter lock. While the interpreter
// finalises, a thread that takes the lock back is ended (`pthread_exit`, a
// forced unwind: see `guarded` in function.hpp), so releasing may throw that
// unwind, and the unwind then passes through every frame above, running
// their Refs' destructors without the lock. Hence:
//
// - `reset()`, move assignment and the destructor are not noexcept: the
//   unwind may start inside them (a reference is cleared before it is
//   released, so the unwind never releases it a second time);
// - the destructor releases only where this thread holds the lock; on a
//   thread being ended it leaves the reference (the object is leaked, as
//   the thread's own Python frames leak theirs);
// - during a C++ exception's unwind (the lock held) a finaliser must not
//   run here: the thread could be ended inside it, a second unwind, which
//   terminates the process. A last reference is handed to the interpreter
//   to release later (`Py_AddPendingCall`), or left if it refuses.
//
// On the normal path the code holds the lock: `reset()` releases at once,
// without the destructor's checks (a loop over many objects resets each).
#include <exception>
#include <utility>

#include "zivizodo/binding/python.hpp"

namespace zivizodo::binding {

// Whether this thread holds the interpreter lock, for a release that may run
// without it. Threads are only ended while the interpreter finalises, so
// until then every release in the binding happens with the lock held; after,
// the lock is held where the interpreter's current thread state is this
// thread's (the finalising thread's, the only one that still runs Python).
inline bool release_allowed_here() {
#if PY_VERSION_HEX >= 0x030D0000
  if (!Py_IsFinalizing()) return true;
  PyThreadState* current = PyThreadState_GetUnchecked();
#else
  if (!_Py_IsFinalizing()) return true;
  PyThreadState* current = _PyThreadState_UncheckedGet();
#endif
  PyThreadState* mine = PyGILState_GetThisThreadState();
  return mine != nullptr && mine == current;
}

class Ref {
 public:
  Ref() noexcept = default;
  // Takes over a new reference (may be null: an error is then set).
  static Ref steal(PyObject* p) noexcept { return Ref(p); }
  // Adds a reference to a borrowed object.
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept(false) {
    if (this != &o) {
      PyObject* old = std::exchange(p_, std::exchange(o.p_, nullptr));
      Py_XDECREF(old);
    }
    return *this;
  }
  ~Ref() noexcept(false) {
    if (p_) drop(std::exchange(p_, nullptr));
  }

  // Releases the reference now (the lock held, no unwind in progress).
  void reset() noexcept(false) { Py_XDECREF(std::exchange(p_, nullptr)); }

  PyObject* get() const noexcept { return p_; }
  // Hands the reference to the caller (for returning to the interpreter).
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* p) noexcept : p_(p) {}

  static int release_later(void* p) {
    Py_DECREF(static_cast<PyObject*>(p));
    return 0;
  }
  // A reference still held at the end of its scope: an early return, or an
  // unwind (see the top of this file).
  static void drop(PyObject* p) noexcept(false) {
    if (!release_allowed_here()) return;  // a thread being ended: left
    if (std::uncaught_exceptions() == 0 || Py_REFCNT(p) > 1) {
      Py_DECREF(p);
      return;
    }
    if (Py_AddPendingCall(&release_later, p) != 0) return;  // the queue is full: left
  }

  PyObject* p_ = nullptr;
};

}  // namespace zivizodo::binding
