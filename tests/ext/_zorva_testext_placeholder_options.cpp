// Test-only module: exposes the extraction of the placeholder options P so that pytest can check
// argument types, notes, messages and the resulting options.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "bridge/entry.hpp"
#include "bridge/placeholder_options.hpp"

namespace zorva::py {
namespace {

// Runs the bridge's extraction of placeholder options on the call's arguments and returns the
// outcome as a plain tuple. The enabled and disabled syntaxes are turned into lists of names
// first, then packed with the flag and the four limits.
constexpr ArgSpec kOptions =
    signature("",
              "options(syntaxes=None, gettext_flags=None, auto_detect=True, max_input_bytes=None, "
              "max_occurrences=None, max_placeholder_bytes=None, max_nesting=None)\n--\n\n");

// An empty PyRef means failure with the Python exception still pending, which options then
// fetches. No syntaxes give an empty list, which is not a failure.
PyRef names_list(const std::vector<PlaceholderSyntax>& syntaxes) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return list;
  for (PlaceholderSyntax s : syntaxes) {
    const std::string_view name = syntax_name(s);
    PyRef item = PyRef::steal(PyUnicode_FromStringAndSize(name.data(), name.size()));
    if (!item || PyList_Append(list.get(), item.get()) != 0) return PyRef();
  }
  return list;
}

// (enabled names, disabled names, auto_detect, max_input_bytes, max_occurrences,
//  max_placeholder_bytes, max_nesting)
PyResult options(Args& args) {
  PlaceholderOptions o = ZORVA_TRY(extract_placeholder_options(args, 0));
  PyRef enabled = names_list(o.enabled);
  PyRef disabled = names_list(o.disabled);
  if (!enabled || !disabled) return fail(PendingError::fetch());
  // "O" takes new references, so the two lists can release their own afterwards. "K" reads an
  // unsigned long long from the variable arguments, where no conversion happens, hence the casts.
  PyObject* tuple =
      Py_BuildValue("(OOOKKKK)", enabled.get(), disabled.get(), o.auto_detect ? Py_True : Py_False,
                    static_cast<unsigned long long>(o.max_input_bytes),
                    static_cast<unsigned long long>(o.max_occurrences),
                    static_cast<unsigned long long>(o.max_placeholder_bytes),
                    static_cast<unsigned long long>(o.max_nesting));
  if (tuple == nullptr) return fail(PendingError::fetch());
  return PyRef::steal(tuple);
}

// The null entry ends the table; Python reads up to it.
PyMethodDef kFunctions[] = {function_def<kOptions, options>(), {nullptr, nullptr, 0, nullptr}};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT,
                       "_zorva_testext_placeholder_options",
                       nullptr,
                       0,
                       kFunctions,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr};

}  // namespace
}  // namespace zorva::py

// Creates the complete module in one step, functions included, and returns null with an exception
// set on failure.
PyMODINIT_FUNC PyInit__zorva_testext_placeholder_options() {
  return PyModule_Create(&zorva::py::kModule);
}
