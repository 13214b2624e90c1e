/*
 * Publishes functions and classes on a module. add_function and add_class each build the object
 * and work out its name, then hand both to add_to_module, which records the name in `__all__` and
 * sets the attribute. Python errors on the way are returned as pending errors, while a name that
 * cannot be created or appended is raised as an internal fault.
 */
#include "bridge/registration.hpp"

#include <string>

namespace zorva::py {

namespace {

// The repr of the exception currently set, for a fault message; clears it.
std::string describe_current_error() {
  // Fetching takes the error out of the interpreter, so that the repr call below runs with no
  // exception set.
  PendingError pending = PendingError::fetch();
  PyRef exc = std::move(pending).instantiate();
  if (!exc) {
    PyErr_Clear();
    return "unknown error";
  }
  PyRef repr = PyRef::steal(PyObject_Repr(exc.get()));
  const char* text = repr ? PyUnicode_AsUTF8(repr.get()) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return "unknown error";
  }
  // The characters belong to `repr`; the returned std::string copies them before that handle is
  // released.
  return text;
}

}  // namespace

Status<PendingError> add_to_module(PyObject* module, PyObject* name, PyObject* value) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing `__all__` leads to a new list; any other lookup error goes back to the
    // caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(PendingError::fetch());
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all) return fail(PendingError::fetch());
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0)
      return fail(PendingError::fetch());
  } else if (!PyList_Check(all.get())) {
    return fail(type_mismatch(all.get(), "list"));
  }
  if (PyList_Append(all.get(), name) < 0) {
    internal_fault("could not append __name__ to __all__: " + describe_current_error());
  }
  if (PyObject_SetAttr(module, name, value) < 0) return fail(PendingError::fetch());
  return {};
}

Status<PendingError> add_function(PyObject* module, PyMethodDef* def) {
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return fail(PendingError::fetch());
  PyRef function = PyRef::steal(PyCFunction_NewEx(def, module, module_name.get()));
  if (!function) return fail(PendingError::fetch());
  // The name is read back from the function object, so the attribute and the `__all__` entry both
  // follow the name in `def`.
  PyRef name = PyRef::steal(PyObject_GetAttrString(function.get(), "__name__"));
  if (!name) return fail(PendingError::fetch());
  if (!PyUnicode_Check(name.get())) return fail(type_mismatch(name.get(), "str"));
  return add_to_module(module, name.get(), function.get());
}

Status<PendingError> add_class(PyObject* module, ClassBase& cls) {
  auto type = cls.type_object();
  if (!type.ok()) return fail(std::move(type.error()));
  std::string_view short_name = cls.name();
  PyRef name = PyRef::steal(PyUnicode_FromStringAndSize(short_name.data(), short_name.size()));
  if (!name) internal_fault("could not create the name of class " + std::string(short_name));
  return add_to_module(module, name.get(), type.value());
}

}  // namespace zorva::py
