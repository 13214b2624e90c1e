// Gettext PO: the PoReader class, materialize_po, export_base_po and export_base_po_interchange.
//
// How a body works (the same in every area file): the entry has already matched the call against
// the ArgSpec (TypeErrors for bad calls) and, for methods, taken the object's borrow (exclusive for
// methods, shared for attributes) before the body runs; it releases the borrow on every path. The
// body converts its arguments in parameter order with `args.str(i)`, `args.opt_str(i)`,
// `args.boolean(i, default)`, `args.u64(i, default)`, ... (each failure already carries "while
// processing '<param>'"), wraps native work in `without_gil([&] { ... })` touching no Python object
// there, and returns a new reference or `fail(pending_error)` (errors.hpp maps IoError and
// InterchangeError). A C++ exception is an internal fault and is raised as PanicException. The
// constructor ends with `return cls.create(std::move(state));`.
#include "areas.hpp"
#include "bridge/entry.hpp"
#include "bridge/from_py.hpp"
#include "zorva/common/tempfile.hpp"
#include "zorva/po/export.hpp"
#include "zorva/po/export_header.hpp"

namespace zorva::py {
namespace {

// ---- module functions

constexpr ArgSpec kMaterializePo = signature(
    "", "materialize_po(path, source_locale=None, target_locale=None, mode=\"auto\")\n--\n\n");
constexpr ArgSpec kExportBasePo =
    signature("", "export_base_po(document, target_path, mode=\"auto\")\n--\n\n");
constexpr ArgSpec kExportBasePoInterchange =
    signature("", "export_base_po_interchange(document, target_path, output_format)\n--\n\n");

PyResult materialize_po(Args& args) {
  ZORVA_TRY(args.str(0));             // path
  ZORVA_TRY(args.opt_str(1));         // source_locale
  ZORVA_TRY(args.opt_str(2));         // target_locale
  ZORVA_TRY(args.str_or(3, "auto"));  // mode
  return fail(not_implemented(full_name(args.spec())));
}

// ---- export_base_po

// A document attribute as text; None is refused like any other non-str.
ConvResult<std::string> document_text(PyObject* document, const char* name) {
  PyRef value = ZORVA_TRY(optional_attr(document, name));
  return text_from_py(value ? value.get() : Py_None);
}

// The units of `document.data` in dict order into the job; domain-header units are folded into the
// job's extensions instead. Converting a unit runs Python code that may change the dict, so the
// walk holds each key and value while it converts them and stops when the dict changes size.
Status<PendingError> collect_po_units(PyObject* data, ExportPoJob& job) {
  const PyRef hold = PyRef::borrow(data);
  const Py_ssize_t start_size = PyDict_Size(data);
  Py_ssize_t left = start_size;
  Py_ssize_t position = 0;
  job.units.reserve(std::size_t(start_size));
  for (;;) {
    if (PyDict_Size(data) != start_size)
      return fail(conversion_panic("dictionary changed size during iteration"));
    if (left == -1) return fail(conversion_panic("dictionary keys changed during iteration"));
    PyObject* raw_key = nullptr;
    PyObject* raw_value = nullptr;
    if (!PyDict_Next(data, &position, &raw_key, &raw_value)) break;
    --left;
    const PyRef key = PyRef::borrow(raw_key);
    const PyRef value = PyRef::borrow(raw_value);
    Data unit = ZORVA_TRY(data_from_py(value.get()));
    if (is_domain_header_unit(unit.extensions)) {
      auto merged = merge_domain_header_unit(job.extensions, unit);
      if (!merged) return fail(interchange_error_to_pyerr(std::move(merged).error()));
      continue;
    }
    std::string unit_id = ZORVA_TRY(text_from_py(key.get()));
    job.units.push_back(UnitEntry{std::move(unit_id), std::move(unit)});
  }
  return {};
}

PyResult export_base_po(Args& args) {
  PyObject* document = args.get(0);
  std::string target_path = ZORVA_TRY(args.str(1));
  const std::string mode_text = ZORVA_TRY(args.str_or(2, "auto"));
  auto mode = parse_po_mode(mode_text);
  if (!mode) return fail(interchange_error_to_pyerr(std::move(mode).error()));

  ExportPoJob job;
  job.target_path = std::move(target_path);
  job.mode = mode.value();
  job.source_locale = ZORVA_TRY(document_text(document, "source_locale"));
  {
    PyRef value = ZORVA_TRY(optional_attr(document, "target_locale"));
    if (value) job.target_locale = ZORVA_TRY(text_from_py(value.get()));
  }
  {
    PyRef value = ZORVA_TRY(optional_attr(document, "target_locales"));
    const std::vector<std::string> target_locales =
        ZORVA_TRY(to_str_list(value ? value.get() : Py_None));
    // A document with several target locales and none chosen cannot become one PO file.
    if (!job.target_locale && !target_locales.empty()) return PyRef::borrow(Py_None);
  }
  {
    PyRef value = ZORVA_TRY(optional_attr(document, "extensions"));
    job.extensions = ZORVA_TRY(extensions_from_py(value ? value.get() : Py_None, "extensions"));
  }
  {
    PyRef value = ZORVA_TRY(optional_attr(document, "data"));
    if (!value || !PyDict_Check(value.get())) return fail(data_not_dict_error());
    ZORVA_TRY(collect_po_units(value.get(), job));
  }
  job.temp_dir = system_temp_dir();

  auto written = without_gil([&] { return write_po_file(std::move(job)); });
  if (!written) return fail(interchange_error_to_pyerr(std::move(written).error()));
  PyRef count = PyRef::steal(PyLong_FromUnsignedLongLong(written.value()));
  if (!count) return fail(PendingError::fetch());
  return count;
}

PyResult export_base_po_interchange(Args& args) {
  // document: read by attribute
  ZORVA_TRY(args.str(1));  // target_path
  ZORVA_TRY(args.str(2));  // output_format
  return fail(not_implemented(full_name(args.spec())));
}

PyMethodDef functions[] = {
    function_def<kMaterializePo, materialize_po>(),
    function_def<kExportBasePo, export_base_po>(),
    function_def<kExportBasePoInterchange, export_base_po_interchange>(),
};

// ---- PoReader

// Native state of a PoReader: the open PO reader (or closed), the header and the held-back error.
struct PoReaderState {};

constexpr ArgSpec kReaderNew = signature(
    "PoReader", "PoReader(path, source_locale=None, target_locale=None, mode=\"auto\")\n--\n\n");
constexpr ArgSpec kReadBatch = signature("PoReader", "read_batch($self, batch_size=...)\n--\n\n");

PyResult po_reader_new(Args& args) {
  ZORVA_TRY(args.str(0));             // path
  ZORVA_TRY(args.opt_str(1));         // source_locale
  ZORVA_TRY(args.opt_str(2));         // target_locale
  ZORVA_TRY(args.str_or(3, "auto"));  // mode
  return fail(not_implemented(full_name(args.spec())));
}

PyResult read_batch(PoReaderState& self, Args& args) {
  ZORVA_TRY(args.batch_size(0));
  return fail(not_implemented(full_name(args.spec())));
}

PyResult reader_close(PoReaderState& self) {
  return fail(not_implemented("PoReader.close()"));
}

template <const char* Name>
PyResult reader_attribute(const PoReaderState& self) {
  return fail(not_implemented(std::string("PoReader.") + Name));
}

constexpr char kClosed[] = "closed";
constexpr char kSourceLocale[] = "source_locale";
constexpr char kTargetLocale[] = "target_locale";
constexpr char kSourceLanguage[] = "source_language";
constexpr char kTargetLanguage[] = "target_language";
constexpr char kTargetLocales[] = "target_locales";
constexpr char kTargetLanguages[] = "target_languages";
constexpr char kExportOrigin[] = "export_origin";
constexpr char kExportTimestamp[] = "export_timestamp";
constexpr char kExtensions[] = "extensions";

using R = PoReaderState;
PyMethodDef reader_methods[] = {
    method_def<R, kReadBatch, read_batch>(),
    noargs_method_def<R, reader_close>("close", "close($self)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef reader_getters[] = {
    getter_def<R, reader_attribute<kClosed>>(kClosed),
    getter_def<R, reader_attribute<kSourceLocale>>(kSourceLocale),
    getter_def<R, reader_attribute<kTargetLocale>>(kTargetLocale),
    getter_def<R, reader_attribute<kSourceLanguage>>(kSourceLanguage),
    getter_def<R, reader_attribute<kTargetLanguage>>(kTargetLanguage),
    getter_def<R, reader_attribute<kTargetLocales>>(kTargetLocales),
    getter_def<R, reader_attribute<kTargetLanguages>>(kTargetLanguages),
    getter_def<R, reader_attribute<kExportOrigin>>(kExportOrigin),
    getter_def<R, reader_attribute<kExportTimestamp>>(kExportTimestamp),
    getter_def<R, reader_attribute<kExtensions>>(kExtensions),
    kGettersEnd,
};

ClassDef<R> po_reader_class{"zorva._interchange_native.PoReader", kReaderNew.doc,
                            new_entry<kReaderNew, po_reader_new>, reader_methods, reader_getters};

ClassBase* const classes[] = {&po_reader_class};

}  // namespace

AreaExports po_exports() {
  return {functions, classes};
}

}  // namespace zorva::py
