// Entries: the thin functions CPython calls. Each matches the arguments against its ArgSpec, takes
// the object's borrow (exclusive for methods, shared for attributes), runs the body, releases the
// borrow on every path, and turns the body's result into a return value or a raised exception. A
// C++ exception escaping a body is an internal fault: it is raised as PanicException
// (std::bad_alloc as MemoryError).
//
// How a body works (every area file under src/ writes its bodies this way): the entry has already
// matched the call (TypeErrors for bad calls) and taken the borrow before the body runs. The body
// converts its arguments in parameter order with `args.str(i)`, `args.opt_str(i)`,
// `args.boolean(i, default)`, `args.u64(i, default)`, ... (each failure already carries "while
// processing '<param>'"), wraps native work in `without_gil([&] { ... })` touching no Python object
// there, and returns a new reference or `fail(pending_error)` (errors.hpp maps the native error
// values). The constructor ends with `return cls.create(std::move(state));`.
//
// clang-format off
// Body signatures (all run with the interpreter lock held on entry and return):
//   module function   PyResult body(Args& args)
//   no-argument fn    PyResult body()
//   constructor       PyResult body(Args& args)          ends with `return cls.create(std::move(state));`
//   method            PyResult body(State& self, Args& args)
//   no-argument meth  PyResult body(State& self)         (close, abort)
//   attribute         PyResult body(const State& self)
//
// Tables use the *_def helpers:
//   PyMethodDef functions[] = {function_def<kSpec, body>(), noargs_function_def<body>(name, doc)};
//   PyMethodDef methods[] = {method_def<State, kSpec, body>(), noargs_method_def<State, body>(name, doc),
//                            kMethodsEnd};
//   PyGetSetDef getters[] = {getter_def<State, body>("closed"), kGettersEnd};
// clang-format on
#pragma once

#include <new>

#include "bridge/args.hpp"
#include "bridge/classes.hpp"
#include "bridge/errors.hpp"

namespace zorva::py {

using FunctionBody = PyResult (*)(Args&);
using NoArgsBody = PyResult (*)();
template <class State>
using MethodBody = PyResult (*)(State&, Args&);
template <class State>
using NoArgsMethodBody = PyResult (*)(State&);
template <class State>
using GetterBody = PyResult (*)(const State&);

// Runs `body` (returning PyResult) and hands CPython its result: a new reference, or null with the
// exception set. Every C++ exception stops here.
template <class F>
PyObject* guarded(F&& body) noexcept {
  try {
    PyResult result = body();
    if (result.ok()) return std::move(result.value()).release();
    std::move(result.error()).raise();
    return nullptr;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& fault) {
    raise_panic(fault.what());
  } catch (...) {
    raise_panic("");
  }
  return nullptr;
}

template <const ArgSpec& Spec, FunctionBody Body>
PyObject* function_entry(PyObject*, PyObject* const* argv, Py_ssize_t nargs,
                         PyObject* kwnames) noexcept {
  return guarded([&]() -> PyResult {
    Args args(Spec);
    if (auto matched = match_vector(args, argv, nargs, kwnames); !matched.ok()) {
      return fail(std::move(matched.error()));
    }
    return Body(args);
  });
}

template <NoArgsBody Body>
PyObject* noargs_function_entry(PyObject*, PyObject*) noexcept {
  return guarded([&]() -> PyResult { return Body(); });
}

template <const ArgSpec& Spec, FunctionBody Body>
PyObject* new_entry(PyTypeObject*, PyObject* tuple, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyResult {
    Args args(Spec);
    if (auto matched = match_tuple(args, tuple, kwargs); !matched.ok())
      return fail(std::move(matched.error()));
    return Body(args);
  });
}

template <class State, const ArgSpec& Spec, MethodBody<State> Body>
PyObject* method_entry(PyObject* self, PyObject* const* argv, Py_ssize_t nargs,
                       PyObject* kwnames) noexcept {
  return guarded([&]() -> PyResult {
    Args args(Spec);
    if (auto matched = match_vector(args, argv, nargs, kwnames); !matched.ok()) {
      return fail(std::move(matched.error()));
    }
    auto borrow = BorrowGuard::exclusive(InstanceHeader::of(self)->borrow);
    if (!borrow.ok()) return fail(std::move(borrow.error()));
    return Body(Instance<State>::of(self)->state(), args);
  });
}

template <class State, NoArgsMethodBody<State> Body>
PyObject* noargs_method_entry(PyObject* self, PyObject*) noexcept {
  return guarded([&]() -> PyResult {
    auto borrow = BorrowGuard::exclusive(InstanceHeader::of(self)->borrow);
    if (!borrow.ok()) return fail(std::move(borrow.error()));
    return Body(Instance<State>::of(self)->state());
  });
}

template <class State, GetterBody<State> Body>
PyObject* getter_entry(PyObject* self, void*) noexcept {
  return guarded([&]() -> PyResult {
    auto borrow = BorrowGuard::shared(InstanceHeader::of(self)->borrow);
    if (!borrow.ok()) return fail(std::move(borrow.error()));
    return Body(Instance<State>::of(self)->state());
  });
}

// ---- table rows

template <const ArgSpec& Spec, FunctionBody Body>
PyMethodDef function_def() noexcept {
  return {Spec.name_z.data(),
          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&function_entry<Spec, Body>)),
          METH_FASTCALL | METH_KEYWORDS, Spec.doc};
}

// `name` and `doc` ("name()\n--\n\n") must be literals.
template <NoArgsBody Body>
PyMethodDef noargs_function_def(const char* name, const char* doc) noexcept {
  return {name, &noargs_function_entry<Body>, METH_NOARGS, doc};
}

template <class State, const ArgSpec& Spec, MethodBody<State> Body>
PyMethodDef method_def() noexcept {
  return {
      Spec.name_z.data(),
      reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_entry<State, Spec, Body>)),
      METH_FASTCALL | METH_KEYWORDS, Spec.doc};
}

// `name` and `doc` ("close($self)\n--\n\n") must be literals.
template <class State, NoArgsMethodBody<State> Body>
PyMethodDef noargs_method_def(const char* name, const char* doc) noexcept {
  return {name, &noargs_method_entry<State, Body>, METH_NOARGS, doc};
}

template <class State, GetterBody<State> Body>
PyGetSetDef getter_def(const char* name) noexcept {
  return {name, &getter_entry<State, Body>, nullptr, nullptr, nullptr};
}

inline constexpr PyMethodDef kMethodsEnd = {nullptr, nullptr, 0, nullptr};
inline constexpr PyGetSetDef kGettersEnd = {nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace zorva::py
