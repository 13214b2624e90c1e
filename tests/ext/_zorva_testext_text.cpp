// Test-only module: reads a native text file through TextParser and raises its errors the way the
// reader classes do.
//
//   read_text(path) -> (source_locale, [unit ids])
#include <optional>
#include <string>
#include <vector>

#include "bridge/classes.hpp"
#include "bridge/entry.hpp"
#include "bridge/errors.hpp"
#include "zorva/text/parser.hpp"

namespace zorva::py {
namespace {

// The path is copied into a std::string while the GIL is held, the parse runs without it, and the
// Python list and tuple are built only once it is held again.
PyResult read_text_body(PyObject* arg) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(arg, &size);
  if (utf8 == nullptr) return fail(PendingError::fetch());
  const std::string path(utf8, static_cast<std::size_t>(size));

  // These live outside the lambda because it can neither touch Python objects nor return a
  // PyResult: a failure is parked in `error` and handed over after the GIL is back.
  std::optional<PendingError> error;
  DocumentHeader header;
  std::vector<std::string> ids;
  without_gil([&] {
    auto opened = TextParser::open(path);
    if (!opened.ok()) {
      error = reader_error_to_pyerr(opened.error());
      return;
    }
    header = opened->header();
    for (;;) {
      auto next = opened->next_unit();
      if (!next.ok()) {
        error = text_parse_error_to_pyerr(next.error());
        return;
      }
      // An ok result that holds no unit marks the end of the file. If a later unit fails instead,
      // the ids gathered so far are dropped, as the error is returned first.
      if (!next.value()) return;
      ids.push_back(std::move(next.value()->unit_id));
    }
  });
  if (error) return fail(std::move(*error));

  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return fail(PendingError::fetch());
  for (const auto& id : ids) {
    auto item = new_str(id);
    if (!item.ok()) return fail(std::move(item).error());
    // PyList_Append takes a reference of its own, so `item` still releases its own at the end of
    // each pass.
    if (PyList_Append(list.get(), item->get()) != 0) return fail(PendingError::fetch());
  }
  auto locale = new_str(header.source_locale);
  if (!locale.ok()) return fail(std::move(locale).error());
  // PyTuple_Pack adds its own references too; `locale` and `list` keep theirs until the function
  // returns.
  PyRef result = PyRef::steal(PyTuple_Pack(2, locale->get(), list.get()));
  if (!result) return fail(PendingError::fetch());
  return result;
}

PyObject* read_text(PyObject*, PyObject* arg) {
  return guarded([&]() -> PyResult { return read_text_body(arg); });
}

PyMethodDef kMethods[] = {
    {"read_text", read_text, METH_O, "read_text(path)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT,
                       "_zorva_testext_text",
                       "",
                       -1,
                       kMethods,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr};

}  // namespace
}  // namespace zorva::py

PyMODINIT_FUNC PyInit__zorva_testext_text() {
  return PyModule_Create(&zorva::py::kModule);
}
