// Test-only module: runs a byte string through the streaming XLIFF reader (root "xliff") and
// reports whether it reads to the end.
//
//   check_document(data, strict) -> None, or the error text (XML parser errors prefixed with
//   "invalid XML: ", as the module raises them)
//   read_inherited(data, limit, keep_fragments, convert_units) -> (units delivered, bytes of
//   ancestor content counted, error text or None): reads an XLIFF document to its end under a
//   bound on the ancestor content its units receive, as the Reader, materialization (fragments
//   off, units converted) and the conversions (fragments on, units not converted) read it.
#include <cstdint>
#include <optional>
#include <string>

#include "bridge/classes.hpp"
#include "bridge/entry.hpp"
#include "zorva/interchange/read/reader.hpp"
#include "zorva/interchange/read/unit_batches.hpp"
#include "zorva/xml/byte_source.hpp"

namespace zorva::py {
namespace {

std::string shown(const InterchangeError& e) {
  return (std::holds_alternative<XmlError>(e.value) ? "invalid XML: " : "") + error_text(e);
}

PyResult check_document_body(PyObject* data, bool strict) {
  char* bytes = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(data, &bytes, &size) != 0) return fail(PendingError::fetch());
  std::string doc(bytes, static_cast<std::size_t>(size));
  std::optional<std::string> error;
  without_gil([&] {
    auto opened =
        start_interchange_reader(BudgetedByteSource::over_owned_bytes(std::move(doc)), true,
                                 std::nullopt, std::nullopt, ReadMode::Full, strict, "/tmp");
    if (!opened.ok()) {
      error = shown(opened.error());
      return;
    }
    for (;;) {
      UnitBatch batch = next_unit_batch(opened.value(), 256);
      if (batch.error) {
        error = shown(*batch.error);
        return;
      }
      if (batch.end) return;
    }
  });
  if (!error) return PyRef::borrow(Py_None);
  auto text = new_str(*error);
  if (!text.ok()) return fail(std::move(text).error());
  return std::move(text).value();
}

PyObject* check_document(PyObject*, PyObject* args) {
  return guarded([&]() -> PyResult {
    PyObject* data = nullptr;
    int strict = 0;
    if (!PyArg_ParseTuple(args, "Sp", &data, &strict)) return fail(PendingError::fetch());
    return check_document_body(data, strict != 0);
  });
}

PyResult read_inherited_body(PyObject* data, unsigned long long limit, bool keep_fragments,
                             bool convert_units) {
  char* bytes = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(data, &bytes, &size) != 0) return fail(PendingError::fetch());
  std::string doc(bytes, static_cast<std::size_t>(size));
  std::optional<std::string> error;
  std::uint64_t units = 0;
  std::uint64_t counted = 0;
  without_gil([&] {
    auto opened =
        start_interchange_reader(BudgetedByteSource::over_owned_bytes(std::move(doc)), true,
                                 std::nullopt, std::nullopt, ReadMode::Full, false, "/tmp");
    if (!opened.ok()) {
      error = shown(opened.error());
      return;
    }
    InterchangeReader& reader = opened.value();
    reader.inherited_byte_limit = limit;
    reader.keep_fragments = keep_fragments;
    reader.convert_units = convert_units;
    for (;;) {
      UnitBatch batch = next_unit_batch(reader, 256);
      units += batch.units.size();
      counted = reader.inherited_bytes;
      if (batch.error) {
        error = shown(*batch.error);
        return;
      }
      if (batch.end) return;
    }
  });
  PyRef message = PyRef::borrow(Py_None);
  if (error) {
    auto text = new_str(*error);
    if (!text.ok()) return fail(std::move(text).error());
    message = std::move(text).value();
  }
  PyRef result =
      PyRef::steal(Py_BuildValue("(KKO)", static_cast<unsigned long long>(units),
                                 static_cast<unsigned long long>(counted), message.get()));
  if (!result) return fail(PendingError::fetch());
  return result;
}

PyObject* read_inherited(PyObject*, PyObject* args) {
  return guarded([&]() -> PyResult {
    PyObject* data = nullptr;
    unsigned long long limit = 0;
    int keep_fragments = 0;
    int convert_units = 0;
    if (!PyArg_ParseTuple(args, "SKpp", &data, &limit, &keep_fragments, &convert_units))
      return fail(PendingError::fetch());
    return read_inherited_body(data, limit, keep_fragments != 0, convert_units != 0);
  });
}

PyMethodDef kMethods[] = {
    {"check_document", check_document, METH_VARARGS, "check_document(data, strict)\n--\n\n"},
    {"read_inherited", read_inherited, METH_VARARGS,
     "read_inherited(data, limit, keep_fragments, convert_units)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT,
                       "_zorva_testext_xml",
                       "",
                       -1,
                       kMethods,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr};

}  // namespace
}  // namespace zorva::py

PyMODINIT_FUNC PyInit__zorva_testext_xml() {
  return PyModule_Create(&zorva::py::kModule);
}
