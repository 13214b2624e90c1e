/*
 * Guards native objects against conflicting use and creates the Python classes that wrap them. A
 * guard claims an object's counter in one atomic step, from 0 to -1 or from n to n + 1, or fails
 * at once; its destructor undoes the claim. The ClassBase constructor only fills in a type
 * description. type_object turns that into a heap type on first request and caches it in an atomic
 * cell, so it has to run before allocate can make an instance.
 */
#include "bridge/classes.hpp"

#include <string>

namespace zorva::py {

Result<BorrowGuard, PendingError> BorrowGuard::exclusive(std::atomic<std::int64_t>& counter) {
  std::int64_t expected = 0;
  if (!counter.compare_exchange_strong(expected, -1, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
    return fail(runtime_error("Already borrowed"));
  }
  return BorrowGuard(&counter, true);
}

Result<BorrowGuard, PendingError> BorrowGuard::shared(std::atomic<std::int64_t>& counter) {
  std::int64_t value = counter.load(std::memory_order_relaxed);
  // A failed exchange reloads `value`, so each round tests the latest count and stops once an
  // exclusive holder appears.
  while (value != -1) {
    if (counter.compare_exchange_weak(value, value + 1, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
      return BorrowGuard(&counter, false);
    }
  }
  return fail(runtime_error("Already mutably borrowed"));
}

ClassBase::ClassBase(const char* qualified_name, const char* doc, int basicsize, destructor dealloc,
                     newfunc new_entry, PyMethodDef* methods, PyGetSetDef* getters) noexcept
    : slots_{}, spec_{} {
  std::string_view name(qualified_name);
  // Without a dot, npos + 1 wraps to 0 and the whole name is kept.
  short_name_ = name.substr(name.rfind('.') + 1);
  int n = 0;
  slots_[n++] = {Py_tp_doc, const_cast<char*>(doc)};
  slots_[n++] = {Py_tp_new, reinterpret_cast<void*>(new_entry)};
  if (methods != nullptr) slots_[n++] = {Py_tp_methods, methods};
  if (getters != nullptr) slots_[n++] = {Py_tp_getset, getters};
  slots_[n++] = {Py_tp_base, &PyBaseObject_Type};
  slots_[n++] = {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)};
  slots_[n] = {0, nullptr};
  spec_.name = qualified_name;
  spec_.basicsize = basicsize;
  spec_.itemsize = 0;
  spec_.flags = Py_TPFLAGS_DEFAULT;
  spec_.slots = slots_;
}

Result<PyObject*, PendingError> ClassBase::type_object() {
  PyObject* type = cell_.load(std::memory_order_acquire);
  if (type != nullptr) return type;
  // Created once per process; the interpreter lock serialises the first requests. Should creation
  // let another thread in and that thread win, its object is kept and ours dropped.
  type = PyType_FromSpec(&spec_);
  if (type == nullptr) {
    PendingError cause = PendingError::fetch();
    std::string text = "An error occurred while initializing class ";
    text.append(short_name_);
    PyRef error = PendingError::message(PyExc_RuntimeError, std::move(text)).instantiate();
    if (!error) return fail(PendingError::fetch());
    PyRef cause_obj = std::move(cause).instantiate();
    // PyException_SetCause takes over the reference, hence release().
    if (cause_obj) PyException_SetCause(error.get(), cause_obj.release());
    PyErr_Clear();
    return fail(PendingError::exception(std::move(error)));
  }
  PyObject* expected = nullptr;
  if (!cell_.compare_exchange_strong(expected, type, std::memory_order_acq_rel)) {
    Py_DECREF(type);
    return expected;
  }
  return type;
}

PyObject* ClassBase::allocate(PyObject* type) noexcept {
  auto* tp = reinterpret_cast<PyTypeObject*>(type);
  // The default allocator also takes a reference to the heap type, which dealloc_entry gives back.
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  return alloc(tp, 0);
}

}  // namespace zorva::py
