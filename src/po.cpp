// Gettext PO: the PoReader class, materialize_po, export_base_po and export_base_po_interchange.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "areas.hpp"
#include "bridge/dataclasses.hpp"
#include "bridge/dict_walk.hpp"
#include "bridge/entry.hpp"
#include "bridge/from_py.hpp"
#include "bridge/gc_pause.hpp"
#include "bridge/header_getters.hpp"
#include "bridge/pending.hpp"
#include "bridge/to_py.hpp"
#include "zorva/common/quote.hpp"
#include "zorva/common/tempfile.hpp"
#include "zorva/convert/po_to_interchange.hpp"
#include "zorva/model/estimate.hpp"
#include "zorva/po/export.hpp"
#include "zorva/po/export_header.hpp"
#include "zorva/po/reader.hpp"

namespace zorva::py {
namespace {

// ---- module functions

constexpr ArgSpec kMaterializePo = signature(
    "", "materialize_po(path, source_locale=None, target_locale=None, mode=\"auto\")\n--\n\n");
constexpr ArgSpec kExportBasePo =
    signature("", "export_base_po(document, target_path, mode=\"auto\")\n--\n\n");
constexpr ArgSpec kExportBasePoInterchange =
    signature("", "export_base_po_interchange(document, target_path, output_format)\n--\n\n");

// The arguments shared by PoReader and materialize_po, the mode already parsed.
struct PoOpenArgs {
  std::string path;
  std::optional<std::string> source_locale;
  std::optional<std::string> target_locale;
  PoImportMode mode = PoImportMode::Auto;
};

Result<PoOpenArgs, PendingError> po_open_args(Args& args) {
  PoOpenArgs out;
  out.path = ZORVA_TRY(args.str(0));
  out.source_locale = ZORVA_TRY(args.opt_str(1));
  out.target_locale = ZORVA_TRY(args.opt_str(2));
  const std::string mode = ZORVA_TRY(args.str_or(3, "auto"));
  auto parsed = parse_po_mode(mode);
  if (!parsed.ok()) return fail(interchange_error_to_pyerr(std::move(parsed).error()));
  out.mode = parsed.value();
  return out;
}

// Opens the file with the interpreter lock released.
Result<std::unique_ptr<PoFileReader>, PendingError> open_po(PoOpenArgs& a) {
  std::string temp_dir = system_temp_dir();
  auto opened = without_gil([&]() -> Result<std::unique_ptr<PoFileReader>, InterchangeError> {
    auto reader =
        open_po_file(a.path, a.source_locale, a.target_locale, a.mode, std::move(temp_dir));
    if (!reader.ok()) return fail(std::move(reader).error());
    return std::make_unique<PoFileReader>(std::move(reader).value());
  });
  if (!opened.ok()) return fail(interchange_error_to_pyerr(std::move(opened).error()));
  return std::move(opened).value();
}

PyResult materialize_po(Args& args) {
  PoOpenArgs a = ZORVA_TRY(po_open_args(args));
  std::unique_ptr<PoFileReader> reader = ZORVA_TRY(open_po(a));
  DataClassTable classes = ZORVA_TRY(load_data_classes());
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return fail(PendingError::fetch());
  std::vector<UnitEntry> spare;  // the previous batch's memory
  for (;;) {
    PoUnitBatch batch =
        without_gil([&] { return read_po_units(*reader, 256, kBatchByteBound, std::move(spare)); });
    if (batch.error) {
      without_gil([&] { reader.reset(); });
      return fail(interchange_error_to_pyerr(std::move(*batch.error)));
    }
    if (batch.units.empty()) break;
    const GcPause pause;
    for (const UnitEntry& entry : batch.units) {
      const auto [key, value] = ZORVA_TRY(unit_objects_to_py(classes, entry));
      if (PyDict_SetItem(dict.get(), key.get(), value.get()) != 0)
        return fail(PendingError::fetch());
    }
    spare = std::move(batch.units);
  }
  DocumentHeader header = std::move(reader->document);
  header.format_version = "0.1";
  without_gil([&] { reader.reset(); });
  const GcPause pause;
  return document_to_py(classes, header, dict.get());
}

// ---- export_base_po

// A document attribute as text; None is refused like any other non-str.
ConvResult<std::string> document_text(PyObject* document, const char* name) {
  PyRef value = ZORVA_TRY(optional_attr(document, name));
  return text_from_py(value ? value.get() : Py_None);
}

// The units of `document.data` in dict order (walk_dict) into `units`; domain-header units are
// folded into `extensions` instead (their keys are not examined).
Status<PendingError> collect_po_units(PyObject* data, std::vector<UnitEntry>& units,
                                      ExtensionMap& extensions) {
  units.reserve(std::size_t(PyDict_Size(data)));
  return walk_dict(data, [&](PyObject* key, PyObject* value) -> Status<PendingError> {
    Data unit = ZORVA_TRY(data_from_py(value));
    if (is_domain_header_unit(unit.extensions)) {
      auto merged = merge_domain_header_unit(extensions, unit);
      if (!merged) return fail(interchange_error_to_pyerr(std::move(merged).error()));
      return {};
    }
    std::string unit_id = ZORVA_TRY(text_from_py(key));
    units.push_back(UnitEntry{std::move(unit_id), std::move(unit)});
    return {};
  });
}

// Lock held: whether a unit of `document.data` may be a domain-header unit, judged from its
// `extensions` attribute alone: only a plain dict of plain str keys whose "xliff_restype" is
// absent, or a plain str other than "x-gettext-domain-header", is surely not one. A failed read
// counts as maybe (its error is cleared: the whole-document path reads the unit again and raises
// it).
bool may_be_domain_header_unit(PyObject* value, AttrNames& names) {
  PyObject* name = names.get(Attr::extensions);
  if (name == nullptr) {
    PyErr_Clear();
    return true;
  }
  PyRef extensions = PyRef::steal(PyObject_GetAttr(value, name));
  if (!extensions) {
    PyErr_Clear();
    return true;
  }
  if (!PyDict_CheckExact(extensions.get())) return true;
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* text = nullptr;
  while (PyDict_Next(extensions.get(), &position, &key, &text)) {
    if (!PyUnicode_CheckExact(key)) return true;
    if (PyUnicode_CompareWithASCIIString(key, "xliff_restype") != 0) continue;
    return !PyUnicode_CheckExact(text) ||
           PyUnicode_CompareWithASCIIString(text, "x-gettext-domain-header") == 0;
  }
  return false;
}

// What streaming the units into the export came to.
enum class Streamed { Written, WholeDocument };

// Lock held on entry and return: the units of `data` converted in order, 256 at a time, each
// group merged into the export with the lock released, then the file written. Errors come in the
// order the whole-document path gives them: a unit that cannot be converted before a failure of
// the entry registry. `WholeDocument` when a unit turned out to be a domain-header unit after all.
Result<Streamed, PendingError> stream_po_units(PyObject* data, PoFileExport& exporter,
                                               std::uint64_t& written) {
  constexpr std::size_t kGroup = 256;
  AttrNames names;
  exporter.reserve(std::size_t(PyDict_Size(data)));
  std::vector<UnitEntry> group;
  group.reserve(kGroup);
  std::optional<InterchangeError> held;  // a registry failure, raised once every unit converted
  auto flush = [&] {
    without_gil([&] {
      for (UnitEntry& unit : group) {
        if (held) break;
        auto added = exporter.add(std::move(unit));
        if (!added) held = std::move(added).error();
      }
      group.clear();
    });
  };
  bool header_unit = false;
  ZORVA_TRY(walk_dict(data, [&](PyObject* key, PyObject* value) -> Result<bool, PendingError> {
    UnitEntry& unit = group.emplace_back();
    ZORVA_TRY(data_from_py(value, names, unit.data));
    if (is_domain_header_unit(unit.data.extensions)) {
      header_unit = true;
      return false;
    }
    unit.unit_id = ZORVA_TRY(text_from_py(key));
    if (group.size() == kGroup) flush();
    return true;
  }));
  if (header_unit) return Streamed::WholeDocument;
  flush();
  if (held) return fail(interchange_error_to_pyerr(std::move(*held)));
  auto finished = without_gil([&] { return std::move(exporter).finish(); });
  if (!finished) return fail(interchange_error_to_pyerr(std::move(finished).error()));
  written = finished.value();
  return Streamed::Written;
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
  PyRef data = ZORVA_TRY(optional_attr(document, "data"));
  if (!data || !PyDict_Check(data.get())) return fail(data_not_dict_error());
  job.temp_dir = system_temp_dir();

  // Without domain-header units (which change the header, and so which plural forms are kept)
  // the units go into the export as they are converted, a group at a time, instead of all being
  // held first.
  bool streamable = true;
  {
    AttrNames names;
    ZORVA_TRY(walk_dict(data.get(), [&](PyObject*, PyObject* value) -> Result<bool, PendingError> {
      streamable = !may_be_domain_header_unit(value, names);
      return streamable;
    }));
  }
  if (streamable) {
    // A header that cannot be built is reported by the whole-document path, after any unit that
    // cannot be converted, as it always was.
    auto started = without_gil([&] { return PoFileExport::start(job); });
    if (started) {
      std::optional<PoFileExport> exporter(std::move(started).value());
      std::uint64_t count = 0;
      auto streamed = stream_po_units(data.get(), *exporter, count);
      without_gil([&] { exporter.reset(); });
      if (!streamed) return fail(std::move(streamed).error());
      if (streamed.value() == Streamed::Written) {
        PyRef result = PyRef::steal(PyLong_FromUnsignedLongLong(count));
        if (!result) return fail(PendingError::fetch());
        return result;
      }
    }
  }
  ZORVA_TRY(collect_po_units(data.get(), job.units, job.extensions));

  auto written = without_gil([&] { return write_po_file(std::move(job)); });
  if (!written) return fail(interchange_error_to_pyerr(std::move(written).error()));
  PyRef count = PyRef::steal(PyLong_FromUnsignedLongLong(written.value()));
  if (!count) return fail(PendingError::fetch());
  return count;
}

// ---- export_base_po_interchange

PyResult export_base_po_interchange(Args& args) {
  PyObject* document = args.get(0);
  PoInterchangeRequest request;
  request.target_path = ZORVA_TRY(args.str(1));
  const std::string output_format = ZORVA_TRY(args.str(2));
  if (output_format == "xliff") {
    request.format = InterchangeKind::Xliff12;
  } else if (output_format == "tmx") {
    request.format = InterchangeKind::Tmx14;
  } else {
    return fail(interchange_error_to_pyerr(InterchangeError::message(
        "format_name must be 'tmx' or 'xliff', got " + debug_quote(output_format))));
  }

  request.source_locale = ZORVA_TRY(document_text(document, "source_locale"));
  {
    PyRef value = ZORVA_TRY(optional_attr(document, "target_locale"));
    if (value) request.target_locale = ZORVA_TRY(text_from_py(value.get()));
  }
  {
    PyRef value = ZORVA_TRY(optional_attr(document, "target_locales"));
    const std::vector<std::string> target_locales =
        ZORVA_TRY(to_str_list(value ? value.get() : Py_None));
    // Several target locales and none chosen: the caller's general exporter takes the document.
    if (!request.target_locale && !target_locales.empty()) return PyRef::borrow(Py_None);
  }
  {
    PyRef value = ZORVA_TRY(optional_attr(document, "extensions"));
    request.extensions = ZORVA_TRY(extensions_from_py(value ? value.get() : Py_None, "extensions"));
  }
  // Only documents read from PO carry what the PO writers need.
  const std::string* input_format = request.extensions.find("input_format");
  if (!input_format || *input_format != "po") return PyRef::borrow(Py_None);
  if (const std::string* mode_text = request.extensions.find("po_import_mode")) {
    auto mode = parse_po_mode(*mode_text);
    if (!mode) return fail(interchange_error_to_pyerr(std::move(mode).error()));
    request.mode = mode.value();
  } else {
    request.mode = PoImportMode::Gettext;
  }
  {
    PyRef value = ZORVA_TRY(optional_attr(document, "data"));
    if (!value || !PyDict_Check(value.get())) return fail(data_not_dict_error());
    // Regrouped as export_base_po does: a domain-header unit carries the PO header, not an entry.
    ZORVA_TRY(collect_po_units(value.get(), request.units, request.extensions));
  }
  request.temp_dir = system_temp_dir();

  auto written = without_gil([&] { return export_po_to_interchange(std::move(request)); });
  if (!written) return fail(interchange_error_to_pyerr(std::move(written).error()));
  PyRef count = PyRef::steal(PyLong_FromUnsignedLongLong(written.value()));
  if (!count) return fail(PendingError::fetch());
  return count;
}

PyMethodDef functions[] = {
    function_def<kMaterializePo, materialize_po>(),
    function_def<kExportBasePo, export_base_po>(),
    function_def<kExportBasePoInterchange, export_base_po_interchange>(),
};

// ---- PoReader

// Native state of a PoReader: the open PO input (or none once closed), a copy of its document
// header that outlives it, the held-back error, and units whose hand-over to Python failed.
struct PoReaderState {
  DocumentHeader header;
  std::unique_ptr<PoFileReader> reader;
  std::optional<InterchangeError> held_back;
  bool exhausted = false;
  std::unique_ptr<PendingUnits> pending = std::make_unique<PendingUnits>();
  // The memory of the last batch's units, empty, kept while the input is open: the next batch is
  // read into it rather than into fresh pages.
  std::vector<UnitEntry> spare;
};

// Gives the open input up (closing the file, dropping the registry and its temporary files); the
// batch calls do it with the interpreter lock released, close() keeps the lock.
void close_reader(PoReaderState& self, bool release_lock = true) {
  if (!self.reader) return;
  std::unique_ptr<PoFileReader> reader = std::move(self.reader);
  self.header = reader->document;
  if (release_lock)
    without_gil([&] { reader.reset(); });
  else
    reader.reset();
}

constexpr ArgSpec kReaderNew = signature(
    "PoReader", "PoReader(path, source_locale=None, target_locale=None, mode=\"auto\")\n--\n\n");
constexpr ArgSpec kReadBatch = signature("PoReader", "read_batch($self, batch_size=...)\n--\n\n");

PyResult read_batch(PoReaderState& self, Args& args) {
  const std::uint64_t batch_size = ZORVA_TRY(args.batch_size(0));
  ZORVA_TRY(check_batch_size(batch_size));
  // Units kept back by a failed conversion come first; a held error waits until they are out.
  if (self.pending->empty()) {
    if (self.held_back) {
      InterchangeError error = std::move(*self.held_back);
      self.held_back.reset();
      return fail(interchange_error_to_pyerr(std::move(error)));
    }
    if (self.exhausted) return PyRef::steal(PyList_New(0));
    if (!self.reader) return fail(runtime_error("native PO reader is closed"));
  }
  // Fetched before anything is read, so a failure here costs no unit.
  DataClassTable classes = ZORVA_TRY(load_data_classes());
  std::vector<UnitEntry> batch = std::move(self.spare);
  batch.clear();
  std::uint64_t charge = 0;
  const bool full = self.pending->take(batch, batch_size, charge);
  if (!full && self.reader) {
    // With nothing queued (the common case) the units are read straight into the batch.
    const bool into_batch = batch.empty();
    PoUnitBatch read = without_gil([&] {
      return read_po_units(*self.reader, batch_size - batch.size(), kBatchByteBound - charge,
                           into_batch ? std::move(batch) : std::vector<UnitEntry>());
    });
    if (into_batch) {
      batch = std::move(read.units);
    } else {
      batch.reserve(batch.size() + read.units.size());
      for (UnitEntry& unit : read.units) batch.push_back(std::move(unit));
    }
    if (read.error) {
      close_reader(self);
      if (batch.empty()) return fail(interchange_error_to_pyerr(std::move(*read.error)));
      self.held_back = std::move(read.error);
    } else if (read.exhausted) {
      close_reader(self);
      self.exhausted = true;
    }
  }
  PyResult list = self.pending->convert(
      batch, [&](const UnitEntry& entry) { return unit_entry_to_py(classes, entry); });
  if (self.reader) self.spare = std::move(batch);  // emptied by convert
  return list;
}

PyResult reader_close(PoReaderState& self) {
  close_reader(self, false);
  self.held_back.reset();
  self.pending->clear();
  self.spare = std::vector<UnitEntry>();
  self.exhausted = false;
  return PyRef::borrow(Py_None);
}

PyResult reader_closed(const PoReaderState& s) {
  return PyRef::borrow(s.reader ? Py_False : Py_True);
}

using R = PoReaderState;
PyMethodDef reader_methods[] = {
    method_def<R, kReadBatch, read_batch>(),
    noargs_method_def<R, reader_close>("close", "close($self)\n--\n\n"),
    kMethodsEnd,
};

using H = HeaderGetters<R, &PoReaderState::header>;
PyGetSetDef reader_getters[] = {
    getter_def<R, reader_closed>("closed"),
    H::def<&DocumentHeader::source_locale>("source_locale"),
    H::def<&DocumentHeader::target_locale>("target_locale"),
    H::def<&DocumentHeader::source_language>("source_language"),
    H::def<&DocumentHeader::target_language>("target_language"),
    H::def<&DocumentHeader::target_locales>("target_locales"),
    H::def<&DocumentHeader::target_languages>("target_languages"),
    H::def<&DocumentHeader::export_origin>("export_origin"),
    H::def<&DocumentHeader::export_timestamp>("export_timestamp"),
    H::def<&DocumentHeader::extensions>("extensions"),
    kGettersEnd,
};

PyResult po_reader_new(Args& args);
ClassDef<R> po_reader_class{"zorva._interchange_native.PoReader", kReaderNew.doc,
                            new_entry<kReaderNew, po_reader_new>, reader_methods, reader_getters};

PyResult po_reader_new(Args& args) {
  PoOpenArgs a = ZORVA_TRY(po_open_args(args));
  PoReaderState state;
  state.reader = ZORVA_TRY(open_po(a));
  state.header = state.reader->document;
  if (state.reader->exhausted()) {
    close_reader(state);
    state.exhausted = true;
  }
  return po_reader_class.create(std::move(state));
}

ClassBase* const classes[] = {&po_reader_class};

}  // namespace

AreaExports po_exports() {
  return {functions, classes};
}

}  // namespace zorva::py
