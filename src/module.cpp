// Module definition and initialisation of zorva._interchange_native.
#include "bridge/pyref.hpp"

namespace {

int module_exec(PyObject* module) { return 0; }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_interchange_native", "", 0, nullptr, module_slots, nullptr, nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__interchange_native(void) { return PyModuleDef_Init(&module_def); }
