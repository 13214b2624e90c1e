// Module definition and initialisation of zorva._interchange_native: multi-phase initialisation
// whose execution step adds the 23 functions and 7 classes in a fixed order, keeping `__all__` in
// step.
#include <array>
#include <string_view>

#include "areas.hpp"
#include "bridge/entry.hpp"
#include "bridge/registration.hpp"

namespace zorva::py {
namespace {

PyResult backend_version() {
  return new_str("0.5.4");
}

PyMethodDef backend_version_def =
    noargs_function_def<backend_version>("backend_version", "backend_version()\n--\n\n");

std::array<AreaExports, 8> all_areas() {
  return {identity_exports(), zorva_text_exports(), placeholder_exports(), interchange_exports(),
          po_exports(),       json_exports(),       csv_exports(),         detect_exports()};
}

// Adds the function or class called `name`, wherever its area defines it.
Status<PendingError> add_named(PyObject* module, std::string_view name) {
  if (name == "backend_version") return add_function(module, &backend_version_def);
  for (const AreaExports& area : all_areas()) {
    for (PyMethodDef& def : area.functions) {
      if (def.ml_name == name) return add_function(module, &def);
    }
    for (ClassBase* cls : area.classes) {
      if (cls->name() == name) return add_class(module, *cls);
    }
  }
  internal_fault("no area defines " + std::string(name));
}

template <std::size_t N>
Status<PendingError> add_all(PyObject* module, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    if (auto added = add_named(module, name); !added.ok()) return added;
  }
  return {};
}

Status<PendingError> add_zorva_classes(PyObject* module) {
  return add_all<2>(module, {"ZorvaReader", "ZorvaWriter"});
}

Status<PendingError> add_materialize_functions(PyObject* module) {
  return add_all<2>(module, {"materialize_interchange", "materialize_interchange_bytes"});
}

Status<PendingError> add_placeholder_functions(PyObject* module) {
  return add_all<7>(module,
                    {"detect_placeholders", "project_placeholders", "project_data_placeholders",
                     "resolve_data_placeholders", "literalize_data_placeholders",
                     "canonicalize_placeholders", "reform_placeholders"});
}

Status<PendingError> add_po_items(PyObject* module) {
  return add_all<4>(module,
                    {"PoReader", "materialize_po", "export_base_po", "export_base_po_interchange"});
}

Status<PendingError> add_xliff_plural(PyObject* module) {
  return add_all<1>(module, {"xliff_plural"});
}

Status<PendingError> add_csv_reader(PyObject* module) {
  return add_all<1>(module, {"CsvReader"});
}

Status<PendingError> add_everything(PyObject* module) {
  constexpr std::array<std::string_view, 12> first = {"detect_archive_path",
                                                      "detect_archive_bytes",
                                                      "Reader",
                                                      "convert_interchange",
                                                      "export_base_interchange",
                                                      "export_stream_interchange",
                                                      "detect_text_path",
                                                      "detect_text_bytes",
                                                      "IdentityRegistry",
                                                      "structural_json_path",
                                                      "JsonReader",
                                                      "json_object_roots"};
  using Step = Status<PendingError> (*)(PyObject*);
  constexpr std::array<Step, 6> steps = {add_zorva_classes,         add_materialize_functions,
                                         add_placeholder_functions, add_po_items,
                                         add_xliff_plural,          add_csv_reader};
  if (auto added = add_all(module, first); !added.ok()) return added;
  for (Step step : steps) {
    if (auto added = step(module); !added.ok()) return added;
  }
  return add_named(module, "backend_version");
}

int init_module(PyObject* module) noexcept {
  PyObject* done = guarded([&]() -> PyResult {
    if (module == nullptr) return fail(PendingError::fetch());
    if (!PyModule_Check(module)) return fail(type_mismatch(module, "module"));
    if (auto added = add_everything(module); !added.ok()) return fail(std::move(added.error()));
    return PyRef::borrow(Py_None);
  });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&init_module)},
// Declared for the lock-holding builds, where it changes nothing. A free-threaded build leaves it
// out, so the interpreter keeps the lock on while the module is loaded: the conversions and the
// class cells rely on it.
#if PY_VERSION_HEX >= 0x030D0000 && !defined(Py_GIL_DISABLED)
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
// The classes and PanicException are created once per process and shared by every import, so a
// subinterpreter must not load the module beside the main one.
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_interchange_native",
    "",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace zorva::py

PyMODINIT_FUNC PyInit__interchange_native(void) {
  return PyModuleDef_Init(&zorva::py::module_def);
}
