// The module's classes: heap types (base object, not subclassable, no instance dict, no weak
// references), each wrapping one native C++ state with a per-object borrow counter; plus the RAII
// guards for the borrow and for releasing the interpreter lock.
//
// An area declares its class with its native state type and a ClassDef:
//
//   struct ZorvaReaderState { ... };                 // owns files and buffers; destroyed on
//   dealloc ClassDef<ZorvaReaderState> zorva_reader_class{"zorva._interchange_native.ZorvaReader",
//       new_entry<kNew, zorva_reader_new>, zorva_reader_methods, zorva_reader_getters};
//
// The constructor body ends with `return zorva_reader_class.create(std::move(state));`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "bridge/errors.hpp"
#include "bridge/pyref.hpp"

namespace zorva::py {

// Holds the object's borrow counter taken, exclusively (-1) or shared (n > 0); releases it when
// destroyed. Taking it never waits: a busy object fails at once.
class BorrowGuard {
 public:
  // RuntimeError "Already borrowed" unless the counter was free.
  static Result<BorrowGuard, PendingError> exclusive(std::atomic<std::int64_t>& counter);
  // RuntimeError "Already mutably borrowed" while it is taken exclusively.
  static Result<BorrowGuard, PendingError> shared(std::atomic<std::int64_t>& counter);

  BorrowGuard(BorrowGuard&& other) noexcept
      : counter_(std::exchange(other.counter_, nullptr)), exclusive_(other.exclusive_) {}
  BorrowGuard& operator=(BorrowGuard&&) = delete;
  BorrowGuard(const BorrowGuard&) = delete;
  ~BorrowGuard() { release(); }

  void release() noexcept {
    if (counter_ == nullptr) return;
    if (exclusive_) {
      counter_->store(0, std::memory_order_release);
    } else {
      counter_->fetch_sub(1, std::memory_order_release);
    }
    counter_ = nullptr;
  }

 private:
  BorrowGuard(std::atomic<std::int64_t>* counter, bool exclusive) noexcept
      : counter_(counter), exclusive_(exclusive) {}
  std::atomic<std::int64_t>* counter_;
  bool exclusive_;
};

// Releases the interpreter lock for its lifetime; takes it back when destroyed (also while an
// exception unwinds). Touch no Python object and raise nothing while it lives: carry errors out as
// values.
class GilRelease {
 public:
  GilRelease() noexcept : state_(PyEval_SaveThread()) {}
  ~GilRelease() { PyEval_RestoreThread(state_); }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
};

// Runs `work()` with the interpreter lock released and returns its result.
template <class F>
decltype(auto) without_gil(F&& work) {
  GilRelease release;
  return std::forward<F>(work)();
}

// Memory layout of an instance: object header and borrow counter, then the native state.
struct InstanceHeader {
  PyObject_HEAD
      // 0 free, -1 taken exclusively, n > 0 taken shared n times; changed only atomically.
      std::atomic<std::int64_t>
          borrow;

  static InstanceHeader* of(PyObject* self) noexcept {
    return reinterpret_cast<InstanceHeader*>(self);
  }
};

template <class State>
struct Instance {
  InstanceHeader header;
  alignas(State) std::byte storage[sizeof(State)];

  State& state() noexcept { return *std::launder(reinterpret_cast<State*>(storage)); }
  static Instance* of(PyObject* self) noexcept { return reinterpret_cast<Instance*>(self); }
};

// What every class shares: its type description and the process-wide cell holding its type
// object.
class ClassBase {
 public:
  ClassBase(const ClassBase&) = delete;
  ClassBase& operator=(const ClassBase&) = delete;

  // "ZorvaReader"
  std::string_view name() const noexcept { return short_name_; }
  // The class object, created on first use and kept for the process (borrowed). A creation failure
  // is RuntimeError "An error occurred while initializing class {}" caused by the underlying error.
  Result<PyObject*, PendingError> type_object();

 protected:
  ClassBase(const char* qualified_name, const char* doc, int basicsize, destructor dealloc,
            newfunc new_entry, PyMethodDef* methods, PyGetSetDef* getters) noexcept;
  // Lock held: fresh zeroed memory for an instance through the class's allocator; null with the
  // error set.
  PyObject* allocate(PyObject* type) noexcept;

 private:
  std::string_view short_name_;
  PyType_Slot slots_[8];
  PyType_Spec spec_;
  std::atomic<PyObject*> cell_{nullptr};
};

template <class State>
void dealloc_entry(PyObject* self) noexcept;

template <class State>
class ClassDef : public ClassBase {
  static_assert(std::is_nothrow_move_constructible_v<State>,
                "native states must move without throwing");
  static_assert(alignof(State) <= 16, "the interpreter's allocator aligns objects to 16 bytes");

 public:
  // `qualified_name` is "zorva._interchange_native.<Class>"; `doc` the constructor's text signature
  // followed by "\n--\n\n" (it is the ArgSpec's doc); `methods` and `getters` end with a zero entry
  // or are null. Method and getter tables must live for the process.
  ClassDef(const char* qualified_name, const char* doc, newfunc new_entry, PyMethodDef* methods,
           PyGetSetDef* getters) noexcept
      : ClassBase(qualified_name, doc, static_cast<int>(sizeof(Instance<State>)),
                  &dealloc_entry<State>, new_entry, methods, getters) {}

  // Moves `state` into a new instance (into_class_object). When the allocation fails the state is
  // destroyed before this returns and the allocation's error is returned.
  PyResult create(State state) {
    auto type = type_object();
    if (!type.ok()) return fail(std::move(type.error()));
    PyObject* obj = allocate(type.value());
    if (obj == nullptr) return fail(PendingError::fetch());
    auto* inst = Instance<State>::of(obj);
    std::construct_at(&inst->header.borrow, 0);
    std::construct_at(reinterpret_cast<State*>(inst->storage), std::move(state));
    return PyRef::steal(obj);
  }
};

// The `closed` attribute of a class whose state holds its open resource in `Member` (a pointer or
// an optional, empty once closed): False while it holds one, True after. A getter body:
// `getter_def<State, closed_attribute<State, &State::reader>>("closed")`.
template <class State, auto Member>
PyResult closed_attribute(const State& self) {
  return PyRef::borrow(self.*Member ? Py_False : Py_True);
}

// Destroys the native state, frees the memory and releases the instance's reference to its class.
// Not guarded: a fault here ends the process.
template <class State>
void dealloc_entry(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  auto* inst = Instance<State>::of(self);
  std::destroy_at(&inst->state());
  std::destroy_at(&inst->header.borrow);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

}  // namespace zorva::py
