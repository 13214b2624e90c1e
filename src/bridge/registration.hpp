// Adding functions and classes to a module object while keeping its `__all__` in step.
#pragma once

#include "bridge/classes.hpp"
#include "bridge/errors.hpp"

namespace zorva::py {

// Appends `name` to the module's `__all__` (created when absent) and sets the attribute. A failing
// append is an internal fault ("could not append __name__ to __all__: ...").
Status<PendingError> add_to_module(PyObject* module, PyObject* name, PyObject* value);
// A built-in function bound to the module, `__module__` the module's `__name__`. `def` must live
// for the process.
Status<PendingError> add_function(PyObject* module, PyMethodDef* def);
Status<PendingError> add_class(PyObject* module, ClassBase& cls);

}  // namespace zorva::py
