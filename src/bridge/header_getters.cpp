/*
 * Converts a document header's fields to Python values. The getter template passes a field of any
 * of these four types, and overload resolution picks the conversion. A failure returns the pending
 * Python error, and the PyRef handles drop a half-built list or dict on the way out.
 */
#include "bridge/header_getters.hpp"

namespace zorva::py {

PyResult header_field_to_py(const std::string& text) {
  return new_str(text);
}

PyResult header_field_to_py(const std::optional<std::string>& text) {
  if (!text) return PyRef::borrow(Py_None);
  return new_str(*text);
}

PyResult header_field_to_py(const std::vector<std::string>& items) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return fail(PendingError::fetch());
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyRef item = ZORVA_TRY(new_str(items[i]));
    // The list takes over the reference, hence release(); places not yet filled stay null, which
    // the list's deallocation accepts.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

PyResult header_field_to_py(const ExtensionMap& map) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return fail(PendingError::fetch());
  for (const auto& [key, value] : map.entries) {
    PyRef k = ZORVA_TRY(new_str(key));
    PyRef v = ZORVA_TRY(new_str(value));
    if (PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) return fail(PendingError::fetch());
  }
  return dict;
}

}  // namespace zorva::py
