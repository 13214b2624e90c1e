// Test-only extension: drives the record bridge (Python objects <-> native records) and the pending
// units of batch readers without a reader or writer class.
//
//   roundtrip(data)           -> Data     data_to_py(data_from_py(data))
//   to_native(data)           -> None     data_from_py only (errors raised as a writer would)
//   extensions(value)         -> dict     extensions_from_py(value, "extensions") and back
//   document(units)           -> BaseStructure around `units`, with a fixed header
//   queue_new(items)          -> capsule  a fake batch source holding (unit_id, Data) natively
//   queue_read(q, batch_size[, fault_at])
//                             -> list     one batch of (unit_id, Data) tuples via PendingUnits;
//                             with
//                                         fault_at, converting that unit of the batch throws an
//                                         internal fault (raised as PanicException)
//   queue_pending(q)          -> int      units kept for the next call
//   occurrence(with_key_span) -> tuple    the 9-tuple of a fixed placeholder occurrence
//   PanicException                        the module's class raised for breaches
#include <deque>
#include <memory>
#include <utility>

#include "bridge/dataclasses.hpp"
#include "bridge/from_py.hpp"
#include "bridge/pending.hpp"
#include "bridge/to_py.hpp"

namespace zorva::py {
namespace {

PyObject* raise_error(PyObject*, PendingError error) {
  std::move(error).raise();
  return nullptr;
}

template <class T>
bool take(PyObject* module, ConvResult<T>& result) {
  if (result.ok()) return true;
  raise_error(module, std::move(result).error());
  return false;
}

PyObject* roundtrip(PyObject* module, PyObject* data) {
  ConvResult<Data> native = data_from_py(data);
  if (!take(module, native)) return nullptr;
  ConvResult<DataClassTable> table = load_data_classes();
  if (!take(module, table)) return nullptr;
  ConvResult<PyRef> obj = data_to_py(table.value(), native.value());
  if (!take(module, obj)) return nullptr;
  return std::move(obj).value().release();
}

PyObject* to_native(PyObject* module, PyObject* data) {
  ConvResult<Data> native = data_from_py(data);
  if (!take(module, native)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* extensions(PyObject* module, PyObject* value) {
  ConvResult<ExtensionMap> map = extensions_from_py(value, "extensions");
  if (!take(module, map)) return nullptr;
  ConvResult<DataClassTable> table = load_data_classes();
  if (!take(module, table)) return nullptr;
  ConvResult<PyRef> dict = extensions_to_py(table.value(), map.value());
  if (!take(module, dict)) return nullptr;
  return std::move(dict).value().release();
}

// document(units): a fixed header around the given dict of units.
PyObject* document(PyObject* module, PyObject* units) {
  DocumentHeader header("en-US");
  header.target_locale = "de-DE";
  header.target_locales = {"de-DE", "fr"};
  header.export_origin = "test";
  header.target_language = "";
  set_extension(header.extensions, "k", "v");
  ConvResult<DataClassTable> table = load_data_classes();
  if (!take(module, table)) return nullptr;
  ConvResult<PyRef> doc = document_to_py(table.value(), header, units);
  if (!take(module, doc)) return nullptr;
  return std::move(doc).value().release();
}

// A stand-in for a batch reader: native units waiting in `source`, and the pending queue.
struct FakeReader {
  std::deque<UnitEntry> source;
  PendingUnits pending;
};

constexpr const char* kCapsule = "zorva.testext.FakeReader";

void destroy_reader(PyObject* capsule) {
  std::unique_ptr<FakeReader>(static_cast<FakeReader*>(PyCapsule_GetPointer(capsule, kCapsule)));
}

PyObject* queue_new(PyObject* module, PyObject* units) {
  auto reader = std::make_unique<FakeReader>();
  PyRef iter = PyRef::steal(PyObject_GetIter(units));
  if (!iter) return nullptr;
  while (PyRef item = PyRef::steal(PyIter_Next(iter.get()))) {
    PyObject *id = nullptr, *data = nullptr;
    if (!PyArg_ParseTuple(item.get(), "OO", &id, &data)) return nullptr;
    ConvResult<std::string> unit_id = text_from_py(id);
    if (!take(module, unit_id)) return nullptr;
    ConvResult<Data> native = data_from_py(data);
    if (!take(module, native)) return nullptr;
    reader->source.push_back(UnitEntry{std::move(unit_id).value(), std::move(native).value()});
  }
  if (PyErr_Occurred()) return nullptr;
  PyObject* capsule = PyCapsule_New(reader.get(), kCapsule, destroy_reader);
  if (capsule) reader.release();
  return capsule;
}

FakeReader* reader_of(PyObject* capsule) {
  return static_cast<FakeReader*>(PyCapsule_GetPointer(capsule, kCapsule));
}

PyObject* queue_read(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2 && nargs != 3) {
    PyErr_SetString(PyExc_TypeError, "queue_read(q, batch_size[, fault_at])");
    return nullptr;
  }
  Py_ssize_t fault_at = -1;
  if (nargs == 3) {
    fault_at = PyLong_AsSsize_t(args[2]);
    if (fault_at == -1 && PyErr_Occurred()) return nullptr;
  }
  FakeReader* reader = reader_of(args[0]);
  if (!reader) return nullptr;
  const Py_ssize_t batch_size = PyLong_AsSsize_t(args[1]);
  if (batch_size < 1) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "batch_size must be positive");
    return nullptr;
  }
  // The table first: a failure here happens before any unit leaves the source.
  ConvResult<DataClassTable> table = load_data_classes();
  if (!take(module, table)) return nullptr;
  std::vector<UnitEntry> batch;
  std::uint64_t charge = 0;
  bool full = reader->pending.take(batch, std::size_t(batch_size), charge);
  while (!full && !reader->source.empty()) {
    charge = saturating_add(charge, estimate_entry_charge(reader->source.front()));
    batch.push_back(std::move(reader->source.front()));
    reader->source.pop_front();
    full = batch.size() >= std::size_t(batch_size) || charge >= kBatchByteBound;
  }
  Py_ssize_t index = 0;
  try {
    ConvResult<PyRef> list = reader->pending.convert(batch, [&](const UnitEntry& entry) {
      if (index++ == fault_at) internal_fault("unit refused by the test");
      return unit_entry_to_py(table.value(), entry);
    });
    if (!take(module, list)) return nullptr;
    return std::move(list).value().release();
  } catch (const InternalFault& fault) {
    raise_panic(fault.what());
    return nullptr;
  }
}

PyObject* queue_pending(PyObject*, PyObject* capsule) {
  FakeReader* reader = reader_of(capsule);
  if (!reader) return nullptr;
  return PyLong_FromSize_t(reader->pending.size());
}

// A "%1$s" placeholder after one two-byte character, with or without its key span.
PyObject* occurrence(PyObject* module, PyObject* with_key_span) {
  PlaceholderOccurrence occ;
  occ.syntax = PlaceholderSyntax::CPrintf;
  occ.role = PlaceholderRole::Value;
  occ.value_type = PlaceholderValueType::String;
  occ.key = "1";
  occ.text = "%1$s";
  occ.start = 2;
  occ.end = 6;
  const int key_span = PyObject_IsTrue(with_key_span);
  if (key_span < 0) return nullptr;
  if (key_span) occ.key_span = std::make_pair(3, 4);
  ConvResult<PyRef> tuple = placeholder_occurrence_to_py(occ);
  if (!take(module, tuple)) return nullptr;
  return std::move(tuple).value().release();
}

PyMethodDef methods[] = {
    {"occurrence", occurrence, METH_O, nullptr},
    {"roundtrip", roundtrip, METH_O, nullptr},
    {"to_native", to_native, METH_O, nullptr},
    {"extensions", extensions, METH_O, nullptr},
    {"document", document, METH_O, nullptr},
    {"queue_new", queue_new, METH_O, nullptr},
    {"queue_read", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(queue_read)),
     METH_FASTCALL, nullptr},
    {"queue_pending", queue_pending, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int exec_module(PyObject* module) {
  // The module's own PanicException, the class every entry raises for breaches.
  PyObject* panic = panic_exception_type();
  if (!panic) return -1;
  Py_INCREF(panic);
  if (PyModule_AddObject(module, "PanicException", panic) < 0) {
    Py_DECREF(panic);
    return -1;
  }
  return 0;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_zorva_testext_records",
    nullptr,
    0,
    methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace zorva::py

PyMODINIT_FUNC PyInit__zorva_testext_records(void) {
  return PyModuleDef_Init(&zorva::py::module_def);
}
