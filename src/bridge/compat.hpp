// Shims over the differences between the CPython versions the module builds for (3.11 to 3.14).
// Everything here runs with the interpreter lock held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "bridge/pyref.hpp"

namespace zorva::py::compat {

// Takes the exception currently set (normalised, traceback attached) and clears the indicator.
// Returns null when none is set.
inline PyRef fetch_exception() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  return PyRef::steal(PyErr_GetRaisedException());
#else
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return PyRef();
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return PyRef::steal(value);
#endif
}

// Sets `exception` (an exception instance) as the current exception.
inline void restore_exception(PyRef exception) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(exception.release());
#else
  PyObject* value = exception.release();
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  Py_INCREF(type);
  PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

// The `__name__` of a type, as a new str.
inline PyRef type_name(PyTypeObject* type) noexcept {
  return PyRef::steal(PyType_GetName(type));
}

}  // namespace zorva::py::compat
