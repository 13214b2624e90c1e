// The one walk over a Python dict that runs Python code between its steps.
//
// Converting an entry runs Python code (properties, __index__, __str__) that may change the dict,
// so the walk holds the dict and a reference to the key and value for the length of their
// conversion, and checks before every step (also the one that finds the end) that the dict kept
// its size ("dictionary changed size during iteration") and did not yield more entries than it had
// at the start ("dictionary keys changed during iteration"). Either breach ends the walk with that
// PanicException as an error value, so the caller still cleans up before it returns the error.
#pragma once

#include <type_traits>

#include "bridge/errors.hpp"
#include "bridge/pyref.hpp"

namespace zorva::py {

// Walks `dict` in its storage order, handing each entry to `on_entry(PyObject* key, PyObject*
// value)` (borrowed, held by the walk while the call lasts). `on_entry` returns
// Status<PendingError>, or Result<bool, PendingError> whose `false` ends the walk early without an
// error. The first failure of `on_entry` ends the walk and is returned. Lock held.
template <class OnEntry>
Status<PendingError> walk_dict(PyObject* dict, OnEntry&& on_entry) {
  using Step = std::invoke_result_t<OnEntry&, PyObject*, PyObject*>;
  const PyRef hold = PyRef::borrow(dict);
  const Py_ssize_t start_size = PyDict_Size(dict);
  Py_ssize_t left = start_size;
  Py_ssize_t position = 0;
  for (;;) {
    if (PyDict_Size(dict) != start_size)
      return fail(panic_error("dictionary changed size during iteration"));
    if (left == -1) return fail(panic_error("dictionary keys changed during iteration"));
    PyObject* raw_key = nullptr;
    PyObject* raw_value = nullptr;
    if (!PyDict_Next(dict, &position, &raw_key, &raw_value)) break;
    --left;
    const PyRef key = PyRef::borrow(raw_key);
    const PyRef value = PyRef::borrow(raw_value);
    if constexpr (std::is_same_v<Step, Result<bool, PendingError>>) {
      if (!ZORVA_TRY(on_entry(key.get(), value.get()))) break;
    } else {
      static_assert(std::is_same_v<Step, Status<PendingError>>,
                    "on_entry returns Status<PendingError> or Result<bool, PendingError>");
      ZORVA_TRY(on_entry(key.get(), value.get()));
    }
  }
  return {};
}

}  // namespace zorva::py
