// A small extension module that exercises the binding toolkit directly, for
// the binding tests; built with the core tests, never installed.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zivizodo/binding/module.hpp"

namespace {

namespace b = zivizodo::binding;

struct Probe {
  double value = 1.5;
  std::optional<double> phf;
  std::vector<double> items;
};

Probe make(std::optional<double> value) {
  Probe p;
  if (value) p.value = *value;
  return p;
}
double get_value(const Probe& p) { return p.value; }
void set_value(Probe& p, double v) { p.value = v; }
std::optional<double> get_phf(const Probe& p) { return p.phf; }
hcm::Result<void> set_phf(Probe& p, std::optional<double> v) {
  if (v && *v <= 0) return hcm::fail("phf must be positive");
  p.phf = v;
  return {};
}
// Exclusive: holds the object while the argument converts.
void absorb(Probe& p, double v) { p.value += v; }
// Shared: holds the object while the arguments convert.
double scaled(const Probe& p, double factor) { return p.value * factor; }
Probe copy_of(const Probe& p) { return p; }
std::string repr(const Probe& p) { return "Probe(" + std::to_string(p.items.size()) + ")"; }

std::tuple<std::uint8_t, std::int8_t, std::int16_t, std::uint64_t, std::int64_t> ints(
    std::uint8_t a, std::int8_t b, std::int16_t c, std::uint64_t d, std::int64_t e) {
  return {a, b, c, d, e};
}
std::vector<std::vector<double>> matrix(std::vector<std::vector<double>> m) { return m; }
std::string text(std::string_view s, bool flag, char letter) {
  return std::string(s) + (flag ? "+" : "-") + letter;
}
b::PyResult<int> fail_with(std::string_view kind) {
  if (kind == "index") return b::raise(b::Exc::Index, "period 4 out of range (4 stored)");
  if (kind == "memory") throw std::bad_alloc();
  if (kind == "length") std::vector<double>().reserve(std::size_t{1} << 62);
  return 0;
}
double sum_of(Probe p) {
  double s = 0.0;
  for (double x : p.items) s += x;
  return s + p.value;
}
void set_items(Probe& p, std::vector<double> items) { p.items = std::move(items); }
char32_t letter(char32_t c) { return c; }
std::array<hcm::common::LevelOfService, 6> levels() {
  using enum hcm::common::LevelOfService;
  return {A, B, C, D, E, F};
}
std::string defaults(std::optional<double> x, std::optional<bool> flag) {
  return (x ? std::to_string(*x) : std::string("none")) + "/" + (flag.value_or(false) ? "true" : "false");
}

// Calls that release the interpreter lock. Each reports whether the lock
// was held while its C++ body ran.
bool add_unlocked(Probe& p, double v) {
  p.value += v;
  return PyGILState_Check() != 0;
}

// A gate the test opens from another thread: `wait_at_gate` holds the object
// until then, so the test can observe it borrowed without any timing. The
// bound keeps a broken build (one that keeps the lock, so nobody can open
// the gate) from hanging the test run.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
};
Gate gate;

// Waits until the gate opens (closing it behind); false if it never does.
bool pass_gate() {
  std::unique_lock lock(gate.m);
  if (!gate.cv.wait_for(lock, std::chrono::seconds(30), [] { return gate.open; })) return false;
  gate.open = false;
  return true;
}

b::PyResult<bool> wait_at_gate(Probe& p) {
  bool held = PyGILState_Check() != 0;
  if (!pass_gate()) return b::raise(b::Exc::Runtime, "the gate was never opened");
  p.value += 1.0;
  return held;
}
// Waits at the gate, then fails as an allocation does.
b::PyResult<bool> fail_at_gate(Probe&) {
  if (!pass_gate()) return b::raise(b::Exc::Runtime, "the gate was never opened");
  throw std::bad_alloc();
}
void open_gate() {
  std::lock_guard lock(gate.m);
  gate.open = true;
  gate.cv.notify_all();
}

// Fails in the requested way after changing the record.
b::PyResult<bool> fail_unlocked(Probe& p, std::string kind) {
  p.value = -1.0;
  if (kind == "index") return b::raise(b::Exc::Index, "period 4 out of range (4 stored)");
  if (kind == "memory") throw std::bad_alloc();
  if (kind == "logic") throw std::logic_error("broken invariant");
  if (kind == "other") throw 42;
  return PyGILState_Check() != 0;
}
hcm::Result<void> refuse_unlocked(Probe& p) {
  p.value = -1.0;
  return hcm::fail("refused");
}

// A value whose conversion fails as an allocation does: the argument's
// references are held while a C++ exception unwinds.
struct Unconvertible {};

}  // namespace

template <>
struct zivizodo::binding::Caster<Unconvertible> {
  static bool load(PyObject*, Unconvertible&) { throw std::bad_alloc(); }
};

namespace {

std::size_t count_unconvertible(std::vector<Unconvertible> items) { return items.size(); }

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "wendacor_probe", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_wendacor_probe() {
  b::Ref m = b::Ref::steal(PyModule_Create(&definition));
  if (!m) return nullptr;
  b::Class<Probe> cls("Probe");
  cls.init<&make>("Probe(value=None)", "A record with a few fields.")
      .static_method<&make>("build(value=None)", "")
      .method<&absorb>("absorb($self, v)", "")
      .method<&scaled>("scaled($self, factor)", "")
      .method<&copy_of>("copy_of($self)", "")
      .method<&set_items>("set_items($self, items)", "")
      .method<&add_unlocked, b::Gil::release>("add_unlocked($self, v)", "")
      .method<&wait_at_gate, b::Gil::release>("wait_at_gate($self)", "")
      .method<&fail_at_gate, b::Gil::release>("fail_at_gate($self)", "")
      .method<&fail_unlocked, b::Gil::release>("fail_unlocked($self, kind)", "")
      .method<&refuse_unlocked, b::Gil::release>("refuse_unlocked($self)", "")
      .property<&get_value, &set_value>("value", "v")
      .property<&get_phf, &set_phf>("phf", "phf")
      .getter<&Probe::items>("items")
      .repr<&repr>();
  bool ok = b::add_class(m.get(), cls) &&
            b::add_function(m.get(), b::function<&ints>("ints(a, b, c, d, e)", "")) &&
            b::add_function(m.get(), b::function<&matrix>("matrix(m)", "")) &&
            b::add_function(m.get(), b::function<&text>("text(s, flag, letter)", "")) &&
            b::add_function(m.get(), b::function<&fail_with>("fail_with(kind)", "")) &&
            b::add_function(m.get(), b::function<&sum_of>("sum_of(probe)", "")) &&
            b::add_function(m.get(), b::function<&letter>("letter(c)", "")) &&
            b::add_function(m.get(), b::function<&levels>("levels()", "")) &&
            b::add_function(m.get(), b::function<&open_gate>("open_gate()", "")) &&
            b::add_function(m.get(), b::function<&count_unconvertible>("count_unconvertible(items)", "")) &&
            b::add_function(m.get(), b::function<&defaults>("defaults(x=None, flag=False)", ""));
  if (!ok) return nullptr;
  return m.release();
}
